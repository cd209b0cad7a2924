// A forward engineering run end to end on generated models of about 1,000,
// 4,000 and 32,000 items: this process plays the modelling tool (the
// stand-in host's object model, in process) and loads the real add-in, which
// drives the real integration server and progress box against the stand-in
// Smalltalk side (fewn-smalltalk, a process of its own, on a fresh image for
// each run). Every item is new, so each run asks for everything, writes the
// whole file and has Smalltalk load it.
//
// Reported per run: the items, the exchanges with Smalltalk (requests
// fewn-smalltalk answered), the wall time of RunFEFramework, the CPU time of
// the thread that ran it, and of that the CPU time spent inside the host's
// object model and inside the client ends of the integration server and the
// progress box (each reached through a CpuTimer: the host's application
// object directly, the server and the box through a class registry of the
// benchmark's own, client_timers_module.cpp), and the timers' own clock
// reads outside the timed calls (one read per call, at what a read costs in
// those calls, sampled there: client_timer.h); what remains is the add-in's
// own CPU time, reported as a share of the wall time; and the wall time per
// item, whose constancy across sizes shows the cost
// growing linearly. The floor is the bare-socket version of the same
// pattern, measured in the same run: as many request/answer round trips of
// the same size over a Unix socket pair to a forked echo process as the run
// had exchanges. At the end each run's wall time is printed beside its floor
// with their ratio.
//
// Everything runs in private temporary directories (rendezvous, buffer file,
// settings store, progress box state); nothing of the user's is touched.
// Run it from a release build: bench_forward --benchmark_min_time=1x
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>

#include "bench/bare_round_trip.h"
#include "bench/forward/client_timer.h"
#include "contracts/add_in.h"
#include "contracts/progress_bar.h"
#include "contracts/st_interface.h"
#include "host/host.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/ui/ui.h"
#include "server/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using fewn::automation::DispatchRef;
using fewn::automation::Variant;
using namespace std::chrono_literals;

constexpr int kClassesPerCategory = 20;

// A typical request and answer on the wire, for the floor.
const std::string kRequestData = std::string(
                                     "REQUEST\x02QUERYEXISTENCEINSTANCEMETHOD\x02"
                                     "Class12_7\x02"
                                     "attribute1:") +
                                 std::string(2, '\0');
const std::string kAnswerData = std::string(
                                    "REPLY\x02"
                                    "FALSE") +
                                std::string(2, '\0');

// A model of `classes` classes in categories of 20, each class with two
// operations and two attributes, everything selected; its item count.
std::string GeneratedModel(int classes, int& items) {
  nlohmann::json root = {{"name", "Logical View"}, {"categories", nlohmann::json::array()}};
  const int categories = (classes + kClassesPerCategory - 1) / kClassesPerCategory;
  nlohmann::json selected = nlohmann::json::array();
  for (int c = 0; c < categories; ++c) {
    const std::string name = "Category" + std::to_string(c);
    nlohmann::json category = {{"name", name}, {"classes", nlohmann::json::array()}};
    for (int k = c * kClassesPerCategory; k < std::min(classes, (c + 1) * kClassesPerCategory); ++k) {
      const std::string cls = "Class" + std::to_string(k);
      nlohmann::json entry = {{"name", cls}, {"documentation", "Generated class " + cls + "."}};
      for (int m = 0; m < 2; ++m) {
        entry["operations"].push_back({{"name", "operation" + std::to_string(m) + ":"},
                                       {"protocol", "generated"},
                                       {"parameters", {{{"name", "value"}, {"type", "Integer"}}}}});
        entry["attributes"].push_back({{"name", "attribute" + std::to_string(m)}, {"type", "Integer"}});
      }
      category["classes"].push_back(entry);
    }
    root["categories"].push_back(category);
    selected.push_back(name);
  }
  items = categories + classes * 5;
  nlohmann::json model = {{"format", "fewn-model"}, {"version", 1},
                          {"name", "Generated"},    {"propertySets", {{{"file", "Tamsel_St.pty"}}}},
                          {"root", root},           {"selection", {{"categories", selected}}}};
  return model.dump();
}

