// The round trip across processes, both ways, with the real add-in, the
// integration server and fewn-smalltalk:
// - model -> image -> model: forward engineering of a model into a fresh
//   image, then an export of its packages back into an empty model;
// - image -> model -> image: an export of the example image into an empty
//   model, then forward engineering of that model into a fresh image.
// Each test asserts what comes back unchanged and names every difference
// that is made on purpose or that follows from what a file-in carries.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using fewn::server::testing::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Strings = std::vector<std::string>;

const fs::path kBuild = FEWN_BUILD_DIR;
const fs::path kSource = FEWN_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json ReadJson(const fs::path& path) { return nlohmann::json::parse(ReadText(path)); }

// A fresh image: the kernel with Object, as every Smalltalk has.
nlohmann::json FreshImage() {
  return {{"format", "fewn-image-1"},
          {"environment", {{"name", "VA"}, {"version", "6.0.2"}}},
          {"packages", {{{"name", "Kernel"}}}},
          {"classes", {{{"name", "Object"}, {"package", "Kernel"}}}}};
}

nlohmann::json EmptyModel() {
  return {{"format", "fewn-model"},
          {"version", 1},
          {"name", "Back"},
          {"propertySets", {{{"file", (kSource / "examples" / "Tamsel_St.pty").string()}}}},
          {"root", {{"name", "Logical View"}}}};
}

