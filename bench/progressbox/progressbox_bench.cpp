// One IncrementTick across processes, as the add-in sends it (one way, the
// box answering nothing) and as a round trip, beside a plain round trip of
// the same bytes over a socketpair to a forked echo process and beside a
// plain one-way send of them to a forked reader, all measured in the same
// run, each both unpinned and with both processes pinned to one CPU. Each
// iteration is a batch of 256 calls whose last waits for its answer
// (HasCancelled, which after one-way calls is asked of the box; a round trip
// for the plain sends), so the figure holds the box's work on every tick,
// not just the sends. At the end each figure is printed per call
// (median and range over the repetitions) beside its floors, as ratios.
//
//   build/bin/progressbox_bench
//
// On a shared machine both drift with its load, by more than the gap between
// them; interleaved repetitions let a slow phase hit both alike:
//
//   build/bin/progressbox_bench --benchmark_repetitions=15
//       --benchmark_enable_random_interleaving=true
//
// (not --benchmark_report_aggregates_only: the ratios are taken from every
// repetition).
//
// The box runs without a display (FEWN_PROGRESSBOX_DISPLAY=none) and is
// created from the build-tree class registry; a pinned run sets the CPU
// affinity before the box or the echo process is started, so the child
// inherits it.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "bench/bare_round_trip.h"
#include "contracts/progress_bar.h"
#include "platform/automation/create.h"

