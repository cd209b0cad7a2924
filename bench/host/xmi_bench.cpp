// A model of 50,000 elements in XMI: opening it from disk and saving it back
// (unchanged, and after one edit), beside the floors of the same work
// measured in the same run: reading the file's bytes, a bare libxml2 parse
// of those bytes (no document built), and writing the bytes back
// atomically. At the end each figure is printed as a ratio to its floor, the
// median of the repetitions and their range (each repetition set beside the
// floor's repetition of the same round; run with repetitions, interleaved,
// by default), with the rate of opening and the memory the open model holds
// beside the size of its file and per element.
//
// The model: 50 packages of 100 classes, each class with three attributes
// and three operations of one parameter each (50,050 elements), written by
// fewn-host itself into a private temporary directory.
//
// Memory is counted by this program's own operator new (every form of it):
// what the open model holds once the file is read, above what was held
// before; beside it, what the same model holds opened from the host's JSON
// format (the model's nodes alone, the floor of any format's reader).
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/host/large_model.h"
#include "bench/time_reporter.h"
#include "host/host.h"
#include "platform/automation/dispatch.h"
#include "platform/base/atomic_file.h"

namespace {

std::atomic<long long> live_bytes{0};

// Every block carries its size in a header of `header` bytes before it, so
// that delete can count it.
void* Counted(std::size_t size, std::size_t header) {
  auto* block = static_cast<char*>(std::aligned_alloc(header, (size + 2 * header - 1) / header * header));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  live_bytes += static_cast<long long>(size);
  return block + header;
}
void Uncounted(void* p, std::size_t header) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - header;
  live_bytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
std::size_t Header(std::align_val_t alignment) {
  return std::max(static_cast<std::size_t>(alignment), alignof(std::max_align_t));
}

}  // namespace

void* operator new(std::size_t size) { return Counted(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) { return Counted(size, Header(alignment)); }
void operator delete(void* p) noexcept { Uncounted(p, alignof(std::max_align_t)); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p, alignof(std::max_align_t)); }
void operator delete(void* p, std::align_val_t alignment) noexcept { Uncounted(p, Header(alignment)); }
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept { Uncounted(p, Header(alignment)); }