// One export served by fewn-host.
struct Served {
  int status = -1;     // fewn-host's exit status
  std::string report;  // the report or preview line
  std::string output;
};

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fewn-round-trip-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    for (const char* sub : {"dde", "buffer", "settings"}) {
      fs::create_directories(dir_ / sub);
      fs::permissions(dir_ / sub, fs::perms::owner_all);
    }
    env_ = {"FEWN_DDE_DIR=" + (dir_ / "dde").string(), "FEWN_BUFFER_DIR=" + (dir_ / "buffer").string(),
            "FEWN_REGISTRY_ROOT=" + (dir_ / "settings").string(), "FEWN_PROGRESSBOX_DISPLAY=none"};
  }
  void TearDown() override {
    smalltalk_.reset();
    fs::remove_all(dir_);
  }

  fs::path Write(const std::string& name, const nlohmann::json& content) {
    std::ofstream(dir_ / name) << content.dump(2);
    return dir_ / name;
  }

  void StartSmalltalk(const fs::path& image, bool save) {
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-smalltalk").string()};
    if (save) argv.push_back("--save-image");
    argv.insert(argv.end(), {image.string(), "serve"});
    smalltalk_ =
        std::make_unique<ChildProcess>(argv, env_, dir_ / ("smalltalk" + std::to_string(++logs_) + ".log"));
    ASSERT_TRUE(smalltalk_->WaitForOutput("serving")) << smalltalk_->Output();
  }

  // Forward engineering of `categories` of the model into the served image;
  // returns once Smalltalk has loaded the file-in.
  void Generate(const fs::path& model, const Strings& categories, int loads) {
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-host").string(), model.string(), "generate"};
    for (const auto& c : categories) argv.insert(argv.end(), {"--select", c});
    argv.insert(argv.end(), {"--answers", "ok,ok,ok,ok", "--class-registry", (kBuild / "registry").string()});
    ChildProcess host(argv, env_, dir_ / ("generate" + std::to_string(++logs_) + ".log"));
    ASSERT_TRUE(host.WaitForOutput("Deactivated the add-in.")) << host.Output();
    ASSERT_TRUE(smalltalk_->WaitForOutput("load code", loads)) << smalltalk_->Output();
    ASSERT_THAT(host.Output(), HasSubstr("which Smalltalk was told to load")) << host.Output();
  }

  // One command list from Smalltalk, sent again while the host's server is
  // still registering its service.
  void Send(const Strings& entries) {
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-smalltalk").string(), "send"};
    argv.insert(argv.end(), entries.begin(), entries.end());
    for (int attempt = 0; attempt < 50; ++attempt) {
      ChildProcess send(argv, env_, dir_ / ("send" + std::to_string(++logs_) + ".log"));
      if (send.WaitForOutput("sent", 1, std::chrono::seconds(20))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // An export from Smalltalk into `model` through fewn-host serve.
  void Export(const fs::path& model, const Strings& entries) {
    ChildProcess host({(kBuild / "bin" / "fewn-host").string(), model.string(), "serve", "--stop-on-eof",
                       "--class-registry", (kBuild / "registry").string()},
                      env_, dir_ / ("serve" + std::to_string(++logs_) + ".log"));
    ASSERT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
    Send(entries);
    ASSERT_TRUE(host.WaitForOutput("Saved the changed model to")) << host.Output();
    EXPECT_THAT(host.Output(), HasSubstr("[log] Reverse engineering report:"));
  }

  // One export through `fewn-host MODEL serve --stop-on-eof` (with
  // --dry-run when asked) that ends when its input closes, once the export's
  // report or preview is logged. A shell between reads one line for the host
  // and then closes the host's input, and prints the host's exit status.
  Served ServeOnce(const fs::path& model, const Strings& entries, bool dry_run) {
    std::vector<std::string> argv{"/bin/sh",
                                  "-c",
                                  "{ read -r line; } | \"$@\"; echo \"exit status $?\"",
                                  "sh",
                                  (kBuild / "bin" / "fewn-host").string(),
                                  model.string(),
                                  "serve",
                                  "--stop-on-eof",
                                  "--class-registry",
                                  (kBuild / "registry").string()};
    if (dry_run) argv.push_back("--dry-run");
    ChildProcess host(argv, env_, dir_ / ("serve" + std::to_string(++logs_) + ".log"));
    Served served;
    if (!host.WaitForOutput("fewn-host is serving")) {
      ADD_FAILURE() << host.Output();
      return served;
    }
    Send(entries);
    const std::string prefix =
        dry_run ? "[log] Reverse engineering preview: " : "[log] Reverse engineering report: ";
    EXPECT_TRUE(host.WaitForOutput(prefix)) << host.Output();
    host.WriteLine("");
    EXPECT_TRUE(host.WaitForOutput("exit status")) << host.Output();
    served.output = host.Output();
    const size_t report = served.output.find(prefix);
    if (report != std::string::npos)
      served.report = served.output.substr(report, served.output.find('\n', report) - report);
    const size_t status = served.output.rfind("exit status ");
    if (status != std::string::npos) served.status = std::stoi(served.output.substr(status + 12));
    return served;
  }

  fs::path dir_;
  std::vector<std::string> env_;
  std::unique_ptr<ChildProcess> smalltalk_;
  int logs_ = 0;
};

// ---- Reading models and images into comparable shapes ----

struct ModelClass {
  std::string category;  // path below the root
  std::string superclass;
  Strings attributes;  // "name" or "name (static)"
  Strings operations;  // "selector(parameter, ...) exportControl"
  bool operator==(const ModelClass&) const = default;
};

void PrintTo(const ModelClass& c, std::ostream* out) {
  *out << "{" << c.category << " < " << c.superclass << " attributes:";
  for (const auto& a : c.attributes) *out << " [" << a << "]";
  *out << " operations:";
  for (const auto& o : c.operations) *out << " [" << o << "]";
  *out << "}";
}

void WalkModel(const nlohmann::json& category, const std::string& path,
               std::map<std::string, ModelClass>& classes, Strings& categories) {
  for (const auto& cls : category.value("classes", nlohmann::json::array())) {
    ModelClass c{path, "", {}, {}};
    for (const auto& rel : cls.value("inheritance", nlohmann::json::array()))
      c.superclass = rel.value("supplier", "");
    for (const auto& a : cls.value("attributes", nlohmann::json::array()))
      c.attributes.push_back(a["name"].get<std::string>() + (a.value("static", false) ? " (static)" : ""));
    for (const auto& o : cls.value("operations", nlohmann::json::array())) {
      std::string text = o["name"].get<std::string>() + "(";
      bool first = true;
      for (const auto& p : o.value("parameters", nlohmann::json::array())) {
        text += (first ? "" : ", ") + p["name"].get<std::string>();
        first = false;
      }
      c.operations.push_back(text + ") " + o.value("exportControl", "public"));
    }
    std::sort(c.attributes.begin(), c.attributes.end());
    std::sort(c.operations.begin(), c.operations.end());
    classes[cls["name"]] = c;
  }
  for (const auto& sub : category.value("categories", nlohmann::json::array())) {
    const std::string sub_path =
        path.empty() ? sub["name"].get<std::string>() : path + "::" + sub["name"].get<std::string>();
    categories.push_back(sub_path);
    WalkModel(sub, sub_path, classes, categories);
  }
}

struct ImageClass {
  std::string package;
  std::string superclass;
  Strings variables;  // "name" or "Name (class)"
  Strings methods;    // "selector protocol" or "class selector protocol"
  bool operator==(const ImageClass&) const = default;
};

// The image's classes; methods named like an accessor of one of the class's
// variables (get, set, add, remove; either side) are left out.
std::map<std::string, ImageClass> ImageClassesWithoutAccessors(const nlohmann::json& image) {
  std::map<std::string, ImageClass> out;
  for (const auto& cls : image["classes"]) {
    ImageClass c{cls["package"], cls.value("superclass", ""), {}, {}};
    std::set<std::string> accessors;
    auto variables = [&](const char* list, const std::string& suffix) {
      for (const auto& v : cls.value(list, nlohmann::json::array())) {
        std::string name = v["name"];
        c.variables.push_back(name + suffix);
        std::string lower = name, upper = name;
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        accessors.insert({lower, lower + ":", "add" + upper + ":", "remove" + upper + ":"});
      }
    };
    variables("classVariables", " (class)");
    variables("instanceVariables", "");
    auto methods = [&](const nlohmann::json& holder, const std::string& where) {
      for (const char* side : {"instanceMethods", "classMethods"})
        for (const auto& m : holder.value(side, nlohmann::json::array())) {
          const std::string selector = m["selector"];
          if (accessors.contains(selector)) continue;
          c.methods.push_back(where + (std::string(side) == "classMethods" ? "class " : "") + selector + " " +
                              m.value("protocol", ""));
        }
    };
    methods(cls, "");
    for (const auto& e : cls.value("extensions", nlohmann::json::array()))
      methods(e, e["package"].get<std::string>() + ": ");
    std::sort(c.variables.begin(), c.variables.end());
    std::sort(c.methods.begin(), c.methods.end());
    out[cls["name"]] = c;
  }
  return out;
}

// A model whose names are legal Smalltalk names, so that the name rules
// change nothing: a superclass, a subclass with an instance and a class
// variable and operations with parameters and each export control, and a
// class holding many of another through an association.
nlohmann::json LegalModel() {
  nlohmann::json model = EmptyModel();
  model["name"] = "Legal";
  model["root"]["categories"] = nlohmann::json::parse(R"json([
    {"name": "Figures", "documentation": "Plane figures.", "classes": [
      {"name": "Figure", "documentation": "Any figure.",
       "operations": [{"name": "area", "protocol": "measuring"},
                      {"name": "moveBy:", "protocol": "moving", "parameters": [{"name": "offset"}]}]},
      {"name": "Disc", "documentation": "A round figure.",
       "inheritance": [{"name": "", "supplier": "Figures::Figure"}],
       "attributes": [{"name": "radius", "type": "Integer"}, {"name": "Made", "type": "Integer", "static": true}],
       "operations": [{"name": "area", "protocol": "measuring"},
                      {"name": "scaleBy:", "protocol": "transforming", "exportControl": "private",
                       "parameters": [{"name": "factor"}]},
                      {"name": "at:put:", "protocol": "accessing", "exportControl": "protected",
                       "parameters": [{"name": "key"}, {"name": "value"}]}]},
      {"name": "Sheet", "documentation": "Figures on a page."}
    ]}
  ])json");
  model["associations"] = nlohmann::json::parse(R"json([
    {"name": "holds", "roles": [{"name": "", "class": "Figures::Sheet", "navigable": false},
                                {"name": "figures", "class": "Figures::Figure", "cardinality": "0..n"}]}
  ])json");
  return model;
}

