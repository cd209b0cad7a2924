// The export of the whole GNU Smalltalk image into an empty model, end to
// end across processes: fewn-gst serves the live image (its kernel, with
// Ferrowen and the Sockets package it uses) and sends one
// EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE command naming
// every top-level package; fewn-host serves an empty model with the real
// add-in, integration server and progress box.
//
// Figures: the wall time from the send until the add-in has logged its
// report; classes and methods of the image per second of it; the exchanges
// (requests the Smalltalk side answered) per class; and, as the floor, the
// same number of bare request/answer round trips over a Unix socket pair to
// a forked echo process, measured in the same run, with the ratio of the
// two.
//
// FEWN_GST names the gst program (scripts/gst.sh prints it); without it the
// benchmark reports an error and measures nothing. Everything runs in a
// private temporary directory. Run from a release build: bench_gst.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/bare_round_trip.h"
#include "bench/private_environment.h"
#include "server/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kBuild = FEWN_BUILD_DIR;
const fs::path kSource = FEWN_SOURCE_DIR;

// A child process (started and ended as the tests start them) whose output
// is waited on for a pattern.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const fs::path& log) : child_(argv, {}, log) {}
  std::string Output() const { return child_.Output(); }
  // The first match of `pattern` in the output, waited for.
  std::smatch WaitFor(const std::string& pattern, std::chrono::seconds timeout = std::chrono::seconds(1200)) {
    const std::regex wanted(pattern);
    const auto until = Clock::now() + timeout;
    std::smatch match;
    while (Clock::now() < until) {
      output_ = Output();
      if (std::regex_search(output_, match, wanted)) return match;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

 private:
  fewn::server::testing::ChildProcess child_;
  std::string output_;  // what the last match points into
};

std::string EmptyModel() {
  return nlohmann::json({{"format", "fewn-model"},
                         {"version", 1},
                         {"name", "Image"},
                         {"propertySets", {{{"file", (kSource / "examples" / "Tamsel_St.pty").string()}}}},
                         {"root", {{"name", "Logical View"}}}})
      .dump();
}

// Seconds per bare round trip of a request-sized message and its answer.
double BareRoundTrip(int trips) {
  fewn::bench::EchoPeer peer(std::string(80, 'r'), std::string(60, 'a'));
  if (!peer.ok()) return 0;
  const auto start = Clock::now();
  for (int i = 0; i < trips; ++i)
    if (!peer.RoundTrip()) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count() / trips;
}

void BM_ExportWholeImageIntoEmptyModel(benchmark::State& state) {
  const char* gst = std::getenv("FEWN_GST");
  if (gst == nullptr || *gst == '\0' || !fs::exists(gst)) {
    state.SkipWithError("FEWN_GST names no gst program");
    return;
  }
  for (auto _ : state) {
    const fs::path dir = fs::temp_directory_path() / ("fewn-gst-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fewn::bench::UsePrivateEnvironment(dir, kBuild / "registry");
    std::ofstream(dir / "model.json") << EmptyModel();
    const fs::path done = dir / "reported";
    double wall = 0;
    long classes = 0, methods = 0, exchanges = 0;
    {
      Process host({(kBuild / "bin" / "fewn-host").string(), (dir / "model.json").string(), "serve"},
                   dir / "host.log");
      if (host.WaitFor("fewn-host is serving", std::chrono::seconds(60)).empty()) {
        state.SkipWithError("fewn-host did not serve");
        break;
      }
      // The census, the export, and once the bench has seen the report the
      // number of requests answered.
      const std::string then =
          "| all | all := FerrowenAnswers allClasses. "
          "Transcript showCr: 'ferrowen: image ', all size printString, ' classes ', "
          "(all inject: 0 into: [:n :c | n + c selectors size + c class selectors size]) printString, "
          "' methods'; flush. "
          "Ferrowen exportPackages: (FerrowenAnswers subPackagesOf: '') withMethods: true withStructure: true. "
          "Ferrowen waitForFile: '" +
          done.string() +
          "'. Transcript showCr: 'ferrowen: answered ', FerrowenSide current requestsAnswered printString, "
          "' requests'; flush";
      Process smalltalk({(kSource / "smalltalk" / "gst" / "fewn-gst").string(), "--gst", gst, "--dde-dir",
                         (dir / "dde").string(), "--then", then},
                        dir / "gst.log");
      const std::smatch census = smalltalk.WaitFor("image (\\d+) classes (\\d+) methods", std::chrono::seconds(60));
      const auto start = Clock::now();
      if (census.empty()) {
        state.SkipWithError("fewn-gst did not start");
        break;
      }
      classes = std::stol(census[1]);
      methods = std::stol(census[2]);
      if (host.WaitFor("Reverse engineering report:").empty()) {
        std::cerr << host.Output().substr(0, 4000) << "\n";
        state.SkipWithError("the export did not complete");
        break;
      }
      wall = std::chrono::duration<double>(Clock::now() - start).count();
      std::ofstream(done) << "go";
      const std::smatch answered = smalltalk.WaitFor("answered (\\d+) requests", std::chrono::seconds(60));
      if (!answered.empty()) exchanges = std::stol(answered[1]);
    }
    fs::remove_all(dir);
    const double floor = BareRoundTrip(20000) * static_cast<double>(exchanges);
    state.SetIterationTime(wall);
    state.counters["classes"] = static_cast<double>(classes);
    state.counters["methods"] = static_cast<double>(methods);
    state.counters["exchanges"] = static_cast<double>(exchanges);
    state.counters["classes_per_s"] = wall > 0 ? static_cast<double>(classes) / wall : 0;
    state.counters["methods_per_s"] = wall > 0 ? static_cast<double>(methods) / wall : 0;
    state.counters["exchanges_per_class"] = classes > 0 ? static_cast<double>(exchanges) / static_cast<double>(classes) : 0;
    state.counters["floor_s"] = floor;
    state.counters["wall_per_floor"] = floor > 0 ? wall / floor : 0;
  }
}
BENCHMARK(BM_ExportWholeImageIntoEmptyModel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
