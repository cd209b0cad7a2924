// Forward engineering end to end, across processes: fewn-smalltalk serves an
// image, fewn-host runs the real add-in's forward engineering on a model, and
// the generated file, the host's log and what Smalltalk loaded are read back.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>

#include "addin/forward/tests/random_models.h"
#include "platform/base/atomic_file.h"

extern char** environ;

namespace fewn::addin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kBuild = FEWN_BUILD_DIR;
const fs::path kSource = FEWN_SOURCE_DIR;

constexpr int kExitGenerateStopped = 6;

std::string ReadText(const fs::path& path) {
  std::string content;
  return ReadWholeFile(path, content).ok() ? content : std::string();
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the file holds `text` `count` times.
bool WaitForText(const fs::path& path, const std::string& text, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (Occurrences(ReadText(path), text) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A model file's text: the property set of the examples, model-level
// Smalltalk properties, the root category's contents and the selection.
std::string Model(const std::string& root, const std::string& selection,
                  const std::string& properties = "{}") {
  return R"({"format": "fewn-model", "version": 1, "name": "M", "propertySets": [{"file": "Tamsel_St.pty"}],
    "properties": {"Smalltalk": )" +
         properties + R"(}, "root": {"name": "Logical View", )" + root + R"(}, "selection": )" + selection +
         "}";
}

// An image with the package Kernel and its class Object, plus `packages`
// and `classes` (JSON list members, possibly empty).
std::string Image(const std::string& dialect, const std::string& packages = "",
                  const std::string& classes = "") {
  return R"({"format": "fewn-image-1", "environment": {"name": ")" + dialect +
         R"(", "version": "1"}, "packages": [{"name": "Kernel"})" +
         (packages.empty() ? "" : ", " + packages) +
         R"(], "classes": [{"name": "Object", "package": "Kernel"})" +
         (classes.empty() ? "" : ", " + classes) + "]}";
}

// One process with its output in a file; killed when the object goes.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& log) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(in);
  }
  ~Process() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The exit status, or -1 when it did not end in time (it is then killed).
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(90)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

class ForwardRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fewn-forward-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"dde", "buffer", "settings", "box"}) {
      fs::create_directories(dir_ / sub);
      fs::permissions(dir_ / sub, fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::copy_file(kSource / "examples" / "Tamsel_St.pty", dir_ / "Tamsel_St.pty");
  }
  void TearDown() override {
    smalltalk_.reset();
    fs::remove_all(dir_);
  }

  std::vector<std::string> Env() const {
    return {"FEWN_DDE_DIR=" + (dir_ / "dde").string(), "FEWN_BUFFER_DIR=" + (dir_ / "buffer").string(),
            "FEWN_REGISTRY_ROOT=" + (dir_ / "settings").string(), "FEWN_PROGRESSBOX_DISPLAY=none",
            "FEWN_PROGRESSBOX_HEADLESS=" + (dir_ / "box").string()};
  }

  // Serves `image` (a text, or the file it names when it ends in ".json").
  void StartSmalltalk(const std::string& image, std::vector<std::string> options = {}) {
    if (image.ends_with(".json")) {
      fs::copy_file(image, dir_ / "image.json", fs::copy_options::overwrite_existing);
    } else {
      ASSERT_TRUE(WriteFileAtomically(dir_ / "image.json", image).ok());
    }
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-smalltalk").string(),
                                  (dir_ / "image.json").string(), "--dde-dir", (dir_ / "dde").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("serve");
    smalltalk_.reset();
    loads_ = 0;
    fs::remove(dir_ / "smalltalk.log");
    smalltalk_ = std::make_unique<Process>(argv, Env(), dir_ / "smalltalk.log");
    ASSERT_TRUE(WaitForText(dir_ / "smalltalk.log", "serving")) << SmalltalkLog();
  }
  std::string SmalltalkLog() const { return ReadText(dir_ / "smalltalk.log"); }

  void WriteModel(const std::string& model) { ASSERT_TRUE(WriteFileAtomically(ModelPath(), model).ok()); }
  fs::path ModelPath() const { return dir_ / "model.json"; }