TEST_F(RoundTripTest, ModelThroughAFreshImageBackIntoAnEmptyModel) {
  const fs::path original = Write("legal.model.json", LegalModel());
  StartSmalltalk(Write("fresh.json", FreshImage()), false);
  // Twice: the second run finds the classes of the first and sets their
  // superclasses.
  Generate(original, {"Figures"}, 1);
  Generate(original, {"Figures"}, 2);
  const fs::path back = Write("back.model.json", EmptyModel());
  Export(back, {"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE", "Figures", ""});

  std::map<std::string, ModelClass> before, after;
  Strings categories_before, categories_after;
  WalkModel(ReadJson(original)["root"], "", before, categories_before);
  WalkModel(ReadJson(back)["root"], "", after, categories_after);
  EXPECT_EQ(categories_after, categories_before);
  ASSERT_EQ(after.size(), before.size());
  // The differences, each on purpose or following from the file-in:
  // - the association comes back as the attribute it is in the image (a
  //   file-in carries no variable types, so nothing says that it refers to
  //   a model class), and the add and remove methods generated for the role
  //   come back as operations: only get and set accessors of attributes are
  //   recognised as generated, and those are skipped on export;
  ModelClass sheet = before["Sheet"];
  sheet.attributes = {"figures"};
  sheet.operations = {"addFigures:(aFigure) public", "removeFigures:(aFigure) public"};
  before["Sheet"] = sheet;
  // - a method is written public or private, so a protected one comes back
  //   private;
  std::replace(before["Disc"].operations.begin(), before["Disc"].operations.end(),
               std::string("at:put:(key, value) protected"), std::string("at:put:(key, value) private"));
  for (const auto& [name, cls] : before) {
    SCOPED_TRACE(name);
    EXPECT_EQ(after[name], cls);
  }
  const nlohmann::json model = ReadJson(back);
  EXPECT_FALSE(model.contains("associations") && !model["associations"].empty());
  // - documentation comes back as the generated class comment, which adds
  //   the variables' section to what the model said.
  const nlohmann::json& disc = model["root"]["categories"][0]["classes"][1];
  EXPECT_THAT(disc.value("documentation", ""), HasSubstr("A round figure."));
}

