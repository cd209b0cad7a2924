// One IncrementTick across processes, beside a plain round trip of the same
// bytes over a socketpair to a forked echo process, measured in the same
// run, each both unpinned and with both processes pinned to one CPU. At the
// end the ratios (tick / round trip) are printed for both.
//
//   build/bin/progressbox_bench
//
// On a shared machine both drift with its load, by more than the gap between
// them; interleaved repetitions let a slow phase hit both alike:
//
//   build/bin/progressbox_bench --benchmark_repetitions=15
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// The box runs without a display (FEWN_PROGRESSBOX_DISPLAY=none) and is
// created from the build-tree class registry; a pinned run sets the CPU
// affinity before the box or the echo process is started, so the child
// inherits it.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "bench/time_reporter.h"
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

void BM_IncrementTick(benchmark::State& state) {
  ::setenv("FEWN_CLASS_REGISTRY", FEWN_BUILD_DIR "/registry", 1);
  ::setenv("FEWN_PROGRESSBOX_DISPLAY", "none", 1);
  ::unsetenv("FEWN_PROGRESSBOX_HEADLESS");
  Affinity affinity(state.range(0) != 0);
  auto bar = fewn::automation::CreateObject(contracts::progress_bar::kProgIdWide);
  bar->Call(contracts::progress_bar::member::kStartProgressBox, {u"Benchmark", int16_t{32767}});
  for (auto _ : state) bar->Call(contracts::progress_bar::member::kIncrementTick);
  bar.reset();
}
BENCHMARK(BM_IncrementTick)->ArgName("pinned")->Arg(0)->Arg(1)->UseRealTime();

bool Exact(ssize_t n, size_t size) { return n == static_cast<ssize_t>(size); }

// The same bytes as an IncrementTick: its request frame (length, type,
// dispatch ID, kind, no arguments) out in one send, the empty value frame
// back in one recv.
void BM_PlainRoundTrip(benchmark::State& state) {
  Affinity affinity(state.range(0) != 0);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  const char request[14] = {10, 0, 0, 0, 'I', 0x05, 0, 0x03, 0x60, 0, 0, 0, 0, 0};
  const char reply[6] = {2, 0, 0, 0, 'V', 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pair[0]);
    char buffer[sizeof request];
    while (Exact(::recv(pair[1], buffer, sizeof buffer, MSG_WAITALL), sizeof buffer) &&
           Exact(::send(pair[1], reply, sizeof reply, MSG_NOSIGNAL), sizeof reply)) {
    }
    ::_exit(0);
  }
  ::close(pair[1]);
  char answer[sizeof reply];
  for (auto _ : state) {
    if (!Exact(::send(pair[0], request, sizeof request, MSG_NOSIGNAL), sizeof request) ||
        !Exact(::recv(pair[0], answer, sizeof answer, MSG_WAITALL), sizeof answer)) {
      state.SkipWithError("the echo process went away");
      break;
    }
  }
  ::close(pair[0]);
  ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_PlainRoundTrip)->ArgName("pinned")->Arg(0)->Arg(1)->UseRealTime();

// Each tick beside a plain round trip, unpinned and pinned.
void PrintRatios(const fewn::bench::TimeReporter& times) {
  for (const char* pinned : {"pinned:0", "pinned:1"}) {
    const double tick = times.Time(std::string("BM_IncrementTick/") + pinned);
    const double plain = times.Time(std::string("BM_PlainRoundTrip/") + pinned);
    if (tick < 0 || plain <= 0) continue;
    std::cout << "IncrementTick / plain socket round trip, "
              << (std::string(pinned) == "pinned:1" ? "pinned to one CPU" : "unpinned")
              << " (target 1.2): " << tick / plain << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fewn::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
