// The stand-in host with a large model: opening and saving it, and the walk
// the add-in makes over it (every class, its operations and one tool
// property each) through the object model.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "host/host.h"

namespace {

using fewn::automation::DispatchRef;
using fewn::automation::Variant;

// `categories` categories of `classes` classes with five operations and
// five attributes each, and the property set for the Smalltalk tool.
std::string LargeModel(int categories, int classes) {
  nlohmann::json root = {{"name", "Logical View"}, {"categories", nlohmann::json::array()}};
  for (int c = 0; c < categories; ++c) {
    nlohmann::json cat = {{"name", "Category" + std::to_string(c)}, {"classes", nlohmann::json::array()}};
    for (int k = 0; k < classes; ++k) {
      nlohmann::json cls = {{"name", "Class" + std::to_string(c) + "_" + std::to_string(k)}};
      for (int m = 0; m < 5; ++m) {
        cls["operations"].push_back({{"name", "op" + std::to_string(m)}, {"protocol", "accessing"}});
        cls["attributes"].push_back({{"name", "attr" + std::to_string(m)}, {"type", "Integer"}});
      }
      cat["classes"].push_back(cls);
    }
    root["categories"].push_back(cat);
  }
  nlohmann::json set = {{"format", "fewn-property-set"},
                        {"version", 1},
                        {"tool", "Smalltalk"},
                        {"kinds",
                         {{"class", {{{"name", "Generate this class?"}, {"default", "Yes"}}}},
                          {"operation", {{{"name", "Method type"}, {"default", "Instance Method"}}}}}}};
  nlohmann::json doc = {
      {"format", "fewn-model"}, {"version", 1}, {"name", "Large"}, {"root", root}, {"propertySets", {set}}};
  return doc.dump();
}

void BM_OpenModel(benchmark::State& state) {
  const std::string text = LargeModel(10, static_cast<int>(state.range(0)) / 10);
  for (auto _ : state) benchmark::DoNotOptimize(fewn::host::OpenModelText(text, "/tmp/large.model.json"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("classes");
}
BENCHMARK(BM_OpenModel)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SerializeModel(benchmark::State& state) {
  auto host = fewn::host::OpenModelText(LargeModel(10, static_cast<int>(state.range(0)) / 10),
                                        "/tmp/large.model.json");
  for (auto _ : state) benchmark::DoNotOptimize(host->ModelText());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SerializeModel)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// All classes, each class's operations, a tool property of each: what a
// forward-engineering run over the whole model asks of the host.
void BM_WalkAllClasses(benchmark::State& state) {
  auto host = fewn::host::OpenModelText(LargeModel(10, static_cast<int>(state.range(0)) / 10),
                                        "/tmp/large.model.json");
  DispatchRef model = host->Application()->Get(209).ToDispatch();
  for (auto _ : state) {
    DispatchRef classes = model->Call(432).ToDispatch();
    int16_t count = classes->Get(202).ToInt16();
    for (int16_t i = 1; i <= count; ++i) {
      DispatchRef cls = classes->Call(203, {Variant(i)}).ToDispatch();
      benchmark::DoNotOptimize(cls->Call(119, {Variant(u"Smalltalk"), Variant(u"Generate this class?")}));
      DispatchRef ops = cls->Get(417).ToDispatch();
      int16_t n = ops->Get(202).ToInt16();
      for (int16_t j = 1; j <= n; ++j)
        benchmark::DoNotOptimize(ops->Call(203, {Variant(j)})
                                     .ToDispatch()
                                     ->Call(119, {Variant(u"Smalltalk"), Variant(u"Method type")}));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkAllClasses)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