TEST_F(RoundTripTest, ImageThroughAnEmptyModelBackIntoAFreshImage) {
  const fs::path example = kSource / "examples" / "image.json";
  StartSmalltalk(example, false);
  const fs::path model = Write("model.json", EmptyModel());
  Export(model,
         {"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE", "Kernel", "Shapes", "Support", ""});
  smalltalk_.reset();

  const fs::path fresh = Write("fresh.json", FreshImage());
  StartSmalltalk(fresh, true);
  Generate(model, {"Shapes", "Support"}, 1);
  Generate(model, {"Shapes", "Support"}, 2);
  ASSERT_TRUE(smalltalk_->WaitForOutput("saved the image", 2)) << smalltalk_->Output();

  // The differences:
  // - accessors are skipped on export ("Rev. eng. get/set?" is off; a class
  //   method named like the setter of an instance variable, Circle's
  //   "radius:", counts as one too) and generated again for every variable
  //   on the way back: methods named like an accessor are compared on
  //   neither side;
  // - Rectangle's class variable "count" takes the class-variable name rule
  //   on export: Count.
  std::map<std::string, ImageClass> before = ImageClassesWithoutAccessors(ReadJson(example));
  std::map<std::string, ImageClass> after = ImageClassesWithoutAccessors(ReadJson(fresh));
  ASSERT_EQ(after.size(), before.size());
  std::replace(before["Rectangle"].variables.begin(), before["Rectangle"].variables.end(),
               std::string("count (class)"), std::string("Count (class)"));
  std::sort(before["Rectangle"].variables.begin(), before["Rectangle"].variables.end());
  // Packages by name with their parent. ShapesExtras comes back a top-level
  // package: the export makes it a sub-category, but nothing marks the
  // category a subapplication ("Application type"), which is what forward
  // engineering nests by; and forward engineering leaves an empty
  // "GeneratedFromRose" application, its default one, in the image.
  auto packages = [](const nlohmann::json& image) {
    std::map<std::string, std::string> out;
    std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& list,
                                                                              const std::string& parent) {
      for (const auto& p : list) {
        out[p["name"]] = parent;
        walk(p.value("packages", nlohmann::json::array()), p["name"]);
      }
    };
    walk(image["packages"], "");
    return out;
  };
  std::map<std::string, std::string> packages_before = packages(ReadJson(example));
  packages_before["ShapesExtras"] = "";
  packages_before["GeneratedFromRose"] = "";
  EXPECT_EQ(packages(ReadJson(fresh)), packages_before);
  for (const auto& [name, cls] : before) {
    SCOPED_TRACE(name);
    EXPECT_EQ(after[name].package, cls.package);
    EXPECT_EQ(after[name].superclass, cls.superclass);
    EXPECT_EQ(after[name].variables, cls.variables);
    EXPECT_EQ(after[name].methods, cls.methods);
  }
}

// ---- Exporting an image into the model it produced is a fixed point ----

// Whether a report or preview line counts anything created or removed.
bool CreatesOrRemoves(const std::string& report) {
  return std::regex_search(report, std::regex("[1-9][0-9]* (created|removed)"));
}

std::map<std::string, ModelClass> ModelClasses(const fs::path& model) {
  std::map<std::string, ModelClass> classes;
  Strings categories;
  WalkModel(ReadJson(model)["root"], "", classes, categories);
  return classes;
}

