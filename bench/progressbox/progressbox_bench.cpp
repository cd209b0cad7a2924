// One IncrementTick across processes, beside a bare round trip of a frame
// of the same size over a socketpair to a forked echo process: the
// difference is what the automation layer and the box add to the channel.
//
//   build/bin/progressbox_bench
//
// The box runs without a display (FEWN_PROGRESSBOX_DISPLAY=none) and is
// created from the build-tree class registry.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/automation/create.h"
#include "contracts/progress_bar.h"

namespace {

namespace contracts = fewn::contracts;

void BM_IncrementTickAcrossProcesses(benchmark::State& state) {
  ::setenv("FEWN_CLASS_REGISTRY", FEWN_BUILD_DIR "/registry", 1);
  ::setenv("FEWN_PROGRESSBOX_DISPLAY", "none", 1);
  ::unsetenv("FEWN_PROGRESSBOX_HEADLESS");
  auto bar = fewn::automation::CreateObject(contracts::progress_bar::kProgIdWide);
  bar->Call(contracts::progress_bar::member::kStartProgressBox, {u"Benchmark", int16_t{32767}});
  for (auto _ : state) bar->Call(contracts::progress_bar::member::kIncrementTick);
}
BENCHMARK(BM_IncrementTickAcrossProcesses)->UseRealTime();

bool Exact(ssize_t n, size_t size) { return n == static_cast<ssize_t>(size); }

void BM_BareSocketRoundTrip(benchmark::State& state) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Echo: read a 4-byte length and the payload, answer with an empty value frame.
    ::close(pair[0]);
    char buffer[256];
    const char reply[6] = {2, 0, 0, 0, 'V', 0};
    for (;;) {
      if (!Exact(::recv(pair[1], buffer, 4, MSG_WAITALL), 4)) ::_exit(0);
      const size_t size = static_cast<unsigned char>(buffer[0]);
      if (!Exact(::recv(pair[1], buffer, size, MSG_WAITALL), size)) ::_exit(0);
      if (!Exact(::send(pair[1], reply, sizeof reply, MSG_NOSIGNAL), sizeof reply)) ::_exit(0);
    }
  }
  ::close(pair[1]);
  // The same bytes as an IncrementTick request: type, dispatch ID, kind, no arguments.
  const char request[14] = {10, 0, 0, 0, 'I', 0x05, 0, 0x03, 0x60, 0, 0, 0, 0, 0};
  char reply[6];
  for (auto _ : state) {
    if (!Exact(::send(pair[0], request, 4, MSG_NOSIGNAL), 4) ||
        !Exact(::send(pair[0], request + 4, 10, MSG_NOSIGNAL), 10) ||
        !Exact(::recv(pair[0], reply, 4, MSG_WAITALL), 4) || !Exact(::recv(pair[0], reply + 4, 2, MSG_WAITALL), 2)) {
      state.SkipWithError("the echo process went away");
      break;
    }
  }
  ::close(pair[0]);
  ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
