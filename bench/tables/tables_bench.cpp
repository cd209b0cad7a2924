// Gathering classes by host element, as forward engineering does when it
// collects the selected classes and then finds each superclass: every host
// class is looked up by element and appended when absent, and a second pass
// finds each one again. Counters report host identifier reads (the expensive
// part: each one is a call into the host) per look-up.
//
// BM_GatherIndexed uses the tables' identifier index; BM_GatherScan answers
// the same look-ups with the ascending scan an unindexed table would make
// (one identifier read per stored record), to show what the index saves.
// Both check their answers against the scan's (every element found at the
// index it was appended at, a sample re-checked by the scan itself) and fail
// the benchmark on a difference. BM_GatherStandInHost gathers the classes of
// a stand-in host model of the largest legal size, element references
// handed out by the host itself.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "addin/core/host_model.h"
#include "addin/tables/adt.h"
#include "host/host.h"
#include "platform/automation/dispatch.h"
#include "platform/base/text.h"

namespace {

using fewn::addin::adt::HostClass;
using fewn::addin::adt::ItemTables;
using fewn::automation::Args;
using fewn::automation::MemberTable;
using fewn::automation::Variant;

int64_t g_idReads = 0;

class HostClassDouble : public fewn::automation::DispatchImpl<HostClassDouble> {
 public:
  explicit HostClassDouble(std::u16string id) : id_(std::move(id)) {}
  static const MemberTable<HostClassDouble>& Members() {
    static const auto table =
        MemberTable<HostClassDouble>()
            .Property(100, u"Name", [](HostClassDouble& c, Args) { return Variant(c.id_); })
            .Property(102, u"GetUniqueID", [](HostClassDouble& c, Args) {
              ++g_idReads;
              return Variant(c.id_);
            });
    return table;
  }

 private:
  std::u16string id_;
};

std::vector<HostClass> MakeHostClasses(int count) {
  std::vector<HostClass> classes;
  classes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    classes.emplace_back(
        std::make_shared<HostClassDouble>(u"{4A1E-" + fewn::Utf8ToU16(std::to_string(i)) + u"}"));
  return classes;
}

int16_t ScanByElement(const ItemTables& tables, const HostClass& element) {
  const std::u16string wanted = element.GetUniqueID();
  for (int16_t i = 1; i <= tables.CountClasses(); ++i) {
    const HostClass stored = tables.GetClassElement(i);
    if (stored && stored.GetUniqueID() == wanted) return i;
  }
  return 0;
}

// The gathering pass over `hostClasses`, then a second look-up of each.
// Returns false (and says why through `state`) when an answer differs from
// the ascending scan's.
template <class Find>
bool GatherOnce(benchmark::State& state, ItemTables& tables, const std::vector<HostClass>& host_classes,
                Find find) {
  tables.ResetItemTables();
  const int16_t root = tables.AddCategory();
  for (const HostClass& cls : host_classes) {
    if (find(tables, cls) == 0) tables.SetClassElement(tables.AddClass(root), cls);
  }
  int16_t expected = 0;
  for (const HostClass& cls : host_classes) {
    if (find(tables, cls) != ++expected) {
      state.SkipWithError("a look-up by element missed the record the element was appended at");
      return false;
    }
  }
  return true;
}

// Outside the timing: a strided sample of elements, answered by the scan.
template <class Find>
void CheckAgainstScan(benchmark::State& state, ItemTables& tables, const std::vector<HostClass>& host_classes,
                      Find find) {
  const size_t stride = host_classes.size() / 50 + 1;
  for (size_t i = 0; i < host_classes.size(); i += stride)
    if (find(tables, host_classes[i]) != ScanByElement(tables, host_classes[i])) {
      state.SkipWithError("a look-up by element differs from the ascending scan");
      return;
    }
}

template <class Find>
void Gather(benchmark::State& state, const std::vector<HostClass>& host_classes, Find find) {
  const int64_t count = static_cast<int64_t>(host_classes.size());
  ItemTables tables;
  g_idReads = 0;
  int64_t lookups = 0;
  for (auto _ : state) {
    if (!GatherOnce(state, tables, host_classes, find)) return;
    lookups += 2 * count;
  }
  const int64_t id_reads = g_idReads;
  CheckAgainstScan(state, tables, host_classes, find);
  state.counters["classes"] = static_cast<double>(count);
  state.counters["id_reads_per_lookup"] = static_cast<double>(id_reads) / static_cast<double>(lookups);
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
}

int16_t FindIndexed(ItemTables& t, const HostClass& c) { return t.FindClassByElement(c); }
int16_t FindByScan(ItemTables& t, const HostClass& c) { return ScanByElement(t, c); }

void BM_GatherIndexed(benchmark::State& state) {
  Gather(state, MakeHostClasses(static_cast<int>(state.range(0))), FindIndexed);
}
BENCHMARK(BM_GatherIndexed)->Arg(1000)->Arg(4000)->Arg(32760)->Unit(benchmark::kMillisecond);

void BM_GatherScan(benchmark::State& state) {
  Gather(state, MakeHostClasses(static_cast<int>(state.range(0))), FindByScan);
}
BENCHMARK(BM_GatherScan)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// A model of `count` classes in 40 categories, opened in the stand-in host.
std::unique_ptr<fewn::host::Host> OpenLargeModel(int count) {
  nlohmann::json root = {{"name", "Logical View"}, {"categories", nlohmann::json::array()}};
  for (int c = 0; c < 40; ++c) {
    nlohmann::json category = {{"name", "Category" + std::to_string(c)},
                               {"classes", nlohmann::json::array()}};
    for (int k = c; k < count; k += 40)
      category["classes"].push_back({{"name", "Class" + std::to_string(k)}});
    root["categories"].push_back(category);
  }
  const nlohmann::json doc = {{"format", "fewn-model"}, {"version", 1}, {"name", "Large"}, {"root", root}};
  return fewn::host::OpenModelText(doc.dump(), "/tmp/fewn-bench-tables.model.json");
}

// Identifier reads are not counted here (the host's own elements answer
// them); the timing shows the run stays linear at the largest size.
void BM_GatherStandInHost(benchmark::State& state) {
  const std::unique_ptr<fewn::host::Host> host = OpenLargeModel(static_cast<int>(state.range(0)));
  const fewn::addin::host_model::ClassCollection all =
      fewn::addin::host_model::Application(host->Application()).CurrentModel().GetAllClasses();
  std::vector<HostClass> host_classes;
  for (int16_t i = 1; i <= all.Count(); ++i) host_classes.push_back(all.GetAt(i));
  if (static_cast<int64_t>(host_classes.size()) != state.range(0)) {
    state.SkipWithError("the stand-in model does not hold the classes asked for");
    return;
  }
  Gather(state, host_classes, FindIndexed);
  state.counters.erase("id_reads_per_lookup");
}
BENCHMARK(BM_GatherStandInHost)->Arg(4000)->Arg(32760)->Unit(benchmark::kMillisecond);

}  // namespace