  // fewn-host generate on the model file, through `wrapper` (a shell
  // command line ending in "exec") when given.
  std::unique_ptr<Process> StartHost(const std::vector<std::string>& options,
                                     const std::string& wrapper = "") {
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-host").string(), ModelPath().string(), "generate",
                                  "--transcript", (dir_ / "boxes.txt").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!wrapper.empty()) {
      std::string line = wrapper;
      for (const auto& a : argv) line += " '" + a + "'";
      argv = {"/bin/sh", "-c", line};
    }
    fs::remove(dir_ / "boxes.txt");
    return std::make_unique<Process>(argv, Env(), dir_ / "host.log");
  }
  int Generate(const std::vector<std::string>& options = {}, const std::string& wrapper = "") {
    return StartHost(options, wrapper)->Wait();
  }
  // fewn-host with `args` (the model file first); its exit status.
  int RunHost(std::vector<std::string> args) {
    args.insert(args.begin(), (kBuild / "bin" / "fewn-host").string());
    return Process(args, Env(), dir_ / "host.log").Wait();
  }
  std::string HostLog() const { return ReadText(dir_ / "host.log"); }
  std::string Boxes() const { return ReadText(dir_ / "boxes.txt"); }
  std::string CodeFile() const { return ReadText(dir_ / "GeneratedCode.st"); }

  // True when Smalltalk loaded the code file of the last run without
  // refusing a chunk.
  bool LoadedCleanly() {
    return WaitForText(dir_ / "smalltalk.log", "loaded " + (dir_ / "GeneratedCode.st").string() + ":",
                       ++loads_) &&
           SmalltalkLog().find("nothing was loaded") == std::string::npos;
  }

  // Waits until the progress box shows `header`.
  bool WaitForBoxHeader(const std::string& header) {
    for (int i = 0; i < 3000; ++i) {
      const auto state = nlohmann::json::parse(ReadText(dir_ / "box" / "state.json"), nullptr, false);
      if (!state.is_discarded() && state.value("header", "") == header) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<Process> smalltalk_;
  int loads_ = 0;  // files Smalltalk has loaded since it started
};

// The pieces are written category by category: a package before everything
// below it, sub-categories' classes before the category's own, a superclass
// gathered elsewhere (with its package) before its subclass, a class
// selected alone with its category but not the category's other classes, a
// class reached twice once.
TEST_F(ForwardRunTest, WalkOrderAndALoadThatSmalltalkThenAnswersFrom) {
  WriteModel(
      Model(R"("categories": [
      {"name": "Geo", "classes": [{"name": "Square", "attributes": [{"name": "side", "type": "Integer"}],
                                   "operations": [{"name": "area", "protocol": "measuring"}],
                                   "inheritance": [{"supplier": "Base::Figure"}]}],
       "categories": [{"name": "Solids", "classes": [{"name": "Cube"}]}]},
      {"name": "Base", "classes": [{"name": "Figure"}]},
      {"name": "Misc", "classes": [{"name": "Lonely"}, {"name": "Other"}]}])",
            R"({"categories": ["Geo", "Base"], "classes": ["Geo::Square", "Geo::Square", "Misc::Lonely"]})"));
  StartSmalltalk(Image("VA"));
  ASSERT_EQ(Generate(), 0) << HostLog();
  const std::string file = CodeFile();
  const std::vector<std::string> order = {"RoseCodeGeneratorInterface generatePackage: 'GeneratedFromRose'!",
                                          "generatePackage: 'Geo'!",
                                          "generatePackage: 'Solids'!",
                                          "subclass: #Cube",
                                          "generatePackage: 'Base'!",
                                          "subclass: #Figure",
                                          "subclass: #Square",
                                          "generatePackage: 'Misc'!",
                                          "subclass: #Lonely"};
  size_t at = 0;
  for (const auto& piece : order) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Occurrences(file, piece), 1);
    const size_t found = file.find(piece);
    EXPECT_GE(found, at);
    at = found == std::string::npos ? at : found;
  }
  EXPECT_THAT(file, Not(HasSubstr("Other")));
  // Figure is new, so Square is defined under Object and given Figure as its
  // superclass at the end of the file, once Figure exists.
  EXPECT_THAT(file, HasSubstr("Object subclass: #Square"));
  const std::string set_super = "setSuperClassFor: 'Square' to: 'Figure'!";
  EXPECT_EQ(Occurrences(file, set_super), 1);
  EXPECT_GT(file.find(set_super), file.rfind("endInterfaceGenerationIn:"));
  EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
  // Each new package, class and method (not the accessors) brings its
  // comment: 4 + 4 + 1.
  EXPECT_THAT(HostLog(), HasSubstr("Code generation finished: 4 packages, 4 classes, 3 methods, 0 variables "
                                   "and 9 comments written; 0 classes moved, 1 superclass changed,"));
  EXPECT_EQ(Occurrences(file, "generateComment: "), 4 + 1);
  EXPECT_EQ(Occurrences(file, " comment:\r\n'"), 4);

  // The second run finds everything Smalltalk loaded, the hierarchy
  // included: nothing is created or changed again.
  ASSERT_EQ(Generate(), 0) << HostLog();
  EXPECT_THAT(HostLog(),
              HasSubstr("Code generation finished: 0 packages, 0 classes, 0 methods, 0 variables"));
  EXPECT_THAT(HostLog(), HasSubstr("0 classes moved, 0 superclasses changed, 0 methods re-categorised."));
  EXPECT_THAT(CodeFile(), Not(HasSubstr("setSuperClassFor:")));
  EXPECT_THAT(CodeFile(), Not(HasSubstr("subclass: #")));
  EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
}

// What a present class, package and method get on a second run depends on
// the six run settings and on what Smalltalk answers.
TEST_F(ForwardRunTest, PresentItemsGetExactlyWhatTheOptionsAsk) {
  const std::string image = Image("VA", R"({"name": "Old"}, {"name": "New"}, {"name": "Lib"})",
                                  R"({"name": "Base", "package": "Lib"},
      {"name": "Kite", "package": "Old", "superclass": "Object", "comment": "old",
       "instanceVariables": [{"name": "wing"}],
       "instanceMethods": [{"selector": "fly", "protocol": "old", "source": "fly\n\t^self"}]})");
  // Old is one of the model's categories (not selected), so Kite, which
  // Smalltalk holds there, is the model's to move.
  const std::string root = R"("categories": [
      {"name": "Old"}, {"name": "Lib", "classes": [{"name": "Base"}]},
      {"name": "New", "documentation": "The new home.", "classes": [{"name": "Kite", "documentation": "Flies high.",
        "attributes": [{"name": "wing", "type": "Integer"}],
        "operations": [{"name": "fly", "protocol": "flying", "returnType": "Boolean"},
                       {"name": "land", "protocol": "flying", "documentation": "Lands."}],
        "inheritance": [{"supplier": "Lib::Base"}]}]}])";
  struct Case {
    const char* name;
    const char* properties;
    std::vector<std::string> written, absent;
    const char* left_alone;
  };
  const Case cases[] = {
      {"every option on",
       "{}",
       {"generateComment: 'The new home.' inPackage: 'New'!", "Kite comment:\r\n'Flies high.'!",
        "moveClass: 'Kite' toPackage: 'New'!", "setSuperClassFor: 'Kite' to: 'Base'!",
        "categorizeSelectors: (Array with: #fly) in: ((OrderedCollection new) add: 'flying'; yourself) !",
        "generateComment: 'fly\r\n", "Return Class: Boolean", "inMethod: 'fly' inClass: 'Kite'",
        "\r\nland\r\n"},
       {},
       "Present items left alone: 1 (option off: 0, already in Smalltalk: 1)."},
      {"every option off",
       R"({"Update application comments on FE?": "No", "Update class comments on FE?": "No",
           "Rearrange classes on FE?": "No", "Rearrange inheritance on FE?": "No",
           "Rearrange methods on FE?": "No", "Update method comments on FE?": "No"})",
       {"\r\nland\r\n", "inMethod: 'land' inClass: 'Kite'"},
       {"inPackage: 'New'", "Kite comment:", "moveClass:", "setSuperClassFor:",
        "categorizeSelectors: (Array with: #fly)", "inMethod: 'fly'"},
       "Present items left alone: 4 (option off: 3, already in Smalltalk: 1)."},
      {"method comments as documentation only",
       R"({"Update method comments on FE?": "Documentation only"})",
       {"inMethod: 'fly' inClass: 'Kite'", "generateComment: 'Lands.\r\n' inMethod: 'land'"},
       {"generateComment: 'fly\r\n", "Return Class:"},
       "Present items left alone: 1 (option off: 0, already in Smalltalk: 1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSmalltalk(image);
    WriteModel(Model(root, R"({"categories": ["New"]})", c.properties));
    ASSERT_EQ(Generate(), 0) << HostLog();
    const std::string file = CodeFile();
    for (const auto& piece : c.written) EXPECT_THAT(file, HasSubstr(piece));
    for (const auto& piece : c.absent) EXPECT_THAT(file, Not(HasSubstr(piece)));
    EXPECT_THAT(HostLog(), HasSubstr(c.left_alone));
    EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
    smalltalk_.reset();
  }
}

