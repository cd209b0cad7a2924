// A forward engineering run end to end on generated models of about 1,000,
// 4,000 and 32,000 items: this process plays the modelling tool (the
// stand-in host's object model, in process) and loads the real add-in, which
// drives the real integration server and progress box against the stand-in
// Smalltalk side (fewn-smalltalk, a process of its own, on a fresh image for
// each run). Every item is new, so each run asks for everything, writes the
// whole file and has Smalltalk load it.
//
// Two runs per size:
// - cpu_timers:0 measures the product: the add-in gets the real server and
//   progress box and the host's application object as it is, nothing between
//   them. Its wall time is the time of RunFEFramework. The exchanges with
//   Smalltalk are counted by fewn-smalltalk itself (its ".requests" line
//   before and after the run; it runs without --verbose, whose log would
//   cost the run its own time).
// - cpu_timers:1 tells where the CPU time of the command's thread goes: the
//   host's application object and, through a class registry of the
//   benchmark's own (client_timers_module.cpp), the server and the progress
//   box are reached through CpuTimers, which add up the CPU time spent inside
//   the host's object model and inside the client ends of the server and the
//   box, and count the calls on the box by member; the timers' own clock reads
//   outside the timed calls are taken off (one read per call, at what a read
//   costs in those calls, sampled there: client_timer.h). What remains is the
//   add-in's own CPU time. The timers' clock reads make this run slower than
//   the first; its wall time is not the product's.
//
// The floors, measured in the same run: as many bare request/answer round
// trips of the same size over a Unix socket pair to a forked echo process
// as the run had exchanges, and as many exchanges of the request-and-answer
// pattern (the request and its acknowledgement on one conversation, the
// answer and its acknowledgement on the other, bare_round_trip.h). At the
// end each size's wall time (median and range over the repetitions) is
// printed beside both floors with the ratios, the wall time per item (flat
// across sizes when the cost grows linearly), the box calls per item, the CPU
// shares, and the memory each process keeps per item.
//
// Everything runs in private temporary directories (rendezvous, buffer file,
// settings store, progress box state); nothing of the user's is touched.
// Run it from a release build, on one CPU and on several:
//   taskset -c 2 bench_forward --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   taskset -c 2-5 bench_forward ...
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The private directories, the property set and two class registries for
// the add-in: one with the real server and progress box, one with them
// behind CPU timers (client_timers_module.cpp).
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  const fs::path& root() const { return root_; }
  // The class registry of a run with or without the CPU timers.
  fs::path Classes(bool timers) const { return root_ / (timers ? "classes-timed" : "classes"); }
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
    using fewn::automation::ClassEntry;
    using fewn::automation::ServerKind;
    using fewn::automation::Threading;
    const ClassEntry addin{std::string(fewn::contracts::add_in::kClassId),
                           std::string(fewn::contracts::add_in::kProgId), ServerKind::InProcess,
                           FEWN_BUILD_DIR "/lib/libferrowen.so", Threading::Main};
    const fewn::automation::ClassRegistry build(FEWN_BUILD_DIR "/registry");
    std::vector<ClassEntry> real{addin};  // completed below
    for (const auto prog_id : {fewn::contracts::st_interface::kProgId, fewn::contracts::progress_bar::kProgId}) {
      if (auto entry = build.Find(prog_id))
        real.push_back(*entry);
      else
        std::cerr << "the build's class registry has no " << prog_id << "\n";
    }
    const std::string timers = FEWN_BUILD_DIR "/lib/libfewn_bench_client_timers.so";
    const std::vector<ClassEntry> timed{
        addin,
        {"{b3c1e0a2-5d6f-4e7a-9b8c-0d1e2f3a4b51}", std::string(fewn::contracts::st_interface::kProgId),
         ServerKind::InProcess, timers, Threading::Main},
        {"{b3c1e0a2-5d6f-4e7a-9b8c-0d1e2f3a4b52}", std::string(fewn::contracts::progress_bar::kProgId),
         ServerKind::InProcess, timers, Threading::Main},
    };
    for (const auto& [dir, entries] : {std::pair{Classes(false), static_cast<const std::vector<ClassEntry>*>(&real)}, std::pair{Classes(true), &timed}}) {
      const fewn::automation::ClassRegistry classes(dir);
      for (const auto& entry : *entries)
        if (const fewn::Status registered = classes.Register(entry); !registered.ok())
          std::cerr << "cannot register " << entry.prog_id << ": " << registered.message() << "\n";
    }
    ::setenv("FEWN_CLASS_REGISTRY", Classes(false).c_str(), 1);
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

