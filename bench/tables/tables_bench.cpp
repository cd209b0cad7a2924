// Gathering classes by host element, as forward engineering does when it
// collects the selected classes and then finds each superclass: every host
// class is looked up by element and appended when absent, and a second pass
// finds each one again. Counters report host identifier reads (the expensive
// part: each one is a call into the host) per look-up.
//
// BM_GatherIndexed uses the tables' identifier index; BM_GatherScan answers
// the same look-ups with the ascending scan an unindexed table would make
// (one identifier read per stored record), to show what the index saves.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "addin/core/host_model.h"
#include "addin/tables/adt.h"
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
    static const auto table = MemberTable<HostClassDouble>()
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
    classes.emplace_back(std::make_shared<HostClassDouble>(u"{4A1E-" + fewn::Utf8ToU16(std::to_string(i)) + u"}"));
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

template <class Find>
void Gather(benchmark::State& state, Find find) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<HostClass> hostClasses = MakeHostClasses(count);
  ItemTables tables;
  g_idReads = 0;
  int64_t lookups = 0;
  for (auto _ : state) {
    tables.ResetItemTables();
    const int16_t root = tables.AddCategory();
    for (const HostClass& cls : hostClasses) {
      if (find(tables, cls) == 0) tables.SetClassElement(tables.AddClass(root), cls);
    }
    for (const HostClass& cls : hostClasses) benchmark::DoNotOptimize(find(tables, cls));
    lookups += 2 * count;
  }
  state.counters["classes"] = count;
  state.counters["id_reads_per_lookup"] = static_cast<double>(g_idReads) / static_cast<double>(lookups);
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
}

void BM_GatherIndexed(benchmark::State& state) {
  Gather(state, [](ItemTables& t, const HostClass& c) { return t.FindClassByElement(c); });
}
BENCHMARK(BM_GatherIndexed)->Arg(1000)->Arg(4000)->Arg(32760)->Unit(benchmark::kMillisecond);

void BM_GatherScan(benchmark::State& state) {
  Gather(state, [](ItemTables& t, const HostClass& c) { return ScanByElement(t, c); });
}
BENCHMARK(BM_GatherScan)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