// A class that Smalltalk holds in an application the model does not
// describe (a system class, another team's) is left alone even when the
// model has a class of that name: one warning names it, and it is neither
// moved, re-parented nor re-commented, nor given variables or methods. It
// stays the superclass of a model class that names it; a present class of
// one of the model's applications is still updated. The model-wide option
// lifts the rule.
TEST_F(ForwardRunTest, ClassesOfApplicationsTheModelDoesNotDescribeAreLeftAlone) {
  const std::string image = Image("VA", R"({"name": "Team"}, {"name": "Geo"})",
                                  R"({"name": "Point", "package": "Kernel", "superclass": "Object",
       "comment": "kernel", "instanceVariables": [{"name": "x"}]},
      {"name": "Widget", "package": "Team", "superclass": "Object", "comment": "theirs"},
      {"name": "Base", "package": "Geo", "superclass": "Object", "comment": "old"})");
  const std::string root = R"("categories": [{"name": "Geo", "classes": [
      {"name": "Point", "documentation": "Mine.", "attributes": [{"name": "z", "type": "Integer"}],
       "operations": [{"name": "area", "protocol": "measuring"}]},
      {"name": "Widget", "documentation": "Mine too.", "inheritance": [{"supplier": "Geo::Base"}]},
      {"name": "Base", "documentation": "Ours."},
      {"name": "Dot", "attributes": [{"name": "size", "type": "Integer"}],
       "inheritance": [{"supplier": "Geo::Point"}]}]}])";
  const std::vector<std::string> foreign_changes = {
      "Point comment:", "moveClass: 'Point'", "toClass: 'Point'", "!Point publicMethods !",
      "startInterfaceGenerationFor: 'Point'", "Widget comment:", "moveClass: 'Widget'",
      "setSuperClassFor: 'Widget'"};
  const std::string point_warning =
      "Warning,  the class Point is left as it is in Smalltalk: it belongs to the application Kernel, which "
      "the model does not describe (\"Change classes of other applications on FE?\" set to Yes would allow "
      "changing it).";
  struct Case {
    const char* name;
    const char* properties;
    bool allowed;
  };
  const Case cases[] = {
      {"by default", "{}", false},
      {"the option is not exactly Yes", R"({"Change classes of other applications on FE?": "yes"})", false},
      {"the option allows it", R"({"Change classes of other applications on FE?": "Yes"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSmalltalk(image);
    WriteModel(Model(root, R"({"categories": ["Geo"]})", c.properties));
    ASSERT_EQ(Generate(), 0) << HostLog();
    const std::string file = CodeFile();
    // The model's own classes: Base is updated, Dot is new under Point,
    // which is where Smalltalk has it unless the model may take it over.
    EXPECT_THAT(file, HasSubstr("Base comment:\r\n'Ours.'!"));
    EXPECT_THAT(file, HasSubstr(std::string("generateSuper: 'Point' couldBeInPackage: '") +
                                (c.allowed ? "Geo" : "Kernel") + "' !"));
    EXPECT_THAT(file, HasSubstr("Point subclass: #Dot"));
    for (const auto& piece : foreign_changes) EXPECT_EQ(file.find(piece) != std::string::npos, c.allowed) << piece;
    EXPECT_EQ(Occurrences(HostLog(), point_warning), c.allowed ? 0 : 1);
    EXPECT_EQ(Occurrences(HostLog(), "Warning,  the class Widget is left as it is in Smalltalk: it belongs to "
                                     "the application Team,"),
              c.allowed ? 0 : 1);
    EXPECT_EQ(Occurrences(HostLog(), "Left as they are in Smalltalk: 2 classes of applications the model does "
                                     "not describe."),
              c.allowed ? 0 : 1);
    EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
    smalltalk_.reset();
  }
}

// Classes whose superclasses lead back to them are written without that
// superclass, each with a warning, and the file loads; a class below such a
// cycle keeps its superclass.
TEST_F(ForwardRunTest, SuperclassCyclesEndTheWalk) {
  WriteModel(Model(R"("categories": [{"name": "Loop", "classes": [
      {"name": "A", "inheritance": [{"supplier": "Loop::B"}]},
      {"name": "B", "inheritance": [{"supplier": "Loop::A"}]},
      {"name": "Me", "inheritance": [{"supplier": "Loop::Me"}]},
      {"name": "Below", "inheritance": [{"supplier": "Loop::A"}]}]}])",
                   R"({"categories": ["Loop"]})"));
  StartSmalltalk(Image("VA"));
  ASSERT_EQ(Generate({"--answers", "yes"}), 0) << HostLog();
  for (const char* name : {"A", "B", "Me"})
    EXPECT_THAT(HostLog(),
                HasSubstr(std::string("Warning,  the class ") + name +
                          " inherits from itself through its superclasses; it is generated without "
                          "its superclass."));
  EXPECT_THAT(HostLog(), Not(HasSubstr("the class Below inherits")));
  EXPECT_THAT(Boxes(), HasSubstr("3 warnings were detected."));
  for (const char* name : {"A", "B", "Me", "Below"})
    EXPECT_EQ(Occurrences(CodeFile(), std::string("Object subclass: #") + name + "\r\n"), 1) << name;
  EXPECT_LT(CodeFile().find("subclass: #A\r\n"), CodeFile().find("subclass: #Below\r\n"));
  EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
}

