// One exchange (a request and its answer) through StInterface, the DDE
// thread and the stand-in Smalltalk side (fewn-smalltalk, a process of its
// own), beside the floor of the same pattern on bare Unix sockets to a forked
// peer: the request execute and its acknowledgement on one conversation, the
// answer execute and its acknowledgement on the other, frames of the same
// sizes. The floor is measured twice: with the caller handing the work to an
// I/O thread and waiting for the send and then the answer (as the server
// does), and with the caller doing the socket work itself. At the end each
// figure is printed beside both floors (medians, ranges of the repetitions,
// ratios), and then what one exchange costs besides its time, counted over
// a run of exchanges beside the floor's: the system calls of both ends (all
// their threads) and their heap allocations.
//
// Everything runs in private temporary directories (rendezvous, buffer file,
// settings store, class registry); nothing of the user's is touched.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "bench/counting/counts.h"
#include "bench/time_reporter.h"
#include "platform/automation/dispatch.h"
#include "server/dde_thread.h"
#include "server/st_interface.h"
#include "server/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using fewn::automation::Variant;
using namespace std::chrono_literals;

// The request of the benchmark and the sizes of its wire data.
constexpr std::u16string_view kMember = u"RequestClassComment";
const std::string kRequestData = std::string(
                                     "REQUEST\x02REQUESTCLASSCOMMENT\x02"
                                     "Circle") +
                                 std::string(2, '\0');
const std::string kAnswerData = std::string(
                                    "REPLY\x02"
                                    "COMMENT\x02"
                                    "A round shape.") +
                                std::string(2, '\0');

class Environment {
 public:
  static Environment& Get() {
    static Environment environment;
    return environment;
  }

  fewn::automation::Dispatch* server() { return server_.get(); }
  const std::string& error() const { return error_; }
  pid_t smalltalk_pid() const { return smalltalk_ ? smalltalk_->pid() : -1; }
  // fewn-smalltalk's allocations so far (0 when they are not counted).
  const fewn::bench::SharedAllocationCount& smalltalk_allocations() const { return *allocations_; }

  ~Environment() {
    server_.reset();
    fewn::server::JoinEndedDDEThreads();
    smalltalk_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  Environment() {
    char name[] = "/tmp/fewn-server-bench-XXXXXX";
    if (!::mkdtemp(name)) {
      error_ = "cannot make a temporary directory";
      return;
    }
    root_ = name;
    const fs::path dde = root_ / "dde";
    ::mkdir(dde.c_str(), 0700);
    fs::create_directories(root_ / "registry");
    fs::create_directories(root_ / "classes");
    ::setenv("FEWN_DDE_DIR", dde.c_str(), 1);
    ::setenv("FEWN_BUFFER_DIR", (root_ / "buffer").c_str(), 1);
    ::setenv("FEWN_REGISTRY_ROOT", (root_ / "registry").c_str(), 1);
    ::setenv("FEWN_CLASS_REGISTRY", (root_ / "classes").c_str(), 1);

    allocations_ = std::make_unique<fewn::bench::SharedAllocationCount>(root_ / "allocations");
    const fs::path image = root_ / "image.json";
    std::ofstream(image) << R"({"format": "fewn-image-1",
      "packages": [{"name": "Kernel"}, {"name": "Shapes"}],
      "classes": [{"name": "Object", "package": "Kernel"},
                  {"name": "Circle", "package": "Shapes", "superclass": "Object", "comment": "A round shape."}]})";
    smalltalk_ = std::make_unique<fewn::server::testing::ChildProcess>(
        std::vector<std::string>{std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk", "--dde-dir",
                                 dde.string(), image.string(), "serve"},
        allocations_->ChildEnvironment(), root_ / "smalltalk.log");
    if (!smalltalk_->WaitForOutput("serving")) {
      error_ = "fewn-smalltalk did not start: " + smalltalk_->Output();
      return;
    }
    server_ = fewn::server::MakeStInterface();
    for (int i = 0; i < 200; ++i) {
      if (server_->CallByName(u"QueryExistenceClass", {Variant(u"Circle")}).ToBool()) return;
      std::this_thread::sleep_for(50ms);
    }
    error_ = "the server did not reach fewn-smalltalk";
  }

  fs::path root_;
  std::unique_ptr<fewn::bench::SharedAllocationCount> allocations_;
  std::unique_ptr<fewn::server::testing::ChildProcess> smalltalk_;
  fewn::automation::DispatchRef server_;
  std::string error_;
};