// After an export that filled the model: the dry run of the same export
// finds no drift and exits 0, and a second real export creates and removes
// nothing and leaves the file as it was.
void ExpectFixedPoint(const fs::path& model, const std::function<Served(bool)>& serve) {
  const std::string first = ReadText(model);
  const Served dry = serve(true);
  EXPECT_EQ(dry.status, 0) << dry.output;
  EXPECT_FALSE(CreatesOrRemoves(dry.report)) << dry.report;
  EXPECT_THAT(dry.output, HasSubstr("the model matches the image."));
  const Served again = serve(false);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_FALSE(CreatesOrRemoves(again.report)) << again.report;
  EXPECT_TRUE(ReadText(model) == first) << "the second export changed the model file:\n" << ReadText(model);
}

TEST_F(RoundTripTest, TheExampleImageExportedAgainIntoItsModelChangesNothing) {
  StartSmalltalk(kSource / "examples" / "image.json", false);
  const fs::path model = Write("model.json", EmptyModel());
  const Strings command{"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE", "Kernel", "Shapes",
                        "Support", ""};
  Export(model, command);
  // Rectangle's class variable "count" is made "Count" by the class-variable
  // rule, and still matches "count" the next time.
  EXPECT_THAT(ModelClasses(model)["Rectangle"].attributes, ::testing::Contains("Count (static)"));
  ExpectFixedPoint(model, [&](bool dry_run) { return ServeOnce(model, command, dry_run); });
}

// Selectors and names as real Smalltalks hold them, each carried into the
// model under the name in the table, and matched again the next time.
TEST_F(RoundTripTest, SelectorsAndNamesTheRulesDoNotKeepSurviveASecondExport) {
  enum Kind { kMethod, kInstanceVariable, kClassVariable };
  struct Case {
    const char* what;
    Kind kind;
    const char* smalltalk;  // a method's signature, or a variable's name
    const char* model;      // the member's name in the model
  };
  const Case cases[] = {
      {"concatenation", kMethod, ", aCollection", ","},
      {"difference", kMethod, "- aNumber", "-"},
      {"association", kMethod, "-> anObject", "->"},
      {"modulo", kMethod, "\\\\ aNumber", "\\\\"},
      {"not equal", kMethod, "~= anObject", "~="},
      {"a three-character binary selector", kMethod, "==> aBlock", "==>"},
      {"point", kMethod, "@ y", "@"},
      {"percent", kMethod, "% aNumber", "%"},
      {"a capitalised unary selector", kMethod, "DoIt", "DoIt"},
      {"a capitalised keyword selector", kMethod, "At: index Put: value", "At:Put:"},
      {"a class variable the rule capitalises", kClassVariable, "count", "Count (static)"},
      {"an instance variable the rule lower-cases", kInstanceVariable, "Left", "left"},
      {"a class variable the rule keeps", kClassVariable, "Made", "Made (static)"},
  };
  nlohmann::json methods = nlohmann::json::array(), class_variables = nlohmann::json::array(),
                 instance_variables = nlohmann::json::array();
  for (const auto& c : cases) {
    const std::string text = c.smalltalk;
    if (c.kind == kClassVariable) {
      class_variables.push_back({{"name", text}});
    } else if (c.kind == kInstanceVariable) {
      instance_variables.push_back({{"name", text}});
    } else {
      // The selector: the pattern without its argument names.
      std::string selector;
      std::istringstream words(text);
      std::string word;
      for (int i = 0; words >> word; ++i)
        if (i % 2 == 0) selector += word;
      methods.push_back({{"selector", selector}, {"signature", text}, {"protocol", "operators"}});
    }
  }
  nlohmann::json image = FreshImage();
  image["packages"].push_back({{"name", "Operators"}});
  // The class name is one the class-name rule changes too: "Vector2d" is
  // "Vector2D" in the model.
  image["classes"].push_back({{"name", "Vector2d"},
                              {"package", "Operators"},
                              {"superclass", "Object"},
                              {"classVariables", class_variables},
                              {"instanceVariables", instance_variables},
                              {"instanceMethods", methods}});
  StartSmalltalk(Write("operators.json", image), false);
  const fs::path model = Write("model.json", EmptyModel());
  const Strings command{"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE", "Operators", ""};
  Export(model, command);

  const std::map<std::string, ModelClass> classes = ModelClasses(model);
  ASSERT_TRUE(classes.contains("Vector2D")) << ReadText(model);
  const ModelClass& vector = classes.at("Vector2D");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.model;
    const Strings& members = c.kind == kMethod ? vector.operations : vector.attributes;
    EXPECT_TRUE(std::any_of(members.begin(), members.end(), [&](const std::string& m) {
      return m == name || m.starts_with(name + "(");
    })) << ::testing::PrintToString(members);
  }
  ExpectFixedPoint(model, [&](bool dry_run) { return ServeOnce(model, command, dry_run); });
}