// The multiple-inheritance warning: once per class while gathering however
// often the name rules search its relations, and again while ordering for
// the relations the ordering searches. No to the question ends the run
// without a file.
TEST_F(ForwardRunTest, MultipleInheritanceWarningsAndNoToTheQuestion) {
  WriteModel(Model(R"("categories": [
      {"name": "Lib", "classes": [{"name": "P"}, {"name": "Q"}]},
      {"name": "Mix", "classes": [
        {"name": "Two", "inheritance": [{"supplier": "Lib::P"}, {"supplier": "Lib::Q"}]},
        {"name": "Ext", "inheritance": [{"supplier": "Lib::P", "properties": {"Smalltalk": {"Extension": "Yes"}}},
                                         {"supplier": "Lib::Q", "properties": {"Smalltalk": {"Extension": "Yes"}}}]}]}])",
                   R"({"categories": ["Mix"]})"));
  StartSmalltalk(Image("VA", R"({"name": "Lib"})",
                       R"({"name": "P", "package": "Lib"}, {"name": "Q", "package": "Lib"})"));
  EXPECT_EQ(Generate({"--answers", "no"}), kExitGenerateStopped) << HostLog();
  EXPECT_EQ(Occurrences(HostLog(), "Warning,  the class Two uses multiple inheritance."), 1) << HostLog();
  EXPECT_EQ(Occurrences(HostLog(), "Warning,  the class Ext uses multiple inheritance."), 2) << HostLog();
  EXPECT_THAT(Boxes(), HasSubstr("3 warnings were detected."));
  EXPECT_THAT(HostLog(),
              HasSubstr("Code generation stopped: the user chose not to continue after the warnings."));
  EXPECT_FALSE(fs::exists(dir_ / "GeneratedCode.st"));
  EXPECT_THAT(SmalltalkLog(), Not(HasSubstr("load code")));
}

// Without "$FEWN_PATH" in the path map every phase runs, and there is no
// file, no load and no message box.
TEST_F(ForwardRunTest, WithoutThePathSymbolNothingIsWrittenOrLoaded) {
  WriteModel(Model(R"("categories": [{"name": "Geo", "classes": [{"name": "Square"}]}])",
                   R"({"categories": ["Geo"]})"));
  StartSmalltalk(Image("VA"));
  ASSERT_EQ(Generate({"--path-map", "FEWN_PATH="}), 0) << HostLog();
  EXPECT_THAT(HostLog(), HasSubstr("Code generation finished: "));
  EXPECT_THAT(HostLog(),
              HasSubstr("No code file: the path map has no $FEWN_PATH, so nothing was written or loaded."));
  EXPECT_FALSE(fs::exists(dir_ / "GeneratedCode.st"));
  EXPECT_EQ(Boxes(), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(SmalltalkLog(), Not(HasSubstr("load code")));
}

// A code file that is a symbolic link (in a shared directory, made by
// anyone) or a FIFO is not written through nor replaced: the run stops with
// the reason, the link and the file it leads to stay as they were, and
// nothing is loaded.
TEST_F(ForwardRunTest, ACodeFileThatIsALinkOrAFifoIsNotWritten) {
  WriteModel(Model(R"("categories": [{"name": "Geo", "classes": [{"name": "Square"}]}])",
                   R"({"categories": ["Geo"]})"));
  const fs::path code = dir_ / "GeneratedCode.st", victim = dir_ / "victim.txt";
  ASSERT_TRUE(WriteFileAtomically(victim, "precious").ok());
  struct Case {
    const char* what;
    bool link;
    const char* says;
  };
  const Case cases[] = {
      {"a link", true, " is a symbolic link; it is not written through (write to the file it leads to)"},
      {"a FIFO", false, " is not a regular file (a FIFO); it is not replaced"},
  };
  StartSmalltalk(Image("VA"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(code);
    if (c.link) {
      fs::create_symlink(victim, code);
    } else {
      ASSERT_EQ(::mkfifo(code.c_str(), 0600), 0);
    }
    EXPECT_EQ(Generate(), kExitGenerateStopped) << HostLog();
    EXPECT_THAT(HostLog(), HasSubstr("The code file could not be written: " + code.string() + c.says));
    EXPECT_EQ(ReadText(victim), "precious");
    EXPECT_EQ(c.link ? fs::is_symlink(code) : fs::is_fifo(code), true);
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".GeneratedCode.st.")));
  }
  EXPECT_THAT(SmalltalkLog(), Not(HasSubstr("load code")));
}

// A new class that extends a class neither gathered nor in Smalltalk is not
// written at all (its methods would address a class Smalltalk lacks); a new
// class whose superclass is missing is still defined.
TEST_F(ForwardRunTest, ClassesWhoseSuperclassIsMissing) {
  WriteModel(Model(R"("categories": [{"name": "Lib", "classes": [{"name": "Ghost"}]},
      {"name": "Geo", "classes": [
        {"name": "Haunt", "operations": [{"name": "boo"}], "attributes": [{"name": "fear"}],
         "inheritance": [{"supplier": "Lib::Ghost", "properties": {"Smalltalk": {"Extension": "Yes"}}}]},
        {"name": "Orphan", "operations": [{"name": "cry"}],
         "inheritance": [{"supplier": "Lib::Ghost"}]}]}])",
                   R"({"categories": ["Geo"]})"));
  StartSmalltalk(Image("VA"));
  ASSERT_EQ(Generate(), 0) << HostLog();
  EXPECT_THAT(CodeFile(), Not(HasSubstr("Ghost")));
  EXPECT_THAT(CodeFile(), HasSubstr("Object subclass: #Orphan"));
  EXPECT_THAT(CodeFile(), HasSubstr("\r\ncry\r\n"));
  EXPECT_THAT(HostLog(),
              HasSubstr("Not generated: 1 class that extends a class neither generated nor in Smalltalk"));
  EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
}