namespace {

namespace contracts = fewn::contracts;

// Pins this process (and the children it starts) to the first CPU it may
// use while it lives, when `pinned`.
class Affinity {
 public:
  explicit Affinity(bool pinned) {
    if (!pinned || ::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    active_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~Affinity() {
    if (active_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_{};
  bool active_ = false;
};

// Calls per benchmark iteration: a batch, ended by the one call that waits.
constexpr int kBatch = 256;

// Keeps the real time per call of every repetition of each benchmark (not
// the runs that only find the iteration count), by name
// ("BM_IncrementTick/pinned:1/one_way:1").
class PerCallReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0)
        per_call_[run.run_name.function_name + "/" + run.run_name.args].push_back(
            run.real_accumulated_time / static_cast<double>(run.iterations) / kBatch);
  }
  fewn::bench::Spread Of(const std::string& name) const {
    const auto it = per_call_.find(name);
    return it == per_call_.end() ? fewn::bench::Spread{} : fewn::bench::Spread::Of(it->second);
  }

 private:
  std::map<std::string, std::vector<double>> per_call_;
};

void BM_IncrementTick(benchmark::State& state) {
  ::setenv("FEWN_CLASS_REGISTRY", FEWN_BUILD_DIR "/registry", 1);
  ::setenv("FEWN_PROGRESSBOX_DISPLAY", "none", 1);
  ::unsetenv("FEWN_PROGRESSBOX_HEADLESS");
  Affinity affinity(state.range(0) != 0);
  const bool one_way = state.range(1) != 0;
  auto bar = fewn::automation::CreateObject(contracts::progress_bar::kProgIdWide);
  bar->Call(contracts::progress_bar::member::kStartProgressBox, {u"Benchmark", int16_t{32767}});
  for (auto _ : state) {
    for (int i = 0; i < kBatch - 1; ++i) {
      if (one_way)
        bar->CallOneWay(contracts::progress_bar::member::kIncrementTick);
      else
        bar->Call(contracts::progress_bar::member::kIncrementTick);
    }
    // After one-way calls this one is asked of the box: it waits for them all.
    if (bar->Call(contracts::progress_bar::member::kHasCancelled).ToBool()) {
      state.SkipWithError("the box was cancelled");
      break;
    }
  }
  bar.reset();
}
BENCHMARK(BM_IncrementTick)->ArgNames({"pinned", "one_way"})->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();

bool Exact(ssize_t n, size_t size) { return n == static_cast<ssize_t>(size); }

// The bytes of an IncrementTick: its request frame (length, type, dispatch
// ID, kind, no arguments), and the empty value frame that answers it.
const char kRequest[14] = {10, 0, 0, 0, 'I', 0x05, 0, 0x03, 0x60, 0, 0, 0, 0, 0};
const char kReply[6] = {2, 0, 0, 0, 'V', 0};

// A forked process on a socketpair that reads request-sized frames and
// answers those whose type byte is 'I' (a one-way frame, 'O', gets none).
class FramePeer {
 public:
  FramePeer() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(pair[0]);
      char buffer[sizeof kRequest];
      while (Exact(::recv(pair[1], buffer, sizeof buffer, MSG_WAITALL), sizeof buffer) &&
             (buffer[4] != 'I' || Exact(::send(pair[1], kReply, sizeof kReply, MSG_NOSIGNAL), sizeof kReply))) {
      }
      ::_exit(0);
    }
    ::close(pair[1]);
    fd_ = child_ > 0 ? pair[0] : -1;
    if (fd_ < 0) ::close(pair[0]);
  }
  ~FramePeer() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  FramePeer(const FramePeer&) = delete;
  FramePeer& operator=(const FramePeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool RoundTrip() {
    char answer[sizeof kReply];
    return Exact(::send(fd_, kRequest, sizeof kRequest, MSG_NOSIGNAL), sizeof kRequest) &&
           Exact(::recv(fd_, answer, sizeof answer, MSG_WAITALL), sizeof answer);
  }
  bool OneWay() {
    char frame[sizeof kRequest];
    std::memcpy(frame, kRequest, sizeof frame);
    frame[4] = 'O';
    return Exact(::send(fd_, frame, sizeof frame, MSG_NOSIGNAL), sizeof frame);
  }

 private:
  pid_t child_ = -1;
  int fd_ = -1;
};

// The floors: the same bytes as a round trip, or sent one way (ended by one
// round trip, as a one-way tick run is).
void BM_PlainSocket(benchmark::State& state) {
  Affinity affinity(state.range(0) != 0);
  FramePeer peer;
  if (!peer.ok()) {
    state.SkipWithError("cannot start the echo process");
    return;
  }
  const bool one_way = state.range(1) != 0;
  for (auto _ : state) {
    bool sent = true;
    for (int i = 0; i < kBatch - 1 && sent; ++i) sent = one_way ? peer.OneWay() : peer.RoundTrip();
    if (!sent || !peer.RoundTrip()) {
      state.SkipWithError("the echo process went away");
      break;
    }
  }
}

BENCHMARK(BM_PlainSocket)->ArgNames({"pinned", "one_way"})->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();

std::string Show(const fewn::bench::Spread& s) {
  std::ostringstream text;
  text.precision(2);
  text << std::fixed << s.median * 1e6 << " us (" << s.low * 1e6 << "-" << s.high * 1e6 << ")";
  return text.str();
}

std::string Ratio(const fewn::bench::Spread& a, const fewn::bench::Spread& b) {
  std::ostringstream text;
  text.precision(2);
  text << std::fixed << (b.median > 0 ? a.median / b.median : 0) << "x";
  return text.str();
}

// Each tick beside its floors, unpinned and pinned.
void PrintRatios(const PerCallReporter& reporter) {
  using fewn::bench::Spread;
  auto figure = [&](const std::string& name) { return reporter.Of(name); };
  std::cout << "\nper call, median and range over the repetitions:\n";
  for (const char* pinned : {"0", "1"}) {
    const std::string p = std::string("/pinned:") + pinned;
    const Spread one_way = figure("BM_IncrementTick" + p + "/one_way:1");
    const Spread round_trip = figure("BM_IncrementTick" + p + "/one_way:0");
    const Spread plain_trip = figure("BM_PlainSocket" + p + "/one_way:0");
    const Spread plain_send = figure("BM_PlainSocket" + p + "/one_way:1");
    if (plain_trip.median <= 0) continue;
    std::cout << (std::string(pinned) == "1" ? "  pinned to one CPU" : "  unpinned") << ":\n"
              << "    IncrementTick one way (as the add-in sends it) " << Show(one_way)
              << "; plain round trip " << Show(plain_trip) << ", ratio " << Ratio(one_way, plain_trip)
              << " (target 1.05); plain one-way send " << Show(plain_send) << ", ratio "
              << Ratio(one_way, plain_send) << "\n"
              << "    IncrementTick as a round trip " << Show(round_trip) << ", ratio to the plain round trip "
              << Ratio(round_trip, plain_trip) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerCallReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
