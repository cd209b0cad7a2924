// The console reporter of the benchmarks that print ratios: it prints as
// usual and keeps each benchmark's real time per iteration, the median when
// repetitions are asked for, else the single run, so that a benchmark can be
// set beside its floor measured in the same run; and the range of the
// repetitions' times.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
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

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
  std::map<std::string, std::vector<double>> repetitions_;
};

}  // namespace fewn::bench