// A class may declare a variable name once per side: the first member
// that maps to it keeps it, the others are not generated at all (no
// variable, no accessors, no line in the class comment), each with a
// warning, and the file loads. Members of another side or class keep
// their names.
TEST_F(ForwardRunTest, AVariableNameIsDeclaredOncePerClassAndSide) {
  std::string model = Model(R"("categories": [{"name": "Geo", "classes": [
      {"name": "Hub", "attributes": [{"name": "size"}, {"name": "mySpoke", "static": true}]},
      {"name": "Spoke"}]}])",
                            R"({"categories": ["Geo"]})");
  // Two unnamed roles at Spoke: the name rules call both "mySpoke" in Hub.
  const std::string unnamed_pair =
      R"({"roles": [{"name": "", "class": "Geo::Hub", "navigable": false}, {"name": "", "class": "Geo::Spoke"}]})";
  model.insert(model.rfind('}'), R"(, "associations": [)" + unnamed_pair + ", " + unnamed_pair + "]");
  WriteModel(model);
  StartSmalltalk(Image("VA"));
  ASSERT_EQ(Generate(), 0) << HostLog();
  EXPECT_EQ(Occurrences(HostLog(),
                        "Warning,  the class Hub has more than one instance variable named mySpoke; "
                        "only the first is generated."),
            1)
      << HostLog();
  EXPECT_EQ(Occurrences(HostLog(), "more than one"), 1) << HostLog();
  const std::string file = CodeFile();
  EXPECT_THAT(file, HasSubstr("instanceVariableNames: 'size mySpoke'"));
  EXPECT_THAT(file, HasSubstr("classVariableNames: 'MySpoke'"));
  EXPECT_EQ(Occurrences(file, "\r\nmySpoke\r\n\t^mySpoke!"), 1) << file;
  EXPECT_EQ(Occurrences(file, "\r\nmySpoke: aSpoke\r\n"), 1) << file;
  EXPECT_EQ(Occurrences(file, "\tmySpoke\t<Spoke>"), 1) << file;
  EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();

  // A published sample with such a class loads whole once the property set
  // is added.
  const fs::path uni = dir_ / "uni.mdl";
  fs::copy_file(kSource / "host" / "tests" / "data" / "petal" / "crazybeans" / "uni.mdl", uni);
  ASSERT_EQ(RunHost({uni.string(), "add-property-set", (dir_ / "Tamsel_St.pty").string()}), 0) << HostLog();
  ASSERT_EQ(RunHost({uni.string(), "generate", "--select", "Logical View"}), 0) << HostLog();
  EXPECT_THAT(HostLog(), HasSubstr("Warning,  the class Class has more than one instance variable named "
                                   "myOtherClass; only the first is generated."));
  EXPECT_THAT(CodeFile(), HasSubstr("instanceVariableNames: 'myOtherClass roleA'"));
  EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
}

// A one-shot generate serves until Smalltalk's acknowledgement of the load
// has been shown, or for --ack-wait milliseconds; an acknowledgement that
// comes too late is reported in a plain line, changes no exit status, and
// no box about a server that was not set up appears.
TEST_F(ForwardRunTest, GenerateWaitsForTheAcknowledgementOfTheLoad) {
  WriteModel(Model(R"("categories": [{"name": "Geo", "classes": [{"name": "Square"}]}])",
                   R"({"categories": ["Geo"]})"));
  const std::string accepted = "Generated code was accepted by Smalltalk";
  const std::string late = "Smalltalk has not acknowledged the generated code within 300 ms";
  struct Case {
    const char* name;
    std::vector<std::string> smalltalk, host;
    bool acknowledged;
  };
  const Case cases[] = {
      {"at once", {}, {}, true},
      {"after a while within the wait", {"--late-answer", "ACK_GENERATE:800"}, {}, true},
      {"after the wait", {"--late-answer", "ACK_GENERATE:2500"}, {"--ack-wait", "300"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSmalltalk(Image("VA"), c.smalltalk);
    ASSERT_EQ(Generate(c.host), 0) << HostLog();
    EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
    if (c.acknowledged) {
      EXPECT_THAT(Boxes(), HasSubstr(accepted));
      EXPECT_THAT(HostLog(), Not(HasSubstr(late)));
      EXPECT_THAT(SmalltalkLog(), HasSubstr("sent command ACK_GENERATE"));
    } else {
      EXPECT_THAT(HostLog(), HasSubstr(late + "; it may still be loading it"));
      EXPECT_THAT(Boxes(), Not(HasSubstr(accepted)));
      // The host is gone when the acknowledgement is sent.
      EXPECT_TRUE(WaitForText(dir_ / "smalltalk.log", "could not deliver the command ACK_GENERATE"))
          << SmalltalkLog();
    }
    EXPECT_THAT(Boxes(), Not(HasSubstr("Failed to setup server")));
    EXPECT_THAT(HostLog(), Not(HasSubstr("RunCommandHandler failed")));
    smalltalk_.reset();
  }
}

// generate's exit status tells what became of the load: Smalltalk's report
// of a file that did not load fails it with the fault (7); a Smalltalk that
// does not take the load request, or goes away before it answers, fails it
// too (8), at once rather than after the whole wait.
TEST_F(ForwardRunTest, GenerateFailsWhenTheLoadFailsOrSmalltalkGoesAway) {
  constexpr int kExitLoadFailed = 7;
  constexpr int kExitSmalltalkLost = 8;
  // Smalltalk has Base below Kite; the model puts Kite below Base, which
  // Smalltalk refuses (a class cannot inherit from its own subclass).
  const std::string image = Image("VA", R"({"name": "Lib"})", R"(
      {"name": "Kite", "package": "Lib", "superclass": "Object"},
      {"name": "Base", "package": "Lib", "superclass": "Kite"})");
  WriteModel(Model(R"("categories": [{"name": "Lib", "classes": [{"name": "Base"},
      {"name": "Kite", "inheritance": [{"supplier": "Lib::Base"}]}]}])",
                   R"({"categories": ["Lib"]})"));
  const std::string gone = "Smalltalk went away before it acknowledged the generated code";
  const std::string not_told = "the generated code was not loaded: Smalltalk could not be told to load it";

  {
    SCOPED_TRACE("the file does not load");
    StartSmalltalk(image);
    EXPECT_EQ(Generate(), kExitLoadFailed) << HostLog();
    EXPECT_THAT(HostLog(), HasSubstr("fewn-host: error: Smalltalk could not load the generated code: " +
                                     (dir_ / "GeneratedCode.st").string() + ":"));
    EXPECT_THAT(HostLog(), HasSubstr("; nothing was loaded"));
    EXPECT_THAT(Boxes(), HasSubstr("Smalltalk could not load the generated code: "));
    EXPECT_THAT(SmalltalkLog(), HasSubstr("sent command NACK_GENERATE"));
  }
  {
    SCOPED_TRACE("Smalltalk refuses the load request");
    StartSmalltalk(image, {"--refuse", "LOADCODE"});
    EXPECT_EQ(Generate(), kExitSmalltalkLost) << HostLog();
    EXPECT_THAT(HostLog(), HasSubstr(not_told));
  }
  {
    SCOPED_TRACE("Smalltalk dies after taking the load request, before it answers");
    StartSmalltalk(image, {"--late-answer", "NACK_GENERATE:60000"});
    auto host = StartHost({"--ack-wait", "60000"});
    ASSERT_TRUE(WaitForText(dir_ / "smalltalk.log", "test hook: reporting the failed load after"))
        << SmalltalkLog();
    smalltalk_->Kill();
    EXPECT_EQ(host->Wait(), kExitSmalltalkLost) << HostLog();
    EXPECT_THAT(HostLog(), HasSubstr(gone));
  }
  {
    SCOPED_TRACE("Smalltalk dies while it handles the load request");
    // Here the file loads; its acknowledgement would come too late.
    StartSmalltalk(Image("VA", R"({"name": "Lib"})", R"({"name": "Kite", "package": "Lib"},
        {"name": "Base", "package": "Lib"})"),
                   {"--late-answer", "ACK_GENERATE:60000"});
    auto host = StartHost({"--ack-wait", "60000"});
    ASSERT_TRUE(WaitForText(dir_ / "smalltalk.log", "load code ")) << SmalltalkLog();
    smalltalk_->Kill();
    // Killed before or after it took the request: either way no load is
    // confirmed, and the host says why.
    EXPECT_EQ(host->Wait(), kExitSmalltalkLost) << HostLog();
    const std::string log = HostLog();
    EXPECT_TRUE(log.find(gone) != std::string::npos || log.find(not_told) != std::string::npos) << log;
  }
}