// What the timing module the add-in loaded added up: the CPU time its thread
// spent in the client ends of the server and the progress box, and the calls
// on the box by member.
struct ClientFigures {
  fewn::bench::TimedCalls timed;
  long long box_calls[fewn::bench::kBoxMembers] = {};
};
ClientFigures ClientCalls() {
  using Fn = void (*)(double*, long long*, double*, long long*, long long*);
  static const auto fn = [] {
    void* module = ::dlopen(FEWN_BUILD_DIR "/lib/libfewn_bench_client_timers.so", RTLD_NOW | RTLD_NOLOAD);
    return module ? reinterpret_cast<Fn>(::dlsym(module, "FewnBenchClientCalls")) : nullptr;
  }();
  ClientFigures figures;
  if (fn)
    fn(&figures.timed.seconds, &figures.timed.calls, &figures.timed.read_seconds, &figures.timed.reads,
       figures.box_calls);
  return figures;
}

int CountLines(const fs::path& path, std::string_view prefix) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) ++n;
  return n;
}

// The requests fewn-smalltalk has taken so far: it prints them on ".requests".
long long RequestsTaken(fewn::server::testing::ChildProcess& smalltalk, int& asked) {
  smalltalk.WriteLine(".requests");
  ++asked;
  if (!smalltalk.WaitForOutput("requests: ", asked, std::chrono::seconds(60))) return -1;
  const std::string out = smalltalk.Output();
  const size_t at = out.rfind("requests: ");
  return std::atoll(out.c_str() + at + std::strlen("requests: "));
}

// A value of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when unknown.
long long StatusKb(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::atoll(line.c_str() + key.size() + 1);
  return -1;
}

// The bytes this process's heap holds: its resident peak misses what a run
// takes from memory that earlier runs gave back.
long long HeapInUse() {
  const struct mallinfo2 heap = ::mallinfo2();
  return static_cast<long long>(heap.uordblks + heap.hblkhd);
}

// The child of this process running `program`, else 0. The kernel keeps
// the first 15 bytes of a program's name.
pid_t ChildNamed(std::string_view program) {
  program = program.substr(0, 15);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == program) return pid;
    }
  }
  return 0;
}

struct RunFigures {
  int items = 0;
  long long exchanges = 0;
  double wall = 0;             // seconds
  double user = 0;             // seconds of the thread that ran the command, in user space
  double system = 0;           // and in the kernel
  double host = 0;             // of which inside the host's object model
  double client = 0;           // and inside the client ends of the server and the progress box
  double timing = 0;           // and in the timers' own clock reads, on the add-in's account
  long long host_calls = 0;    // calls the add-in made on the host's objects
  long long client_calls = 0;  // and on the server and the progress box
  long long box_calls[fewn::bench::kBoxMembers] = {};  // of which on the box, by member
  double loop_read = 0;        // seconds of one clock read in a loop
  double host_read = 0;        // and in the host calls
  double client_read = 0;      // and in the client calls
  long long host_kb = 0;       // this process's peak of resident memory beyond its start
  long long host_heap = 0;     // and the bytes its heap holds at the end of the run beyond its start
  long long smalltalk_kb = 0;  // fewn-smalltalk's peak beyond its start
  long long box_kb = 0;        // the progress box's peak
  double Own() const { return user + system - host - client - timing; }
};
std::map<std::pair<int, bool>, std::vector<RunFigures>> g_runs;  // by class count and timers