// The private directories, the property set and the add-in's class registry.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  const fs::path& root() const { return root_; }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  Scratch() {
    char name[] = "/tmp/fewn-forward-bench-XXXXXX";
    if (!::mkdtemp(name)) return;
    root_ = name;
    for (const char* sub : {"dde", "buffer", "settings", "box"}) ::mkdir((root_ / sub).c_str(), 0700);
    fs::copy_file(fs::path(FEWN_SOURCE_DIR) / "examples" / "Tamsel_St.pty", root_ / "Tamsel_St.pty");
    ::setenv("FEWN_DDE_DIR", (root_ / "dde").c_str(), 1);
    ::setenv("FEWN_BUFFER_DIR", (root_ / "buffer").c_str(), 1);
    ::setenv("FEWN_REGISTRY_ROOT", (root_ / "settings").c_str(), 1);
    // The add-in's own class registry: the real add-in, and the server and
    // the progress box behind CPU timers (client_timers_module.cpp).
    const fewn::automation::ClassRegistry classes(root_ / "classes");
    const std::string timers = FEWN_BUILD_DIR "/lib/libfewn_bench_client_timers.so";
    using fewn::automation::ServerKind;
    using fewn::automation::Threading;
    const fewn::automation::ClassEntry entries[] = {
        {std::string(fewn::contracts::add_in::kClassId), std::string(fewn::contracts::add_in::kProgId),
         ServerKind::InProcess, FEWN_BUILD_DIR "/lib/libferrowen.so", Threading::Main},
        {"{b3c1e0a2-5d6f-4e7a-9b8c-0d1e2f3a4b51}", std::string(fewn::contracts::st_interface::kProgId),
         ServerKind::InProcess, timers, Threading::Main},
        {"{b3c1e0a2-5d6f-4e7a-9b8c-0d1e2f3a4b52}", std::string(fewn::contracts::progress_bar::kProgId),
         ServerKind::InProcess, timers, Threading::Main},
    };
    for (const auto& entry : entries)
      if (const fewn::Status registered = classes.Register(entry); !registered.ok())
        std::cerr << "cannot register " << entry.prog_id << ": " << registered.message() << "\n";
    ::setenv("FEWN_CLASS_REGISTRY", (root_ / "classes").c_str(), 1);
    ::setenv("FEWN_PROGRESSBOX_DISPLAY", "none", 1);
    fewn::automation::main_thread::Attach();
    fewn::ui::SetBackend(fewn::ui::MakeScriptedBackend({}, (root_ / "boxes.txt").string()));
  }
  fs::path root_;
};

// The CPU time of the calling thread so far: in user space, and in the
// kernel on its behalf (its socket and futex calls).
struct ThreadCpu {
  double user = 0, system = 0;
};
ThreadCpu ThreadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// FewnBenchClientCalls of the timing module the add-in loaded: the CPU time
// its thread spent in the client ends of the server and the progress box.
fewn::bench::TimedCalls ClientCalls() {
  static const auto fn = [] {
    void* module = ::dlopen(FEWN_BUILD_DIR "/lib/libfewn_bench_client_timers.so", RTLD_NOW | RTLD_NOLOAD);
    return module ? reinterpret_cast<void (*)(double*, long long*, double*, long long*)>(
                        ::dlsym(module, "FewnBenchClientCalls"))
                  : nullptr;
  }();
  fewn::bench::TimedCalls timed;
  if (fn) fn(&timed.seconds, &timed.calls, &timed.read_seconds, &timed.reads);
  return timed;
}

int CountLines(const fs::path& path, std::string_view prefix) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) ++n;
  return n;
}

struct RunFigures {
  int items = 0;
  int exchanges = 0;
  double wall = 0;             // seconds
  double user = 0;             // seconds of the thread that ran the command, in user space
  double system = 0;           // and in the kernel
  double host = 0;             // of which inside the host's object model
  double client = 0;           // and inside the client ends of the server and the progress box
  double timing = 0;           // and in the timers' own clock reads, on the add-in's account
  long long host_calls = 0;    // calls the add-in made on the host's objects
  long long client_calls = 0;  // and on the server and the progress box
  double loop_read = 0;        // seconds of one clock read in a loop
  double host_read = 0;        // and in the host calls
  double client_read = 0;      // and in the client calls
  double Own() const { return user + system - host - client - timing; }
};
std::map<int, RunFigures> g_runs;  // by class count

