// The model the host benchmarks open and save: 50 categories of 100 classes,
// each class with three attributes and three operations of one parameter
// each (50,050 elements), in fewn-host's JSON form; a benchmark has fewn-host
// write it in the format it measures.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fewn::bench {

inline constexpr int kLargeModelCategories = 50;
inline constexpr int kLargeModelClasses = 100;

inline nlohmann::json LargeModelJson() {
  nlohmann::json root = {{"name", "Logical View"}, {"categories", nlohmann::json::array()}};
  for (int c = 0; c < kLargeModelCategories; ++c) {
    nlohmann::json cat = {{"name", "Category" + std::to_string(c)}, {"classes", nlohmann::json::array()}};
    for (int k = 0; k < kLargeModelClasses; ++k) {
      nlohmann::json cls = {{"name", "Class" + std::to_string(c) + "_" + std::to_string(k)},
                            {"documentation", "A class of the benchmark model."}};
      for (int m = 0; m < 3; ++m) {
        cls["operations"].push_back({{"name", "op" + std::to_string(m) + ":"},
                                     {"protocol", "accessing"},
                                     {"parameters", {{{"name", "value"}, {"type", "Integer"}}}}});
        cls["attributes"].push_back({{"name", "attr" + std::to_string(m)}, {"type", "Integer"}});
      }
      cat["classes"].push_back(cls);
    }
    root["categories"].push_back(cat);
  }
  return {{"format", "fewn-model"}, {"version", 1}, {"name", "Large"}, {"root", root}};
}

}  // namespace fewn::bench
