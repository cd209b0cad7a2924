// A model of 50,000 elements in XMI: opening it from disk and saving it back
// (unchanged, and after one edit), beside the floor of the same pattern,
// reading the file's bytes and writing them back atomically, measured in the
// same run. At the end the ratios are printed, with the rate of opening and
// the memory the open model holds beside the size of its file.
//
// The model: 50 packages of 100 classes, each class with three attributes
// and three operations of one parameter each (50,050 elements), written by
// fewn-host itself into a private temporary directory.
//
// Memory is counted by this program's own operator new: what the open model
// holds once the file is read (libxml2's parser has freed its buffers by
// then).
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/host/large_model.h"
#include "bench/time_reporter.h"
#include "host/host.h"
#include "platform/automation/dispatch.h"
#include "platform/base/atomic_file.h"

namespace {

std::atomic<long long> live_bytes{0};

}  // namespace

// Every allocation carries its size before it, so that delete can count it.
void* operator new(std::size_t size) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = size;
  live_bytes += static_cast<long long>(size);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  live_bytes -= static_cast<long long>(*block);
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {


const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fewn-xmi-bench-" + std::to_string(::getpid()));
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
    const auto uml = Dir() / "large.uml";
    host->SaveAs(uml);
    return uml;
  }();
  return path;
}

double& HeldBytes() {
  static double held = -1;
  return held;
}

void BM_OpenXmiModel(benchmark::State& state) {
  const auto path = LargeModel();
  for (auto _ : state) {
    const long long before = live_bytes;
    auto host = fewn::host::OpenModelFile(path);
    HeldBytes() = static_cast<double>(live_bytes - before);
    benchmark::DoNotOptimize(host);
  }
  state.SetItemsProcessed(state.iterations() * 50050);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_OpenXmiModel)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SaveXmiModelUnchanged(benchmark::State& state) {
  auto host = fewn::host::OpenModelFile(LargeModel());
  const auto out = Dir() / "saved.uml";
  for (auto _ : state) host->SaveAs(out);
  state.SetItemsProcessed(state.iterations() * 50050);
}
BENCHMARK(BM_SaveXmiModelUnchanged)->UseRealTime()->Unit(benchmark::kMillisecond);

// One attribute's type changes before each save: the save applies it.
void BM_SaveXmiModelAfterAnEdit(benchmark::State& state) {
  using fewn::automation::Variant;
  auto host = fewn::host::OpenModelFile(LargeModel());
  auto model = host->Application()->Get(209).ToDispatch();
  auto cls = model->Call(432).ToDispatch()->Call(203, {Variant(int16_t{2500})}).ToDispatch();
  auto attr = cls->Get(416).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  const auto out = Dir() / "edited.uml";
  int n = 0;
  for (auto _ : state) {
    attr->Put(413, Variant(n++ % 2 ? u"Integer" : u"SmallInteger"));
    host->SaveAs(out);
  }
  state.SetItemsProcessed(state.iterations() * 50050);
}
BENCHMARK(BM_SaveXmiModelAfterAnEdit)->UseRealTime()->Unit(benchmark::kMillisecond);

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
  const auto out = Dir() / "bytes.uml";
  for (auto _ : state) benchmark::DoNotOptimize(fewn::WriteFileAtomically(out, content));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_WriteFileBytesAtomically)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each figure beside its floor and its goal.
void PrintRatios(const fewn::bench::TimeReporter& times) {
  auto time = [&](const char* name) { return times.Time(name); };
  const double open = time("BM_OpenXmiModel"), read = time("BM_ReadFileBytes");
  const double save = time("BM_SaveXmiModelUnchanged"), edited = time("BM_SaveXmiModelAfterAnEdit");
  const double write = time("BM_WriteFileBytesAtomically");
  const double megabytes = static_cast<double>(std::filesystem::file_size(LargeModel())) / 1e6;
  std::cout << "file: " << megabytes << " MB\n";
  if (open > 0) std::cout << "open: " << megabytes / (open / 1000) << " MB/s (goal: at least 100)\n";
  if (open > 0 && read > 0) std::cout << "open / read the bytes: " << open / read << "\n";
  if (save > 0 && write > 0)
    std::cout << "save unchanged / write the bytes atomically: " << save / write << " (goal: at most 3)\n";
  if (edited > 0 && write > 0)
    std::cout << "save after an edit / write the bytes atomically: " << edited / write << "\n";
  if (HeldBytes() >= 0)
    std::cout << "memory held by the open model / file size: " << HeldBytes() / (megabytes * 1e6)
              << " (goal: at most 5)\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fewn::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Dir(), ignored);
  return 0;
}
