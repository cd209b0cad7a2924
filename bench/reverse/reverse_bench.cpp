// An export of a whole image from Smalltalk into the model, end to end
// across processes: fewn-smalltalk serves an image of N classes (100 per
// package, each with one instance variable and one method) and sends
// EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS for their top package;
// fewn-host serves the model with the real add-in, integration server and
// progress box. Two cases per size: into an empty model (everything is
// created) and into the model that run left (everything is found and
// updated).
//
// Figures per run: the wall time from the send until the add-in has logged
// its report (the model is updated; saving it is the host's); the exchanges with Smalltalk (requests the
// Smalltalk side answered); the CPU time the host process used in that time, as a share of the wall time (the
// add-in, the integration server and the host's object model all run in that process: the share bounds the
// add-in's own); the time per class, which stays flat when the cost grows linearly; and, as the floor, the
// same number of bare request/answer round trips over a Unix socket pair to a forked echo process, and of
// exchanges of the request-and-answer pattern (bare_round_trip.h), measured in the same run, with the ratios;
// the peak resident memory of the host and of fewn-smalltalk per class. The exchanges are counted by
// fewn-smalltalk itself (its ".requests" line), which runs without --verbose, and the host's log is read as
// it grows, so that watching the run costs it next to nothing. Per exchange, the system calls of the host and
// of fewn-smalltalk (every thread they have when the export starts) and their heap allocations (the host's
// with its progress box's; release builds only), beside the floor's none, counted in one more export of the
// same kind after the timed one (counting costs a run time). With repetitions
// (--benchmark_repetitions=N --benchmark_enable_random_interleaving=true) the end prints the median and the
// range of each ratio and of the time per class.
//
// Everything runs in a private temporary directory (rendezvous, buffer
// files, settings store); the build tree's class registry gives the
// products. Run from a release build: bench_reverse [--benchmark_filter=...].
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "bench/bare_round_trip.h"
#include "bench/private_environment.h"
#include "bench/counting/counts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kBuild = FEWN_BUILD_DIR;
const fs::path kSource = FEWN_SOURCE_DIR;
constexpr int kClassesPerPackage = 100;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A log file read as it grows: each look reads only what was appended since
// the last one, and each text looked for is searched for only in what is new
// to it.
class GrowingLog {
 public:
  explicit GrowingLog(fs::path path) : path_(std::move(path)) {}
  ~GrowingLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  GrowingLog(const GrowingLog&) = delete;
  GrowingLog& operator=(const GrowingLog&) = delete;

  // How often `text` occurs in the log so far.
  int Count(const std::string& text) {
    ReadMore();
    Search& search = searches_[text];
    for (size_t at = text_.find(text, search.from); at != std::string::npos; at = text_.find(text, at + 1)) {
      ++search.count;
      search.from = at + 1;
    }
    // A text cut by the end of what was read is found on the next look.
    search.from = std::max(search.from, text_.size() >= text.size() ? text_.size() - text.size() + 1 : 0);
    return search.count;
  }
  const std::string& Text() {
    ReadMore();
    return text_;
  }

 private:
  struct Search {
    size_t from = 0;
    int count = 0;
  };
  void ReadMore() {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<size_t>(n));
  }

  fs::path path_;
  int fd_ = -1;
  std::string text_;
  std::map<std::string, Search> searches_;
};

