// fewn-host end to end, as a process, against the stand-in add-in of
// test_addin.cpp registered in a temporary class registry.
#include "host/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "contracts/add_in.h"
#include "host/tests/test_model.h"
#include "platform/automation/class_registry.h"
#include "platform/base/atomic_file.h"
#include "platform/registry/registry.h"
#include "server/tests/child_process.h"

namespace fewn::host {
namespace {

using hosttest::ReadText;
using hosttest::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built fewn-host as a child process and judges it from outside, by exit code, captured
// output, the model file, and the record or transcript left behind. HostProcess owns one such
// child; its output goes to files, so a test can poll them while the child runs or read them after
// Wait. The fixtures build on one another: HostCliTest prepares a model copy and a class registry,
// HostCheckTest adds Smalltalk and its directories, and HostServeTest adds sending commands to a
// serving host. Tests of a serving host wait for a sign that it is ready before they send it a
// command or signal.
const std::filesystem::path kBuild = FEWN_BUILD_DIR;

// One fewn-host process; killed and reaped on destruction if still running.
class HostProcess {
 public:
  // The output files have fixed names in dir and are truncated at start, so a later process in the
  // same directory replaces the output of an earlier one. Read what is needed from the first
  // before starting the second.
  HostProcess(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
    out_ = dir / "stdout.txt";
    err_ = dir / "stderr.txt";
    // The child reads its standard input from in[0]; the parent keeps in[1] for Send. Each side
    // closes the end it does not use, because end of input is reported only once the write ends
    // are closed.
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // putenv keeps the pointer it is given instead of copying the text. The strings in env live
      // until execv replaces the process, which is long enough.
      for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
      // If the program cannot be started, the child leaves with code 127 and Wait returns that, so
      // a missing binary shows as 127 in the failed check.
      std::string exe = (kBuild / "bin" / "fewn-host").string();
      // execv wants an array of mutable character pointers ended by null, with the program itself
      // first. The pointers refer into exe and args, which must not change after this.
      std::vector<char*> argv{exe.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    stdin_ = in[1];
  }
  // Input is closed first, then a child not yet reaped is killed and waited for, so a test that
  // stops early leaves no process behind. The done_ check keeps the signal from a process number
  // that may already belong to another process.
  ~HostProcess() {
    CloseStdin();
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Send(const std::string& line) {
    std::string text = line + "\n";
    // A failed assertion here returns from Send only; the calling test runs on, already marked as
    // failed.
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // May be called more than once: the descriptor is set to -1 after closing, so the destructor's
  // own call does not close a number that has been reused since.
  void CloseStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Only sends the signal. Wait is still needed to reap the process and see how it ended.
  void Signal(int sig) { ::kill(pid_, sig); }

  // The exit code, or -1 after a generous timeout (the process is killed).
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // The steady clock keeps a change of the system time from stretching or cutting the timeout.
    auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      // WNOHANG returns 0 at once while the child runs, which lets the loop watch the deadline. A
      // child can be reaped only once, so done_ is set here.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        // Death by a signal is reported as shells do it, 128 plus the signal number: SIGKILL is 9
        // and gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // done_ stays false here, so it is the destructor that kills and reaps the process. Exit codes
    // run from 0 to 255, so -1 cannot be mistaken for one.
    return -1;
  }

  // Reads the file anew at each call, so calls made while the process runs can return more and
  // more text. This is what the polling loops rely on.
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool done_ = false;
  std::filesystem::path out_, err_;
};

class HostCliTest : public ::testing::Test {
 protected:
  // Waits (up to a minute) until the host has written `text` `count` times.
  static bool WaitFor(const HostProcess& host, const std::string& text, int count = 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const std::string all = host.Out() + host.Err();
      int found = 0;
      for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
      if (found >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void SetUp() override {
    for (const char* name : {"shapes.model.json", "Tamsel_St.pty"})
      std::filesystem::copy_file(hosttest::SourceDir() / "examples" / name, dir_ / name);
    model_ = (dir_ / "shapes.model.json").string();
    original_ = ReadText(model_);
    registry_ = (dir_ / "classes").string();
    std::filesystem::create_directory(registry_);
    automation::ClassEntry entry;
    entry.class_id = "{7e57add1-0000-4000-8000-00000000f00d}";
    entry.prog_id = fewn::contracts::add_in::kProgId;
    entry.path = kBuild / "lib" / "libfewn_test_addin.so";
    ASSERT_TRUE(automation::ClassRegistry(registry_).Register(entry).ok());
    record_ = (dir_ / "record.txt").string();
  }

  // The record path goes to the child through its environment only, since the add-in is loaded
  // there and not in the test process.
  std::vector<std::string> Env(bool call_back = false) {
    std::vector<std::string> env{"FEWN_TEST_ADDIN_RECORD=" + record_};
    if (call_back) env.push_back("FEWN_TEST_ADDIN_CALL_BACK=1");
    return env;
  }
  std::string Record() { return ReadText(record_); }

  TempDir dir_;
  std::string model_, original_, registry_, record_;
};

TEST_F(HostCliTest, HelpAndUsageErrors) {
  {
    HostProcess p(dir_, {"--help"});
    EXPECT_EQ(p.Wait(), 0);
    for (const char* word :
         {"generate", "browse", "serve", "add-property-set", "--select", "--path-map", "--answers"})
      EXPECT_THAT(p.Out(), HasSubstr(word));
  }
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {model_},
                                        {model_, "frobnicate"},
                                        {model_, "generate", "--no-such-option"},
                                        {model_, "generate", "--ack-wait", "-1"}}) {
    HostProcess p(dir_, args);
    EXPECT_EQ(p.Wait(), 1);
  }
  {
    HostProcess p(dir_, {model_, "frobnicate"});
    EXPECT_EQ(p.Wait(), 1);
    // Every command is named; the list grows with the commands, so only its start is fixed here.
    EXPECT_THAT(
        p.Err(),
        HasSubstr(
            "fewn-host: error: \"frobnicate\" is not a command; the commands are: show activate generate "
            "check browse serve"));
  }
  HostProcess p(dir_, {model_, "generate", "--select", "Nowhere", "--class-registry", registry_});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_THAT(p.Err(), HasSubstr("\"Nowhere\""));
}

TEST_F(HostCliTest, BadModelFileIsRefusedAndLeftAlone) {
  // The fifth line holds the error. In `  "root": {]` the brace is at column 11 and the stray
  // bracket at 12, which is the 5:12 expected in the message.
  const std::string bad =
      "{\n  \"format\": \"fewn-model\",\n  \"version\": 1,\n  \"name\": \"M\",\n  \"root\": {]\n}\n";
  hosttest::WriteText(model_, bad);
  HostProcess p(dir_, {model_, "generate", "--class-registry", registry_}, Env());
  // Code 2 stands for a file with bad content, as against 1 for a wrong command line; the bad
  // property set further down ends the same way.
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_THAT(p.Err(), HasSubstr("shapes.model.json:5:12: not valid JSON"));
  EXPECT_EQ(ReadText(model_), bad);
  EXPECT_FALSE(std::filesystem::exists(record_));  // the add-in was never loaded
}

TEST_F(HostCliTest, MissingAddInIsReportedPlainly) {
  std::filesystem::create_directory(dir_ / "empty");
  HostProcess p(dir_, {model_, "activate", "--class-registry", (dir_ / "empty").string()});
  EXPECT_EQ(p.Wait(), 3);
  EXPECT_THAT(p.Err(), HasSubstr("fewn-host: error: the add-in Quillon1.AddIn is not registered"));
  EXPECT_THAT(p.Err(), HasSubstr((dir_ / "empty").string()));
}

TEST_F(HostCliTest, GenerateActivatesRunsDeactivatesAndSavesTheChange) {
  HostProcess p(
      dir_,
      {model_, "generate", "--class-registry", registry_, "--select", "Rectangle", "--select", "Support"},
      Env());
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  // The whole record is compared, so the order of the calls and the absence of others are checked
  // too. Without --path-map, FEWN_PATH is the directory of the model.
  EXPECT_EQ(Record(), "OnActivate FEWN_PATH=" + dir_.path().string() +
                          "\nRunFEFramework selection: Rectangle Support\nOnDeactivate\n");
  EXPECT_THAT(p.Out(), HasSubstr("[log] test add-in: RunFEFramework selection: Rectangle Support"));
  EXPECT_THAT(p.Out(), HasSubstr("Saved the changed model"));
  auto saved = nlohmann::json::parse(ReadText(model_));
  // The add-in's change has to arrive in the file, not just in the memory of the host that has now
  // ended.
  EXPECT_EQ(saved["properties"]["Smalltalk"]["Last run"], "generate");
  EXPECT_EQ(saved["root"]["categories"][0]["classes"].size(), 4u);  // nothing else lost
}

TEST_F(HostCliTest, BrowseChangesNothingAndTakesScriptedAnswers) {
  const std::string transcript = (dir_ / "transcript.txt").string();
  // The path map replaces the default FEWN_PATH, which the generate test shows to be the model's
  // directory. The scripted "no" answers the add-in's question without a user.
  HostProcess p(dir_,
                {model_, "browse", "--class-registry", registry_, "--answers", "no", "--transcript",
                 transcript, "--path-map", "$FEWN_PATH=/srv/code"},
                Env());
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_EQ(Record(),
            "OnActivate FEWN_PATH=/srv/code\nRunBrowseImplementation selection: Circle Shapes\nanswer: "
            "no\nOnDeactivate\n");
  // The answer shows in the add-in's record, the question in the transcript; both are checked, so
  // the answer is known to belong to a question that was asked.
  EXPECT_THAT(ReadText(transcript), HasSubstr("Browse it?"));
  EXPECT_EQ(ReadText(model_), original_);  // not saved: nothing changed
  EXPECT_THAT(p.Out(), Not(HasSubstr("Saved")));

  const std::string answers = (dir_ / "answers.txt").string();
  // The file holds a comment, an answer with spaces around it and an empty line. The first
  // question must get "yes", so the comment is not taken as an answer and the leading spaces are
  // dropped.
  hosttest::WriteText(answers, "# the browse question\n  yes  \n\n");
  // The record of the first run holds "answer: no". Removing it makes sure that what is found
  // below was written by the second run.
  std::filesystem::remove(record_);
  HostProcess q(dir_, {model_, "browse", "--class-registry", registry_, "--answers-file", answers}, Env());
  ASSERT_EQ(q.Wait(), 0) << q.Err();
  EXPECT_THAT(Record(), HasSubstr("answer: yes"));
}

TEST_F(HostCliTest, ConvertWritesTheFormatTheOutputNames) {
  const auto samples = hosttest::DataDir() / "petal" / "crazybeans";
  for (const char* name : {"sgtest2018-09.mdl", "sgtest2018-09-B.cat", "sgtest2018-09-C.cat"})
    std::filesystem::copy_file(samples / name, dir_ / name);
  std::filesystem::create_directory(dir_ / "out");
  const std::string model = (dir_ / "sgtest2018-09.mdl").string();
  {
    // The tool's format to itself: the same bytes, units included.
    HostProcess p(dir_, {model, "convert", (dir_ / "out" / "copy.mdl").string()});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(ReadText(dir_ / "out" / "copy.mdl"), ReadText(samples / "sgtest2018-09.mdl"));
    for (const char* unit : {"sgtest2018-09-B.cat", "sgtest2018-09-C.cat"})
      EXPECT_EQ(ReadText(dir_ / "out" / unit), ReadText(samples / unit));
  }
  {
    HostProcess p(dir_, {model, "convert", (dir_ / "out" / "sg.model.json").string()});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    auto json = nlohmann::json::parse(ReadText(dir_ / "out" / "sg.model.json"));
    EXPECT_EQ(json["format"], "fewn-model");
    HostProcess show(dir_, {(dir_ / "out" / "sg.model.json").string(), "show"});
    ASSERT_EQ(show.Wait(), 0) << show.Err();
    EXPECT_THAT(show.Out(), HasSubstr("Class ClassC"));
    // And back: the JSON model written in the tool's format opens again.
    HostProcess back(
        dir_, {(dir_ / "out" / "sg.model.json").string(), "convert", (dir_ / "out" / "sg.mdl").string()});
    ASSERT_EQ(back.Wait(), 0) << back.Err();
    HostProcess again(dir_, {(dir_ / "out" / "sg.mdl").string(), "show"});
    ASSERT_EQ(again.Wait(), 0) << again.Err();
    EXPECT_EQ(again.Out().substr(again.Out().find('\n')), show.Out().substr(show.Out().find('\n')));
  }
  {
    // XMI, units and all in one file, and back.
    HostProcess p(dir_, {model, "convert", (dir_ / "out" / "sg.uml").string()});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_THAT(p.Out(), HasSubstr("as XMI."));
    HostProcess show(dir_, {model, "show"});
    ASSERT_EQ(show.Wait(), 0) << show.Err();
    HostProcess xmi(dir_, {(dir_ / "out" / "sg.uml").string(), "show"});
    ASSERT_EQ(xmi.Wait(), 0) << xmi.Err();
    EXPECT_EQ(xmi.Out().substr(xmi.Out().find('\n')), show.Out().substr(show.Out().find('\n')));
  }
  HostProcess bad(dir_, {model, "convert", (dir_ / "out" / "x.txt").string()});
  EXPECT_EQ(bad.Wait(), 1);
  EXPECT_THAT(bad.Err(), HasSubstr("*.mdl"));
  EXPECT_THAT(bad.Err(), HasSubstr("*.uml / *.xmi (XMI)"));
  // A unit that is missing is not loaded: the model opens with a warning
  // that names the unit and where it is referred to.
  std::filesystem::remove(dir_ / "sgtest2018-09-C.cat");
  HostProcess missing(dir_, {model, "show"});
  EXPECT_EQ(missing.Wait(), 0) << missing.Err();
  EXPECT_THAT(missing.Err(), HasSubstr("fewn-host: warning: The unit $CRS_HOME\\sgtest2018-09-C.cat of the "
                                       "category \"catC\" ("));
  EXPECT_THAT(missing.Err(), HasSubstr("sgtest2018-09.mdl:80) is not loaded: cannot open"));
  EXPECT_THAT(missing.Out(), HasSubstr("Category catC (write-protected)"));
}

// `diagram` needs no add-in: the text on standard output, the picture beside
// the model, the model left as it was; a name that designates no diagram or
// several is refused with the names there are.
TEST_F(HostCliTest, DiagramDrawsAnyDiagramBesideTheModel) {
  {
    // The diagram is asked for with "::" between its parts while the output writes " / ". The
    // --mark option is what puts "(asked for)" after Shapes.
    HostProcess p(dir_, {model_, "diagram", "Logical View::Main", "--mark", "Shapes"});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_THAT(p.Out(), HasSubstr("Class diagram Logical View / Main\n  Category Shapes  (asked for)\n"
                                   "  Category Support\n  Class Shapes::Drawing\n"));
    // The picture's name joins model, category and diagram with dots, and within each part dots
    // and spaces become underscores: "shapes.model.json" gives "shapes_model", "Logical View"
    // gives "Logical_View".
    const auto picture = dir_ / "shapes_model.Logical_View.Main.svg";
    EXPECT_THAT(p.Out(), HasSubstr("[host] diagram picture written: " + picture.string()));
    EXPECT_THAT(ReadText(picture), HasSubstr("<title>Shapes::Drawing</title>"));
    // Nothing on the error stream, so notes such as the one about the picture belong on standard
    // output.
    EXPECT_EQ(p.Err(), "");
  }
  {
    HostProcess p(dir_, {model_, "diagram", "Shapes / Nowhere"});
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_THAT(p.Err(),
                HasSubstr("There is no class diagram named \"Shapes / Nowhere\" in the model; it has "
                          "Logical View::Main, Shapes::Shapes."));
  }
  {
    HostProcess p(dir_, {model_, "diagram"});
    EXPECT_EQ(p.Wait(), 1);
  }
  // Checked once after the three runs, so it covers the successful drawing as well as the two
  // refusals.
  EXPECT_EQ(ReadText(model_), original_);
}

// A model from another tool keeps no diagrams: a category's name draws all
// its classes and the relations between them.
TEST_F(HostCliTest, ACategoryThatNoDiagramIsNamedAfterIsDrawnWithAllItsClasses) {
  const auto model = dir_ / "agency.uml";
  std::filesystem::copy_file(hosttest::DataDir() / "xmi" / "UML-Designer_agency.uml", model);
  const std::string before = ReadText(model);
  HostProcess p(dir_, {model.string(), "diagram", "Components"});
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_THAT(p.Out(), HasSubstr("Class diagram Components / All classes\n"));
  EXPECT_THAT(p.Out(), HasSubstr("  association offers Components::Agency [agencys 0..*] -- Components::Travel "
                                 "[offers 0..*]\n"));
  const std::string svg = ReadText(dir_ / "agency.Components.All_classes.svg");
  for (const char* cls : {"Components::Invoice", "Components::Agency", "Components::CustomersApp"})
    EXPECT_THAT(svg, HasSubstr(std::string("<title>") + cls + "</title>"));
  EXPECT_EQ(ReadText(model), before);
}

TEST_F(HostCliTest, AddPropertySetStoresItOrLeavesTheModelAlone) {
  const std::string bad = (dir_ / "bad.pty").string();
  // The file is valid JSON with the right format and version; only the element kind is unknown.
  // The refusal thus comes from the check of the content, not from the parser.
  hosttest::WriteText(
      bad, R"({"format": "fewn-property-set", "version": 1, "tool": "Smalltalk", "kinds": {"klass": []}})");
  {
    HostProcess p(dir_, {model_, "add-property-set", bad});
    EXPECT_EQ(p.Wait(), 2);
    EXPECT_THAT(p.Err(), HasSubstr("unknown element kind \"klass\""));
    EXPECT_EQ(ReadText(model_), original_);
  }
  HostProcess p(dir_, {model_, "add-property-set", (hosttest::DataDir() / "sample.pty").string()});
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  auto saved = nlohmann::json::parse(ReadText(model_));
  ASSERT_EQ(saved["propertySets"].size(), 1u);
  EXPECT_TRUE(saved["propertySets"][0].contains("kinds"));  // merged, so stored in the model
  // Another process reads the saved model, which shows that the set was stored in a form that
  // opens again and that the classes are still there.
  HostProcess show(dir_, {model_, "show"});
  ASSERT_EQ(show.Wait(), 0);
  EXPECT_THAT(show.Out(), HasSubstr("Property set for tool \"Smalltalk\""));
  EXPECT_THAT(show.Out(), HasSubstr("Class Circle < Shape"));
}

// The host killed at any moment of a command that saves: the model is its old
// text or its new one, never a mix, and what the killed saves left behind goes
// with the next save.
TEST_F(HostCliTest, AHostKilledWhileSavingLeavesTheOldOrTheNewModel) {
  const std::vector<std::string> args{model_, "add-property-set",
                                      (hosttest::DataDir() / "sample.pty").string()};
  const auto start = std::chrono::steady_clock::now();
  {
    HostProcess p(dir_, args);
    ASSERT_EQ(p.Wait(), 0) << p.Err();
  }
  const auto run_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const std::string saved = ReadText(model_);
  ASSERT_NE(saved, original_);
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    hosttest::WriteText(model_, original_);
    HostProcess p(dir_, args);
    std::this_thread::sleep_for(
        // The save comes last: most kills land in the second half of a run.
        std::chrono::microseconds(
            std::uniform_int_distribution<long>(run_us.count() / 2, run_us.count())(random)));
    p.Signal(SIGKILL);
    p.Wait();
    const std::string now = ReadText(model_);
    ASSERT_TRUE(now == original_ || now == saved) << "round " << round << ": " << now.size() << " bytes";
  }
  HostProcess p(dir_, args);
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".fewn-"), std::string::npos) << entry.path();
}

TEST_F(HostCliTest, ServeCarriesCommandsToTheAddInUntilInputEnds) {
  HostProcess p(dir_, {model_, "serve", "--class-registry", registry_, "--stop-on-eof"},
                Env(/*call_back=*/true));
  // Up to 30 seconds for the callback to arrive. The loop also ends at the deadline, so the check
  // after it decides whether the callback really came.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Record().find("RunCommandHandler") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(Record(), HasSubstr("RunCommandHandler"));  // came in from another thread
  // The command is written before the input is closed, so the host meets it ahead of the end of
  // input and has to carry it out before it stops.
  p.Send("generate");
  p.CloseStdin();
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_THAT(Record(), HasSubstr("RunFEFramework"));
  EXPECT_THAT(Record(), HasSubstr("OnDeactivate"));
  EXPECT_THAT(ReadText(model_), HasSubstr("\"Last run\""));
}

TEST_F(HostCliTest, ServeStopsCleanlyOnSigterm) {
  HostProcess p(dir_, {model_, "serve", "--class-registry", registry_}, Env());
  // Waits until the add-in is active, because a signal during startup would test something else
  // and the record would have no activation to pair with the deactivation.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Record().find("OnActivate") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.CloseStdin();  // without --stop-on-eof the end of input does not stop it
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  p.Signal(SIGTERM);
  // Exit code 0 shows that the host handled the signal and shut down in order; a process ended by
  // SIGTERM itself would give 128 + 15 = 143.
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_THAT(Record(), HasSubstr("OnDeactivate"));
  EXPECT_EQ(ReadText(model_), original_);
}

// `check` with the real add-in, the real integration server and fewn-smalltalk
// serving the example image, all found through the build tree's class
// registry.
class HostCheckTest : public HostCliTest {
 protected:
  // Does more than build the list: it creates the two directories and sets them to mode 0700 on
  // each call. Repeated calls are fine, but one made after a test has changed a mode puts it back.
  std::vector<std::string> Settings() {
    // Private directories, as the server and fewn-smalltalk insist.
    for (const char* name : {"dde", "buffer"}) {
      // Errors go into ec_ and are not looked at. A directory that exists already is no error
      // here, which is what makes the repeated calls possible.
      std::filesystem::create_directory(dir_ / name, ec_);
      std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all, ec_);
    }
    return {"FEWN_DDE_DIR=" + (dir_ / "dde").string(), "FEWN_BUFFER_DIR=" + (dir_ / "buffer").string(),
            "FEWN_REGISTRY_ROOT=" + (dir_ / "settings").string()};
  }
  // The hooks go between the program and the image path. The process is returned once it has
  // printed "serving", so commands can follow at once; keep the returned pointer for as long as
  // Smalltalk is needed.
  std::unique_ptr<server::testing::ChildProcess> StartSmalltalk(std::vector<std::string> hooks) {
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-smalltalk").string()};
    argv.insert(argv.end(), hooks.begin(), hooks.end());
    argv.insert(argv.end(), {(hosttest::SourceDir() / "examples" / "image.json").string(), "serve"});
    // A fresh log, so that "serving" is this process's.
    std::filesystem::remove(dir_ / "smalltalk.log", ec_);
    auto smalltalk =
        std::make_unique<server::testing::ChildProcess>(argv, Settings(), dir_ / "smalltalk.log");
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed
    // start therefore marks the test as failed but does not end it.
    EXPECT_TRUE(smalltalk->WaitForOutput("serving")) << smalltalk->Output();
    return smalltalk;
  }
  std::error_code ec_;
};

