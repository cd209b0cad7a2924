// Seeded random models and the images they are generated into, for the
// tests that load generated file-ins into a Smalltalk side (the stand-in and
// GNU Smalltalk). Names are ASCII but otherwise what a modeller may type:
// blanks, punctuation, leading digits and underscores, reserved words,
// repeated names, names of the image's classes and variables. Every class
// name of one seed starts with that seed's prefix, so that the models of
// several seeds can be loaded one after another into one image without
// meeting each other's classes.
//
// A seed gives the same model and image on every run (the generator draws
// its numbers itself, independent of the library's distributions).
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fewn::testing {

struct RandomImageClass {
  std::string name;
  std::vector<std::string> instance_variables;
  std::vector<std::string> class_variables;
};

struct RandomCase {
  nlohmann::json model;                   // a model file's JSON
  std::vector<RandomImageClass> classes;  // the image's classes, all subclasses of Object
  std::string package;                    // the package (category) they are in
};

class RandomModels {
 public:
  // With `present_classes`, some of the model's selected classes have the
  // names of the image's classes, so that the run updates present classes
  // (moves them, gives them superclasses and variables).
  explicit RandomModels(uint32_t seed, bool present_classes = true)
      : random_(seed), seed_(seed), present_classes_(present_classes) {}

  // One model and its image. `property_set` is the file name the model
  // references for the tool "Smalltalk".
  RandomCase Make(const std::string& property_set = "Tamsel_St.pty") {
    RandomCase c;
    prefix_ = "Rm" + std::to_string(seed_);
    c.package = prefix_ + "Lib";
    // The image's classes; the model describes them in a category that is
    // not selected, so that its classes can extend them or inherit from them.
    nlohmann::json library = {{"name", "Library"}, {"classes", nlohmann::json::array()}};
    for (int i = 0, n = Below(4) + 1; i < n; ++i) {
      RandomImageClass cls;
      cls.name = prefix_ + Pick(kImageClassWords) + std::to_string(i);
      for (int v = Below(4); v > 0; --v) cls.instance_variables.push_back(Pick(kImageVariableNames));
      Unique(cls.instance_variables);
      if (Below(3) == 0) cls.class_variables.push_back("Count");
      c.classes.push_back(cls);
      library["classes"].push_back({{"name", cls.name}});
      image_classes_.push_back(cls.name);
      references_.push_back("Library::" + cls.name);
    }

    nlohmann::json root = {{"name", "Logical View"}, {"categories", nlohmann::json::array()}};
    std::vector<std::string> selected;
    std::set<std::string> category_names;
    const int categories = Below(3) + 1;
    // Class paths first, so that relations can point forwards.
    std::vector<std::vector<std::string>> class_names(categories);
    std::vector<std::string> category_list;
    for (int k = 0; k < categories; ++k) {
      std::string name = Below(6) == 0 ? std::string() : Pick(kCategoryNames);
      while (!category_names.insert(name).second) name += "x";
      category_list.push_back(name);
      std::set<std::string> in_category;
      for (int i = 0, n = Below(5) + 1; i < n; ++i) {
        std::string cls = ClassName();
        while (!in_category.insert(cls).second) cls += "y";
        class_names[k].push_back(cls);
        references_.push_back(name + "::" + cls);
      }
    }
    for (int k = 0; k < categories; ++k) {
      nlohmann::json category = {{"name", category_list[k]}, {"classes", nlohmann::json::array()}};
      for (const std::string& cls : class_names[k]) category["classes"].push_back(Class(cls));
      // Now and then a sub-application below it, with a class of its own.
      if (Below(4) == 0) {
        const std::string sub = Pick(kCategoryNames) + "Sub";
        category["categories"] = {{{"name", sub},
                                   {"properties", {{"Smalltalk", {{"Application type", "Subapplication"}}}}},
                                   {"classes", {Class(prefix_ + " sub " + Pick(kClassWords))}}}};
      }
      root["categories"].push_back(category);
      selected.push_back("Logical View::" + category_list[k]);
    }
    root["categories"].push_back(library);

    nlohmann::json associations = nlohmann::json::array();
    for (int i = Below(4); i > 0; --i) {
      nlohmann::json roles = nlohmann::json::array();
      for (int r = 0; r < 2; ++r) {
        nlohmann::json role = {{"name", Below(3) == 0 ? std::string() : Pick(kVariableNames)},
                               {"class", Pick(references_)}};
        if (Below(2) == 0) role["cardinality"] = Pick(kCardinalities);
        if (Below(5) == 0) role["static"] = true;
        if (Below(6) == 0) role["navigable"] = false;
        roles.push_back(role);
      }
      nlohmann::json association = {{"roles", roles}};
      if (Below(5) == 0) association["linkClass"] = Pick(references_);
      if (Below(8) == 0) association["derived"] = true;
      associations.push_back(association);
    }
    c.model = {{"format", "fewn-model"},
               {"version", 1},
               {"name", "Random " + std::to_string(seed_)},
               {"propertySets", {{{"file", property_set}}}},
               {"root", root},
               {"associations", associations},
               {"selection", {{"categories", selected}}}};
    return c;
  }

 private:
  static constexpr const char* kClassWords[] = {"Item", "Order", "order line", "2nd item", "_Hidden", "Value",
                                                "a-b",  "Shape", "x",          "customer", "Order"};
  // The image's own names are ones Smalltalk takes; the model's names
  // meet them after the name rules.
  static constexpr const char* kImageClassWords[] = {"Item", "Order", "Shape", "Value", "Customer"};
  static constexpr const char* kImageVariableNames[] = {"item",  "items", "name", "count",
                                                        "value", "x",     "total"};
  static constexpr const char* kCategoryNames[] = {"Shapes",   "order entry", "Kernel Extras",
                                                   "_Private", "2D",          "Misc"};
  static constexpr const char* kVariableNames[] = {"item", "items", "name",        "count", "Count", "value",
                                                   "x",    "false", "nil",         "self",  "true",  "_tmp",
                                                   "a b",  "2nd",   "thisContext", "super", "total", "name"};
  static constexpr const char* kTypes[] = {"", "Integer", "String", "123", "Order", "my type", "_T"};
  static constexpr const char* kCardinalities[] = {"", "1", "n", "0..n", "1..n", " 0..n "};
  static constexpr const char* kOperationNames[] = {"area",       "at:put:",   "at: key put: value",
                                                    "+",          "+ aNumber", "nil",
                                                    "true",       "self",      "value:",
                                                    "with:with:", "_hidden",   "do:",
                                                    "x: a y: b",  "foo bar",   "",
                                                    "printOn:",   "super"};
  static constexpr const char* kParameterNames[] = {"st", "st",  "key",       "a value", "self", "",
                                                    "_p", "nil", "anObject2", "x",       "9"};
  static constexpr const char* kSetterNames[] = {"AUTO GENERATE", "nil", "put:", "_set", "value:", "a:b:"};
  static constexpr const char* kGetterNames[] = {"AUTO GENERATE", "AUTO GENERATE", "nil",
                                                 "value",         "_get",          "fetch"};

  // A number in [0, n), drawn from the engine's raw output.
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  template <size_t N>
  std::string Pick(const char* const (&from)[N]) {
    return from[Below(static_cast<int>(N))];
  }
  std::string Pick(const std::vector<std::string>& from) {
    return from[static_cast<size_t>(Below(static_cast<int>(from.size())))];
  }
  static void Unique(std::vector<std::string>& names) {
    std::set<std::string> seen;
    std::vector<std::string> kept;
    for (const std::string& n : names)
      if (seen.insert(n).second) kept.push_back(n);
    names = kept;
  }

  // A class name: the seed's prefix and a word as a modeller types it; now
  // and then one that two classes of the model share, or the name of one of
  // the image's classes (a present class).
  std::string ClassName() {
    switch (Below(8)) {
      case 0:
        return "_" + prefix_;  // not readable by every dialect
      case 1:
        return prefix_ + "Order";  // shared across categories
      case 2:
        if (present_classes_)
          return image_classes_[static_cast<size_t>(Below(static_cast<int>(image_classes_.size())))];
        [[fallthrough]];
      default:
        return prefix_ + " " + Pick(kClassWords);
    }
  }

  nlohmann::json Class(const std::string& name) {
    nlohmann::json cls = {{"name", name}};
    if (Below(10) == 0) cls["classKind"] = "utility";  // every member on the class side
    nlohmann::json attributes = nlohmann::json::array();
    for (int i = Below(4); i > 0; --i) {
      nlohmann::json a = {{"name", Pick(kVariableNames)}, {"type", Pick(kTypes)}};
      if (Below(4) == 0) a["static"] = true;
      if (Below(8) == 0) a["derived"] = true;
      if (Below(5) == 0) a["properties"] = {{"Smalltalk", {{"Name of get method", Pick(kGetterNames)}}}};
      if (Below(6) == 0) a["properties"] = {{"Smalltalk", {{"Name of set method", Pick(kSetterNames)}}}};
      attributes.push_back(a);
    }
    cls["attributes"] = attributes;
    nlohmann::json operations = nlohmann::json::array();
    for (int i = Below(4); i > 0; --i) {
      nlohmann::json op = {{"name", Pick(kOperationNames)}};
      nlohmann::json properties = nlohmann::json::object();
      if (Below(4) == 0) properties["Method purpose"] = Below(2) == 0 ? "Action" : "Event";
      if (Below(5) == 0) properties["Method type"] = "Class Method";
      if (!properties.empty()) op["properties"] = {{"Smalltalk", properties}};
      nlohmann::json parameters = nlohmann::json::array();
      for (int p = Below(4); p > 0; --p)
        parameters.push_back({{"name", Pick(kParameterNames)}, {"type", Pick(kTypes)}});
      op["parameters"] = parameters;
      operations.push_back(op);
    }
    cls["operations"] = operations;
    nlohmann::json has = nlohmann::json::array();
    for (int i = Below(3); i > 0; --i) {
      nlohmann::json h = {{"name", Below(3) == 0 ? std::string() : Pick(kVariableNames)}};
      if (Below(4) != 0) h["supplier"] = Pick(references_);
      if (Below(2) == 0) h["cardinality"] = Pick(kCardinalities);
      has.push_back(h);
    }
    cls["has"] = has;
    if (Below(2) == 0) {
      nlohmann::json relation = {{"supplier", Pick(references_)}};
      if (Below(4) == 0) relation["properties"] = {{"Smalltalk", {{"Extension", "Yes"}}}};
      cls["inheritance"] = nlohmann::json::array({relation});
    }
    return cls;
  }

  std::mt19937 random_;
  uint32_t seed_;
  bool present_classes_;
  std::string prefix_;
  std::vector<std::string> references_;     // paths of the classes made so far
  std::vector<std::string> image_classes_;  // names of the image's classes
};

}  // namespace fewn::testing