void BM_RequestThroughStInterface(benchmark::State& state) {
  auto& env = Environment::Get();
  if (!env.error().empty()) {
    state.SkipWithError(env.error().c_str());
    return;
  }
  auto* server = env.server();
  const auto id = server->GetIdOfName(kMember);
  const Variant args[] = {Variant(u"Circle")};
  for (auto _ : state) {
    Variant comment = server->Invoke(id, fewn::automation::InvokeKind::Method, args);
    benchmark::DoNotOptimize(comment);
  }
  if (server->CallByName(u"GetStatus").ToInt32() != 0) state.SkipWithError("a request failed");
}
BENCHMARK(BM_RequestThroughStInterface)->UseRealTime()->Unit(benchmark::kMicrosecond);

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadExactly(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The frames of one exchange as the DDE layer carries them: a 16-byte header
// and the payload; the acknowledgements are headers alone.
constexpr size_t kHeader = 16;
const std::string kRequestFrame = std::string(kHeader, 'h') + kRequestData;
const std::string kAnswerFrame = std::string(kHeader, 'h') + kAnswerData;
const std::string kAckFrame(kHeader, 'a');

// The peer of the floors, a forked process: on the request conversation it
// reads the request and acknowledges it, then sends the answer on the answer
// conversation and reads its acknowledgement.
pid_t StartPeer(int request_end, int answer_end, int ours_request, int ours_answer) {
  // Nothing is allocated after the fork: another thread may hold the heap's
  // lock at that moment.
  std::string buffer(kRequestFrame.size(), '\0');
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Our ends closed, so that the peer sees the end when we close them.
  ::close(ours_request);
  ::close(ours_answer);
  while (ReadExactly(request_end, buffer.data(), kRequestFrame.size()) &&
         WriteAll(request_end, kAckFrame.data(), kAckFrame.size()) &&
         WriteAll(answer_end, kAnswerFrame.data(), kAnswerFrame.size()) &&
         ReadExactly(answer_end, buffer.data(), kAckFrame.size())) {
  }
  ::_exit(0);
}

struct Floor {
  int request[2] = {-1, -1};  // [0] ours, [1] the peer's
  int answer[2] = {-1, -1};
  pid_t peer = -1;

  bool Start() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answer) != 0)
      return false;
    peer = StartPeer(request[1], answer[1], request[0], answer[0]);
    ::close(request[1]);
    ::close(answer[1]);
    return peer > 0;
  }
  ~Floor() {
    ::close(request[0]);
    ::close(answer[0]);
    if (peer > 0) ::waitpid(peer, nullptr, 0);
  }
  // One exchange on the calling thread; the answer lands in `answer_bytes`.
  bool Exchange(std::string& answer_bytes) {
    char ack[kHeader];
    return WriteAll(request[0], kRequestFrame.data(), kRequestFrame.size()) &&
           ReadExactly(request[0], ack, kHeader) &&
           ReadExactly(answer[0], answer_bytes.data(), kAnswerFrame.size()) &&
           WriteAll(answer[0], kAckFrame.data(), kAckFrame.size());
  }
};

// The same exchange with nothing between the caller and the sockets.
void BM_BareExchangeWithoutHandoff(benchmark::State& state) {
  Floor floor;
  if (!floor.Start()) {
    state.SkipWithError("cannot start the peer");
    return;
  }
  std::string answer(kAnswerFrame.size(), '\0');
  for (auto _ : state) {
    if (!floor.Exchange(answer)) {
      state.SkipWithError("the peer went away");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BareExchangeWithoutHandoff)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same pattern as the server's: the caller hands the request to an I/O
// thread and waits, first for the send to be acknowledged, then for the
// answer; the I/O thread does the socket work.
void BM_BareExchangeWithHandoff(benchmark::State& state) {
  Floor floor;
  if (!floor.Start()) {
    state.SkipWithError("cannot start the peer");
    return;
  }
  std::mutex mutex;
  std::condition_variable wake_io, wake_caller;
  bool request = false, sent = false, answered = false, quit = false, failed = false;
  std::string answer(kAnswerFrame.size(), '\0');
  std::thread io([&] {
    char ack[kHeader];
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake_io.wait(lock, [&] { return request || quit; });
        if (quit) return;
        request = false;
      }
      bool ok = WriteAll(floor.request[0], kRequestFrame.data(), kRequestFrame.size()) &&
                ReadExactly(floor.request[0], ack, kHeader);
      {
        std::lock_guard lock(mutex);
        sent = true;
        failed = !ok;
      }
      wake_caller.notify_one();
      ok = ok && ReadExactly(floor.answer[0], answer.data(), kAnswerFrame.size()) &&
           WriteAll(floor.answer[0], kAckFrame.data(), kAckFrame.size());
      {
        std::lock_guard lock(mutex);
        answered = true;
        failed = failed || !ok;
      }
      wake_caller.notify_one();
    }
  });
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      request = true;
    }
    wake_io.notify_one();
    std::unique_lock lock(mutex);
    wake_caller.wait(lock, [&] { return sent; });
    sent = false;
    wake_caller.wait(lock, [&] { return answered; });
    answered = false;
    if (failed) {
      state.SkipWithError("the peer went away");
      break;
    }
  }
  {
    std::lock_guard lock(mutex);
    quit = true;
  }
  wake_io.notify_one();
  io.join();
}
BENCHMARK(BM_BareExchangeWithHandoff)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A time in microseconds with the range of its repetitions.
std::string Figure(const fewn::bench::TimeReporter& times, const std::string& name) {
  const auto [low, high] = times.Range(name);
  char text[96];
  std::snprintf(text, sizeof text, "%.2f us (range %.2f-%.2f)", times.Time(name), low, high);
  return text;
}