TEST_F(HostCheckTest, AsksSmalltalkForItsNameAndVersionOrSaysWhyNot) {
  struct Case {
    const char* what;
    bool smalltalk;
    std::vector<std::string> hooks;
    int code;
    std::string words;
    bool squatted = false;
    bool frozen = false;  // Smalltalk stopped with SIGSTOP once it serves
  };
  // Built ahead of the table because one of the expected messages contains the path.
  const std::string dde_dir = (dir_ / "dde").string();
  // The flags left out at the end of a row are false. A row with frozen set also needs smalltalk
  // set, as the loop pauses the process without testing the pointer.
  const Case cases[] = {
      {"answered", true, {}, kExitOk, "Smalltalk answers: environment \"VA\", version \"6.0.2\"."},
      {"no Smalltalk running",
       false,
       {},
       kExitSmalltalkFailed,
       "Smalltalk was asked for its environment name, but the request could not be sent: no Smalltalk "
       "environment is serving"},
      {"frozen Smalltalk",
       true,
       {},
       kExitSmalltalkFailed,
       "the request could not be sent: Smalltalk does not answer: it may be frozen or stopped",
       false,
       true},
      {"version refused with FALSE",
       true,
       {"--answer-false", "REQUESTCODEENVVERSION"},
       kExitSmalltalkFailed,
       "Smalltalk was asked for its environment version, but Smalltalk did not answer the request (status "
       "5)."},
      // The rendezvous directory made first by another user (or, without the
      // right to give it away, left open to others) is named with the reason.
      {"rendezvous directory squatted",
       false,
       {},
       kExitSmalltalkFailed,
       "Smalltalk was asked for its environment name, but the request could not be sent: the rendezvous "
       "directory " +
           dde_dir + (::geteuid() == 0 ? " belongs to uid 4242, not to you" : " has mode 0755"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so a Smalltalk started for one case does not serve the next, which
    // matters for the case that expects none.
    std::unique_ptr<server::testing::ChildProcess> smalltalk;
    if (c.smalltalk) smalltalk = StartSmalltalk(c.hooks);
    if (c.frozen) smalltalk->Pause();
    // A frozen Smalltalk is waited for through the user's own setting.
    registry::Key key;
    // Written into the directory that the host gets as --registry-root, so this is the store it
    // reads the setting from.
    ASSERT_TRUE(registry::Store(dir_ / "settings").Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
    ASSERT_TRUE(key.WriteDword("RoseTransactionTimeout", 1000).ok());
    // The host takes its locations from its options, Smalltalk from the
    // environment: both must meet in the same places.
    const auto env = Settings();
    // Comes after the call to Settings, which would set the mode back to 0700. Only root can give
    // a directory away, so other users get the variant with the open mode; the expected words are
    // chosen by the same test of the user id.
    if (c.squatted) {
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dde_dir.c_str(), 4242, 4242), 0);
      }
      ASSERT_EQ(::chmod(dde_dir.c_str(), 0755), 0);
    }
    // The rendezvous directory and the registry root are passed as options, the buffer directory
    // through the environment.
    HostProcess host(dir_,
                     {model_, "check", "--class-registry", (kBuild / "registry").string(), "--dde-dir",
                      (dir_ / "dde").string(), "--registry-root", (dir_ / "settings").string()},
                     {"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()});
    const int code = host.Wait();
    EXPECT_EQ(code, c.code) << host.Out() << host.Err();
    // The answer is a result and goes to standard output; the reason for a failure goes to the
    // error stream. Which one is searched follows from the actual exit code, and both are printed
    // if the words are not found.
    EXPECT_THAT(code == kExitOk ? host.Out() : host.Err(), HasSubstr(c.words)) << host.Out() << host.Err();
    // Holds for the failing cases too: a failed check must still deactivate the add-in.
    EXPECT_THAT(host.Out(), HasSubstr("Deactivated the add-in."));
    EXPECT_EQ(ReadText(model_), original_);
    // Hands the directory back to root, so that a case added after this one starts from a
    // directory the host accepts; the mode is reset by Settings.
    if (c.squatted && ::geteuid() == 0) {
      ASSERT_EQ(::chown(dde_dir.c_str(), 0, 0), 0);
    }
  }
}

// Browse with the real add-in: the selection reaches fewn-smalltalk as a
// browse command; what Smalltalk does not have is one warning box.
TEST_F(HostCheckTest, BrowseAsksSmalltalkToOpenItsBrowser) {
  struct Case {
    std::vector<std::string> selection;
    std::string smalltalk_says;  // on fewn-smalltalk's output
    std::string box;             // the warning, when there is one
  };
  // Each selection has either words expected from Smalltalk or a box, not both. The third row has
  // two classes, which cannot be browsed together, so nothing is to reach Smalltalk.
  const Case cases[] = {
      {{"Shapes::Circle"}, "browse class Circle", ""},
      {{"Support"}, "browse package Support", ""},
      {{"Shapes::Circle", "Shapes::Rectangle"}, "", "Only classes and applications can be browsed"},
  };
  // One Smalltalk serves the three cases. Its output piles up, so the expected words must differ
  // from case to case.
  auto smalltalk = StartSmalltalk({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection[0]);
    const std::string transcript = (dir_ / "transcript.txt").string();
    // A transcript left by an earlier case would look like a box of this one; with it removed, the
    // absence of the file means that no box was shown.
    std::filesystem::remove(transcript);
    std::vector<std::string> args{model_, "browse", "--transcript", transcript};
    args.insert(args.end(), {"--class-registry", (kBuild / "registry").string(), "--dde-dir",
                             (dir_ / "dde").string(), "--registry-root", (dir_ / "settings").string()});
    // The option is repeated for each element, so the third case passes --select twice.
    for (const auto& s : c.selection) args.insert(args.end(), {"--select", s});
    HostProcess host(dir_, args, {"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()});
    // A warning box means the command did not do what was asked.
    ASSERT_EQ(host.Wait(), c.box.empty() ? kExitOk : kExitAddInFailed) << host.Out() << host.Err();
    // Waits instead of reading once, since the host may have ended before Smalltalk has written
    // its line.
    if (!c.smalltalk_says.empty()) {
      EXPECT_TRUE(smalltalk->WaitForOutput(c.smalltalk_says)) << smalltalk->Output();
    }
    if (c.box.empty()) {
      EXPECT_FALSE(std::filesystem::exists(transcript)) << ReadText(transcript);
    } else {
      EXPECT_THAT(ReadText(transcript),
                  HasSubstr("--- FEWN [exclamation] buttons: OK, default: Ok\n" + c.box + "\n"));
    }
    EXPECT_EQ(ReadText(model_), original_);
  }
}

// Show commands typed on fewn-smalltalk reach the add-in in fewn-host serve:
// the diagram opens (printed, drawn beside the model with the class marked),
// the operation's specification is printed, and a package name no Smalltalk
// can send is one warning.
TEST_F(HostCheckTest, ShowCommandsFromSmalltalkOpenTheModelsViews) {
  auto smalltalk = StartSmalltalk({});
  const std::string transcript = (dir_ / "transcript.txt").string();
  HostProcess host(
      dir_,
      {model_, "serve", "--transcript", transcript, "--class-registry", (kBuild / "registry").string(),
       "--dde-dir", (dir_ / "dde").string(), "--registry-root", (dir_ / "settings").string()},
      {"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()});
  ASSERT_TRUE(WaitFor(host, "is serving")) << host.Out() << host.Err();

  smalltalk->WriteLine("SHOWCLASS Circle Shapes ClassDiagram");
  const auto picture = dir_ / "shapes_model.Shapes.Shapes.svg";
  ASSERT_TRUE(WaitFor(host, "[host] diagram picture written: " + picture.string())) << host.Out() << host.Err();
  EXPECT_THAT(host.Out(),
              HasSubstr("[host] diagram opened: class diagram Shapes / Shapes\nClass diagram Shapes / "
                        "Shapes\n  Class Shapes::Shape\n"));
  EXPECT_THAT(host.Out(), HasSubstr("  Class Shapes::Circle  (asked for)\n"));
  EXPECT_THAT(ReadText(picture), HasSubstr("class=\"node class marked\">\n<title>Shapes::Circle</title>"));

  smalltalk->WriteLine("SHOWMETHOD area instance Circle Shapes SpecEditor");
  ASSERT_TRUE(WaitFor(host, "[host] element shown: operation Shapes::Circle.area")) << host.Out();
  EXPECT_THAT(host.Out(), HasSubstr("Specification of operation Shapes::Circle.area\nName: area\n"));

  smalltalk->WriteLine("SHOWPACKAGE Shapes::Round SpecEditor");
  for (int i = 0; i < 600 && ReadText(transcript).find("Shapes::Round") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(ReadText(transcript), HasSubstr("Could not find package Shapes::Round in current model.\n"));

  host.Send("quit");
  EXPECT_EQ(host.Wait(), kExitAddInFailed) << host.Err();  // the warning
  EXPECT_EQ(ReadText(model_), original_);
}

// Reverse engineering with the real add-in on a published sample model in
// the modelling tool's format: Smalltalk's class Book has a comment, keeps
// title, lacks pages and category and has isbn. The saved file changes in
// exactly those places.
TEST_F(HostCheckTest, ReverseEngineeringOnAToolFormatModelChangesOnlyWhatItMust) {
  const auto model = dir_ / "library.mdl";
  std::filesystem::copy_file(hosttest::DataDir() / "petal" / "emf" / "library.mdl", model);
  {
    HostProcess add(dir_, {model.string(), "add-property-set", (dir_ / "Tamsel_St.pty").string()});
    ASSERT_EQ(add.Wait(), kExitOk) << add.Err();
  }
  const std::string before = ReadText(model);
  hosttest::WriteText(dir_ / "image.json",
                      R"({"format": "fewn-image-1", "environment": {"name": "VA", "version": "1"},
    "packages": [{"name": "Kernel"}, {"name": "Library"}],
    "classes": [{"name": "Object", "package": "Kernel"},
                {"name": "Book", "package": "Library", "superclass": "Object", "comment": "A book.",
                 "instanceVariables": [{"name": "title"}, {"name": "isbn"}]}]})");
  server::testing::ChildProcess smalltalk(
      {(kBuild / "bin" / "fewn-smalltalk").string(), (dir_ / "image.json").string(), "serve"}, Settings(),
      dir_ / "smalltalk.log");
  ASSERT_TRUE(smalltalk.WaitForOutput("serving")) << smalltalk.Output();
  HostProcess host(dir_,
                   {model.string(), "serve", "--transcript", (dir_ / "transcript.txt").string(),
                    "--class-registry", (kBuild / "registry").string(), "--dde-dir", (dir_ / "dde").string(),
                    "--registry-root", (dir_ / "settings").string()},
                   {"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()});
  ASSERT_TRUE(WaitFor(host, "is serving")) << host.Out() << host.Err();
  smalltalk.WriteLine("EXPORTCLASSES Book Library \"\" \"\"");
  ASSERT_TRUE(WaitFor(host, "Saved the changed model")) << host.Out() << host.Err();
  host.Send("quit");
  EXPECT_EQ(host.Wait(), kExitOk) << host.Err();
  using ::testing::MatchesRegex;
  EXPECT_THAT(hosttest::ChangedLines(before, ReadText(model)),
              ::testing::ElementsAre("+documentation \t\"A book.\"", "-(object ClassAttribute \"pages\"",
                                     "-quid       \t\"40C81E7E03A3\"", "-type       \t\"int\"",
                                     "-initv      \t\"100\")", "-(object ClassAttribute \"category\"",
                                     "-quid       \t\"40C81E890344\"", "-type       \t\"BookCategory\")))",
                                     "+(object ClassAttribute \"isbn\"",
                                     MatchesRegex("\\+quid       \t\"[0-9A-F]{12}\"\\)\\)\\)")));
  // The model as it was is kept for undo, byte for byte.
  EXPECT_EQ(ReadText(dir_ / "library.mdl.undo"), before);
}

// A run into a model whose categories are kept in unit files changes the
// units; undo brings back every file of the model, and undo again goes
// forward.
TEST_F(HostCheckTest, UndoBringsBackTheUnitsARunChangedWithTheModelFile) {
  const std::filesystem::path units = dir_ / "units";
  std::filesystem::create_directory(units);
  const auto model = dir_ / "sgtest.mdl";
  std::filesystem::copy_file(hosttest::DataDir() / "petal" / "crazybeans" / "sgtest2018-09.mdl", model);
  for (const char* unit : {"sgtest2018-09-B.cat", "sgtest2018-09-C.cat"})
    std::filesystem::copy_file(hosttest::DataDir() / "petal" / "crazybeans" / unit, units / unit);
  const std::string path_map = "CRS_HOME=" + units.string();
  {
    HostProcess add(dir_, {model.string(), "add-property-set", (dir_ / "Tamsel_St.pty").string(), "--path-map",
                           path_map});
    ASSERT_EQ(add.Wait(), kExitOk) << add.Err();
  }
  const std::vector<std::filesystem::path> files{model, units / "sgtest2018-09-B.cat",
                                                 units / "sgtest2018-09-C.cat"};
  std::vector<std::string> before;
  for (const auto& file : files) before.push_back(ReadText(file));
  hosttest::WriteText(dir_ / "image.json",
                      R"({"format": "fewn-image-1", "environment": {"name": "VA", "version": "1"},
    "packages": [{"name": "Kernel"}, {"name": "catB"}],
    "classes": [{"name": "Object", "package": "Kernel"},
                {"name": "ClassB", "package": "catB", "superclass": "Object", "comment": "A bee.",
                 "instanceVariables": [{"name": "size"}]}]})");
  server::testing::ChildProcess smalltalk(
      {(kBuild / "bin" / "fewn-smalltalk").string(), (dir_ / "image.json").string(), "serve"}, Settings(),
      dir_ / "smalltalk.log");
  ASSERT_TRUE(smalltalk.WaitForOutput("serving")) << smalltalk.Output();
  HostProcess host(dir_,
                   {model.string(), "serve", "--path-map", path_map, "--class-registry",
                    (kBuild / "registry").string(), "--dde-dir", (dir_ / "dde").string(), "--registry-root",
                    (dir_ / "settings").string()},
                   {"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()});
  ASSERT_TRUE(WaitFor(host, "is serving")) << host.Out() << host.Err();
  smalltalk.WriteLine("EXPORTCLASSESWITHSTRUCTURE ClassB catB \"\" \"\"");
  ASSERT_TRUE(WaitFor(host, "Saved the changed model")) << host.Out() << host.Err();
  host.Send("quit");
  EXPECT_EQ(host.Wait(), kExitOk) << host.Err();
  std::vector<std::string> after;
  for (const auto& file : files) after.push_back(ReadText(file));
  ASSERT_NE(after[1], before[1]);  // the class lives in unit B
  EXPECT_THAT(after[1], HasSubstr("A bee."));

  for (const auto& expected : {before, after}) {
    HostProcess undo(dir_, {model.string(), "undo", "--path-map", path_map});
    EXPECT_EQ(undo.Wait(), kExitOk) << undo.Err();
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadText(files[i]), expected[i]) << files[i];
  }
}

// Forward and reverse engineering with the real add-in on the example model
// converted to XMI: generate loads the selected class into fewn-smalltalk,
// and an export from Smalltalk changes the XMI file only where the class
// changed, in elements that read back.
TEST_F(HostCheckTest, ForwardAndReverseEngineeringRunOnAnXmiModel) {
  const auto model = dir_ / "shapes.uml";
  {
    HostProcess convert(dir_, {model_, "convert", model.string()});
    ASSERT_EQ(convert.Wait(), kExitOk) << convert.Err();
  }
  const std::vector<std::string> locations{"--class-registry", (kBuild / "registry").string(), "--dde-dir",
                                           (dir_ / "dde").string(), "--registry-root",
                                           (dir_ / "settings").string()};
  const std::vector<std::string> env{"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()};
  // The same code file from the model in either format, each against a
  // Smalltalk side fresh from the example image.
  std::unique_ptr<server::testing::ChildProcess> smalltalk;
  std::string code[2];
  for (int i = 0; i < 2; ++i) {
    smalltalk.reset();  // the one before gives its service up
    smalltalk = StartSmalltalk({});
    std::vector<std::string> generate{i == 0 ? model_ : model.string(), "generate", "--select", "Shapes::Circle"};
    generate.insert(generate.end(), locations.begin(), locations.end());
    HostProcess host(dir_, generate, env);
    ASSERT_EQ(host.Wait(), kExitOk) << host.Out() << host.Err();
    EXPECT_THAT(host.Out(), HasSubstr("which Smalltalk was told to load")) << host.Out();
    EXPECT_TRUE(smalltalk->WaitForOutput("loaded " + (dir_ / "GeneratedCode.st").string())) << smalltalk->Output();
    code[i] = ReadText(dir_ / "GeneratedCode.st");
  }
  EXPECT_THAT(code[1], HasSubstr("Circle"));
  EXPECT_EQ(code[1], code[0]);

  // The same exports into the model in either format give the same model;
  // the XMI file changes only where the model did.
  std::string shown[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = i == 0 ? model_ : model.string();
    std::vector<std::string> serve{path, "serve"};
    serve.insert(serve.end(), locations.begin(), locations.end());
    const std::string before = ReadText(path);
    HostProcess host(dir_, serve, env);
    ASSERT_TRUE(WaitFor(host, "is serving", 1)) << host.Out() << host.Err();
    smalltalk->WriteLine("EXPORTCLASSESWITHMETHODS Circle Shapes \"\" \"\"");
    ASSERT_TRUE(WaitFor(host, "Saved the changed model", 1)) << host.Out() << host.Err();
    smalltalk->WriteLine("EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE Shapes \"\"");
    ASSERT_TRUE(WaitFor(host, "[log] Reverse engineering report:", 2)) << host.Out() << host.Err();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), kExitOk) << host.Err();
    const std::string after = ReadText(path);
    EXPECT_THAT(after, HasSubstr("longDescription"));
    EXPECT_EQ(ReadText(path + ".undo").empty(), false);
    if (i == 1) {
      size_t removed = 0, added = 0;
      for (const auto& line : hosttest::ChangedLines(before, after)) (line[0] == '-' ? removed : added) += 1;
      EXPECT_LT(removed * 4, added) << after;
    }
    HostProcess show(dir_, {path, "show"});
    ASSERT_EQ(show.Wait(), kExitOk) << show.Err();
    shown[i] = show.Out().substr(show.Out().find('\n') + 1);
  }
  EXPECT_EQ(shown[1], shown[0]);
}

// An interface and a data type go through forward engineering as the plain
// classes they would be without their stereotype (Smalltalk has neither),
// and reverse engineering updates them in place in every format: they stay
// an interface and a data type.
TEST_F(HostCheckTest, InterfacesAndDataTypesKeepTheirKindThroughForwardAndReverseEngineering) {
  auto doc = nlohmann::json::parse(ReadText(model_));
  for (auto& category : doc["root"]["categories"])
    for (auto& cls : category["classes"]) {
      if (cls["name"] == "Shape") cls["stereotype"] = "Interface";
      if (cls["name"] == "Rectangle") cls["stereotype"] = "datatype";
    }
  hosttest::WriteText(dir_ / "kinds.model.json", doc.dump(2));
  const std::vector<std::string> locations{"--class-registry", (kBuild / "registry").string(), "--dde-dir",
                                           (dir_ / "dde").string(), "--registry-root",
                                           (dir_ / "settings").string()};
  const std::vector<std::string> env{"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()};
  auto generated = [&](const std::string& model) {
    auto smalltalk = StartSmalltalk({});
    std::vector<std::string> generate{model, "generate", "--select", "Shapes::Shape", "--select", "Shapes::Rectangle"};
    generate.insert(generate.end(), locations.begin(), locations.end());
    HostProcess host(dir_, generate, env);
    EXPECT_EQ(host.Wait(), kExitOk) << host.Out() << host.Err();
    EXPECT_TRUE(smalltalk->WaitForOutput("loaded")) << smalltalk->Output();
    return ReadText(dir_ / "GeneratedCode.st");
  };
  const std::string plain = generated(model_);
  EXPECT_THAT(plain, HasSubstr("Rectangle"));
  for (const char* format : {".model.json", ".mdl", ".uml"}) {
    SCOPED_TRACE(format);
    const std::string model = (dir_ / ("Kinds" + std::string(format))).string();
    if (std::string(format) != ".model.json") {
      HostProcess convert(dir_, {(dir_ / "kinds.model.json").string(), "convert", model});
      ASSERT_EQ(convert.Wait(), kExitOk) << convert.Err();
    } else {
      std::filesystem::copy_file(dir_ / "kinds.model.json", model);
    }
    EXPECT_EQ(generated(model), plain);

    auto smalltalk = StartSmalltalk({});
    std::vector<std::string> serve{model, "serve"};
    serve.insert(serve.end(), locations.begin(), locations.end());
    HostProcess host(dir_, serve, env);
    ASSERT_TRUE(WaitFor(host, "is serving", 1)) << host.Out() << host.Err();
    smalltalk->WriteLine("EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE Shapes \"\"");
    ASSERT_TRUE(WaitFor(host, "[log] Reverse engineering report:", 1)) << host.Out() << host.Err();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), kExitOk) << host.Err();
    EXPECT_NE(ReadText(model), ReadText(model + ".undo"));  // the exports changed the model
    HostProcess show(dir_, {model, "show"});
    ASSERT_EQ(show.Wait(), kExitOk) << show.Err();
    EXPECT_THAT(show.Out(), HasSubstr("  Class Shape (interface)\n"));
    EXPECT_THAT(show.Out(), HasSubstr("  Class Rectangle (data type)"));
  }
}

// `serve` with the real add-in against fewn-smalltalk serving the example
// image: export commands sent with `fewn-smalltalk send` change the model,
// which is saved after each of them, and undo goes back; a dry run changes
// nothing and tells by its exit code whether model and image differ.
// A model with two units, one in a sub-directory, saved by a host that is
// killed (SIGKILL) at a step of the save chosen at random: whatever the step,
// the model the next host opens is the whole old one or the whole new one.
// The save is a convert over an older copy of the same model, so that every
// file of it changes.
TEST_F(HostCliTest, AHostKilledWhileSavingAModelWithUnitsLeavesTheWholeOldOrTheWholeNewModel) {
  const auto samples = hosttest::DataDir() / "petal" / "crazybeans";
  const std::filesystem::path from = dir_ / "from", to = dir_ / "to";
  const std::vector<std::string> files{"m.mdl", "sgtest2018-09-B.cat", "units/sgtest2018-09-C.cat"};
  std::vector<std::string> texts{ReadText(samples / "sgtest2018-09.mdl"), ReadText(samples / "sgtest2018-09-B.cat"),
                                 ReadText(samples / "sgtest2018-09-C.cat")};
  const std::string unit_c = "$CRS_HOME\\\\sgtest2018-09-C.cat";
  ASSERT_NE(texts[0].find(unit_c), std::string::npos);
  texts[0].replace(texts[0].find(unit_c), unit_c.size(), "$CRS_HOME\\\\units\\\\sgtest2018-09-C.cat");
  // The older copy differs in every file: the tool's version line.
  std::vector<std::string> older = texts;
  for (auto& text : older) {
    const std::string version = "\"Rose 8.5.0503.xxx\"";
    ASSERT_NE(text.find(version), std::string::npos);
    text.replace(text.find(version), version.size(), "\"an older save\"");
  }
  auto put = [&](const std::filesystem::path& dir, const std::vector<std::string>& content) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "units");
    for (size_t i = 0; i < files.size(); ++i) hosttest::WriteText(dir / files[i], content[i]);
  };
  put(from, texts);
  std::mt19937 random(2027);
  std::set<std::string> seen;
  for (int round = 0; round < 200; ++round) {
    put(to, older);
    const int step = std::uniform_int_distribution<int>(1, 20)(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed at step " + std::to_string(step));
    HostProcess convert(dir_, {(from / "m.mdl").string(), "convert", (to / "m.mdl").string()},
                        {"FEWN_TEST_WRITE_STEP=kill:" + std::to_string(step)});
    const int killed = convert.Wait();
    ASSERT_TRUE(killed == 128 + SIGKILL || killed == 0) << killed << convert.Err();
    HostProcess next(dir_, {(to / "m.mdl").string(), "show"});
    ASSERT_EQ(next.Wait(), 0) << next.Err();
    std::vector<std::string> now;
    for (const auto& file : files) now.push_back(ReadText(to / file));
    ASSERT_TRUE(now == older || now == texts) << "a mix of the old and the new model";
    seen.insert(now == older ? "old" : "new");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(to))
      ASSERT_EQ(entry.path().filename().string().find(".fewn-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
}

// Converting into a directory that lacks the units' sub-directory makes it
// first; a convert that cannot write says that nothing was written, and
// leaves nothing behind.
TEST_F(HostCliTest, ConvertMakesTheDirectoriesOfItsUnitsOrWritesNothing) {
  const auto samples = hosttest::DataDir() / "petal" / "crazybeans";
  std::string model = ReadText(samples / "sgtest2018-09.mdl");
  const std::string unit_b = "$CRS_HOME\\\\sgtest2018-09-B.cat";
  model.replace(model.find(unit_b), unit_b.size(), "$CRS_HOME\\\\units\\\\b\\\\sgtest2018-09-B.cat");
  std::filesystem::create_directories(dir_ / "units" / "b");
  hosttest::WriteText(dir_ / "m.mdl", model);
  std::filesystem::copy_file(samples / "sgtest2018-09-B.cat", dir_ / "units" / "b" / "sgtest2018-09-B.cat");
  std::filesystem::copy_file(samples / "sgtest2018-09-C.cat", dir_ / "sgtest2018-09-C.cat");
  {
    HostProcess p(dir_, {(dir_ / "m.mdl").string(), "convert", (dir_ / "out" / "m.mdl").string()});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(ReadText(dir_ / "out" / "m.mdl"), model);
    EXPECT_EQ(ReadText(dir_ / "out" / "units" / "b" / "sgtest2018-09-B.cat"),
              ReadText(samples / "sgtest2018-09-B.cat"));
    EXPECT_EQ(ReadText(dir_ / "out" / "sgtest2018-09-C.cat"), ReadText(samples / "sgtest2018-09-C.cat"));
  }
  // A file where a directory is needed: refused before anything is written.
  std::filesystem::create_directory(dir_ / "again");
  hosttest::WriteText(dir_ / "again" / "units", "a file, not a directory");
  HostProcess p(dir_, {(dir_ / "m.mdl").string(), "convert", (dir_ / "again" / "m.mdl").string()});
  EXPECT_EQ(p.Wait(), kExitBadModel);
  EXPECT_THAT(p.Err(), HasSubstr("Cannot save the model to " + (dir_ / "again" / "m.mdl").string()));
  EXPECT_THAT(p.Err(), HasSubstr("; no file was written or changed"));
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "again"))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"units"});
}

class HostServeTest : public HostCheckTest {
 protected:
  std::unique_ptr<HostProcess> StartServe(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{model_,
                                  "serve",
                                  "--stop-on-eof",
                                  "--class-registry",
                                  (kBuild / "registry").string(),
                                  "--dde-dir",
                                  (dir_ / "dde").string(),
                                  "--registry-root",
                                  (dir_ / "settings").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto host = std::make_unique<HostProcess>(
        dir_, args, std::vector<std::string>{"FEWN_BUFFER_DIR=" + (dir_ / "buffer").string()});
    EXPECT_TRUE(WaitFor(*host, "fewn-host is serving")) << host->Out() << host->Err();
    return host;
  }
  // One command list from Smalltalk, as `fewn-smalltalk send` sends it; sent
  // again while the host's server is still registering its service.
  void SendFromSmalltalk(std::vector<std::string> entries) {
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-smalltalk").string(), "send"};
    argv.insert(argv.end(), entries.begin(), entries.end());
    std::string output;
    for (int attempt = 0; attempt < 50; ++attempt) {
      server::testing::ChildProcess send(argv, Settings(),
                                         dir_ / ("send" + std::to_string(++sends_) + ".log"));
      // It ends once the command was taken, or at once when the host's
      // service is not there yet.
      send.WaitForExit(std::chrono::seconds(20));
      output = send.Output();
      const bool sent = output.find("sent") != std::string::npos;
      if (sent) return;
      if (output.find("cannot reach") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << output;
  }
  std::string UndoFile() const { return model_ + ".undo"; }
  int sends_ = 0;
  // Runs one whole dry run of `entries`; its exit code.
  int DryRun(std::vector<std::string> entries) {
    auto host = StartServe({"--dry-run"});
    SendFromSmalltalk(entries);
    EXPECT_TRUE(WaitFor(*host, "[log] Reverse engineering preview:")) << host->Out() << host->Err();
    host->CloseStdin();
    const int code = host->Wait();
    EXPECT_THAT(host->Out(), HasSubstr("Dry run: 1 export command previewed;"));
    return code;
  }
};

TEST_F(HostServeTest, SavesAfterEachChangingCommandKeepsTheModelBeforeItAndUndoGoesBack) {
  auto smalltalk = StartSmalltalk({});
  auto host = StartServe();
  SendFromSmalltalk({"ACK_GENERATE"});  // changes nothing: no run waits for it
  ASSERT_TRUE(
      WaitFor(*host, "[log] An acknowledgement of generated code arrived that no run is waiting for."))
      << host->Out();
  SendFromSmalltalk({"EXPORTCLASSESWITHMETHODS", "Circle", "Shapes", "", ""});
  ASSERT_TRUE(WaitFor(*host, "Saved the changed model to")) << host->Out() << host->Err();
  // Saved while still serving, with the report on the terminal.
  EXPECT_THAT(ReadText(model_), HasSubstr("longDescription"));
  EXPECT_EQ(ReadText(UndoFile()), original_);
  EXPECT_THAT(host->Out(), HasSubstr("[log] Reverse engineering report: categories 0 created, 1 updated"));
  const std::string changed = ReadText(model_);
  host->CloseStdin();
  EXPECT_EQ(host->Wait(), kExitOk) << host->Err();
  EXPECT_THAT(host->Out(), Not(HasSubstr("Saved the changed model to " + model_ + ".\nSaved")));

  HostProcess undo(dir_, {model_, "undo"});
  EXPECT_EQ(undo.Wait(), kExitOk) << undo.Err();
  EXPECT_EQ(ReadText(model_), original_);
  EXPECT_EQ(ReadText(UndoFile()), changed);  // undo again goes forward
}

// Commands from Smalltalk that no one asked for: a word the add-in does not
// know is named in the log beside its warning box, and an acknowledgement
// of generated code while no run waits for one is a line in the log, not a
// success; the acknowledgement of a run that waits is still shown.
TEST_F(HostServeTest, AStrayCommandIsNamedInTheLogAndAnUnaskedAcknowledgementIsNoSuccess) {
  auto smalltalk = StartSmalltalk({});
  auto host = StartServe({"--select", "Shapes::Circle", "--answers", "yes,yes,yes,yes"});
  const std::string accepted = "Generated code was accepted by Smalltalk";
  SendFromSmalltalk({"FROBNICATE"});
  ASSERT_TRUE(
      WaitFor(*host, "[log] Unrecognized command word from Smalltalk: \"FROBNICATE\"; it was skipped."))
      << host->Out() << host->Err();
  EXPECT_TRUE(WaitFor(*host, "Unrecognized command recieved from Smalltalk")) << host->Err();
  SendFromSmalltalk({"ACK_GENERATE"});
  ASSERT_TRUE(
      WaitFor(*host, "[log] An acknowledgement of generated code arrived that no run is waiting for."))
      << host->Out() << host->Err();
  EXPECT_THAT(host->Out() + host->Err(), Not(HasSubstr(accepted)));

  host->Send("generate");
  EXPECT_TRUE(WaitFor(*host, accepted)) << host->Out() << host->Err();
  host->CloseStdin();
  // The warning box of the stray word: the session did not do all it was asked.
  EXPECT_EQ(host->Wait(), kExitAddInFailed) << host->Err();
  const std::string all = host->Out() + host->Err();
  EXPECT_EQ(all.find(accepted), all.rfind(accepted)) << all;  // once, for the run
}

TEST_F(HostServeTest, ADryRunChangesNothingAndExitsOneWhileModelAndImageDiffer) {
  auto smalltalk = StartSmalltalk({});
  const std::vector<std::string> command{"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE",
                                         "Shapes", ""};
  // Model and image differ at this point. The model must stay untouched, and as nothing was saved
  // there is no undo file either.
  EXPECT_EQ(DryRun(command), kExitDrift);
  EXPECT_EQ(ReadText(model_), original_);
  EXPECT_FALSE(std::filesystem::exists(UndoFile()));

  // The same command without --dry-run brings the model in line with the image, which sets up the
  // second half of the test.
  auto host = StartServe();
  SendFromSmalltalk(command);
  ASSERT_TRUE(WaitFor(*host, "Saved the changed model to")) << host->Out() << host->Err();
  host->CloseStdin();
  EXPECT_EQ(host->Wait(), kExitOk) << host->Err();

  const std::string synced = ReadText(model_);
  // With the differences gone, the same preview now ends with success, and it leaves the file
  // alone again.
  EXPECT_EQ(DryRun(command), kExitOk);
  EXPECT_EQ(ReadText(model_), synced);
}

// MODEL.undo that is a symbolic link (to a file of the user who serves, put
// there by anyone) or a FIFO: the model as it was cannot be kept, so the
// changed model is not saved either; the link's file stays as it was, the
// message says what the files hold, and serve ends in failure.
TEST_F(HostServeTest, AnUndoFileThatIsALinkOrAFifoStopsTheSave) {
  const std::filesystem::path victim = dir_ / "victim.txt";
  struct Case {
    const char* what;
    bool link;
    const char* says;
  };
  const Case cases[] = {
      {"a link", true, " is a symbolic link; it is not written through (write to the file it leads to)"},
      {"a FIFO", false, " is not a regular file (a FIFO); it is not replaced"},
  };
  auto smalltalk = StartSmalltalk({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosttest::WriteText(victim, "precious");
    std::filesystem::remove(UndoFile());
    if (c.link) {
      std::filesystem::create_symlink(victim, UndoFile());
    } else {
      ASSERT_EQ(::mkfifo(UndoFile().c_str(), 0600), 0);
    }
    auto host = StartServe();
    SendFromSmalltalk({"EXPORTCLASSESWITHMETHODS", "Circle", "Shapes", "", ""});
    ASSERT_TRUE(WaitFor(*host, "Cannot save the model to " + model_)) << host->Out() << host->Err();
    host->CloseStdin();
    EXPECT_EQ(host->Wait(), kExitBadModel) << host->Err();
    EXPECT_THAT(host->Err(), HasSubstr("Cannot save the model to " + model_ +
                                       ": the model as it was before this reverse engineering run could not be "
                                       "kept in " +
                                       UndoFile() + ": " + UndoFile() + c.says +
                                       "; the file keeps the model as it was last saved."));
    EXPECT_THAT(host->Out(), Not(HasSubstr("Saved the changed model")));
    EXPECT_EQ(ReadText(model_), original_);
    EXPECT_EQ(ReadText(victim), "precious");
    EXPECT_TRUE(c.link ? std::filesystem::is_symlink(UndoFile()) : std::filesystem::is_fifo(UndoFile()));
  }
}

// A reverse engineering run cut short, by Smalltalk going away in the middle
// of it or by Cancel, saves what it changed so far like any other run, and
// keeps the way back: undo brings back the model as it was before the run.
class HostCutShortTest : public HostServeTest {
 protected:
  void SetUp() override {
    HostServeTest::SetUp();
    // A request Smalltalk no longer answers fails after a second, not forty.
    registry::Key key;
    ASSERT_TRUE(registry::Store(dir_ / "settings").Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
    ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", 1000).ok());
  }
  void StartAfresh() {
    hosttest::WriteText(model_, original_);
    std::filesystem::remove(UndoFile());
  }
  struct Run {
    bool cut_short = false;  // the run saved a change without finishing
    std::chrono::milliseconds took{0};  // from the command sent to the run's last box
  };
  // Serves one export, cut short by `cut` (called once the command is on
  // its way; `before` is called once the host serves), until the host has
  // ended; then undoes when the run kept a way back.
  Run RunCutShortAndUndo(const std::function<void(std::unique_ptr<server::testing::ChildProcess>&)>& cut,
                         std::vector<std::string> host_env = {}, const std::function<void()>& before = {}) {
    StartAfresh();
    // Answers that take a while stretch the run, so that a cut lands in it.
    auto smalltalk = StartSmalltalk({"--verbose", "--late-answer", "REQUESTMETHODCOMMENT:25", "--late-answer",
                                     "REQUESTMETHODSIGNATURE:25", "--late-answer", "REQUESTCLASSCOMMENT:25"});
    std::vector<std::string> args{model_,   "serve",           "--stop-on-eof", "--class-registry",
                                  (kBuild / "registry").string(), "--dde-dir",     (dir_ / "dde").string(),
                                  "--registry-root",              (dir_ / "settings").string()};
    host_env.push_back("FEWN_BUFFER_DIR=" + (dir_ / "buffer").string());
    HostProcess host(dir_, args, host_env);
    EXPECT_TRUE(WaitFor(host, "fewn-host is serving")) << host.Out() << host.Err();
    if (before) before();
    // Sent by the Smalltalk side that answers, once the host's server has
    // connected to it (so its own service is there), and timed from then.
    EXPECT_TRUE(smalltalk->WaitForOutput("buffer file: /")) << smalltalk->Output();
    smalltalk->WriteLine("EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE Shapes \"\"");
    const auto sent = std::chrono::steady_clock::now();
    cut(smalltalk);
    // The run ends with its information box, or with the box of the error
    // (or of the Cancel) that cut it short.
    const auto ended = [&] {
      const std::string err = host.Err();
      return err.find("Reverse engineering done.") != std::string::npos ||
             err.find("[critical]") != std::string::npos || err.find("[exclamation]") != std::string::npos;
    };
    for (int i = 0; i < 3000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended()) << host.Out() << host.Err();
    Run run;
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    host.CloseStdin();
    const int code = host.Wait();
    EXPECT_TRUE(code == kExitOk || code == kExitAddInFailed) << code << host.Out() << host.Err();
    const bool saved = host.Out().find("Saved the changed model") != std::string::npos;
    const bool finished = host.Out().find("[log] Reverse engineering report:") != std::string::npos;
    if (saved) {
      EXPECT_THAT(host.Out(), HasSubstr("undo` goes back to it")) << host.Err();
      HostProcess undo(dir_, {model_, "undo"});
      EXPECT_EQ(undo.Wait(), kExitOk) << undo.Err();
    }
    EXPECT_EQ(ReadText(model_), original_) << host.Out() << host.Err();
    run.cut_short = saved && !finished;
    return run;
  }
};

TEST_F(HostCutShortTest, SmalltalkKilledAtAnyMomentOfAnExportLeavesAWayBack) {
  // A whole run first, to know how long one takes on this machine (the
  // sanitizers and the load make it vary); the kills land within that time.
  const Run whole = RunCutShortAndUndo([](auto&) {});
  ASSERT_FALSE(whole.cut_short);
  std::mt19937 random(20270104);
  std::uniform_int_distribution<int> delay_ms(0, static_cast<int>(whole.took.count()));
  int cut_short = 0;
  for (int run = 0; run < 20; ++run) {
    const int delay = delay_ms(random);
    SCOPED_TRACE("Smalltalk killed " + std::to_string(delay) + " ms after the command");
    cut_short += RunCutShortAndUndo([delay](auto& smalltalk) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                   smalltalk.reset();  // SIGKILL
                 }).cut_short;
  }
  // Some kills landed in the middle of a run that had changed the model.
  EXPECT_GT(cut_short, 0);
}

TEST_F(HostCutShortTest, CancelInTheMiddleOfAnExportLeavesAWayBack) {
  const std::filesystem::path box = dir_ / "box";
  std::filesystem::create_directory(box);
  int cut_short = 0;
  // The update's bar counts the records (the example export has some
  // thirty); Cancel is noticed at the next class. The box takes the
  // command before the export is sent.
  for (const int tick : {10, 15, 20}) {
    SCOPED_TRACE("Cancel at tick " + std::to_string(tick));
    const auto arm = [&] {
      ASSERT_TRUE(WriteFileAtomically(box / "command", "cancel-at-tick " + std::to_string(tick)).ok());
      for (int i = 0; i < 3000 && std::filesystem::exists(box / "command"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_FALSE(std::filesystem::exists(box / "command")) << "the box did not take the command";
    };
    cut_short += RunCutShortAndUndo([](auto&) {}, {"FEWN_PROGRESSBOX_HEADLESS=" + box.string()}, arm).cut_short;
  }
  EXPECT_EQ(cut_short, 3);
}

// After the model was brought in line with the image, the image changes in
// ways the old preview's counts did not see: a class moves to another
// package and gets another superclass, a class comment and a method's
// protocol change. The dry run lists each of them and exits 1; an export
// that fails in a dry run is reported as such, with the failure's status.
TEST_F(HostServeTest, ADryRunListsEveryChangeARunWouldMakeAndTellsAFailedExport) {
  const std::vector<std::string> command{"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE",
                                         "Shapes", ""};
  std::string image = ReadText(hosttest::SourceDir() / "examples" / "image.json");
  const auto serve_image = [&](std::vector<std::string> hooks) {
    hosttest::WriteText(dir_ / "image.json", image);
    std::vector<std::string> argv{(kBuild / "bin" / "fewn-smalltalk").string()};
    argv.insert(argv.end(), hooks.begin(), hooks.end());
    argv.insert(argv.end(), {(dir_ / "image.json").string(), "serve"});
    std::filesystem::remove(dir_ / "smalltalk.log", ec_);
    auto smalltalk = std::make_unique<server::testing::ChildProcess>(argv, Settings(), dir_ / "smalltalk.log");
    EXPECT_TRUE(smalltalk->WaitForOutput("serving")) << smalltalk->Output();
    return smalltalk;
  };
  {
    auto smalltalk = serve_image({});
    auto host = StartServe();
    SendFromSmalltalk(command);
    ASSERT_TRUE(WaitFor(*host, "Saved the changed model to")) << host->Out() << host->Err();
    host->CloseStdin();
    ASSERT_EQ(host->Wait(), kExitOk) << host->Err();
  }
  const std::string synced = ReadText(model_);
  {
    nlohmann::json changed = nlohmann::json::parse(image);
    const auto cls = [&](const std::string& name) -> nlohmann::json& {
      for (auto& c : changed["classes"])
        if (c["name"] == name) return c;
      throw std::runtime_error("no class " + name + " in the example image");
    };
    cls("Rectangle")["package"] = "ShapesExtras";
    cls("Rectangle")["superclass"] = "Circle";
    cls("Circle")["comment"] = "A round plane figure.";
    cls("Shape")["instanceMethods"][0]["protocol"] = "measuring";  // area
    image = changed.dump(2);
  }
  {
    auto smalltalk = serve_image({});
    EXPECT_EQ(DryRun(command), kExitDrift);
  }
  const std::string out = ReadText(dir_ / "stdout.txt");
  const std::vector<std::string> listed = {
      "[log] Would move class Shapes::ShapesExtras::Rectangle from category Shapes to category "
      "Shapes::ShapesExtras\n",
      "[log] Would re-parent class Shapes::ShapesExtras::Rectangle (superclass Shapes::Circle instead of "
      "Shapes::Shape)\n",
      "[log] Would re-comment class Shapes::Circle\n",
      "[log] Would re-categorise operation Shapes::Shape.area (protocol \"measuring\" instead of "
      "\"accessing\")\n",
  };
  // Each once, grouped by kind: in this order.
  size_t last = 0;
  for (const std::string& line : listed) {
    const size_t at = out.find(line, last);
    EXPECT_NE(at, std::string::npos) << line << out;
    if (at != std::string::npos) last = at;
  }
  EXPECT_THAT(out, HasSubstr("4 changes would be made: the model and the image differ."));
  EXPECT_EQ(ReadText(model_), synced);
  EXPECT_EQ(ReadText(UndoFile()), original_);  // the real run's, untouched

  // Smalltalk never answers one of the requests: the export fails half way.
  registry::Key key;
  ASSERT_TRUE(registry::Store(dir_ / "settings").Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
  ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", 1000).ok());
  auto smalltalk = serve_image({"--no-answer", "REQUESTCLASSCOMMENT"});
  auto host = StartServe({"--dry-run"});
  SendFromSmalltalk(command);
  ASSERT_TRUE(WaitFor(*host, "[critical]")) << host->Out() << host->Err();
  host->CloseStdin();
  EXPECT_EQ(host->Wait(), kExitAddInFailed) << host->Out();
  EXPECT_THAT(host->Out(), HasSubstr("Dry run: 0 export commands previewed; a command from Smalltalk failed or "
                                     "was refused (see the message above), so the model was not compared with "
                                     "the image in full."));
  EXPECT_EQ(ReadText(model_), synced);
}

TEST_F(HostServeTest, AModelThatCannotBeSavedKeepsItsFileAndSaysWhy) {
  // The model in a directory of its own in which no file can be made (for
  // root too: the directory is made immutable).
  const std::filesystem::path locked = dir_ / "locked";
  std::filesystem::create_directory(locked);
  for (const char* name : {"shapes.model.json", "Tamsel_St.pty"})
    std::filesystem::copy_file(dir_ / name, locked / name);
  model_ = (locked / "shapes.model.json").string();
  const bool immutable =
      ::geteuid() == 0 && std::system(("chattr +i " + locked.string() + " 2>/dev/null").c_str()) == 0;
  if (!immutable)
    std::filesystem::permissions(locked,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Unlock {
    std::filesystem::path dir;
    bool immutable;
    ~Unlock() {
      if (immutable) [[maybe_unused]]
        const int ignored = std::system(("chattr -i " + dir.string()).c_str());
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    }
  } unlock{locked, immutable};
  if (const int probe = ::open((locked / "probe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "files can still be made in " << locked;
  }

  auto smalltalk = StartSmalltalk({});
  auto host = StartServe();
  SendFromSmalltalk({"EXPORTCLASSESWITHMETHODS", "Circle", "Shapes", "", ""});
  ASSERT_TRUE(WaitFor(*host, "Cannot save the model to " + model_)) << host->Out() << host->Err();
  EXPECT_THAT(host->Err(), HasSubstr("; the file keeps the model as it was last saved."));
  host->CloseStdin();
  EXPECT_EQ(host->Wait(), kExitBadModel);
  EXPECT_EQ(ReadText(model_), original_);
}

}  // namespace
}  // namespace fewn::host
