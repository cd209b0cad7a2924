// The model file: a text that opens is written, and the written text opens
// again and is written the same (so every reference resolved on the first
// open is still bound on the second). Written in the modelling tool's
// format, the model opens again as the same model, but for what that format
// has no place for (normalised away below).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "host/host.h"
#include "host/model_file.h"
#include "host/petal_model.h"

namespace {

using nlohmann::ordered_json;

// What a model keeps through the tool's format: its name is the file's, the
// selection and write protection (but that of an unloaded unit) are not in
// it, names that read as unnamed ($UNNAMED$N) read as empty, tool
// properties need a tool and a name (and the model's are not set defaults),
// a diagram shows each element once, a class's uses relations come before
// its realizations (the format keeps them in two lists), and a property set
// keeps what declares something, choices only where the default is one.
void Normalise(ordered_json& model) {
  model["name"] = "model";
  model.erase("selection");
  auto properties = [](ordered_json& element, bool of_model) {
    if (!element.contains("properties")) return;
    auto& props = element["properties"];
    for (auto tool = props.begin(); tool != props.end();) {
      if (tool.key().empty()) {
        tool = props.erase(tool);
        continue;
      }
      for (auto p = tool->begin(); p != tool->end();)
        p = p.key().empty() || (of_model && p.key().starts_with("default__")) ? tool->erase(p) : std::next(p);
      tool = tool->empty() ? props.erase(tool) : std::next(tool);
    }
    if (props.empty()) element.erase("properties");
  };
  auto unnamed = [](ordered_json& element) {
    if (element["name"].get<std::string>().starts_with("$UNNAMED$")) element["name"] = "";
  };
  auto unique = [](ordered_json& element, const char* key) {
    if (!element.contains(key)) return;
    ordered_json seen = ordered_json::array();
    for (const auto& name : element[key])
      if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
    element[key] = seen;
  };
  properties(model, true);
  std::function<void(ordered_json&)> category = [&](ordered_json& cat) {
    properties(cat, false);
    if (!cat.contains("unloadedUnit")) cat.erase("writeProtected");
    if (cat.contains("classes"))
      for (auto& cls : cat["classes"]) {
        properties(cls, false);
        if (cls.contains("dependencies")) {
          auto& dependencies = cls["dependencies"];
          std::stable_partition(dependencies.begin(), dependencies.end(),
                                [](const ordered_json& d) { return !d.contains("kind"); });
        }
        for (const char* list : {"attributes", "operations", "has", "inheritance"})
          if (cls.contains(list))
            for (auto& member : cls[list]) {
              properties(member, false);
              if (std::string_view(list) == "has" || std::string_view(list) == "inheritance") unnamed(member);
              if (member.contains("parameters"))
                for (auto& parameter : member["parameters"]) properties(parameter, false);
            }
      }
    if (cat.contains("diagrams"))
      for (auto& diagram : cat["diagrams"]) {
        properties(diagram, false);
        unique(diagram, "classes");
        unique(diagram, "categories");
      }
    if (cat.contains("categories"))
      for (auto& sub : cat["categories"]) category(sub);
  };
  category(model["root"]);
  if (model.contains("associations"))
    for (auto& assoc : model["associations"]) {
      properties(assoc, false);
      unnamed(assoc);
      for (auto& role : assoc["roles"]) {
        properties(role, false);
        unnamed(role);
      }
    }
  if (model.contains("propertySets")) {
    auto& sets = model["propertySets"];
    for (auto set = sets.begin(); set != sets.end();) {
      auto& kinds = (*set)["kinds"];
      for (auto kind = kinds.begin(); kind != kinds.end();) {
        for (auto& decl : *kind)
          if (decl.contains("choices") && std::find(decl["choices"].begin(), decl["choices"].end(),
                                                    decl["default"]) == decl["choices"].end())
            decl.erase("choices");
        kind = kind->empty() ? kinds.erase(kind) : std::next(kind);
      }
      set = kinds.empty() ? sets.erase(set) : std::next(set);
    }
    if (sets.empty()) model.erase("propertySets");
  }
}

void CheckToolsFormat(const fewn::host::ModelState& state, const std::string& written) {
  using namespace fewn::host;
  // Carriage returns at line ends are the file's, and an unloaded unit's
  // file name may lead to a file on this machine: such models are left out.
  if (written.find("\\r") != std::string::npos || written.find("\"unloadedUnit\"") != std::string::npos)
    return;
  const std::filesystem::path path = "/nonexistent-fewn-fuzz/model.mdl";
  std::string petal;
  try {
    petal = SerializePetalModel(state, path).front().text;
  } catch (const ModelFileError&) {
    return;  // a text the format cannot hold, refused before writing
  }
  std::shared_ptr<ModelState> again;
  try {
    again = ParsePetalModel(petal, path, {});
  } catch (const ModelFileError& e) {
    std::fprintf(stderr, "the model written in the tool's format does not open: %s\n%s\n", e.what(),
                 petal.c_str());
    std::abort();
  }
  auto expected = ordered_json::parse(written);
  auto got = ordered_json::parse(SerializeModel(*again));
  Normalise(expected);
  Normalise(got);
  if (expected != got)
    std::fprintf(stderr, "expected:\n%s\ngot:\n%s\n", expected.dump(2).c_str(), got.dump(2).c_str());
  FEWN_FUZZ_CHECK(expected == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Property-set references are read relative to the model: a directory
  // without files, so no input reaches the disk.
  const std::string path = "/nonexistent-fewn-fuzz/model.json";
  std::shared_ptr<ModelState> first;
  try {
    first = ParseModel(text, path);
  } catch (const ModelFileError&) {
    return 0;
  }
  const std::string written = SerializeModel(*first);
  std::shared_ptr<ModelState> second;
  try {
    second = ParseModel(written, path);
  } catch (const ModelFileError& e) {
    std::fprintf(stderr, "the written model does not open: %s\n%s\n", e.what(), written.c_str());
    std::abort();
  }
  FEWN_FUZZ_CHECK(SerializeModel(*second) == written);
  CheckToolsFormat(*second, written);
  return 0;
}