// The exchange beside each of its floors.
void PrintRatios(const fewn::bench::TimeReporter& times) {
  const double request = times.Time("BM_RequestThroughStInterface");
  if (request < 0) return;
  std::cout << "one exchange through StInterface: " << Figure(times, "BM_RequestThroughStInterface") << "\n";
  for (const auto& [floor, what] :
       {std::pair{"BM_BareExchangeWithHandoff",
                  "the same pattern on bare sockets with an I/O thread (target 1.2)"},
        std::pair{"BM_BareExchangeWithoutHandoff",
                  "the same pattern on bare sockets without handoff (target 1.25)"}}) {
    const double bare = times.Time(floor);
    if (bare <= 0) continue;
    std::cout << "  / " << what << ", " << Figure(times, floor) << ": " << request / bare << "\n";
  }
}

// The system calls and allocations of both ends per exchange, counted over a
// run of exchanges, beside those of the floor without handoff.
void PrintCounts() {
  constexpr int kExchanges = 20000;
  auto& env = Environment::Get();
  if (!env.error().empty()) return;
  auto* server = env.server();
  const auto id = server->GetIdOfName(kMember);
  const Variant args[] = {Variant(u"Circle")};
  for (int i = 0; i < 1000; ++i) server->Invoke(id, fewn::automation::InvokeKind::Method, args);  // warm

  const fewn::bench::SystemCallCount caller_calls({::getpid()});
  const fewn::bench::SystemCallCount smalltalk_calls({env.smalltalk_pid()});
  const std::uint64_t caller_calls_before = caller_calls.Read(), smalltalk_calls_before = smalltalk_calls.Read();
  const std::uint64_t caller_allocations_before = fewn::bench::OwnAllocations();
  const std::uint64_t smalltalk_allocations_before = env.smalltalk_allocations().Read();
  for (int i = 0; i < kExchanges; ++i) {
    Variant comment = server->Invoke(id, fewn::automation::InvokeKind::Method, args);
    benchmark::DoNotOptimize(comment);
  }
  const double caller_allocations =
      static_cast<double>(fewn::bench::OwnAllocations() - caller_allocations_before) / kExchanges;
  const double smalltalk_allocations =
      static_cast<double>(env.smalltalk_allocations().Read() - smalltalk_allocations_before) / kExchanges;
  const double caller = static_cast<double>(caller_calls.Read() - caller_calls_before) / kExchanges;
  const double smalltalk = static_cast<double>(smalltalk_calls.Read() - smalltalk_calls_before) / kExchanges;

  std::cout.precision(3);
  if (caller_calls.ok() && smalltalk_calls.ok()) {
    Floor floor;
    double bare = -1;
    if (floor.Start()) {
      std::string answer(kAnswerFrame.size(), '\0');
      const fewn::bench::SystemCallCount floor_calls({::getpid(), floor.peer});
      const std::uint64_t before = floor_calls.Read();
      bool ok = true;
      for (int i = 0; i < kExchanges && ok; ++i) ok = floor.Exchange(answer);
      if (ok) bare = static_cast<double>(floor_calls.Read() - before) / kExchanges;
    }
    std::cout << "system calls per exchange: " << caller + smalltalk << " (the caller " << caller
              << ", fewn-smalltalk " << smalltalk << "; target 11), the floor without handoff " << bare;
    if (bare > 0) std::cout << ": " << (caller + smalltalk) / bare;
    std::cout << "\n";
  } else {
    std::cout << "system calls per exchange: not counted: "
              << (caller_calls.ok() ? smalltalk_calls.error() : caller_calls.error()) << "\n";
  }
  if (fewn::bench::kCountsAllocations && env.smalltalk_allocations().ok())
    std::cout << "allocations per exchange: " << caller_allocations + smalltalk_allocations << " (the caller "
              << caller_allocations << ", fewn-smalltalk " << smalltalk_allocations
              << "; target at most 6), the floor 0\n";
  else
    std::cout << "allocations per exchange: not counted (a build with sanitizers)\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fewn::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  PrintCounts();
  benchmark::Shutdown();
  return 0;
}