// Each dialect's forms load into a Smalltalk of that dialect.
TEST_F(ForwardRunTest, EachDialectWritesItsFormsAndTheyLoad) {
  // No attributes: "VST" has no class definition to declare them in.
  const std::string model =
      Model(R"("categories": [{"name": "Geo", "documentation": "Shapes.", "classes": [{"name": "Square",
          "operations": [{"name": "area", "protocol": "measuring"}]}]}])",
            R"({"categories": ["Geo"]})");
  struct Case {
    const char* dialect;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"VA", {"generatePackage: 'Geo'!", "Object subclass: #Square", "!Square publicMethods !"}},
      {"VW",
       {"Object subclass: #Square", "category: 'Geo'", "!Square methodsFor: 'measuring'!", "TX to be done"}},
      {"VST", {"QRV To be done", "QRV to be done", "TX to be done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    StartSmalltalk(Image(c.dialect));
    WriteModel(model);
    ASSERT_EQ(Generate(), 0) << HostLog();
    for (const auto& piece : c.written) EXPECT_THAT(CodeFile(), HasSubstr(piece));
    EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
    smalltalk_.reset();
  }

  // The bundled example into the example image taken as a "VW" one.
  std::string image = ReadText(kSource / "examples" / "image.json");
  image.replace(image.find(R"("name": "VA")"), 12, R"("name": "VW")");
  StartSmalltalk(image);
  fs::copy_file(kSource / "examples" / "shapes.model.json", ModelPath(),
                fs::copy_options::overwrite_existing);
  ASSERT_EQ(Generate(), 0) << HostLog();
  EXPECT_THAT(CodeFile(), HasSubstr("!Circle methodsFor: 'accessing'!"));
  EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog();
}

// The bundled example into the example image, then a second run: the first
// run's methods and variables are found, so nothing is created again and
// only comments are written for present items.
TEST_F(ForwardRunTest, TheExampleLoadsAndTheSecondRunFindsWhatItGenerated) {
  fs::copy_file(kSource / "examples" / "shapes.model.json", ModelPath());
  StartSmalltalk((kSource / "examples" / "image.json").string(), {"--save-image"});
  ASSERT_EQ(Generate(), 0) << HostLog();
  ASSERT_TRUE(LoadedCleanly()) << SmalltalkLog();
  const std::string first = CodeFile();
  EXPECT_THAT(first, HasSubstr("!Drawing publicMethods !"));

  ASSERT_EQ(Generate(), 0) << HostLog();
  EXPECT_THAT(HostLog(),
              HasSubstr("Code generation finished: 0 packages, 0 classes, 0 methods, 0 variables"));
  EXPECT_THAT(HostLog(), HasSubstr("0 methods re-categorised."));
  EXPECT_THAT(CodeFile(), Not(HasSubstr("publicMethods")));
  EXPECT_THAT(CodeFile(), HasSubstr("Drawing comment:"));
}