// A capitalised selector carried from Smalltalk goes back as Smalltalk
// spells it: generating the exported model into the same image writes the
// methods it has ("DoIt", "At:Put:") and no lower-cased twins ("doIt",
// "at:put:"), and a selector the rules keep is untouched.
TEST_F(RoundTripTest, CapitalisedSelectorsGoBackAsSmalltalkSpellsThem) {
  nlohmann::json image = FreshImage();
  image["packages"].push_back({{"name", "Doing"}});
  nlohmann::json methods = nlohmann::json::array();
  for (const auto& [selector, signature] : std::vector<std::pair<std::string, std::string>>{
           {"DoIt", "DoIt"}, {"At:Put:", "At: index Put: value"}, {"run", "run"}})
    methods.push_back({{"selector", selector}, {"signature", signature}, {"protocol", "actions"}});
  image["classes"].push_back(
      {{"name", "Doer"}, {"package", "Doing"}, {"superclass", "Object"}, {"instanceMethods", methods}});
  const fs::path served = Write("doing.json", image);
  StartSmalltalk(served, false);
  const fs::path model = Write("model.json", EmptyModel());
  Export(model, {"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE", "Doing", ""});
  smalltalk_.reset();

  StartSmalltalk(served, true);
  Generate(model, {"Doing"}, 1);
  ASSERT_TRUE(smalltalk_->WaitForOutput("saved the image")) << smalltalk_->Output();
  const nlohmann::json after = ReadJson(served);
  Strings selectors;
  for (const auto& cls : after["classes"])
    if (cls["name"] == "Doer")
      for (const auto& m : cls.value("instanceMethods", nlohmann::json::array())) selectors.push_back(m["selector"]);
  std::sort(selectors.begin(), selectors.end());
  EXPECT_EQ(selectors, (Strings{"At:Put:", "DoIt", "run"})) << ReadText(served);
}

// A model in the modelling tool's own format whose members are named as a
// C++ model names them (addin/reverse/tests/data/counters.mdl): exporting an
// image that holds the same class with Smalltalk's spelling keeps every
// member, and the file changes in no member line.
TEST_F(RoundTripTest, APetalModelWithCapitalisedMembersKeepsThemAll) {
  const fs::path model = dir_ / "counters.mdl";
  fs::copy_file(kSource / "addin" / "reverse" / "tests" / "data" / "counters.mdl", model);
  {
    ChildProcess add({(kBuild / "bin" / "fewn-host").string(), model.string(), "add-property-set",
                      (kSource / "examples" / "Tamsel_St.pty").string()},
                     env_, dir_ / "add.log");
    ASSERT_TRUE(add.WaitForExit(std::chrono::seconds(30))) << add.Output();
  }
  nlohmann::json image = FreshImage();
  image["packages"].push_back({{"name", "Counters"}});
  image["classes"].push_back(nlohmann::json::parse(R"json({
    "name": "Counter", "package": "Counters", "superclass": "Object",
    "classVariables": [{"name": "Made"}],
    "instanceVariables": [{"name": "count"}, {"name": "maxValue"}],
    "instanceMethods": [{"selector": "doIt"}, {"selector": "reset"}, {"selector": "instances"}]})json"));
  StartSmalltalk(Write("counters.json", image), false);
  const Strings command{"EXPORTCLASSESWITHMETHODS", "Counter", "Counters", "", ""};
  const Served served = ServeOnce(model, command, false);
  EXPECT_EQ(served.status, 0) << served.output;
  EXPECT_THAT(served.report, HasSubstr("operations 0 created, 3 updated, 0 removed"));
  EXPECT_THAT(served.report, HasSubstr("attributes 0 created, 3 updated, 0 removed"));
  const std::string text = ReadText(model);
  for (const char* member : {"(object Operation \"DoIt\"", "(object Operation \"Reset\"",
                             "(object Operation \"Instances\"", "(object ClassAttribute \"Count\"",
                             "(object ClassAttribute \"Max Value\"", "(object ClassAttribute \"Made\""})
    EXPECT_THAT(text, HasSubstr(member));
  ExpectFixedPoint(model, [&](bool dry_run) { return ServeOnce(model, command, dry_run); });
}

}  // namespace
