// One request and its answer through StInterface, the DDE thread and the
// stand-in Smalltalk side (fewn-smalltalk, a process of its own), beside a
// bare round trip of the same size over a Unix socket pair to a forked echo
// process, measured in the same run. At the end the ratio of the two is
// printed.
//
// Everything runs in private temporary directories (rendezvous, buffer file,
// settings store, class registry); nothing of the user's is touched.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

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
const std::string kRequestData = std::string("REQUEST\x02REQUESTCLASSCOMMENT\x02" "Circle") + std::string(2, '\0');
const std::string kAnswerData = std::string("REPLY\x02" "COMMENT\x02" "A round shape.") + std::string(2, '\0');

class Environment {
 public:
  static Environment& Get() {
    static Environment environment;
    return environment;
  }

  fewn::automation::Dispatch* server() { return server_.get(); }
  const std::string& error() const { return error_; }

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

    const fs::path image = root_ / "image.json";
    std::ofstream(image) << R"({"format": "fewn-image-1",
      "packages": [{"name": "Kernel"}, {"name": "Shapes"}],
      "classes": [{"name": "Object", "package": "Kernel"},
                  {"name": "Circle", "package": "Shapes", "superclass": "Object", "comment": "A round shape."}]})";
    smalltalk_ = std::make_unique<fewn::server::testing::ChildProcess>(
        std::vector<std::string>{std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk", "--dde-dir", dde.string(),
                                 image.string(), "serve"},
        std::vector<std::string>{}, root_ / "smalltalk.log");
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
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadExactly(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The request's bytes to a forked process, which answers with the answer's
// bytes: one round trip between two processes, nothing else.
void BM_BareSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string buffer(kRequestData.size(), '\0');
    while (ReadExactly(fds[1], buffer.data(), buffer.size()) &&
           WriteAll(fds[1], kAnswerData.data(), kAnswerData.size())) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer(kAnswerData.size(), '\0');
  for (auto _ : state) {
    if (!WriteAll(fds[0], kRequestData.data(), kRequestData.size()) ||
        !ReadExactly(fds[0], answer.data(), answer.size())) {
      state.SkipWithError("the echo process went away");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each benchmark's real time per iteration: the
// median when repetitions are asked for, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
  }
  void PrintRatio() const {
    const auto request = times_.find("BM_RequestThroughStInterface");
    const auto bare = times_.find("BM_BareSocketRoundTrip");
    if (request == times_.end() || bare == times_.end() || bare->second <= 0) return;
    std::cout << "request through StInterface / bare socket round trip: " << request->second / bare->second << "\n";
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
