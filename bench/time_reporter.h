// The console reporter of the benchmarks that print ratios: it prints as
// usual and keeps each benchmark's real time per iteration, the median when
// repetitions are asked for, else the single run, so that a benchmark can be
// set beside its floor measured in the same run; and the range of the
// repetitions' times. Beside it, the median and range of repeated figures
// (Spread) and the default of interleaved repetitions the benchmarks share.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace fewn::bench {

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration) {
        repetitions_[name].push_back(run.GetAdjustedRealTime());
        if (!medians_.contains(name)) times_[name] = run.GetAdjustedRealTime();
      }
    }
  }

  // The time of the benchmark `name` ("BM_X", or "BM_X/arg:1" for one with
  // arguments) in its unit; below 0 when it did not run.
  double Time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second;
  }
  // The lowest and the highest time of its repetitions, in its unit; both
  // below 0 when it did not run.
  std::pair<double, double> Range(const std::string& name) const {
    const auto it = repetitions_.find(name);
    if (it == repetitions_.end() || it->second.empty()) return {-1.0, -1.0};
    const auto [low, high] = std::minmax_element(it->second.begin(), it->second.end());
    return {*low, *high};
  }
  // The time of each of its repetitions, in the order they ran; empty when
  // it did not run.
  const std::vector<double>& Repetitions(const std::string& name) const {
    static const std::vector<double> none;
    const auto it = repetitions_.find(name);
    return it == repetitions_.end() ? none : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
  std::map<std::string, std::vector<double>> repetitions_;
};

// The median and the range of repeated measurements of one figure.
struct Spread {
  double median = 0, low = 0, high = 0;
  static Spread Of(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
  }
};

// The command line with "--benchmark_repetitions=N" and random interleaving
// of the repetitions added unless it gives them: on a shared machine a slow
// phase then hits a figure and its floor alike, and the range says as much
// as the median. The strings live until the program ends.
inline std::vector<char*> WithInterleavedRepetitions(int argc, char** argv, int repetitions = 5) {
  static std::string repeat, interleave = "--benchmark_enable_random_interleaving=true";
  repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](std::string_view flag) {
    return std::any_of(args.begin() + 1, args.end(), [&](const char* a) { return std::string_view(a).starts_with(flag); });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repeat.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  return args;
}

}  // namespace fewn::bench