void BM_ForwardRun(benchmark::State& state) {
  Scratch& scratch = Scratch::Get();
  if (scratch.root().empty()) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const int classes = static_cast<int>(state.range(0));
  RunFigures figures;
  const std::string model = GeneratedModel(classes, figures.items);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path image = scratch.root() / "image.json";
    std::ofstream(image) << R"({"format": "fewn-image-1", "packages": [{"name": "Kernel"}],
                                "classes": [{"name": "Object", "package": "Kernel"}]})";
    const fs::path log = scratch.root() / "smalltalk.log";
    fs::remove(log);
    fewn::server::testing::ChildProcess smalltalk(
        {std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk", "--verbose", image.string(), "serve"}, {}, log);
    if (!smalltalk.WaitForOutput("serving")) {
      state.SkipWithError("fewn-smalltalk did not start");
      return;
    }
    auto host = fewn::host::OpenModelText(model, scratch.root() / "model.json");
    DispatchRef addin = fewn::automation::CreateObject(fewn::contracts::add_in::kProgIdWide);
    static fewn::bench::TimedCalls host_calls;
    const DispatchRef application = fewn::bench::CpuTimer::Wrap(host->Application(), &host_calls);
    addin->Call(fewn::contracts::add_in::member::kOnActivate, {Variant(application)});
    const int before = CountLines(log, "request:");
    const int acks_before = CountLines(scratch.root() / "boxes.txt", "Generated code was accepted");
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    host_calls = {};
    const fewn::bench::TimedCalls client_start = ClientCalls();
    const ThreadCpu cpu_start = ThreadCpuSeconds();
    addin->Call(fewn::contracts::add_in::member::kRunFEFramework);
    // The run ends here, before the measurement's own work below (the read
    // of the clock in a loop alone costs milliseconds).
    const ThreadCpu cpu_end = ThreadCpuSeconds();
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const fewn::bench::TimedCalls client_end = ClientCalls();
    figures.host = host_calls.seconds;
    figures.client = client_end.seconds - client_start.seconds;
    figures.host_calls = host_calls.calls;
    figures.client_calls = client_end.calls - client_start.calls;
    fewn::bench::TimedCalls client_calls;
    client_calls.read_seconds = client_end.read_seconds - client_start.read_seconds;
    client_calls.reads = client_end.reads - client_start.reads;
    figures.loop_read = fewn::bench::ClockReadSeconds();
    figures.host_read = host_calls.ReadSeconds(figures.loop_read);
    figures.client_read = client_calls.ReadSeconds(figures.loop_read);
    figures.timing = static_cast<double>(figures.host_calls) * figures.host_read +
                     static_cast<double>(figures.client_calls) * figures.client_read;
    figures.user = cpu_end.user - cpu_start.user;
    figures.system = cpu_end.system - cpu_start.system;

    state.PauseTiming();
    figures.exchanges = CountLines(log, "request:") - before;
    bool finished = false;
    for (const auto& line : host->LogLines())
      finished = finished || line.starts_with("Code generation finished");
    // Smalltalk loads the file and acknowledges; the add-in shows that
    // before it is deactivated, so that nothing of this run reaches the next.
    for (int i = 0;
         i < 6000 && CountLines(scratch.root() / "boxes.txt", "Generated code was accepted") <= acks_before;
         ++i) {
      fewn::automation::main_thread::ProcessPending();
      std::this_thread::sleep_for(10ms);
    }
    addin->Call(fewn::contracts::add_in::member::kOnDeactivate, {Variant(application)});
    addin.reset();
    fewn::automation::main_thread::ProcessPending();
    if (!finished) {
      state.SkipWithError("the run did not finish");
      return;
    }
    state.ResumeTiming();
  }
  g_runs[classes] = figures;
  state.SetComplexityN(figures.items);
  state.counters["items"] = figures.items;
  state.counters["exchanges"] = figures.exchanges;
  const double thread = figures.user + figures.system;
  state.counters["thread_cpu_share"] = figures.wall > 0 ? thread / figures.wall : 0;
  state.counters["addin_cpu_share"] = figures.wall > 0 ? figures.Own() / figures.wall : 0;
  state.counters["us_per_item"] = figures.wall * 1e6 / figures.items;
}
// 198 classes give 1,000 items, 792 give 4,000, 6,336 give 31,997.
BENCHMARK(BM_ForwardRun)
    ->Arg(198)
    ->Arg(792)
    ->Arg(6336)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond)
    ->Complexity(benchmark::oN);

double g_bare_round_trip = 0;  // seconds

// One request's bytes to a forked process, which answers with an answer's
// bytes: one round trip between two processes, nothing else.
void BM_BareSocketRoundTrip(benchmark::State& state) {
  fewn::bench::EchoPeer peer(kRequestData, kAnswerData);
  if (!peer.ok()) {
    state.SkipWithError("cannot start the echo process");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  int64_t trips = 0;
  for (auto _ : state) {
    if (!peer.RoundTrip()) {
      state.SkipWithError("the echo process went away");
      break;
    }
    benchmark::DoNotOptimize(peer.reply());
    ++trips;
  }
  if (trips > 0)
    g_bare_round_trip =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / trips;
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::string Percent(double part, double whole) {
  std::ostringstream text;
  text.precision(1);
  text << std::fixed << (whole > 0 ? 100 * part / whole : 0) << "%";
  return text.str();
}

void PrintFigures() {
  if (g_runs.empty()) return;
  std::cout
      << "\nforward engineering run (wall) beside its floor (the same number of bare socket round trips):\n";
  for (const auto& [classes, f] : g_runs) {
    const double floor = f.exchanges * g_bare_round_trip;
    const double thread = f.user + f.system;
    std::ostringstream line;
    line.precision(3);
    line << std::fixed << "  " << f.items << " items: " << f.exchanges << " exchanges, wall " << f.wall
         << " s, floor " << floor << " s, ratio " << (floor > 0 ? f.wall / floor : 0) << "; "
         << f.wall * 1e6 / f.items << " us per item\n"
         << "    the command's thread: CPU " << thread << " s (" << Percent(thread, f.wall) << " of the run, "
         << Percent(f.user, f.wall) << " in user space); in the host's object model " << f.host
         << " s; in the client ends of the server and the progress box " << f.client << " s (" << f.host_calls
         << " and " << f.client_calls << " calls); in the timers' own clock reads " << f.timing
         << " s (a read: " << std::lround(f.host_read * 1e9) << " ns in host calls, "
         << std::lround(f.client_read * 1e9) << " ns in client calls, " << std::lround(f.loop_read * 1e9)
         << " ns in a loop); the add-in's own " << f.Own() << " s = " << Percent(f.Own(), f.wall)
         << " of the run\n";
    std::cout << line.str();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintFigures();
  benchmark::Shutdown();
  return 0;
}