void BM_ForwardRun(benchmark::State& state) {
  Scratch& scratch = Scratch::Get();
  if (scratch.root().empty()) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const int classes = static_cast<int>(state.range(0));
  const bool timers = state.range(1) != 0;
  ::setenv("FEWN_CLASS_REGISTRY", scratch.Classes(timers).c_str(), 1);
  RunFigures figures;
  const std::string model = GeneratedModel(classes, figures.items);
  for (auto _ : state) {
    const fs::path image = scratch.root() / "image.json";
    std::ofstream(image) << R"({"format": "fewn-image-1", "packages": [{"name": "Kernel"}],
                                "classes": [{"name": "Object", "package": "Kernel"}]})";
    const fs::path log = scratch.root() / "smalltalk.log";
    fs::remove(log);
    fewn::server::testing::ChildProcess smalltalk(
        {std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk", image.string(), "serve"}, {}, log);
    if (!smalltalk.WaitForOutput("serving")) {
      state.SkipWithError("fewn-smalltalk did not start");
      return;
    }
    const pid_t smalltalk_pid = ChildNamed("fewn-smalltalk");
    const long long smalltalk_start_kb = StatusKb(smalltalk_pid, "VmHWM");
    auto host = fewn::host::OpenModelText(model, scratch.root() / "model.json");
    DispatchRef addin = fewn::automation::CreateObject(fewn::contracts::add_in::kProgIdWide);
    static fewn::bench::TimedCalls host_calls;
    const DispatchRef application =
        timers ? fewn::bench::CpuTimer::Wrap(host->Application(), &host_calls) : host->Application();
    addin->Call(fewn::contracts::add_in::member::kOnActivate, {Variant(application)});
    int asked = 0;
    const long long before = RequestsTaken(smalltalk, asked);
    const int acks_before = CountLines(scratch.root() / "boxes.txt", "Generated code was accepted");
    // The peak of this process's memory is counted afresh from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long host_start_kb = StatusKb(0, "VmRSS");
    const long long heap_start = HeapInUse();

    const auto start = std::chrono::steady_clock::now();
    host_calls = {};
    const ClientFigures client_start = timers ? ClientCalls() : ClientFigures{};
    const ThreadCpu cpu_start = ThreadCpuSeconds();
    addin->Call(fewn::contracts::add_in::member::kRunFEFramework);
    // The run ends here, before the measurement's own work below (the read
    // of the clock in a loop alone costs milliseconds).
    const ThreadCpu cpu_end = ThreadCpuSeconds();
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(figures.wall);
    figures.host_kb = StatusKb(0, "VmHWM") - host_start_kb;
    figures.host_heap = HeapInUse() - heap_start;
    figures.user = cpu_end.user - cpu_start.user;
    figures.system = cpu_end.system - cpu_start.system;
    if (timers) {
      const ClientFigures client_end = ClientCalls();
      figures.host = host_calls.seconds;
      figures.client = client_end.timed.seconds - client_start.timed.seconds;
      figures.host_calls = host_calls.calls;
      figures.client_calls = client_end.timed.calls - client_start.timed.calls;
      for (int m = 0; m < fewn::bench::kBoxMembers; ++m)
        figures.box_calls[m] = client_end.box_calls[m] - client_start.box_calls[m];
      fewn::bench::TimedCalls client_calls;
      client_calls.read_seconds = client_end.timed.read_seconds - client_start.timed.read_seconds;
      client_calls.reads = client_end.timed.reads - client_start.timed.reads;
      figures.loop_read = fewn::bench::ClockReadSeconds();
      figures.host_read = host_calls.ReadSeconds(figures.loop_read);
      figures.client_read = client_calls.ReadSeconds(figures.loop_read);
      figures.timing = static_cast<double>(figures.host_calls) * figures.host_read +
                       static_cast<double>(figures.client_calls) * figures.client_read;
    }

    figures.exchanges = RequestsTaken(smalltalk, asked) - before;
    figures.box_kb = StatusKb(ChildNamed("fewn-progressbar"), "VmHWM");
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
    figures.smalltalk_kb = StatusKb(smalltalk_pid, "VmHWM") - smalltalk_start_kb;
    addin->Call(fewn::contracts::add_in::member::kOnDeactivate, {Variant(application)});
    addin.reset();
    fewn::automation::main_thread::ProcessPending();
    if (!finished) {
      state.SkipWithError("the run did not finish");
      return;
    }
    if (before < 0 || figures.exchanges <= 0) {
      state.SkipWithError("fewn-smalltalk did not count its requests");
      return;
    }
  }
  g_runs[{classes, timers}].push_back(figures);
  state.counters["items"] = figures.items;
  state.counters["exchanges"] = static_cast<double>(figures.exchanges);
  state.counters["us_per_item"] = figures.wall * 1e6 / figures.items;
  if (timers) {
    const double thread = figures.user + figures.system;
    state.counters["thread_cpu_share"] = figures.wall > 0 ? thread / figures.wall : 0;
    state.counters["addin_cpu_share"] = figures.wall > 0 ? figures.Own() / figures.wall : 0;
  }
}
// 198 classes give 1,000 items, 792 give 4,000, 6,336 give 31,997.
BENCHMARK(BM_ForwardRun)
    ->ArgNames({"classes", "cpu_timers"})
    ->ArgsProduct({{198, 792, 6336}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

std::vector<double> g_round_trips;       // seconds per bare round trip, one per repetition
std::vector<double> g_request_answers;   // seconds per request-and-answer exchange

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
    g_round_trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            static_cast<double>(trips));
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The request-and-answer pattern of one exchange, on bare sockets.
void BM_BareRequestAnswer(benchmark::State& state) {
  fewn::bench::RequestAnswerPeer peer(kRequestData, kAnswerData);
  if (!peer.ok()) {
    state.SkipWithError("cannot start the peer");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  int64_t trips = 0;
  for (auto _ : state) {
    if (!peer.Exchange()) {
      state.SkipWithError("the peer went away");
      break;
    }
    benchmark::DoNotOptimize(peer.answer());
    ++trips;
  }
  if (trips > 0)
    g_request_answers.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(trips));
}
BENCHMARK(BM_BareRequestAnswer)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::string Percent(double part, double whole) {
  std::ostringstream text;
  text.precision(1);
  text << std::fixed << (whole > 0 ? 100 * part / whole : 0) << "%";
  return text.str();
}

std::string Show(const fewn::bench::Spread& s, double scale, int precision) {
  std::ostringstream text;
  text.precision(precision);
  text << std::fixed << s.median * scale << " (" << s.low * scale << "-" << s.high * scale << ")";
  return text.str();
}

void PrintFigures() {
  if (g_runs.empty()) return;
  using fewn::bench::Spread;
  const Spread trip = Spread::Of(g_round_trips), pattern = Spread::Of(g_request_answers);
  cpu_set_t cpus;
  const int cpu_count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::cout << "\non " << cpu_count << (cpu_count == 1 ? " CPU" : " CPUs")
            << "; floors (median and range over the repetitions): bare round trip " << Show(trip, 1e6, 2)
            << " us, request-and-answer pattern " << Show(pattern, 1e6, 2) << " us\n"
            << "forward engineering runs, wall time beside the floors of the same number of exchanges:\n";
  for (const auto& [key, runs] : g_runs) {
    const auto& [classes, timers] = key;
    if (runs.empty()) continue;
    const RunFigures& f = runs.back();
    std::vector<double> walls, per_item, trip_ratios, pattern_ratios;
    for (const auto& r : runs) {
      walls.push_back(r.wall);
      per_item.push_back(r.wall / r.items);
      trip_ratios.push_back(trip.median > 0 ? r.wall / (static_cast<double>(r.exchanges) * trip.median) : 0);
      pattern_ratios.push_back(pattern.median > 0 ? r.wall / (static_cast<double>(r.exchanges) * pattern.median)
                                                  : 0);
    }
    const double exchanges = static_cast<double>(f.exchanges);
    std::ostringstream line;
    line.precision(3);
    line << std::fixed << "  " << f.items << " items" << (timers ? " (CPU timers on)" : "") << ": "
         << f.exchanges << " exchanges (" << exchanges / f.items << " per item), wall "
         << Show(Spread::Of(walls), 1, 3) << " s, " << Show(Spread::Of(per_item), 1e6, 1)
         << " us per item; per floor: round trips " << exchanges * trip.median << " s, ratio "
         << Show(Spread::Of(trip_ratios), 1, 2) << "; request-and-answer " << exchanges * pattern.median
         << " s, ratio " << Show(Spread::Of(pattern_ratios), 1, 2) << "\n";
    if (!timers) {
      line << "    memory per item (peak during the run beyond its start): this process (host, add-in, "
              "server) "
           << static_cast<double>(f.host_kb) * 1024 / f.items << " bytes (its heap holds "
           << static_cast<double>(f.host_heap) / f.items << " bytes more at the end); fewn-smalltalk "
           << static_cast<double>(f.smalltalk_kb) * 1024 / f.items << " bytes; the progress box "
           << static_cast<double>(f.box_kb) * 1024 / f.items << " bytes (its whole peak, " << f.box_kb
           << " kB)\n";
    } else {
      const double thread = f.user + f.system;
      long long box = 0;
      for (long long calls : f.box_calls) box += calls;
      line << "    calls on the progress box per item: " << static_cast<double>(box) / f.items << " (";
      for (int m = 0; m < fewn::bench::kBoxMembers; ++m)
        if (f.box_calls[m] > 0)
          line << fewn::bench::kBoxMemberNames[m] << " " << static_cast<double>(f.box_calls[m]) / f.items
               << " ";
      line << ")\n"
           << "    the command's thread: CPU " << thread << " s (" << Percent(thread, f.wall) << " of the run, "
           << Percent(f.user, f.wall) << " in user space); in the host's object model " << f.host
           << " s; in the client ends of the server and the progress box " << f.client << " s ("
           << f.host_calls << " and " << f.client_calls << " calls); in the timers' own clock reads "
           << f.timing << " s (a read: " << std::lround(f.host_read * 1e9) << " ns in host calls, "
           << std::lround(f.client_read * 1e9) << " ns in client calls, " << std::lround(f.loop_read * 1e9)
           << " ns in a loop); the add-in's own " << f.Own() << " s = " << Percent(f.Own(), f.wall)
           << " of the run\n";
    }
    std::cout << line.str();
  }
  // Linear when the time per item stays flat: each size beside the smallest.
  for (const bool timers : {false, true}) {
    double smallest = 0;
    std::ostringstream line;
    line.precision(2);
    line << std::fixed;
    for (const auto& [key, runs] : g_runs) {
      if (key.second != timers || runs.empty()) continue;
      std::vector<double> per_item;
      for (const auto& r : runs) per_item.push_back(r.wall / r.items);
      const double median = Spread::Of(per_item).median;
      if (smallest == 0) {
        smallest = median;
        line << "  time per item" << (timers ? " (CPU timers on)" : "") << " against " << runs.back().items
             << " items:";
      } else {
        line << " " << runs.back().items << " items " << median / smallest << "x;";
      }
    }
    if (smallest > 0) std::cout << line.str() << "\n";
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