namespace {

constexpr int kElements = 50050;

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fewn-xmi-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

const std::filesystem::path& JsonModel() {
  static const std::filesystem::path path = [] {
    const auto p = Dir() / "large.model.json";
    fewn::host::OpenModelText(fewn::bench::LargeModelJson().dump(), p)->SaveAs(p);
    return p;
  }();
  return path;
}

// The model file, made once.
const std::filesystem::path& LargeModel() {
  static const std::filesystem::path path = [] {
    const auto uml = Dir() / "large.uml";
    fewn::host::OpenModelFile(JsonModel())->SaveAs(uml);
    return uml;
  }();
  return path;
}

double FileBytes() { return static_cast<double>(std::filesystem::file_size(LargeModel())); }

// What opening `path` leaves held, in bytes.
double HeldAfterOpening(const std::filesystem::path& path) {
  const long long before = live_bytes;
  auto host = fewn::host::OpenModelFile(path);
  return static_cast<double>(live_bytes - before);
}

void BM_OpenXmiModel(benchmark::State& state) {
  const auto path = LargeModel();
  for (auto _ : state) {
    auto host = fewn::host::OpenModelFile(path);
    benchmark::DoNotOptimize(host);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileBytes()));
}
BENCHMARK(BM_OpenXmiModel)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SaveXmiModelUnchanged(benchmark::State& state) {
  auto host = fewn::host::OpenModelFile(LargeModel());
  const auto out = Dir() / "saved.uml";
  for (auto _ : state) host->SaveAs(out);
  state.SetItemsProcessed(state.iterations() * kElements);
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
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_SaveXmiModelAfterAnEdit)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floors: the same file's bytes read; parsed by libxml2 with the options
// the host reads XMI with and no document built; written back atomically.
void BM_ReadFileBytes(benchmark::State& state) {
  const auto path = LargeModel();
  for (auto _ : state) {
    std::string content;
    benchmark::DoNotOptimize(fewn::ReadWholeFile(path, content));
    benchmark::DoNotOptimize(content);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileBytes()));
}
BENCHMARK(BM_ReadFileBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ParseBytesWithLibxml2(benchmark::State& state) {
  std::string content;
  if (!fewn::ReadWholeFile(LargeModel(), content).ok()) state.SkipWithError("cannot read the large model");
  xmlInitParser();
  for (auto _ : state) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(content.data(), static_cast<int>(content.size()));
    std::memcpy(ctxt->sax, &sax, sizeof sax);
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    if (!ctxt->wellFormed) state.SkipWithError("libxml2 found the large model not well-formed");
    xmlFreeParserCtxt(ctxt);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_ParseBytesWithLibxml2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WriteFileBytesAtomically(benchmark::State& state) {
  std::string content;
  if (!fewn::ReadWholeFile(LargeModel(), content).ok()) state.SkipWithError("cannot read the large model");
  const auto out = Dir() / "bytes.uml";
  for (auto _ : state) benchmark::DoNotOptimize(fewn::WriteFileAtomically(out, content));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_WriteFileBytesAtomically)->UseRealTime()->Unit(benchmark::kMillisecond);

// The median and the range of some values: "m (lo..hi)".
std::string MedianAndRange(const std::vector<double>& values) {
  const auto spread = fewn::bench::Spread::Of(values);
  std::ostringstream out;
  out << std::setprecision(3) << spread.median;
  if (values.size() > 1) out << " (" << spread.low << ".." << spread.high << ")";
  return out.str();
}

// `f` of each repetition of `a` and the repetition of `b` of the same round.
template <typename F>
std::vector<double> Paired(const std::vector<double>& a, const std::vector<double>& b, F f) {
  std::vector<double> out;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) out.push_back(f(a[i], b[i]));
  return out;
}

void PrintRatios(const fewn::bench::TimeReporter& r) {
  const auto& open = r.Repetitions("BM_OpenXmiModel");
  const auto& read = r.Repetitions("BM_ReadFileBytes");
  const auto& parse = r.Repetitions("BM_ParseBytesWithLibxml2");
  const auto& save = r.Repetitions("BM_SaveXmiModelUnchanged");
  const auto& edited = r.Repetitions("BM_SaveXmiModelAfterAnEdit");
  const auto& write = r.Repetitions("BM_WriteFileBytesAtomically");
  const double megabytes = FileBytes() / 1e6;
  auto ratio = [](double a, double b) { return a / b; };
  auto rate = [&](double ms, double) { return megabytes / (ms / 1000); };
  std::cout << "file: " << megabytes << " MB, " << kElements << " elements; each figure: median (range) of "
            << open.size() << " repetitions\n";
  if (!open.empty()) {
    std::cout << "open: " << MedianAndRange(Paired(open, open, rate)) << " MB/s (goal: at least 100)";
    if (!read.empty()) std::cout << "; reading the bytes " << MedianAndRange(Paired(read, read, rate)) << " MB/s";
    if (!parse.empty()) std::cout << "; a bare libxml2 parse " << MedianAndRange(Paired(parse, parse, rate)) << " MB/s";
    std::cout << "\n";
  }
  if (!open.empty() && !read.empty())
    std::cout << "open / read the bytes: " << MedianAndRange(Paired(open, read, ratio)) << "\n";
  if (!open.empty() && !parse.empty())
    std::cout << "open / a bare libxml2 parse of the bytes: " << MedianAndRange(Paired(open, parse, ratio)) << "\n";
  if (!save.empty() && !write.empty())
    std::cout << "save unchanged / write the bytes atomically: " << MedianAndRange(Paired(save, write, ratio))
              << " (goal: at most 3)\n";
  if (!edited.empty() && !write.empty())
    std::cout << "save after an edit / write the bytes atomically: " << MedianAndRange(Paired(edited, write, ratio))
              << "\n";
  const double held = HeldAfterOpening(LargeModel()), json = HeldAfterOpening(JsonModel());
  std::cout << "memory held by the open model: " << held / FileBytes() << " times the file's size (goal: at most 5), "
            << held / kElements << " bytes per element\n";
  std::cout << "the same model opened from JSON: " << json / FileBytes() << " times the XMI file's size, "
            << json / kElements << " bytes per element; XMI / JSON: " << held / json << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = fewn::bench::WithInterleavedRepetitions(argc, argv);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  fewn::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Dir(), ignored);
  return 0;
}
