// The whole loop against the real GNU Smalltalk virtual machine: fewn-gst
// serves a live image, and fewn-host talks to it through the add-in and the
// integration server exactly as it does to the stand-in. Runs when FEWN_GST
// names a gst program (scripts/test.sh finds or builds one); skipped with a
// note otherwise.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>

#include "addin/forward/tests/random_models.h"
#include "platform/dde/dde.h"
#include "server/tests/child_process.h"

namespace fewn::gst {
namespace {

namespace fs = std::filesystem;
using server::testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kBuild = FEWN_BUILD_DIR;
const fs::path kSource = FEWN_SOURCE_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int exit_code = -1;
  std::string output;
};

// The process ID of the gst serving `dde_dir` (fewn-gst execs it). The
// pattern is anchored at the gst program, so that the shell running pgrep,
// whose command line holds the pattern too, never matches (pids wrap, and
// it may come first).
pid_t GstServing(const std::string& gst, const fs::path& dde_dir) {
  const std::string command = "pgrep -f -- '^" + gst + " .*-a " + dde_dir.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return got ? static_cast<pid_t>(std::atoi(line)) : -1;
}

class GnuSmalltalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* gst = std::getenv("FEWN_GST");
    if (gst == nullptr || *gst == '\0' || !fs::exists(gst))
      GTEST_SKIP()
          << "GNU Smalltalk is not available (FEWN_GST names no gst program; scripts/test.sh sets it "
             "when gst is installed or can be built from shared/third_party)";
    gst_ = gst;
    char pattern[] = "/tmp/fewn-gst-test.XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fs::create_directory(dir_ / "dde");
    fs::permissions(dir_ / "dde", fs::perms::owner_all);
    fs::copy_file(kSource / "examples" / "Tamsel_St.pty", dir_ / "Tamsel_St.pty");
    env_ = {"FEWN_DDE_DIR=" + (dir_ / "dde").string(), "FEWN_BUFFER_DIR=" + dir_.string(),
            "FEWN_REGISTRY_ROOT=" + (dir_ / "settings").string(),
            "FEWN_CLASS_REGISTRY=" + (kBuild / "registry").string()};
  }
  void TearDown() override {
    smalltalk_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Starts fewn-gst on the live image with `files` filed in first and
  // `then` evaluated once it serves.
  void StartSmalltalk(const std::vector<std::string>& files = {}, const std::vector<std::string>& then = {},
                      bool verbose = true) {
    std::vector<std::string> argv{(kSource / "smalltalk" / "gst" / "fewn-gst").string(), "--gst", gst_,
                                  "--dde-dir", (dir_ / "dde").string()};
    if (verbose) argv.push_back("--verbose");
    for (const auto& t : then) {
      argv.push_back("--then");
      argv.push_back(t);
    }
    for (const auto& f : files) argv.push_back(f);
    smalltalk_ = std::make_unique<ChildProcess>(argv, env_, dir_ / "gst.log");
    ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: serving FEWN_Smalltalk", 1, std::chrono::seconds(60)))
        << smalltalk_->Output();
  }

  Outcome Host(std::vector<std::string> args) { return RunTool("fewn-host", std::move(args)); }

  // Runs one of the build's programs to its end: the exit code and
  // everything it printed.
  Outcome RunTool(const std::string& tool, std::vector<std::string> args) {
    std::vector<std::string> argv{(kBuild / "bin" / tool).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(std::move(argv));
  }

  // Runs a program to its end; `signal_when`, when given, is sent SIGNAL once
  // the program's output holds that text.
  Outcome Run(std::vector<std::string> argv, const std::string& signal_when = {}, int signal = 0) {
    const fs::path log = dir_ / "tool.log";
    fs::remove(log);
    pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      for (const auto& e : env_) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    if (!signal_when.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (ReadFile(log).find(signal_when) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        ::usleep(20000);
      ::kill(pid, signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(log)};
  }

  // A model file in the scratch directory, from JSON text.
  fs::path Model(const std::string& name, const nlohmann::json& model) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << model.dump(1);
    return path;
  }

  // The example model with every name prefixed, so that nothing collides
  // with the classes of the live image (it has a Rectangle and a Point).
  nlohmann::json PrefixedExample() {
    std::string text = ReadFile(kSource / "examples" / "shapes.model.json");
    for (const char* name : {"Shapes", "Support", "Shape", "Circle", "Rectangle", "Drawing", "Point"})
      text =
          std::regex_replace(text, std::regex(std::string("\\b") + name + "\\b"), std::string("Gs") + name);
    return nlohmann::json::parse(text);
  }

  nlohmann::json EmptyModel() {
    nlohmann::json model = PrefixedExample();
    for (const char* key : {"classes", "categories", "diagrams"}) model["root"].erase(key);
    model["associations"] = nlohmann::json::array();
    model.erase("selection");
    return model;
  }

  std::string gst_;
  fs::path dir_;
  std::vector<std::string> env_;
  std::unique_ptr<ChildProcess> smalltalk_;
};

TEST_F(GnuSmalltalkTest, CheckNamesGnuSmalltalkAndItsVersion) {
  StartSmalltalk();
  const Outcome run = Host({Model("m.model.json", PrefixedExample()).string(), "check"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("environment \"GST\", version \"3.2.92\""));
}

TEST_F(GnuSmalltalkTest, MissingClassStalledAndKilledImageEndAsWithTheStandIn) {
  StartSmalltalk();
  nlohmann::json model = PrefixedExample();
  model["selection"] = {{"classes", {"GsShapes::GsCircle"}}};
  const fs::path path = Model("m.model.json", model);

  // Not found (status 5): the browse warning names the dialect.
  Outcome run = Host({path.string(), "browse"});
  EXPECT_THAT(run.output, HasSubstr("Could not find any class named: GsCircle in GNU Smalltalk"));

  // Short timeouts for the stall, set as a user sets them (after the browse,
  // which a machine under load may answer more slowly than they allow).
  for (const char* value : {"RoseRequestTimeout", "RoseTransactionTimeout"}) {
    const Outcome set = RunTool("fewn-registry", {"set-dword", "SOFTWARE\\Corvane\\Ferrowen", value, "1000"});
    ASSERT_EQ(set.exit_code, 0) << set.output;
  }

  // A stalled image: the request is not answered in time.
  const pid_t gst = GstServing(gst_, dir_ / "dde");
  ASSERT_GT(gst, 0);
  ::kill(gst, SIGSTOP);
  run = Host({path.string(), "check"});
  ::kill(gst, SIGCONT);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_THAT(run.output, Not(HasSubstr("Smalltalk answers:")));
  EXPECT_THAT(run.output, ::testing::AnyOf(HasSubstr("(status 4)"), HasSubstr("(status 1)")));

  // Awake again, it answers; killed, nothing serves.
  run = Host({path.string(), "check"});
  EXPECT_THAT(run.output, HasSubstr("environment \"GST\"")) << smalltalk_->Output();
  ::kill(gst, SIGKILL);
  smalltalk_.reset();
  run = Host({path.string(), "check"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_THAT(run.output, HasSubstr("(status 1)"));
}

TEST_F(GnuSmalltalkTest, ExportOfAPackageDefinedInSmalltalkCreatesItInAnEmptyModel) {
  const fs::path shapes = dir_ / "shapes.st";
  std::ofstream(shapes) << "Object subclass: #GsFigure\n"
                           "    instanceVariableNames: 'origin'\n"
                           "    classVariableNames: 'Count'\n"
                           "    poolDictionaries: ''\n"
                           "    category: 'GsFigures'!\n"
                           "GsFigure subclass: #GsDisc\n"
                           "    instanceVariableNames: 'radius'\n"
                           "    classVariableNames: ''\n"
                           "    poolDictionaries: ''\n"
                           "    category: 'GsFigures'!\n"
                           "!GsDisc methodsFor: 'geometry'!\n"
                           "area: aScale\n"
                           "    ^radius * radius * aScale! !\n";
  const fs::path model = Model("empty.model.json", EmptyModel());
  const fs::path go = dir_ / "go";
  ChildProcess host(
      {(kBuild / "bin" / "fewn-host").string(), model.string(), "serve", "--answers", "ok,ok,ok"}, env_,
      dir_ / "serve.log");
  ASSERT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
  StartSmalltalk({shapes.string()},
                 {"Ferrowen exportPackages: #('GsFigures') withMethods: true withStructure: true"});
  ASSERT_TRUE(host.WaitForOutput("Saved the changed model", 1, std::chrono::seconds(60))) << host.Output();
  host.WriteLine("quit");
  host.Stop();
  const Outcome show = Host({model.string(), "show"});
  EXPECT_THAT(show.output, HasSubstr("Category GsFigures"));
  EXPECT_THAT(show.output, HasSubstr("Class GsDisc < GsFigure"));
  EXPECT_THAT(show.output, HasSubstr("attribute radius")) << host.Output() << smalltalk_->Output();
  EXPECT_THAT(show.output, HasSubstr("attribute Count"));
  EXPECT_THAT(show.output, HasSubstr("area:"));
}

// The session docs/gnu-smalltalk.md shows, with the example file it ships:
// examples/shapes.st loads into GNU Smalltalk 3.2.92 and its package
// exports into an empty model.
TEST_F(GnuSmalltalkTest, TheShippedShapesExampleLoadsAndExports) {
  const fs::path model = Model("empty.model.json", EmptyModel());
  ChildProcess host({(kBuild / "bin" / "fewn-host").string(), model.string(), "serve", "--answers", "ok"}, env_,
                    dir_ / "serve.log");
  ASSERT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
  StartSmalltalk({(kSource / "examples" / "shapes.st").string()},
                 {"Ferrowen exportPackages: #('Shapes') withMethods: true withStructure: true"});
  ASSERT_TRUE(host.WaitForOutput("Saved the changed model", 1, std::chrono::seconds(60)))
      << host.Output() << smalltalk_->Output();
  host.WriteLine("quit");
  host.Stop();
  EXPECT_THAT(smalltalk_->Output(), Not(HasSubstr("error"))) << smalltalk_->Output();
  const std::string shown = Host({model.string(), "show"}).output;
  for (const char* line : {"Category Shapes\n", "Class Circle < Shape\n", "Class Square < Shape\n",
                           "attribute radius : Object", "attribute Count : Object (static)",
                           "operation moveBy:(offset) public"})
    EXPECT_THAT(shown, HasSubstr(line)) << shown;
}

// Forward engineering of the example model into the live image: every
// generated class, variable and method exists there afterwards with its
// package and protocol, the file loads without a fault, and the classes
// whose superclass the same run creates (defined under Object, since the
// definition names only classes Smalltalk has) get it at the end of the
// file; a second run finds them all in place.
TEST_F(GnuSmalltalkTest, ForwardEngineeringLoadsTheExampleIntoTheRealImage) {
  const fs::path first = dir_ / "first-done";
  const fs::path second = dir_ / "second-done";
  auto describe = [](const fs::path& flag) {
    return "Ferrowen waitForFile: '" + flag.string() +
           "'. #(#GsShape #GsCircle #GsRectangle #GsDrawing) do: [:c | Ferrowen describe: c]";
  };
  StartSmalltalk({}, {describe(first), describe(second)});
  const fs::path model = Model("m.model.json", PrefixedExample());

  Outcome run = Host({model.string(), "generate", "--select", "GsShapes"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Code generation finished: 1 package, 4 classes"));
  EXPECT_THAT(run.output, HasSubstr("2 superclasses changed"));
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ")) << smalltalk_->Output();
  std::ofstream(first) << "go";
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: class GsDrawing")) << smalltalk_->Output();
  const std::string image = smalltalk_->Output();
  EXPECT_THAT(image, Not(HasSubstr("file-in fault")));
  EXPECT_THAT(image, HasSubstr("class GsShape < Object in GsShapes; instance variables:; class variables:; "
                               "methods: area(geometry) moveBy:(transforming)"));
  EXPECT_THAT(image,
              HasSubstr("class GsCircle < GsShape in GsShapes; instance variables: radius center; "
                        "class variables:; methods: area(geometry) center(accessing) center:(accessing) "
                        "radius(accessing) radius:(accessing) scaleBy:(transforming)"));
  EXPECT_THAT(image, HasSubstr("class GsRectangle < GsShape in GsShapes; instance variables: width height; "
                               "class variables: Count;"));
  EXPECT_THAT(image, HasSubstr("class>>count(accessing) class>>count:(accessing)"));

  // The second run finds everything, the superclasses included.
  run = Host({model.string(), "generate", "--select", "GsShapes"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("0 superclasses changed"));
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ", 2)) << smalltalk_->Output();
  std::ofstream(second) << "go";
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: class GsDrawing", 2)) << smalltalk_->Output();
  const std::string after = smalltalk_->Output();
  EXPECT_THAT(after, HasSubstr("class GsCircle < GsShape in GsShapes"));
  EXPECT_THAT(after, HasSubstr("class GsRectangle < GsShape in GsShapes"));
  EXPECT_THAT(after, Not(HasSubstr("file-in fault")));
}

// The round trip model -> GNU Smalltalk -> model: the example generated into
// the live image (twice, so that the superclasses are set), then exported
// into an empty model, gives the same categories, classes, superclasses,
// operations with their parameters and variables. The differences are the
// ones made on purpose or by what GNU Smalltalk has: variables and results
// carry no types there (every variable comes back as Object, parameters and
// results come back untyped), methods have no visibility (all public), a has-relationship
// and an association role come back as plain attributes (no type points at
// their class), class variables are capitalised by the name rules (count ->
// Count), and the role's generated add and remove methods come back as
// operations.
TEST_F(GnuSmalltalkTest, RoundTripFromTheModelThroughTheImageGivesTheModelBack) {
  const fs::path go = dir_ / "export-now";
  StartSmalltalk({}, {"Ferrowen waitForFile: '" + go.string() +
                      "'. Ferrowen exportPackages: #('GsShapes') withMethods: true withStructure: true"});
  const fs::path model = Model("m.model.json", PrefixedExample());
  for (int run = 0; run < 2; ++run) {
    const Outcome generate = Host({model.string(), "generate", "--select", "GsShapes"});
    ASSERT_EQ(generate.exit_code, 0) << generate.output;
    ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ", run + 1)) << smalltalk_->Output();
  }
  const fs::path back = Model("back.model.json", EmptyModel());
  ChildProcess host({(kBuild / "bin" / "fewn-host").string(), back.string(), "serve", "--answers", "ok"},
                    env_, dir_ / "serve.log");
  ASSERT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
  std::ofstream(go) << "go";
  ASSERT_TRUE(host.WaitForOutput("Saved the changed model", 1, std::chrono::seconds(60))) << host.Output();
  host.WriteLine("quit");
  host.Stop();

  const std::string shown = Host({back.string(), "show"}).output;
  for (const char* line :
       {"  Category GsShapes\n",
        "    Class GsShape\n      operation area() public\n      operation moveBy:(offset) public\n",
        "    Class GsCircle < GsShape\n      attribute radius : Object\n      attribute center : Object\n"
        "      operation area() public\n      operation scaleBy:(factor) public\n",
        "    Class GsRectangle < GsShape\n      attribute Count : Object (static)\n"
        "      attribute width : Object\n      attribute height : Object\n",
        "    Class GsDrawing\n      attribute shapes : Object\n      operation addShapes:(",
        "      operation removeShapes:(aGsShape) public\n"}) {
    EXPECT_THAT(shown, HasSubstr(line));
  }
  EXPECT_THAT(shown, Not(HasSubstr("GsPoint"))) << smalltalk_->Output();  // GsSupport was not generated
}

// The public sample models, and a model whose classes are named after
// kernel classes (with a new class of its own below one of them), generated
// into the live image: each file loads, and the kernel classes keep their
// superclass, category, variables, methods and comment. The model's own new
// class is defined under the kernel class it names.
TEST_F(GnuSmalltalkTest, GeneratedModelsLeaveTheImagesOwnClassesAsTheyWere) {
  const fs::path samples = kSource / "host" / "tests" / "data" / "petal";
  for (const char* file : {"crazybeans/uni.mdl", "crazybeans/Hospital98.mdl", "crazybeans/sgtest2018-09.mdl",
                           "crazybeans/sgtest2018-09-B.cat", "crazybeans/sgtest2018-09-C.cat",
                           "emf/library.mdl"})
    fs::copy_file(samples / file, dir_ / fs::path(file).filename());
  nlohmann::json kernel_names = EmptyModel();
  kernel_names["root"]["categories"] = nlohmann::json::parse(R"([{"name": "Geometry", "classes": [
      {"name": "Object", "documentation": "Everything.", "attributes": [{"name": "id", "type": "Integer"}]},
      {"name": "Relation"},
      {"name": "Association", "documentation": "A link.", "inheritance": [{"supplier": "Geometry::Relation"}],
       "operations": [{"name": "follow", "protocol": "navigating"}]},
      {"name": "Point", "attributes": [{"name": "z", "type": "Integer"}]},
      {"name": "Rectangle", "operations": [{"name": "area", "protocol": "measuring"}]},
      {"name": "Class", "attributes": [{"name": "owner", "type": "Object"}]},
      {"name": "GsSpot", "inheritance": [{"supplier": "Geometry::Point"}]}]}])");
  Model("kernel-names.model.json", kernel_names);
  const std::vector<std::string> models = {"uni.mdl", "Hospital98.mdl", "sgtest2018-09.mdl", "library.mdl",
                                           "kernel-names.model.json"};

  // What the image holds of its kernel classes, printed before the first
  // load and after each.
  const auto describe = [](const std::string& tag) {
    return "#(#Object #Association #Point #Rectangle #Class) do: [:n | | c | c := Smalltalk at: n. "
           "Transcript showCr: 'ferrowen: kernel " +
           tag +
           " ', n, ' < ', (c superclass isNil ifTrue: ['nil'] ifFalse: [c superclass name]), ' in ', "
           "c category printString, ' variables ', c instVarNames printString, ' methods ', "
           "c selectors size printString, ' ', c class selectors size printString, ' comment ', "
           "c comment hash printString]";
  };
  // One expression: the steps run in this order.
  std::string steps = describe("before");
  for (size_t i = 0; i < models.size(); ++i)
    steps += ". Ferrowen waitForFile: '" + (dir_ / ("loaded-" + std::to_string(i))).string() + "'. " +
             describe(std::to_string(i));
  StartSmalltalk({}, {steps + ". Ferrowen describe: #GsSpot"});
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: kernel before Class", 1, std::chrono::seconds(60)))
      << smalltalk_->Output();

  // The kernel lines with `tag`, without it.
  const auto kernel = [this](const std::string& tag) {
    std::vector<std::string> lines;
    const std::string prefix = "ferrowen: kernel " + tag + " ";
    std::istringstream in(smalltalk_->Output());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    return lines;
  };
  const std::vector<std::string> before = kernel("before");
  ASSERT_EQ(before.size(), 5u) << smalltalk_->Output();

  for (size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(models[i]);
    const fs::path model = dir_ / models[i];
    if (model.extension() == ".mdl") {
      ASSERT_EQ(Host({model.string(), "add-property-set", (dir_ / "Tamsel_St.pty").string()}).exit_code, 0);
    }
    const Outcome run = Host({model.string(), "generate", "--select", "Logical View"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ", static_cast<int>(i) + 1)) << smalltalk_->Output();
    std::ofstream(dir_ / ("loaded-" + std::to_string(i))) << "go";
    ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: kernel " + std::to_string(i) + " Class"))
        << smalltalk_->Output();
    EXPECT_EQ(kernel(std::to_string(i)), before);
    if (models[i] == "kernel-names.model.json") {
      for (const char* name : {"Object", "Association", "Point", "Rectangle", "Class"})
        EXPECT_THAT(run.output, HasSubstr(std::string("Warning,  the class ") + name +
                                          " is left as it is in Smalltalk: it belongs to the category "));
    }
  }
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: class GsSpot")) << smalltalk_->Output();
  EXPECT_THAT(smalltalk_->Output(), HasSubstr("ferrowen: class GsSpot < Point in Geometry"));
  EXPECT_THAT(smalltalk_->Output(), Not(HasSubstr("file-in fault")));
}

// A model that puts a class the image has under another superclass and
// gives it a new variable: the class keeps its own variables and gets its
// new superclass's (and its class-instance variables), its subclass follows,
// its methods are compiled again, and a method naming an inherited variable
// compiles afterwards. Only setting the superclass would leave the class
// with the layout it had, so that it would not inherit the variables.
TEST_F(GnuSmalltalkTest, AClassMovedUnderAnotherSuperclassTakesItsVariables) {
  const fs::path image = dir_ / "moves.st";
  std::ofstream(image) << "Object subclass: #GsBase\n    instanceVariableNames: 'origin'\n"
                          "    classVariableNames: ''\n    poolDictionaries: ''\n    category: 'GsMoves'!\n"
                          "GsBase class instanceVariableNames: 'made'!\n"
                          "Object subclass: #GsMover\n    instanceVariableNames: 'a'\n"
                          "    classVariableNames: 'Kept'\n    poolDictionaries: ''\n    category: 'GsMoves'!\n"
                          "GsMover class instanceVariableNames: 'own'!\n"
                          "GsMover subclass: #GsRunner\n    instanceVariableNames: 'pace'\n"
                          "    classVariableNames: ''\n    poolDictionaries: ''\n    category: 'GsMoves'!\n"
                          "!GsMover methodsFor: 'accessing'!\na\n    ^a!\na: x\n    a := x! !\n";
  nlohmann::json model = EmptyModel();
  model["root"]["categories"] = nlohmann::json::parse(R"([{"name": "GsMoves", "classes": [
      {"name": "GsBase", "attributes": [{"name": "origin", "type": "Object"}]},
      {"name": "GsMover", "inheritance": [{"supplier": "GsMoves::GsBase"}],
       "attributes": [{"name": "a", "type": "Object"}, {"name": "b", "type": "Object"}]},
      {"name": "GsRunner", "inheritance": [{"supplier": "GsMoves::GsMover"}],
       "attributes": [{"name": "pace", "type": "Object"}]}]}])");
  const fs::path done = dir_ / "generated";
  StartSmalltalk({image.string()},
                 {"Ferrowen waitForFile: '" + done.string() +
                  "'. #(#GsMover #GsRunner) do: [:c | Ferrowen describe: c]. "
                  "Transcript showCr: 'ferrowen: layout ', GsRunner allInstVarNames printString, ' ', "
                  "GsMover class allInstVarNames last printString, ' ', GsMover classVarNames printString, ' ', "
                  "(GsMover compile: 'where [^origin]' ifError: [:f :l :m | m]) printString, ' ', "
                  "(GsMover new a: 7; a) printString; flush"});
  const Outcome run = Host({Model("moves.model.json", model).string(), "generate", "--select", "GsMoves"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("1 superclass changed")) << run.output;
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ")) << smalltalk_->Output();
  std::ofstream(done) << "go";
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: layout ")) << smalltalk_->Output();
  const std::string out = smalltalk_->Output();
  EXPECT_THAT(out, Not(HasSubstr("file-in fault"))) << ReadFile(dir_ / "GeneratedCode.st");
  EXPECT_THAT(out, HasSubstr("ferrowen: class GsMover < GsBase in GsMoves; instance variables: a b; "
                             "class variables: Kept own; methods: a(accessing) a:(accessing)"))
      << ReadFile(dir_ / "GeneratedCode.st");
  EXPECT_THAT(out, HasSubstr("ferrowen: class GsRunner < GsMover in GsMoves; instance variables: pace;"));
  EXPECT_THAT(out, HasSubstr("ferrowen: layout (#origin #a #b #pace ) #own IdentitySet (#Kept ) "
                             "GsMover>>where 7"));
}

// Classes in a namespace, a category with a hyphen and class-instance
// variables, exported into an empty model and generated from it into a
// fresh image: the namespace's classes come back into the namespace, the
// hyphenated category keeps its hyphen, the class-instance variable is a
// class-side attribute of the model. The export and a show sent right after
// it both reach the model (the show waits until the host has finished with
// the export).
TEST_F(GnuSmalltalkTest, NamespacesHyphensAndClassInstanceVariablesSurviveTheRoundTrip) {
  const fs::path lab = dir_ / "lab.st";
  std::ofstream(lab) << "Smalltalk addSubspace: #GsLab!\n";
  const fs::path shapes = dir_ / "shapes.st";
  std::ofstream(shapes) << "Namespace current: GsLab!\n"
                           "Object subclass: #GsProbe\n"
                           "    instanceVariableNames: 'reading'\n"
                           "    classVariableNames: ''\n"
                           "    poolDictionaries: ''\n"
                           "    category: 'GsLab-Probes'!\n"
                           "!GsProbe methodsFor: 'measuring'!\n"
                           "measure\n"
                           "    ^reading! !\n"
                           "Namespace current: Smalltalk!\n"
                           "Object subclass: #GsDisc\n"
                           "    instanceVariableNames: 'radius'\n"
                           "    classVariableNames: ''\n"
                           "    poolDictionaries: ''\n"
                           "    category: 'GsShapes-Round'!\n"
                           "GsDisc class instanceVariableNames: 'made'!\n"
                           "!GsDisc methodsFor: 'geometry'!\n"
                           "area\n"
                           "    ^radius * radius! !\n";
  const fs::path model = Model("empty.model.json", EmptyModel());
  {
    ChildProcess host({(kBuild / "bin" / "fewn-host").string(), model.string(), "serve", "--answers", "ok"},
                      env_, dir_ / "serve.log");
    ASSERT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
    StartSmalltalk({lab.string(), shapes.string()},
                   {"Ferrowen exportPackages: #('GsShapes' 'GsLab') withMethods: true withStructure: true. "
                    "Ferrowen showMethod: #area of: GsDisc"});
    ASSERT_TRUE(host.WaitForOutput("Specification of ", 1, std::chrono::seconds(60)))
        << host.Output() << smalltalk_->Output();
    EXPECT_THAT(host.Output(), HasSubstr("Reverse engineering report"));
    host.WriteLine("quit");
    host.Stop();
  }
  // Generated back into the same image, it finds every class in its package
  // and the class-instance variable under its capitalised name: nothing
  // moves, no variable is added.
  const Outcome same = Host({model.string(), "generate", "--select", "GsShapes", "--select", "GsLab"});
  ASSERT_EQ(same.exit_code, 0) << same.output;
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ")) << smalltalk_->Output();
  EXPECT_THAT(same.output, HasSubstr("0 classes moved"));
  const std::string regenerated = ReadFile(dir_ / "GeneratedCode.st");
  EXPECT_THAT(regenerated, Not(HasSubstr("addClassVariable:"))) << regenerated;
  EXPECT_THAT(regenerated, Not(HasSubstr("moveClass:"))) << regenerated;
  smalltalk_.reset();
  fs::remove(dir_ / "GeneratedCode.st");

  const std::string shown = Host({model.string(), "show"}).output;
  EXPECT_THAT(shown, HasSubstr("Category GsShapes\n"));
  EXPECT_THAT(shown, HasSubstr("Category GsShapesRound\n"));
  EXPECT_THAT(shown, HasSubstr("Category GsLab\n"));
  EXPECT_THAT(shown, HasSubstr("Class GsProbe\n"));
  EXPECT_THAT(shown, HasSubstr("operation measure()"));
  // The name rules capitalise every class-side variable.
  EXPECT_THAT(shown, HasSubstr("attribute Made : Object (static)")) << shown;

  // Into an image that has the namespace but none of the classes.
  const fs::path done = dir_ / "generated";
  StartSmalltalk({lab.string()}, {"Ferrowen waitForFile: '" + done.string() +
                                  "'. #(#GsProbe #GsDisc) do: [:c | Ferrowen describe: c]. "
                                  "Transcript showCr: 'namespace ', (FerrowenAnswers classNamed: 'GsProbe') "
                                  "environment name"});
  const Outcome generate = Host({model.string(), "generate", "--select", "GsShapes", "--select", "GsLab"});
  ASSERT_EQ(generate.exit_code, 0) << generate.output;
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ")) << smalltalk_->Output();
  std::ofstream(done) << "go";
  ASSERT_TRUE(smalltalk_->WaitForOutput("namespace ")) << smalltalk_->Output();
  const std::string image = smalltalk_->Output();
  EXPECT_THAT(image, Not(HasSubstr("file-in fault")));
  EXPECT_THAT(image, HasSubstr("class GsDisc < Object in GsShapes-Round")) << ReadFile(dir_ / "GeneratedCode.st");
  EXPECT_THAT(image, HasSubstr("namespace GsLab"));
}

// A plain DDE peer in the host's place: serves "FEWN_Rose", keeps every
// command list Smalltalk sends there, and sends commands to Smalltalk.
class BareHost {
 public:
  explicit BareHost(const fs::path& dde_dir) {
    dde::Callbacks callbacks;
    callbacks.on_execute = [this](dde::Conversation, std::string_view data, dde::RequestId) {
      const std::string message(data.substr(0, data.find('\0')));
      if (message.starts_with("EXECUTE\x02")) commands_.push_back(message.substr(8));
      if (!message.starts_with("EXECUTE\x02")) replies_.push_back(message);
      return true;
    };
    dde::Options options;
    options.rendezvous_directory = dde_dir;
    EXPECT_TRUE(dde::Instance::Create(callbacks, options, instance_).ok());
    EXPECT_TRUE(instance_->RegisterService("FEWN_Rose").ok());
  }
  bool Connect() { return instance_->Connect("FEWN_Smalltalk", "tamsel", to_smalltalk_).ok(); }
  bool Send(const std::string& message) {
    return instance_->Execute(to_smalltalk_, message + std::string(2, '\0'), std::chrono::seconds(10)) ==
           dde::Ack::kAcknowledged;
  }
  // The next answer Smalltalk sends ("REPLY..." or "BUFFER"), or empty when
  // none comes within a minute.
  std::string NextReply() {
    instance_->ServeUntil(std::chrono::seconds(60), [this] { return !replies_.empty(); });
    if (replies_.empty()) return {};
    std::string first = replies_.front();
    replies_.erase(replies_.begin());
    return first;
  }
  // The next command list Smalltalk sends (its fields joined by 0x02), or
  // empty when none comes within a minute.
  std::string NextCommand() {
    instance_->ServeUntil(std::chrono::seconds(60), [this] { return !commands_.empty(); });
    if (commands_.empty()) return {};
    std::string first = commands_.front();
    commands_.erase(commands_.begin());
    return first;
  }

 private:
  std::unique_ptr<dde::Instance> instance_;
  dde::Conversation to_smalltalk_ = dde::kNoConversation;
  std::vector<std::string> commands_;
  std::vector<std::string> replies_;
};

// LOADCODE is answered with ACK_GENERATE when the file loads, and with
// NACK_GENERATE and the fault, as file:line: message, when it does not; the
// first fault stops the load.
TEST_F(GnuSmalltalkTest, AFileInThatFaultsIsReportedWithNackGenerate) {
  StartSmalltalk();
  BareHost host(dir_ / "dde");
  ASSERT_TRUE(host.Connect());
  struct Case {
    const char* name;
    const char* text;
    const char* answer;  // the command list expected back
  };
  const Case cases[] = {
      {"good.st",
       "RoseCodeGeneratorInterface generatePackage: 'GsLoad'!\r\n"
       "Object subclass: #GsLoaded\r\n\tinstanceVariableNames: 'a'\r\n\tclassVariableNames: ''\r\n"
       "\tpoolDictionaries: ''\r\n\tcategory: 'GsLoad'!\r\n\r\n!GsLoaded publicMethods !\r\n\r\n"
       "a\r\n\t^a! !\r\nTX to be done\r\n!",
       "ACK_GENERATE"},
      {"method.st", "\r\n!GsLoaded publicMethods !\r\n\r\nb\r\n\t^a + + 1! !\r\n",
       "NACK_GENERATE\x02{}:5: expected object"},
      {"message.st", "RoseCodeGeneratorInterface generatePackage: 'GsLoad'!\r\n"
                     "RoseCodeGeneratorInterface generateWidget: 'GsLoad'!\r\n"
                     "RoseCodeGeneratorInterface generatePackage: 'GsNeverMade'!\r\n",
       "NACK_GENERATE\x02{}:2: RoseCodeGeneratorInterface does not understand #generateWidget:"},
      {"class.st", "\r\nRoseCodeGeneratorInterface moveClass: 'GsNowhere' toPackage: 'GsLoad'!\r\n",
       "NACK_GENERATE\x02{}:2: no class named 'GsNowhere'"},
      {"cut.st", "RoseCodeGeneratorInterface generatePackage: 'GsLoad'",
       "NACK_GENERATE\x02{}:1: the file ends inside a chunk: it has no closing \"!\" (is the file cut short?)"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / c.name;
    std::ofstream(file, std::ios::binary) << c.text;
    ASSERT_TRUE(host.Send("EXECUTE\x02LOADCODE\x02" + file.string())) << c.name;
    std::string expected = c.answer;
    if (const size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, file.string());
    EXPECT_EQ(host.NextCommand(), expected) << c.name << "\n" << smalltalk_->Output();
  }
  // What followed the fault was not run.
  ASSERT_TRUE(host.Send("REQUEST\x02QUERYEXISTENCEPACKAGE\x02GsNeverMade"));
  ASSERT_TRUE(smalltalk_->WaitForOutput("GsNeverMade -> ")) << smalltalk_->Output();
  EXPECT_THAT(smalltalk_->Output(), HasSubstr("GsNeverMade -> FALSE"));
}

// The buffer file's path comes from the peer: a path that is relative, a
// FIFO or a symbolic link is refused (and never opened or written), and long
// answers then travel directly; a regular file is used.
TEST_F(GnuSmalltalkTest, ABufferFilePathThatIsNoPlainFileIsRefused) {
  const fs::path wordy = dir_ / "wordy.st";
  std::ofstream(wordy) << "Object subclass: #GsWordy\n  instanceVariableNames: ''\n  classVariableNames: ''\n"
                          "  poolDictionaries: ''\n  category: 'GsWordy'!\n!GsWordy methodsFor: 'talking'!\n"
                          "talk\n    \"" << std::string(1500, 'w') << "\"\n    ^self! !\n";
  StartSmalltalk({wordy.string()});
  BareHost host(dir_ / "dde");
  ASSERT_TRUE(host.Connect());
  const std::string ask = "REQUEST\x02REQUESTMETHODSOURCE\x02GsWordy\x02instance\x02talk";

  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path kept = dir_ / "kept";
  std::ofstream(kept) << "keep me";
  fs::create_symlink(kept, dir_ / "link");
  for (const std::string& refused : {fifo.string(), (dir_ / "link").string(), std::string("relative/buffer")}) {
    EXPECT_FALSE(host.Send("EXECUTE\x02SETBUFFERPATH\x02" + refused)) << refused;
    ASSERT_TRUE(host.Send(ask));
    EXPECT_THAT(host.NextReply(), ::testing::StartsWith("REPLY\x02METHODSOURCE\x02talk")) << refused;
  }
  EXPECT_EQ(ReadFile(kept), "keep me");

  const fs::path buffer = dir_ / "buffer";
  std::ofstream(buffer) << "";
  EXPECT_TRUE(host.Send("EXECUTE\x02SETBUFFERPATH\x02" + buffer.string()));
  ASSERT_TRUE(host.Send(ask));
  EXPECT_EQ(host.NextReply(), "BUFFER");
  EXPECT_THAT(ReadFile(buffer), ::testing::StartsWith("REPLY\x02METHODSOURCE\x02talk"));
}

// The modelling host serving before Smalltalk starts: Smalltalk connects to
// it, the host connects back, and forward engineering asked of the host then
// reaches Smalltalk. With --verbose every request is logged.
TEST_F(GnuSmalltalkTest, WithTheHostStartedFirstForwardEngineeringReachesSmalltalk) {
  const fs::path model = Model("m.model.json", PrefixedExample());
  ChildProcess host({(kBuild / "bin" / "fewn-host").string(), model.string(), "serve", "--select", "GsShapes",
                     "--answers", "ok,ok,ok"},
                    env_, dir_ / "serve.log");
  ASSERT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
  StartSmalltalk();
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: a modelling tool connected")) << smalltalk_->Output();
  host.WriteLine("generate");
  EXPECT_TRUE(host.WaitForOutput("Generated code was accepted by Smalltalk", 1, std::chrono::seconds(60)))
      << host.Output() << smalltalk_->Output();
  EXPECT_THAT(smalltalk_->Output(), HasSubstr("ferrowen: request QUERYEXISTENCECLASS\x02GsCircle -> FALSE"));
  host.WriteLine("quit");
}

// Interrupted or killed, fewn-gst ends quietly with the status of a program
// that signal stopped and takes its service's socket file away; a gst that
// is not there, or a service that cannot be set up, is a plain error.
TEST_F(GnuSmalltalkTest, InterruptedItEndsQuietlyAndAMissingGstIsAPlainError) {
  const std::vector<std::string> start{(kSource / "smalltalk" / "gst" / "fewn-gst").string(), "--gst", gst_,
                                       "--dde-dir", (dir_ / "dde").string()};
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    const Outcome run = Run(start, "ferrowen: serving FEWN_Smalltalk", signal);
    EXPECT_EQ(run.exit_code, status) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("(ip "))) << run.output;  // no backtrace
    EXPECT_THAT(run.output, Not(HasSubstr("error:"))) << run.output;
    EXPECT_FALSE(fs::exists(dir_ / "dde" / "FEWN_Smalltalk"));
  }
  // A service that cannot be set up (its socket's path is longer than a
  // socket address holds) is one plain line too.
  const fs::path deep = dir_ / std::string(100, 'd');
  fs::create_directory(deep);
  fs::permissions(deep, fs::perms::owner_all);
  const Outcome unbound = Run({start[0], "--gst", gst_, "--dde-dir", deep.string()});
  EXPECT_EQ(unbound.exit_code, 1) << unbound.output;
  EXPECT_THAT(unbound.output, HasSubstr("ferrowen: cannot serve FEWN_Smalltalk: "));
  EXPECT_THAT(unbound.output, Not(HasSubstr("(ip "))) << unbound.output;
  const Outcome missing = Run({start[0], "--gst", (dir_ / "no-such-gst").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.output, HasSubstr("fewn-gst: error: cannot run GNU Smalltalk: \"" +
                                        (dir_ / "no-such-gst").string() + "\" is not a program"));
}

// The package as a Smalltalk user takes it: gst-package installs it into a
// package directory of the user's own (~/.st), a fresh gst loads it with
// PackageLoader from its own prompt and serves in the background while
// Ferrowen's prompt takes statements. Forward engineering asked of the host
// and an export typed at the prompt both go through, with the host started
// before Smalltalk and, in the other case, after it; stop and status then
// say what they did.
TEST_F(GnuSmalltalkTest, ThePackageLoadedIntoAFreshImageServesFromThePrompt) {
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  const Outcome installed =
      Run({(fs::path(gst_).parent_path() / "gst-package").string(), "--target-directory=" + (home / ".st").string(),
           (kSource / "smalltalk" / "gst" / "package.xml").string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  ASSERT_TRUE(fs::exists(home / ".st" / "Ferrowen.star")) << installed.output;
  std::vector<std::string> env = env_;
  env.push_back("HOME=" + home.string());

  for (const bool host_first : {true, false}) {
    SCOPED_TRACE(host_first ? "host started first" : "host started last");
    const fs::path model = Model(host_first ? "first.model.json" : "last.model.json", PrefixedExample());
    std::unique_ptr<ChildProcess> host;
    auto start_host = [&] {
      host = std::make_unique<ChildProcess>(
          std::vector<std::string>{(kBuild / "bin" / "fewn-host").string(), model.string(), "serve", "--select",
                                   "GsShapes", "--answers", "ok,ok,ok"},
          env_, dir_ / (host_first ? "serve-first.log" : "serve-last.log"));
      ASSERT_TRUE(host->WaitForOutput("fewn-host is serving")) << host->Output();
    };
    if (host_first) start_host();

    ChildProcess gst({gst_}, env, dir_ / (host_first ? "repl-first.log" : "repl-last.log"));
    gst.WriteLine("PackageLoader fileInPackage: 'Ferrowen'.");
    gst.WriteLine("Ferrowen startIn: '" + (dir_ / "dde").string() + "'.");
    gst.WriteLine("Ferrowen prompt.");
    ASSERT_TRUE(gst.WaitForOutput("ferrowen> ", 1, std::chrono::seconds(60))) << gst.Output();
    EXPECT_THAT(gst.Output(), HasSubstr("Loading package Ferrowen"));
    EXPECT_THAT(gst.Output(), HasSubstr("ferrowen: serving FEWN_Smalltalk in " + (dir_ / "dde").string()));
    if (!host_first) start_host();

    // Forward engineering, with the prompt waiting for a line all along.
    host->WriteLine("generate");
    ASSERT_TRUE(host->WaitForOutput("Generated code was accepted by Smalltalk", 1, std::chrono::seconds(60)))
        << host->Output() << gst.Output();
    EXPECT_THAT(host->Output(), HasSubstr("Code generation finished: 1 package, 4 classes"));

    // An export typed at the prompt, over two lines.
    gst.WriteLine("Ferrowen exportPackages: #('GsShapes') withMethods:");
    gst.WriteLine("    true withStructure: true");
    ASSERT_TRUE(host->WaitForOutput("Reverse engineering report", 1, std::chrono::seconds(60)))
        << host->Output() << gst.Output();
    EXPECT_TRUE(gst.WaitForOutput("ferrowen| true")) << gst.Output();
    gst.WriteLine("Ferrowen status");
    EXPECT_TRUE(gst.WaitForOutput("; a modelling tool is connected; ")) << gst.Output();
    gst.WriteLine("Ferrowen stop. Ferrowen status");
    EXPECT_TRUE(gst.WaitForOutput("ferrowen: not serving")) << gst.Output();
    EXPECT_FALSE(fs::exists(dir_ / "dde" / "FEWN_Smalltalk"));
    host->WriteLine("quit");
    host->Stop();
    gst.Stop();
    EXPECT_THAT(gst.Output(), Not(HasSubstr("file-in fault")));
    EXPECT_THAT(gst.Output(), Not(HasSubstr("error:")));
  }
}

// What the "Reverse engineering report" lines of a log add up to: kind
// ("classes", "operations", ...) -> outcome ("created", ...) -> sum; and how
// many lines there were.
struct Reports {
  int lines = 0;
  std::map<std::string, std::map<std::string, long>> sums;
};

Reports SumReports(const std::string& log) {
  Reports reports;
  const std::regex line("Reverse engineering report:([^\n]*)");
  const std::regex tally("(\\w+) (\\d+) created, (\\d+) updated, (\\d+) removed, (\\d+) skipped");
  for (auto l = std::sregex_iterator(log.begin(), log.end(), line); l != std::sregex_iterator(); ++l) {
    ++reports.lines;
    const std::string text = (*l)[1];
    for (auto t = std::sregex_iterator(text.begin(), text.end(), tally); t != std::sregex_iterator(); ++t) {
      auto& kind = reports.sums[(*t)[1]];
      kind["created"] += std::stol((*t)[2]);
      kind["updated"] += std::stol((*t)[3]);
      kind["removed"] += std::stol((*t)[4]);
      kind["skipped"] += std::stol((*t)[5]);
    }
  }
  return reports;
}

// The whole image, one export command per top-level package, into an empty
// model in one serve session: every command ends with its report line,
// every class and method of the image is in the model or reported as
// skipped, the saved model opens again, and a second export of the same image
// into it creates and removes nothing.
TEST_F(GnuSmalltalkTest, TheWholeImageExportsIntoAnEmptyModelAndASecondExportChangesNothing) {
  const fs::path model = Model("image.model.json", EmptyModel());
  const std::string census =
      "| classes | classes := FerrowenAnswers allClasses. "
      "Transcript showCr: 'ferrowen: image ', classes size printString, ' classes ', "
      "(classes inject: 0 into: [:n :c | n + c selectors size + c class selectors size]) printString, "
      "' methods ', (classes inject: 0 into: [:n :c | n + (FerrowenAnswers instanceVariablesOf: c) size + "
      "(FerrowenAnswers classVariablesOf: c) size]) printString, "
      "' variables ', (FerrowenAnswers subPackagesOf: '') size printString, ' packages'; flush. "
      "(FerrowenAnswers subPackagesOf: '') do: [:p | "
      "Ferrowen exportPackages: {p} withMethods: true withStructure: true]";
  long classes = 0, methods = 0, variables = 0;
  int packages = 0;
  auto export_image = [&](const std::string& log) {
    ChildProcess host({(kBuild / "bin" / "fewn-host").string(), model.string(), "serve"}, env_, dir_ / log);
    EXPECT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
    StartSmalltalk({}, {census}, false);
    EXPECT_TRUE(smalltalk_->WaitForOutput(" packages")) << smalltalk_->Output();
    std::smatch counts;
    const std::string out = smalltalk_->Output();
    EXPECT_TRUE(std::regex_search(
        out, counts, std::regex("image (\\d+) classes (\\d+) methods (\\d+) variables (\\d+) packages")));
    classes = std::stol(counts[1]);
    methods = std::stol(counts[2]);
    variables = std::stol(counts[3]);
    packages = std::stoi(counts[4]);
    EXPECT_TRUE(host.WaitForOutput("Reverse engineering report", packages, std::chrono::minutes(20)))
        << host.Output() << smalltalk_->Output();
    EXPECT_TRUE(host.WaitForOutput("Saved the changed model", 1, std::chrono::seconds(60)));
    host.WriteLine("quit");
    host.Stop();
    smalltalk_.reset();
    return host.Output();
  };

  const std::string first = export_image("first.log");
  const Reports created = SumReports(first);
  EXPECT_EQ(created.lines, packages);
  EXPECT_THAT(first, Not(HasSubstr("Warning"))) << first;
  EXPECT_EQ(created.sums.at("classes").at("created"), classes);
  EXPECT_EQ(created.sums.at("operations").at("created") + created.sums.at("operations").at("skipped"), methods);
  // Instance, class and class-instance variables alike.
  EXPECT_EQ(created.sums.at("attributes").at("created"), variables);

  const Outcome reopened = Host({model.string(), "show"});
  ASSERT_EQ(reopened.exit_code, 0) << reopened.output;
  EXPECT_THAT(reopened.output, HasSubstr("Class LimitedStream"));
  EXPECT_THAT(reopened.output, HasSubstr("Category LanguageProcesses"));

  const Reports again = SumReports(export_image("second.log"));
  EXPECT_EQ(again.lines, packages);
  for (const auto& [kind, outcomes] : again.sums) {
    EXPECT_EQ(outcomes.at("created"), 0) << kind;
    EXPECT_EQ(outcomes.at("removed"), 0) << kind;
  }
}

// Navigation both ways: a class the image has is browsed there, and a class
// shown from Smalltalk opens its specification in the modelling host.
TEST_F(GnuSmalltalkTest, BrowseFromTheModelAndShowFromSmalltalk) {
  const fs::path go = dir_ / "show-now";
  StartSmalltalk({}, {"Ferrowen waitForFile: '" + go.string() + "'. Ferrowen showClass: GsCircle"});
  const fs::path model = Model("m.model.json", PrefixedExample());
  ASSERT_EQ(Host({model.string(), "generate", "--select", "GsShapes"}).exit_code, 0);
  ASSERT_TRUE(smalltalk_->WaitForOutput("ferrowen: loaded ")) << smalltalk_->Output();

  nlohmann::json selected = PrefixedExample();
  selected["selection"] = {{"classes", {"GsShapes::GsCircle"}}};
  const Outcome browse = Host({Model("browse.model.json", selected).string(), "browse"});
  EXPECT_EQ(browse.exit_code, 0) << browse.output;
  EXPECT_TRUE(smalltalk_->WaitForOutput("ferrowen: browse class GsCircle")) << smalltalk_->Output();

  ChildProcess host({(kBuild / "bin" / "fewn-host").string(), model.string(), "serve", "--answers", "ok"},
                    env_, dir_ / "serve.log");
  ASSERT_TRUE(host.WaitForOutput("fewn-host is serving")) << host.Output();
  std::ofstream(go) << "go";
  EXPECT_TRUE(host.WaitForOutput("Specification of ")) << host.Output();
  EXPECT_THAT(host.Output(), HasSubstr("GsCircle"));
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Seeded random models (ASCII names as a modeller types them, among them
// reserved words, leading underscores, repeated names, extensions of the
// image's classes) generated one after another into the live image, which
// defines the classes they refer to first: every file-in loads without a
// fault and without a method the compiler refuses. What GNU Smalltalk could
// not compile is left out, and the run's warnings say so. Some of the
// models' classes are the image's own, so that runs also move them, give
// them other superclasses and add variables to them.
TEST_F(GnuSmalltalkTest, RandomModelsGenerateFileInsThatLoad) {
  constexpr uint32_t kSeeds = 40;
  std::vector<nlohmann::json> models;
  std::ostringstream definitions;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    const testing::RandomCase c = testing::RandomModels(seed).Make();
    for (const testing::RandomImageClass& cls : c.classes) {
      std::string instance, shared;
      for (const std::string& v : cls.instance_variables) instance += (instance.empty() ? "" : " ") + v;
      for (const std::string& v : cls.class_variables) shared += (shared.empty() ? "" : " ") + v;
      definitions << "Object subclass: #" << cls.name << "\n    instanceVariableNames: '" << instance
                  << "'\n    classVariableNames: '" << shared
                  << "'\n    poolDictionaries: ''\n    category: '" << c.package << "'!\n";
    }
    models.push_back(c.model);
  }
  const std::string text = definitions.str();
  const fs::path image = dir_ / "image.st";
  std::ofstream(image) << text;
  StartSmalltalk({image.string()});
  ASSERT_THAT(smalltalk_->Output(), Not(HasSubstr("error"))) << text;

  int warned = 0;
  size_t seen = smalltalk_->Output().size();
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Outcome run = Host({Model("random.model.json", models[seed - 1]).string(), "generate"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_TRUE(
        smalltalk_->WaitForOutput("ferrowen: loaded ", static_cast<int>(seed), std::chrono::seconds(60)))
        << run.output << smalltalk_->Output().substr(seen) << ReadFile(dir_ / "GeneratedCode.st");
    const std::string load = smalltalk_->Output().substr(seen);
    seen += load.size();
    // A method the compiler refuses is reported on the stream it was read
    // from, without a fault: both count.
    EXPECT_THAT(load, Not(HasSubstr("file-in fault"))) << run.output << ReadFile(dir_ / "GeneratedCode.st");
    EXPECT_THAT(load, Not(HasSubstr("a Smalltalk Stream:")))
        << run.output << ReadFile(dir_ / "GeneratedCode.st");
    if (Occurrences(run.output, "[log] Warning,") > 0) ++warned;
  }
  EXPECT_GT(warned, static_cast<int>(kSeeds) / 2);
}

}  // namespace
}  // namespace fewn::gst