// A failure in the middle ends the run with its message and a non-zero
// exit; nothing is loaded, the last complete code file stays as it was and
// no temporary is left beside it, and the model is unchanged.
TEST_F(ForwardRunTest, AFailureInTheMiddleLeavesNoHalfWrittenFile) {
  // Wing's definition, with the documentation of its many attributes in its
  // comment, is larger than the file size the "disk full" case allows.
  std::string attributes;
  for (int i = 0; i < 100; ++i)
    attributes += std::string(i ? ", " : "") + R"({"name": "span)" + std::to_string(i) +
                  R"(", "type": "Integer", "documentation": ")" + std::string(1500, 'x') + R"("})";
  const std::string model =
      Model(R"("categories": [{"name": "Old", "classes": [{"name": "Kite"}, {"name": "Bird"},
      {"name": "Wing", "attributes": [)" +
                attributes + "]}]}]",
            R"({"categories": ["Old"]})");
  const std::string image =
      Image("VA", R"({"name": "Old"}, {"name": "GeneratedFromRose"})",
            R"({"name": "Kite", "package": "Old"}, {"name": "Bird", "package": "Old"})");
  struct Case {
    std::string name;
    const char* stopped;  // the reason in the summary
    const char* box;      // the message box the dispatcher shows
  };
  const Case cases[] = {
      {"Cancel in the box", "Code generation stopped: the run was cancelled.",
       "The current operation was cancelled"},
      {"Smalltalk killed", "Code generation stopped: an exchange with Smalltalk failed and was cancelled.",
       "Operation aborted due to DDE"},
      {"the disk full", "Code generation stopped: The code file could not be written: cannot write",
       "Unexpected exception: 75"},
  };
  // Short timeouts, so that the exchange Smalltalk never answers fails soon.
  fs::create_directories(dir_ / "settings" / "SOFTWARE" / "Corvane" / "Ferrowen");
  ASSERT_TRUE(WriteFileAtomically(dir_ / "settings" / "SOFTWARE" / "Corvane" / "Ferrowen" / ".values.json",
                                  R"({"RoseRequestTimeout": {"type": "dword", "value": 4000},
                                    "RoseTransactionTimeout": {"type": "dword", "value": 4000}})")
                  .ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool disk_full = c.name == "the disk full";
    ASSERT_TRUE(WriteFileAtomically(dir_ / "GeneratedCode.st", "the last run's file\r\n").ok());
    WriteModel(model);
    // The walk asks for Kite's package (moving present classes is on); the
    // late answer holds the run there, in the walk, with the file open.
    StartSmalltalk(image, disk_full ? std::vector<std::string>{}
                                    : std::vector<std::string>{"--late-answer", "REQUESTCLASSPACKAGE:1500"});
    auto host = StartHost({"--answers", "cancel"}, disk_full ? "ulimit -f 128; trap '' XFSZ; exec" : "");
    if (!disk_full) {
      ASSERT_TRUE(WaitForBoxHeader("Generating Smalltalk code"));
      ASSERT_TRUE(WaitForText(dir_ / "smalltalk.log", "test hook: answering REQUESTCLASSPACKAGE"));
      if (c.name == "Cancel in the box") {
        ASSERT_TRUE(WriteFileAtomically(dir_ / "box" / "command", "cancel").ok());
      }
      if (c.name == "Smalltalk killed") smalltalk_->Kill();
    }
    EXPECT_EQ(host->Wait(), kExitGenerateStopped) << HostLog();
    EXPECT_THAT(HostLog(), HasSubstr(c.stopped));
    EXPECT_THAT(HostLog(), HasSubstr("Nothing was sent to Smalltalk to load"));
    EXPECT_THAT(Boxes(), HasSubstr(c.box));
    EXPECT_EQ(ReadText(dir_ / "GeneratedCode.st"), "the last run's file\r\n");
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".GeneratedCode.st.")));
    EXPECT_THAT(SmalltalkLog(), Not(HasSubstr("load code")));
    EXPECT_EQ(ReadText(ModelPath()), model);
    smalltalk_.reset();
  }
}

// A published sample model in the modelling tool's own format, with the
// property set added by fewn-host, generates a file-in that Smalltalk loads
// whole; the model file is left as the property set made it.
TEST_F(ForwardRunTest, ASampleModelInTheToolsFormatGeneratesAFileThatLoads) {
  const fs::path model = dir_ / "library.mdl";
  fs::copy_file(kSource / "host" / "tests" / "data" / "petal" / "emf" / "library.mdl", model);
  ASSERT_EQ(RunHost({model.string(), "add-property-set", (dir_ / "Tamsel_St.pty").string()}), 0) << HostLog();
  const std::string with_set = ReadText(model);
  StartSmalltalk(Image("VA"));
  ASSERT_EQ(RunHost({model.string(), "generate", "--select", "library", "--transcript",
                     (dir_ / "boxes.txt").string()}),
            0)
      << HostLog();
  EXPECT_THAT(HostLog(), HasSubstr("Code generation finished: 1 package, 4 classes"));
  ASSERT_TRUE(LoadedCleanly()) << SmalltalkLog();
  for (const char* loaded :
       {"new class Book", "new class Library", "new class Writer", "new class BookCategory"})
    EXPECT_THAT(SmalltalkLog(), HasSubstr(loaded));
  EXPECT_EQ(ReadText(model), with_set);
}

