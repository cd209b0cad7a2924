// A model of 50,000 elements in the modelling tool's own format: opening it
// from disk and saving it back (unchanged, and after one edit), beside the
// floor of the same pattern, reading the file's bytes and writing them back
// atomically, measured in the same run. At the end the ratios are printed,
// with the memory an opened model holds and the peak memory of a fewn-host
// process that converts the model, each per element and beside the file's
// size.
//
// The model: 50 categories of 100 classes, each class with three attributes
// and three operations of one parameter each (50,050 elements), written by
// fewn-host itself into a private temporary directory.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "bench/host/large_model.h"
#include "bench/time_reporter.h"
#include "host/host.h"
#include "platform/automation/dispatch.h"
#include "platform/base/atomic_file.h"

namespace {

constexpr int kElements = 50050;

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fewn-petal-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The model file, made once.
const std::filesystem::path& LargeModel() {
  static const std::filesystem::path path = [] {
    const nlohmann::json doc = fewn::bench::LargeModelJson();
    auto host = fewn::host::OpenModelText(doc.dump(), Dir() / "large.model.json");
    const auto mdl = Dir() / "large.mdl";
    host->SaveAs(mdl);
    return mdl;
  }();
  return path;
}

// Opening only: the model is freed outside the timing (fewn-host leaves it
// to the system at exit).
void BM_OpenPetalModel(benchmark::State& state) {
  const auto path = LargeModel();
  for (auto _ : state) {
    auto host = fewn::host::OpenModelFile(path);
    benchmark::DoNotOptimize(host.get());
    state.PauseTiming();
    host.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_OpenPetalModel)->UseRealTime()->Unit(benchmark::kMillisecond);

// Freeing an opened model: what fewn-host no longer spends at its exit.
void BM_FreeOpenedModel(benchmark::State& state) {
  const auto path = LargeModel();
  for (auto _ : state) {
    state.PauseTiming();
    auto host = fewn::host::OpenModelFile(path);
    state.ResumeTiming();
    host.reset();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FreeOpenedModel)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SavePetalModelUnchanged(benchmark::State& state) {
  auto host = fewn::host::OpenModelFile(LargeModel());
  const auto out = Dir() / "saved.mdl";
  for (auto _ : state) host->SaveAs(out);
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_SavePetalModelUnchanged)->UseRealTime()->Unit(benchmark::kMillisecond);

// One attribute's type changes before each save: the save applies it.
void BM_SavePetalModelAfterAnEdit(benchmark::State& state) {
  using fewn::automation::Variant;
  auto host = fewn::host::OpenModelFile(LargeModel());
  auto model = host->Application()->Get(209).ToDispatch();
  auto cls = model->Call(432).ToDispatch()->Call(203, {Variant(int16_t{2500})}).ToDispatch();
  auto attr = cls->Get(416).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  const auto out = Dir() / "edited.mdl";
  int n = 0;
  for (auto _ : state) {
    attr->Put(413, Variant(n++ % 2 ? u"Integer" : u"SmallInteger"));
    host->SaveAs(out);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_SavePetalModelAfterAnEdit)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same file's bytes read, and written back atomically.
void BM_ReadFileBytes(benchmark::State& state) {
  const auto path = LargeModel();
  for (auto _ : state) {
    std::string content;
    benchmark::DoNotOptimize(fewn::ReadWholeFile(path, content));
    benchmark::DoNotOptimize(content);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadFileBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WriteFileBytesAtomically(benchmark::State& state) {
  std::string content;
  if (!fewn::ReadWholeFile(LargeModel(), content).ok()) state.SkipWithError("cannot read the large model");
  const auto out = Dir() / "bytes.mdl";
  for (auto _ : state) benchmark::DoNotOptimize(fewn::WriteFileAtomically(out, content));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_WriteFileBytesAtomically)->UseRealTime()->Unit(benchmark::kMillisecond);

// The heap this process holds now (glibc's count of bytes in use).
size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The heap an opened model holds, in bytes.
size_t OpenedModelBytes() {
  const size_t before = HeapInUse();
  auto host = fewn::host::OpenModelFile(LargeModel());
  return HeapInUse() - before;
}

// The peak resident size of the running process `pid` in bytes
// ("VmHWM" of its status), 0 once it has ended.
size_t PeakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Runs fewn-host with `args`; the peak resident size of the process in
// bytes, or nothing when it did not run to a clean exit. The peak is read
// from the running process every 200 microseconds until it ends (the
// process's own figure: the rusage of a child spawned from this large
// process counts this one's pages), so a process of a few milliseconds may
// read low.
std::optional<size_t> PeakOfHostProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = FEWN_HOST_EXECUTABLE;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  size_t peak = 0;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0) return std::nullopt;
    peak = std::max(peak, PeakResident(pid));
    ::usleep(200);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return peak;
}

// A fewn-host process that converts the model (opens it, writes it in the
// tool's format, ends), timed beside one that only starts and ends.
void BM_ConvertProcess(benchmark::State& state) {
  const std::string in = LargeModel().string(), out = (Dir() / "converted.mdl").string();
  for (auto _ : state)
    if (!PeakOfHostProcess({in, "convert", out})) state.SkipWithError("fewn-host convert failed");
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ConvertProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StartProcess(benchmark::State& state) {
  for (auto _ : state)
    if (!PeakOfHostProcess({"--version"})) state.SkipWithError("fewn-host --version failed");
}
BENCHMARK(BM_StartProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// "71.2 ms (64.0 to 80.3)": the median and, with repetitions, the range.
std::string Figure(const fewn::bench::TimeReporter& times, const std::string& name) {
  auto ms = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, v < 10 ? "%.2f" : "%.1f", v);
    return std::string(text);
  };
  std::string out = ms(times.Time(name)) + " ms";
  const auto [low, high] = times.Range(name);
  if (low >= 0 && high >= 0) out += " (" + ms(low) + " to " + ms(high) + ")";
  return out;
}

// Memory, in three interleaved rounds: the heap an opened model holds, and
// the peak of a fewn-host process converting the model above that of one
// converting an empty model; each as a multiple of the file's size and per
// element, the median with the range.
void PrintMemory() {
  const double file = static_cast<double>(std::filesystem::file_size(LargeModel()));
  const std::string in = LargeModel().string(), out = (Dir() / "converted.mdl").string();
  const auto empty = Dir() / "empty.mdl";
  fewn::host::NewModel("Empty", Dir() / "empty.model.json")->SaveAs(empty);
  std::vector<double> held, above;
  double own = 0;
  for (int round = 0; round < 3; ++round) {
    held.push_back(static_cast<double>(OpenedModelBytes()));
    const auto start = PeakOfHostProcess({empty.string(), "convert", (Dir() / "empty-out.mdl").string()});
    const auto peak = PeakOfHostProcess({in, "convert", out});
    if (start && peak) {
      own = static_cast<double>(*start);
      above.push_back(static_cast<double>(*peak) - own);
    }
  }
  auto print = [&](const char* what, const std::vector<double>& v) {
    if (v.empty()) return;
    const auto spread = fewn::bench::Spread::Of(v);
    std::cout << what << ": " << spread.median / file << " times the file's size (" << spread.low / file << " to "
              << spread.high / file << "), " << spread.median / kElements << " bytes per element\n";
  };
  std::cout << "file: " << file / 1e6 << " MB, " << kElements << " elements\n";
  print("memory the opened model holds", held);
  if (own > 0) std::cout << "fewn-host convert of an empty model: peak " << own / 1e6 << " MB\n";
  print("fewn-host convert: peak above that of an empty model", above);
}

// Each figure beside its floor, measured in the same run.
void PrintRatios(const fewn::bench::TimeReporter& times) {
  auto time = [&](const char* name) { return times.Time(name); };
  const double open = time("BM_OpenPetalModel"), read = time("BM_ReadFileBytes");
  const double save = time("BM_SavePetalModelUnchanged"), edited = time("BM_SavePetalModelAfterAnEdit");
  const double write = time("BM_WriteFileBytesAtomically");
  const double mb = static_cast<double>(std::filesystem::file_size(LargeModel())) / 1e6;
  if (open > 0 && read > 0)
    std::cout << "open: " << Figure(times, "BM_OpenPetalModel") << ", " << mb / (open / 1e3)
              << " MB/s; reading the file's bytes: " << Figure(times, "BM_ReadFileBytes")
              << "; open / read: " << open / read << "\n";
  if (save > 0 && write > 0)
    std::cout << "save unchanged: " << Figure(times, "BM_SavePetalModelUnchanged")
              << "; writing the bytes atomically: " << Figure(times, "BM_WriteFileBytesAtomically")
              << "; save / write: " << save / write << "\n";
  if (edited > 0 && write > 0)
    std::cout << "save after an edit: " << Figure(times, "BM_SavePetalModelAfterAnEdit")
              << "; save / write: " << edited / write << "\n";
  if (open > 0 && edited > 0 && read > 0 && write > 0)
    std::cout << "open and save after an edit: " << open + edited << " ms (floor " << read + write
              << " ms; the goal is well under 1000 ms)\n";
  const double convert = time("BM_ConvertProcess"), start = time("BM_StartProcess");
  if (convert > 0 && start > 0 && open > 0 && save > 0)
    std::cout << "fewn-host convert: " << Figure(times, "BM_ConvertProcess")
              << ", of which starting the process " << Figure(times, "BM_StartProcess")
              << "; open and save in process " << open + save << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The machine is shared: unless told otherwise, each benchmark runs five
  // times, the repetitions of all of them interleaved in a random order, and
  // the figures are medians with their ranges.
  std::vector<char*> args = fewn::bench::WithInterleavedRepetitions(argc, argv);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fewn::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  PrintMemory();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Dir(), ignored);
  return 0;
}