// A child process with its output in a log file and its standard input a
// pipe; its CPU time read from /proc while it runs.
class Process {
 public:
  // `extra_env`: variables the child gets besides this process's own.
  Process(const std::vector<std::string>& argv, const fs::path& log, const std::vector<std::string>& extra_env = {})
      : log_(log) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out);
    stdin_ = in[1];
  }
  ~Process() {
    CloseStdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void CloseStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ >= 0) [[maybe_unused]]
      auto n = ::write(stdin_, text.data(), text.size());
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Output() { return log_.Text(); }
  pid_t pid() const { return pid_; }
  bool WaitFor(const std::string& text, int count = 1,
               std::chrono::seconds timeout = std::chrono::seconds(600)) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (log_.Count(text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // User and system CPU time so far, in seconds.
  double CpuSeconds() const {
    std::istringstream stat(ReadFile("/proc/" + std::to_string(pid_) + "/stat"));
    std::string field;
    std::vector<std::string> fields;
    while (stat >> field) fields.push_back(field);
    if (fields.size() < 15) return 0;
    return (std::stod(fields[13]) + std::stod(fields[14])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // The peak of its resident memory, in kB; -1 when unknown.
  long long PeakKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmHWM:")) return std::atoll(line.c_str() + 6);
    return -1;
  }

 private:
  GrowingLog log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

std::string Image(int classes) {
  nlohmann::json packages = nlohmann::json::array();
  nlohmann::json top = {{"name", "Bench"}, {"packages", nlohmann::json::array()}};
  nlohmann::json list = nlohmann::json::array();
  list.push_back({{"name", "BenchRoot"}, {"package", "Bench"}});
  for (int p = 0; p * kClassesPerPackage < classes; ++p) {
    const std::string package = "BenchPart" + std::to_string(p);
    top["packages"].push_back({{"name", package}, {"comment", "Part " + std::to_string(p)}});
    for (int k = p * kClassesPerPackage; k < std::min(classes, (p + 1) * kClassesPerPackage); ++k)
      list.push_back(
          {{"name", "BenchClass" + std::to_string(k)},
           {"package", package},
           {"superclass", "BenchRoot"},
           {"comment", "Class " + std::to_string(k)},
           {"instanceVariables", {{{"name", "value"}, {"type", "Integer"}}}},
           {"instanceMethods",
            {{{"selector", "compute:"}, {"protocol", "computing"}, {"signature", "compute: input"}}}}});
  }
  packages.push_back(top);
  return nlohmann::json({{"format", "fewn-image-1"}, {"packages", packages}, {"classes", list}}).dump();
}

std::string EmptyModel() {
  return nlohmann::json({{"format", "fewn-model"},
                         {"version", 1},
                         {"name", "Bench"},
                         {"propertySets", {{{"file", (kSource / "examples" / "Tamsel_St.pty").string()}}}},
                         {"root", {{"name", "Logical View"}}}})
      .dump();
}

struct Run {
  double wall = 0;
  double host_cpu = 0;
  long long exchanges = 0;
  long long host_peak_kb = 0;
  long long smalltalk_peak_kb = 0;
  double system_calls = -1;  // both processes; below 0 when not counted
  double host_allocations = -1, smalltalk_allocations = -1;
  bool ok = false;
};

// One set-up per size: the image served, a directory of our own.
class Bench {
 public:
  explicit Bench(int classes) : classes_(classes) {
    dir_ = fs::temp_directory_path() /
           ("fewn-reverse-bench-" + std::to_string(::getpid()) + "-" + std::to_string(classes));
    fs::remove_all(dir_);
    fewn::bench::UsePrivateEnvironment(dir_, kBuild / "registry");
    WriteFile(dir_ / "image.json", Image(classes));
    WriteFile(dir_ / "model.json", EmptyModel());
    smalltalk_allocations_ = std::make_unique<fewn::bench::SharedAllocationCount>(dir_ / "smalltalk.allocations");
    host_allocations_ = std::make_unique<fewn::bench::SharedAllocationCount>(dir_ / "host.allocations");
    smalltalk_ = std::make_unique<Process>(
        std::vector<std::string>{(kBuild / "bin" / "fewn-smalltalk").string(), (dir_ / "image.json").string(),
                                 "serve"},
        dir_ / "smalltalk.log", smalltalk_allocations_->ChildEnvironment());
    smalltalk_->WaitFor("serving");
  }
  ~Bench() {
    smalltalk_.reset();
    fs::remove_all(dir_);
  }

  // One export into the model as it is now; with `count`, its system calls
  // and allocations are counted (which costs the run some time: timed runs
  // do not count).
  Run Export(bool count = false) {
    Run run;
    Process host(
        {(kBuild / "bin" / "fewn-host").string(), (dir_ / "model.json").string(), "serve", "--stop-on-eof"},
        dir_ / "host.log", host_allocations_->ChildEnvironment());
    if (!host.WaitFor("fewn-host is serving", 1, std::chrono::seconds(30))) return run;
    const long long requests_before = RequestsTaken();
    const fewn::bench::SystemCallCount calls(count ? std::vector<pid_t>{host.pid(), smalltalk_->pid()}
                                                   : std::vector<pid_t>{});
    const std::uint64_t calls_before = calls.Read();
    const std::uint64_t host_allocations_before = host_allocations_->Read();
    const std::uint64_t smalltalk_allocations_before = smalltalk_allocations_->Read();
    const double cpu_before = host.CpuSeconds();
    const auto start = Clock::now();
    for (int attempt = 0; attempt < 100; ++attempt) {
      Process send({(kBuild / "bin" / "fewn-smalltalk").string(), "send",
                    "EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS", "Bench", ""},
                   dir_ / "send.log");
      if (send.Wait() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.ok = host.WaitFor("[log] Reverse engineering report:");
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double calls_made = static_cast<double>(calls.Read() - calls_before);
    const double host_allocated = static_cast<double>(host_allocations_->Read() - host_allocations_before);
    const double smalltalk_allocated =
        static_cast<double>(smalltalk_allocations_->Read() - smalltalk_allocations_before);
    run.host_cpu = host.CpuSeconds() - cpu_before;
    run.host_peak_kb = host.PeakKb();
    run.exchanges = RequestsTaken() - requests_before;
    run.smalltalk_peak_kb = smalltalk_->PeakKb();
    if (count && run.exchanges > 0) {
      const double exchanges = static_cast<double>(run.exchanges);
      if (calls.ok()) run.system_calls = calls_made / exchanges;
      if (host_allocations_->ok() && smalltalk_allocations_->ok()) {
        run.host_allocations = host_allocated / exchanges;
        run.smalltalk_allocations = smalltalk_allocated / exchanges;
      }
    }
    host.CloseStdin();
    host.Wait();
    const std::string& log = host.Output();
    if (log.find("Reverse engineering report:") == std::string::npos || requests_before < 0 ||
        run.exchanges <= 0)
      run.ok = false;
    if (!run.ok) std::cerr << log.substr(0, 4000) << "\n";
    return run;
  }

  int classes() const { return classes_; }

 private:
  // The requests fewn-smalltalk has taken so far: it prints them on
  // ".requests" (counted so, it needs no --verbose log).
  long long RequestsTaken() {
    smalltalk_->WriteLine(".requests");
    if (!smalltalk_->WaitFor("requests: ", ++counts_asked_, std::chrono::seconds(60))) return -1;
    const std::string& out = smalltalk_->Output();
    return std::atoll(out.c_str() + out.rfind("requests: ") + std::strlen("requests: "));
  }

  int counts_asked_ = 0;
  int classes_;
  fs::path dir_;
  std::unique_ptr<fewn::bench::SharedAllocationCount> smalltalk_allocations_, host_allocations_;
  std::unique_ptr<Process> smalltalk_;
};

// Seconds per bare round trip of a request-sized message and its answer
// (the shared floor of the benchmarks that cross processes).
double BareRoundTrip(int trips) {
  fewn::bench::EchoPeer peer(std::string(80, 'r'), std::string(60, 'a'));
  if (!peer.ok()) return 0;
  const auto start = Clock::now();
  for (int i = 0; i < trips; ++i)
    if (!peer.RoundTrip()) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count() / trips;
}

// Seconds per exchange of the request-and-answer pattern (bare_round_trip.h)
// with messages of those sizes.
double BareRequestAnswer(int trips) {
  fewn::bench::RequestAnswerPeer peer(std::string(80, 'r'), std::string(60, 'a'));
  if (!peer.ok()) return 0;
  const auto start = Clock::now();
  for (int i = 0; i < trips; ++i)
    if (!peer.Exchange()) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count() / trips;
}

// `counted`: the same export again, with its system calls and allocations
// counted.
void Report(benchmark::State& state, const Run& run, const Run& counted, int classes) {
  const double exchanges = static_cast<double>(run.exchanges);
  const double floor = BareRoundTrip(20000) * exchanges;
  const double pattern = BareRequestAnswer(10000) * exchanges;
  state.SetIterationTime(run.wall);
  state.counters["classes"] = classes;
  state.counters["exchanges"] = exchanges;
  state.counters["wall_s"] = run.wall;
  state.counters["us_per_class"] = run.wall * 1e6 / classes;
  state.counters["host_cpu_share"] = run.wall > 0 ? run.host_cpu / run.wall : 0;
  state.counters["floor_s"] = floor;
  state.counters["wall_per_floor"] = floor > 0 ? run.wall / floor : 0;
  state.counters["pattern_s"] = pattern;
  state.counters["wall_per_pattern"] = pattern > 0 ? run.wall / pattern : 0;
  state.counters["host_peak_B_per_class"] = static_cast<double>(run.host_peak_kb) * 1024 / classes;
  state.counters["st_peak_B_per_class"] = static_cast<double>(run.smalltalk_peak_kb) * 1024 / classes;
  if (counted.system_calls >= 0) state.counters["syscalls_per_exchange"] = counted.system_calls;
  if (counted.host_allocations >= 0) {
    state.counters["host_allocs_per_exchange"] = counted.host_allocations;
    state.counters["st_allocs_per_exchange"] = counted.smalltalk_allocations;
  }
}

void BM_ExportIntoEmptyModel(benchmark::State& state) {
  for (auto _ : state) {
    Bench bench(static_cast<int>(state.range(0)));
    const Run run = bench.Export();
    if (!run.ok) {
      state.SkipWithError("the export did not complete");
      break;
    }
    Bench again(static_cast<int>(state.range(0)));
    Report(state, run, again.Export(/*count=*/true), bench.classes());
  }
}
BENCHMARK(BM_ExportIntoEmptyModel)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_ExportIntoModelThatHasThem(benchmark::State& state) {
  for (auto _ : state) {
    Bench bench(static_cast<int>(state.range(0)));
    if (!bench.Export().ok) {
      state.SkipWithError("the first export did not complete");
      break;
    }
    const Run run = bench.Export();
    if (!run.ok) {
      state.SkipWithError("the export did not complete");
      break;
    }
    Report(state, run, bench.Export(/*count=*/true), bench.classes());
  }
}
BENCHMARK(BM_ExportIntoModelThatHasThem)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Prints as usual, and at the end the median and the range of the
// repetitions of each run's ratios and time per class.
class SpreadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto& figures = figures_[run.run_name.function_name + "/" + run.run_name.args];
      for (const char* name : kFigures)
        if (const auto it = run.counters.find(name); it != run.counters.end())
          figures[name].push_back(it->second.value);
    }
  }
  void Summary() const {
    for (const auto& [run, figures] : figures_) {
      std::cout << run << ":";
      for (const char* name : kFigures) {
        const auto it = figures.find(name);
        if (it == figures.end()) continue;
        const auto spread = fewn::bench::Spread::Of(it->second);
        std::cout << "  " << name << " " << spread.median << " (" << spread.low << "-" << spread.high << ")";
      }
      std::cout << "\n";
    }
  }

 private:
  static constexpr const char* kFigures[] = {"us_per_class", "wall_per_pattern", "wall_per_floor",
                                             "syscalls_per_exchange", "host_allocs_per_exchange",
                                             "st_allocs_per_exchange"};
  std::map<std::string, std::map<std::string, std::vector<double>>> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout.precision(3);
  std::cout << "per run, median (range) of its repetitions; wall_per_pattern is the target (1.15):\n";
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