// What Smalltalk could not compile is left out, each with a warning that
// names the class and the member, and the rest loads: one model per case.
TEST_F(ForwardRunTest, WhatWouldNotCompileIsLeftOutWithAWarning) {
  struct Case {
    const char* name;
    const char* dialect;
    std::string root;     // the root category's contents; Shapes is selected
    std::string classes;  // the image's classes besides Object
    std::vector<std::string> warnings;
    std::vector<std::string> written, absent;
  };
  const std::string lib = R"({"name": "Lib", "classes": [{"name": "Base"}, {"name": "Gone"}]})";
  const std::vector<Case> cases = {
      {"an extension's accessors only for the variables the extended class has",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "More", "inheritance": [
           {"supplier": "Lib::Base", "properties": {"Smalltalk": {"Extension": "Yes"}}}],
           "attributes": [{"name": "size"}, {"name": "width"}]}]}, )" +
           lib + "]",
       R"({"name": "Base", "package": "Kernel", "instanceVariables": [{"name": "size"}]})",
       {"Warning,  the class More extends Base, which has no instance variable width; no accessors are "
        "generated for it."},
       {"size\r\n\t^size", "size: anObject\r\n\tsize := anObject."},
       {"^width", "width :="}},
      {"a present class keeps a superclass that is neither in Smalltalk nor generated",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "Kite", "inheritance": [
           {"supplier": "Lib::Gone"}]}]}, )" +
           lib + "]",
       R"({"name": "Kite", "package": "GeneratedFromRose"})",
       {"Warning,  the class Kite keeps its superclass: Gone is neither in Smalltalk nor generated by this "
        "run."},
       {},
       {"setSuperClassFor:", "generateEnsureSuperIsVisible: 'Gone'"}},
      {"a present class whose model superclass has its Smalltalk name",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "Kite", "inheritance": [
           {"supplier": "Lib::kite"}]}]}, {"name": "Lib", "classes": [{"name": "kite"}]}])",
       R"({"name": "Kite", "package": "GeneratedFromRose"})",
       {"Warning,  the class Kite keeps its superclass: its model superclass has its own Smalltalk name "
        "Kite."},
       {},
       {"setSuperClassFor:"}},
      {"a second class of the same Smalltalk name",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "order"}, {"name": "Order", "attributes": [
           {"name": "total"}]}]}])",
       "",
       {"Warning,  the class Order is not generated: another class of the run has the Smalltalk name Order "
        "already."},
       {"Object subclass: #Order\r\n\tinstanceVariableNames: ''"},
       {"total"}},
      {"an extension of the class left out for its name",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "A"}, {"name": "a", "operations": [
           {"name": "run"}]}, {"name": "Plus", "inheritance": [
           {"supplier": "Shapes::a", "properties": {"Smalltalk": {"Extension": "Yes"}}}],
           "operations": [{"name": "more"}]}]}])",
       "",
       {"Warning,  the class a is not generated: another class of the run has the Smalltalk name A already.",
        "Warning,  the class Plus is not generated: the class A that it extends is neither generated nor in "
        "Smalltalk."},
       {"Object subclass: #A"},
       {"run", "more"}},
      {"argument names made unique and never reserved",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "Box", "operations": [
           {"name": "at:put:", "parameters": [{"name": "st"}, {"name": "st"}]},
           {"name": "with: self"}]}]}])",
       "",
       {"Warning,  the operation at:put: in the class Box has the argument name st, which is given to more "
        "than one argument; anObject2 is used instead.",
        "Warning,  the operation with: self in the class Box has the argument name self, which is a reserved "
        "word; anObject1 is used instead."},
       {"at: st put: anObject2\r\n", "with: anObject1\r\n"},
       {}},
      {"reserved words as variables and selectors",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "Box",
           "attributes": [{"name": "false"}, {"name": "nil", "static": true}, {"name": "size"}],
           "operations": [{"name": "nil"}, {"name": "true:"}]}]}])",
       "",
       {"Warning,  the class Box cannot have the instance variable false: Smalltalk does not take it as a "
        "variable name.",
        "Warning,  the getter of the class variable Nil of the class Box would be a reserved word; it is "
        "generated without a getter.",
        "Warning, no code will be generated for the operation nil in the class Box.A legal method name could "
        "not be generated for the operation."},
       {"instanceVariableNames: 'size'", "classVariableNames: 'Nil'", "nil: anObject\r\n\tNil := anObject.",
        "true: anObject1\r\n"},
       {"'false", "false :=", "\r\nnil\r\n"}},
      {"GNU Smalltalk reads no leading underscore",
       "GST",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "_Box"}, {"name": "Bag",
           "attributes": [{"name": "_tmp"}, {"name": "my_size"}],
           "operations": [{"name": "_run"}, {"name": "at: _k"}]}]}])",
       "",
       {"Warning,  the class _Box is not generated: Smalltalk does not take _Box as a class name.",
        "Warning,  the class Bag cannot have the instance variable _tmp: Smalltalk does not take it as a "
        "variable name.",
        "Warning, no code will be generated for the operation _run in the class Bag.",
        "Warning,  the operation at: _k in the class Bag has the argument name _k, which cannot be read by "
        "Smalltalk; anObject1 is used instead."},
       {"instanceVariableNames: 'my_size'", "at: anObject1\r\n"},
       {"_Box", "_tmp", "_run"}},
      {"GNU Smalltalk reads only ASCII letters",
       "GST",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "Maß"}, {"name": "Bag",
           "attributes": [{"name": "größe"}, {"name": "size"}], "operations": [{"name": "wähle"}]}]}])",
       "",
       {"Warning,  the class Maß is not generated: Smalltalk does not take Maß as a class name.",
        "Warning,  the class Bag cannot have the instance variable größe: Smalltalk does not take it as a "
        "variable name.",
        "Warning, no code will be generated for the operation wähle in the class Bag."},
       {"instanceVariableNames: 'size'"},
       {"Maß", "größe", "wähle"}},
      // A leading underscore reads as an assignment, whatever the dialect.
      {"no dialect takes a leading underscore",
       "VA",
       R"("categories": [{"name": "Shapes", "classes": [{"name": "Box",
           "attributes": [{"name": "_tmp"}, {"name": "size"}], "operations": [{"name": "_run"}]}]}])",
       "",
       {"Warning,  the class Box cannot have the instance variable _tmp: Smalltalk does not take it as a "
        "variable name.",
        "Warning, no code will be generated for the operation _run in the class Box."},
       {"instanceVariableNames: 'size'"},
       {"_tmp", "_run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteModel(Model(c.root, R"({"categories": ["Shapes"]})"));
    StartSmalltalk(Image(c.dialect, R"({"name": "GeneratedFromRose"})", c.classes));
    ASSERT_EQ(Generate(), 0) << HostLog();
    const std::string log = HostLog();
    const std::string file = CodeFile();
    for (const std::string& w : c.warnings) EXPECT_THAT(log, HasSubstr(w));
    EXPECT_THAT(log, HasSubstr("[log] Warnings: " + std::to_string(c.warnings.size()) + "."));
    for (const std::string& text : c.written) EXPECT_THAT(file, HasSubstr(text));
    for (const std::string& text : c.absent) EXPECT_THAT(file, Not(HasSubstr(text)));
    EXPECT_TRUE(LoadedCleanly()) << SmalltalkLog() << file;
  }
}

// Seeded random models (ASCII names as a modeller types them: reserved
// words, leading digits and underscores, blanks, names that two classes or
// two members share, classes extending and inheriting from the image's
// classes) generated one after another into one image that defines the
// classes they refer to: every file-in loads whole. What Smalltalk could
// not compile is left out, and the run's warnings say so.
TEST_F(ForwardRunTest, RandomModelsGenerateFileInsThatLoad) {
  constexpr uint32_t kSeeds = 40;
  nlohmann::json packages = nlohmann::json::array();
  nlohmann::json classes = nlohmann::json::array();
  std::vector<nlohmann::json> models;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    const testing::RandomCase c = testing::RandomModels(seed).Make();
    packages.push_back({{"name", c.package}});
    for (const testing::RandomImageClass& cls : c.classes) {
      nlohmann::json entry = {{"name", cls.name}, {"package", c.package}, {"superclass", "Object"}};
      for (const std::string& v : cls.instance_variables) entry["instanceVariables"].push_back({{"name", v}});
      for (const std::string& v : cls.class_variables) entry["classVariables"].push_back({{"name", v}});
      classes.push_back(entry);
    }
    models.push_back(c.model);
  }
  std::string image = Image("VA", packages.dump().substr(1, packages.dump().size() - 2),
                            classes.dump().substr(1, classes.dump().size() - 2));
  StartSmalltalk(image);
  int warned = 0;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteModel(models[seed - 1].dump(1));
    ASSERT_EQ(Generate(), 0) << HostLog();
    ASSERT_TRUE(LoadedCleanly()) << HostLog() << SmalltalkLog() << CodeFile();
    if (HostLog().find("[log] Warning,") != std::string::npos) ++warned;
  }
  // The models are hostile enough that most runs leave something out.
  EXPECT_GT(warned, static_cast<int>(kSeeds) / 2);
}

}  // namespace
}  // namespace fewn::addin
