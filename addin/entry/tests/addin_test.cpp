// The add-in driven only through its dispatch interface, as the host and the
// integration server drive it: "Quillon1.AddIn" is created from a temporary
// class registry holding the probe module (the add-in with handler doubles),
// activated with the stand-in host's application object, and its message
// boxes are read through a recording ui backend. The integration server and
// the progress box are doubles of our own, registered or left out per test.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "addin/entry/tests/probe_classes.h"
#include "contracts/add_in.h"
#include "contracts/progress_bar.h"
#include "contracts/st_interface.h"
#include "host/host.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"

namespace fewn::addin {
namespace {

namespace fs = std::filesystem;
using automation::ClassEntry;
using automation::ClassRegistry;
using automation::CreateObject;
using automation::DispatchRef;
using automation::ServerKind;
using automation::TextArray;
using automation::Threading;
using automation::Variant;

// The tests call the members by the contract's dispatch IDs.
constexpr automation::DispId kRunBrowseImplementation =
    fewn::contracts::add_in::member::kRunBrowseImplementation;
constexpr automation::DispId kRunFEFramework = fewn::contracts::add_in::member::kRunFEFramework;
constexpr automation::DispId kRunCommandHandler = fewn::contracts::add_in::member::kRunCommandHandler;
constexpr automation::DispId kOnActivate = fewn::contracts::add_in::member::kOnActivate;
constexpr automation::DispId kOnDeactivate = fewn::contracts::add_in::member::kOnDeactivate;
constexpr automation::DispId kGetProductName = fewn::contracts::add_in::member::kGetProductName;
constexpr automation::DispId kGetRegistryKey = fewn::contracts::add_in::member::kGetRegistryKey;

// The smallest set that satisfies the dispatcher's check: one model-level property named Tamsel
// for the tool Smalltalk.
constexpr char kPropertySet[] = R"({"format": "fewn-property-set", "version": 1, "tool": "Smalltalk",
  "kinds": {"model": [{"name": "Tamsel", "default": "Tamsel 1.0"}]}})";

// Written out again here, so a changed word in the add-in's message fails a test.
constexpr char kPropertySetMissing[] =
    "The Tamsel property set is not available in the current model.\r\n"
    "You need to replace the current property set with the Tamsel properties\r\n"
    "which are found in the Tamsel_St.pty file in the Rose installation directory.\r\n"
    "Properties can be replaced or added with the menu operations under the Tools/Properties menu.";

// Compared character for character, line breaks included.
constexpr char kOutOfMemory[] =
    "The Tamsel code generator or reverse engineering facility ran out of memory.\r\n"
    "The selection that you have made is to large to generate or reverse engineer at once.\r\n"
    "Large structures must be generated a piece at a time.";

// One message box as the add-in asked for it, with the answer it was given.
struct Shown {
  ui::MessageBox box;
  ui::Answer answer;
};

// Records every box and answers from a queue (then with the default).
class RecordingBackend : public ui::Backend {
 public:
  // Held by both the backend and the test: the backend itself is handed over to the ui module, and
  // the test still has to queue answers and read the boxes.
  struct Shared {
    std::vector<Shown> shown;
    std::deque<ui::Answer> answers;
    std::function<void()> on_show;
  };
  explicit RecordingBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ui::Answer Show(const ui::MessageBox& box) override {
    // The hook runs before the box is recorded or answered, so a test can capture the state at the
    // moment the box would open.
    if (shared_->on_show) shared_->on_show();
    // With No queued and Yes as the default, the first box gets No and the second gets Yes.
    ui::Answer answer = box.default_answer;
    if (!shared_->answers.empty()) {
      answer = shared_->answers.front();
      shared_->answers.pop_front();
    }
    shared_->shown.push_back({box, answer});
    return answer;
  }
  // List dialogs are answered with no choice and are not recorded.
  std::optional<size_t> Choose(const ui::ListDialog&) override { return std::nullopt; }

 private:
  std::shared_ptr<Shared> shared_;
};

// Turns UTF-16 texts into UTF-8 so that they can be compared with plain literals and printed on
// failure.
std::vector<std::string> Lines(const TextArray& texts) {
  std::vector<std::string> lines;
  for (const auto& t : texts) lines.push_back(U16ToUtf8(t));
  return lines;
}

TextArray Script(std::initializer_list<const char*> steps) {
  TextArray script;
  for (const char* s : steps) script.push_back(Utf8ToU16(s));
  return script;
}

// A member set to false leaves that double unregistered, so the add-in's attempt to create the
// object fails.
struct Doubles {
  bool server = true;
  bool progress_box = true;
};

// A case calls Start, usually Activate, then sends commands and compares three records: the boxes
// shown, the calls the doubles received and what the handler doubles did. A case that needs
// several fresh starts calls TearDown and SetUp between them.
class AddInTest : public ::testing::Test {
 protected:
  // Paired with the Detach in TearDown.
  void SetUp() override { automation::main_thread::Attach(); }

  // Builds the temporary class registry and the host; separate from SetUp
  // because tests choose which doubles exist.
  void Start(Doubles doubles = {}, bool with_property_set = true) {
    dir_ = fs::temp_directory_path() / ("fewn-core-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes leftovers under the same name, so the class registry starts empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("FEWN_CLASS_REGISTRY", (dir_ / "classes").c_str(), 1);
    const fs::path lib = fs::path(FEWN_BUILD_DIR) / "lib";
    // Opened on the directory that FEWN_CLASS_REGISTRY names, so that CreateObject calls without a
    // registry argument find the classes registered below.
    ClassRegistry registry(dir_ / "classes");
    auto add = [&](std::string_view id, std::string_view prog_id, const fs::path& path, Threading threading) {
      // A failed ASSERT leaves only this lambda: the case is marked as failed, but Start goes on.
      ASSERT_TRUE(
          registry.Register({std::string(id), std::string(prog_id), ServerKind::InProcess, path, threading})
              .ok());
    };
    add(fewn::contracts::add_in::kClassId, fewn::contracts::add_in::kProgId, lib / "libferrowen_probe.so",
        Threading::Main);
    // The probe control comes from the same library as the add-in, which lets it inspect and reset
    // the add-in's own global state.
    add(testing::kProbeControlClassId, testing::kProbeControlProgId, lib / "libferrowen_probe.so",
        Threading::Main);
    add(testing::kDoublesControlClassId, testing::kDoublesControlProgId, lib / "libfewn_core_doubles.so",
        Threading::Free);
    // The double has its own class ID but the product's ProgID, so the add-in creates it without
    // knowing the difference.
    if (doubles.server)
      add(testing::kStInterfaceDoubleClassId, fewn::contracts::st_interface::kProgId,
          lib / "libfewn_core_doubles.so", Threading::Main);
    if (doubles.progress_box)
      add(testing::kProgressBarDoubleClassId, fewn::contracts::progress_bar::kProgId,
          lib / "libfewn_core_doubles.so", Threading::Main);

    host_ = fewn::host::NewModel("Test", dir_ / "test.mdl");
    // Leaving the set out is how a case gets a model that the dispatcher refuses.
    if (with_property_set) host_->AddPropertySetText(kPropertySet, "test property set");

    ui_ = std::make_shared<RecordingBackend::Shared>();
    // Installed before the add-in exists, so no message box can escape the recording.
    ui::SetBackend(std::make_unique<RecordingBackend>(ui_));

    probe_ = CreateObject(Utf8ToU16(std::string(testing::kProbeControlProgId)));
    // The library's state may still hold what an earlier case left, so it is reset before this
    // case's add-in is created.
    probe_->CallByName(u"ResetState");
    doubles_ = CreateObject(Utf8ToU16(std::string(testing::kDoublesControlProgId)));
    doubles_->CallByName(u"Clear");
    // Puts every setting a case may change back to the good outcome: the server starts, the
    // timeouts are accepted and nobody cancels.
    SetDouble("Start", "true");
    SetDouble("SetSTTimeouts", "true");
    SetDouble("CancelAt", "0");
    addin_ = CreateObject(fewn::contracts::add_in::kProgIdWide);
  }

  void TearDown() override {
    // The probe is empty when Start was not called, which also happens at the end of the looping
    // cases, whose last step is SetUp.
    if (probe_) probe_->CallByName(u"ResetState");  // releases what activation made
    addin_.reset();
    probe_.reset();
    doubles_.reset();
    // The host goes after the state reset and the add-in, both of which can refer to its
    // application.
    host_.reset();
    // Takes the recording backend out of the ui module, so boxes of later tests do not land in
    // this case's record.
    ui::SetBackend(ui::MakeDefaultAnswerBackend());
    // Calls still queued for the main thread are served while it is attached.
    automation::main_thread::ProcessPending();
    automation::main_thread::Detach();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Gives OnActivate's result, which is true even when objects could not be created; look at
  // ServerStarted for the outcome.
  bool Activate() { return addin_->Call(kOnActivate, {Variant(host_->Application())}).ToBool(); }
  void Deactivate() { addin_->Call(kOnDeactivate, {Variant(host_->Application())}); }
  void SetDouble(const char* name, const char* value) {
    doubles_->CallByName(u"Set", {Variant(Utf8ToU16(name)), Variant(Utf8ToU16(value))});
  }
  // `kind` is the command kind whose handler double plays the script: 0 browse, 1 forward
  // engineering, 2 command handling.
  void SetScript(int16_t kind, TextArray script) {
    probe_->CallByName(u"SetScript", {Variant(kind), Variant(script)});
  }
  std::vector<std::string> DoublesLog() { return Lines(doubles_->CallByName(u"Log").ToTextArray()); }
  std::vector<std::string> ProbeLog() { return Lines(probe_->CallByName(u"Log").ToTextArray()); }
  // Clears records only. Settings made with SetDouble stay in force, and so do queued answers.
  void ClearLogs() {
    doubles_->CallByName(u"Clear");
    probe_->CallByName(u"Clear");
    ui_->shown.clear();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& s : ui_->shown) texts.push_back(s.box.text);
    return texts;
  }
  // Counts entries equal to the whole line, not those that merely contain it.
  size_t CountInLog(const std::string& line) {
    const auto log = DoublesLog();
    return static_cast<size_t>(std::count(log.begin(), log.end(), line));
  }

  fs::path dir_;
  std::unique_ptr<fewn::host::Host> host_;
  std::shared_ptr<RecordingBackend::Shared> ui_;
  DispatchRef addin_, probe_, doubles_;
};

using Strings = std::vector<std::string>;

// The product module itself, as the build registered it.
TEST(ProductModule, IsRegisteredUnderItsProgIdAndAnswersItsName) {
  // Reads the registry the build wrote, not a temporary one, and therefore needs no fixture.
  ClassRegistry registry(fs::path(FEWN_BUILD_DIR) / "registry");
  // The lower-case spelling shows that ProgIDs are found regardless of case.
  const auto entry = registry.Find("quillon1.addin");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path.filename(), "libferrowen.so");
  EXPECT_EQ(entry->threading, Threading::Main);
  // The registry is passed explicitly, so the environment variable plays no part.
  const DispatchRef addin = CreateObject(registry, fewn::contracts::add_in::kProgIdWide);
  EXPECT_EQ(addin->Call(kGetProductName).ToText(), u"Ferrowen");
  EXPECT_EQ(addin->GetIdOfName(u"RunCommandHandler"), kRunCommandHandler);
}

TEST_F(AddInTest, ProductNameAndRegistryKeyAreFerrowen) {
  Start();
  EXPECT_EQ(addin_->Call(kGetProductName).ToText(), u"Ferrowen");
  EXPECT_EQ(addin_->Call(kGetRegistryKey).ToText(), u"Ferrowen");
  // Member names are matched without regard to case too.
  EXPECT_EQ(addin_->CallByName(u"getregistrykey").ToText(), u"Ferrowen");
}

TEST_F(AddInTest, ActivationWithoutServerOrProgressBoxReportsBothAndStillReturnsTrue) {
  Start({.server = false, .progress_box = false});
  EXPECT_TRUE(Activate());
  // The order of the boxes is the order of creation, and the failure of the first object does not
  // prevent the attempt at the second.
  ASSERT_EQ(Texts(),
            (Strings{"Failed to create: Progress Box object", "Failed to create: STInterface object"}));
  for (const auto& s : ui_->shown) {
    EXPECT_EQ(s.box.title, "FEWN");
    EXPECT_EQ(s.box.icon, ui::Icon::Critical);
    EXPECT_EQ(s.box.buttons, ui::Buttons::Ok);
  }
  EXPECT_FALSE(probe_->CallByName(u"ServerStarted").ToBool());

  ClearLogs();
  // Activation returned true, yet the command is refused because no server was started.
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(Texts(), Strings{"Failed to setup server"});
  EXPECT_TRUE(ProbeLog().empty());
}

TEST_F(AddInTest, ActivationStartsTheServerWithTheHostAndTheAddInItself) {
  Start();
  EXPECT_TRUE(Activate());
  EXPECT_TRUE(ui_->shown.empty());
  // The progress box is created before the server, and Start receives both the application and the
  // add-in.
  EXPECT_EQ(DoublesLog(), (Strings{"new ProgressBar", "new StInterface", "StInterface.Start(app,Ferrowen)"}));
  EXPECT_TRUE(probe_->CallByName(u"ServerStarted").ToBool());
}

TEST_F(AddInTest, ServerThatFailsToStartLeavesTheFlagFalse) {
  struct Case {
    const char* start;
    Strings boxes;
  };
  // A raise from Start shows a box, while an answer of False shows none; both leave the flag
  // false, so the command below is refused either way.
  for (const Case& c : {Case{"raise", {"Failed to create: STInterface object"}}, Case{"false", {}}}) {
    SCOPED_TRACE(c.start);
    Start();
    SetDouble("Start", c.start);
    EXPECT_TRUE(Activate());
    EXPECT_EQ(Texts(), c.boxes);
    EXPECT_FALSE(probe_->CallByName(u"ServerStarted").ToBool());
    ClearLogs();
    addin_->Call(kRunCommandHandler);
    EXPECT_EQ(Texts(), Strings{"Failed to setup server"});
    EXPECT_TRUE(DoublesLog().empty());  // no SetSTTimeouts, no ResetTime
    // Gives the next round a fresh registry, host and state. The SetUp of the last round is
    // matched by the TearDown that the test framework calls.
    TearDown();
    SetUp();
  }
}

TEST_F(AddInTest, WithoutProgressBoxCommandsStillRun) {
  Start({.server = true, .progress_box = false});
  EXPECT_TRUE(Activate());
  EXPECT_EQ(Texts(), Strings{"Failed to create: Progress Box object"});
  ClearLogs();
  // Without a box the first three steps do nothing and cancel nothing, so the script reaches the
  // raise. Its line is 0, which is why the message has no "at:" part.
  SetScript(1, Script({"progress:2", "step:one", "check", "raise:1234:0:late"}));
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(ProbeLog(), Strings{"kind 1 ran"});
  EXPECT_EQ(Texts(), Strings{"Unexpected exception: 1234\r\nlate"});
}

TEST_F(AddInTest, SecondActivationCreatesNothingAndDoesNotStartAgain) {
  Start();
  EXPECT_TRUE(Activate());
  EXPECT_TRUE(Activate());
  // Both pointers are already set at the second activation, so creation and Start are skipped.
  EXPECT_EQ(CountInLog("new StInterface"), 1u);
  EXPECT_EQ(CountInLog("new ProgressBar"), 1u);
  EXPECT_EQ(CountInLog("StInterface.Start(app,Ferrowen)"), 1u);
}

TEST_F(AddInTest, ReactivationStartsANewServerButKeepsTheTimeoutsSentFlag) {
  Start();
  Activate();
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(CountInLog("StInterface.SetSTTimeouts -> True"), 1u);

  ClearLogs();
  Deactivate();
  // The server is released before the progress box.
  EXPECT_EQ(DoublesLog(), (Strings{"release StInterface", "release ProgressBar"}));
  EXPECT_FALSE(probe_->CallByName(u"ServerStarted").ToBool());
  // This flag outlives the deactivation, unlike ServerStarted.
  EXPECT_TRUE(probe_->CallByName(u"TimeoutsSent").ToBool());
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(Texts(), Strings{"Failed to setup server"});

  ClearLogs();
  Activate();
  addin_->Call(kRunFEFramework);
  // No SetSTTimeouts line appears although the server is new: the flag from before the
  // deactivation still holds.
  EXPECT_EQ(DoublesLog(), (Strings{"new ProgressBar", "new StInterface", "StInterface.Start(app,Ferrowen)",
                                   "ProgressBar.ResetTime"}));
  EXPECT_EQ(ProbeLog(), (Strings{"kind 1 ran", "kind 1 done"}));
}

TEST_F(AddInTest, ModelWithoutThePropertySetIsRefusedBeforeTheServerIsContacted) {
  Start({}, /*with_property_set=*/false);
  Activate();
  ClearLogs();
  addin_->Call(kRunBrowseImplementation);
  // Stops here on a mismatch, since the next line reads the first box.
  ASSERT_EQ(Texts(), Strings{kPropertySetMissing});
  EXPECT_EQ(ui_->shown[0].box.icon, ui::Icon::Critical);
  // An empty log shows that neither SetSTTimeouts nor ResetTime was called.
  EXPECT_TRUE(DoublesLog().empty());
  EXPECT_TRUE(ProbeLog().empty());
}

// Each check speaks only when those before it passed: a server that did not
// start hides a missing property set, which in turn hides failing timeouts.
TEST_F(AddInTest, TheDispatchersChecksComeInTheirOrder) {
  struct Case {
    const char* start;
    bool property_set;
    Strings boxes;
  };
  // The timeouts fail in every row, and each row removes the obstacle that stopped the one before.
  // In the second row the server has started but the property set is missing, so only that message
  // appears.
  const Case cases[] = {
      {"false", false, {"Failed to setup server"}},
      {"true", false, {kPropertySetMissing}},
      {"true", true, {"Failed to communicate with VAST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boxes[0]);
    Start({}, c.property_set);
    SetDouble("Start", c.start);
    SetDouble("SetSTTimeouts", "false");
    Activate();
    // Drops the entries made by activation, so the texts below come from the command alone.
    ClearLogs();
    addin_->Call(kRunFEFramework);
    EXPECT_EQ(Texts(), c.boxes);
    EXPECT_TRUE(ProbeLog().empty());
    TearDown();
    SetUp();
  }
}

TEST_F(AddInTest, FailedTimeoutsWarnAndAreTriedAgainUntilTheySucceed) {
  Start();
  Activate();
  ClearLogs();
  SetDouble("SetSTTimeouts", "false");
  addin_->Call(kRunFEFramework);
  addin_->Call(kRunFEFramework);
  // Two commands give two warnings and two attempts, because a failed attempt does not set the
  // flag.
  EXPECT_EQ(Texts(), (Strings{"Failed to communicate with VAST", "Failed to communicate with VAST"}));
  EXPECT_EQ(ui_->shown[0].box.icon, ui::Icon::Exclamation);
  EXPECT_EQ(CountInLog("StInterface.SetSTTimeouts -> False"), 2u);
  EXPECT_TRUE(ProbeLog().empty());

  ClearLogs();
  SetDouble("SetSTTimeouts", "true");
  addin_->Call(kRunFEFramework);
  addin_->Call(kRunFEFramework);
  EXPECT_TRUE(ui_->shown.empty());
  // The first command sends the timeouts and the second finds them sent, while the clock is
  // restarted for both.
  EXPECT_EQ(DoublesLog(),
            (Strings{"StInterface.SetSTTimeouts -> True", "ProgressBar.ResetTime", "ProgressBar.ResetTime"}));
}

TEST_F(AddInTest, EachCommandMemberRunsTheHandlerOfItsKind) {
  Start();
  Activate();
  ClearLogs();
  addin_->Call(kRunBrowseImplementation);
  addin_->Call(kRunFEFramework);
  addin_->Call(kRunCommandHandler);
  // A handler that finishes leaves both a "ran" and a "done" line; one that raises leaves only
  // "ran".
  EXPECT_EQ(ProbeLog(),
            (Strings{"kind 0 ran", "kind 0 done", "kind 1 ran", "kind 1 done", "kind 2 ran", "kind 2 done"}));
  EXPECT_TRUE(ui_->shown.empty());
}

TEST_F(AddInTest, ErrorFromAHandlerIsReportedAndTheProgressBoxHidden) {
  Start();
  Activate();
  ClearLogs();
  SetScript(1, Script({"progress:3", "step:first", "raise:1234:42:Host call failed", "step:never"}));
  addin_->Call(kRunFEFramework);  // returns normally
  EXPECT_EQ(ProbeLog(), Strings{"kind 1 ran"});
  EXPECT_EQ(Texts(), Strings{"Unexpected exception: 1234\r\nHost call failed\r\nat: 42"});
  // One step makes three calls: message, tick and cancel query. The closing HideForm comes from
  // the dispatcher's error report.
  EXPECT_EQ(DoublesLog(), (Strings{"StInterface.SetSTTimeouts -> True", "ProgressBar.ResetTime",
                                   "ProgressBar.StartProgressBox(Probe,3)",
                                   "ProgressBar.UpdateStatusMessage(first)", "ProgressBar.IncrementTick",
                                   "ProgressBar.HasCancelled -> False", "ProgressBar.HideForm"}));
  // The add-in stays active.
  ClearLogs();
  // An empty script lets the handler run to its end.
  SetScript(1, {});
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(ProbeLog(), (Strings{"kind 1 ran", "kind 1 done"}));
}

TEST_F(AddInTest, HandleErrorChoosesTheWordsForEachError) {
  struct Case {
    const char* step;
    ui::Icon icon;
    std::string text;
  };
  const Case cases[] = {
      {"raise:-2147220503:0:", ui::Icon::Exclamation, "Operation aborted due to DDE communication problem"},
      {"raise:-2147220502:0:", ui::Icon::Exclamation, "Operation aborted due to DDE communication problem"},
      {"raise:-2147220501:0:", ui::Icon::Exclamation, "Operation aborted due to DDE file buffer problem"},
      {"raise:-2147220500:0:", ui::Icon::Exclamation, "Operation aborted due to DDE timeout"},
      {"raise:18:0:", ui::Icon::Exclamation, "The current operation was cancelled"},
      {"raise:7:3:Out of memory", ui::Icon::Critical, kOutOfMemory},
      {"bad_alloc", ui::Icon::Critical, kOutOfMemory},
      // Status 5 has no row of its own; an abort error has no description.
      {"raise:-2147220499:0:", ui::Icon::Critical, "Unexpected exception: -2147220499\r\n"},
      {"raise:424:0:Object required", ui::Icon::Critical, "Unexpected exception: 424\r\nObject required"},
      {"raise:424:17:Object required", ui::Icon::Critical,
       "Unexpected exception: 424\r\nObject required\r\nat: 17"},
      {"overflow", ui::Icon::Critical, "Unexpected exception: 6\r\nOverflow"},
      {"subscript", ui::Icon::Critical, "Unexpected exception: 9\r\nSubscript out of range"},
  };
  Start();
  Activate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ClearLogs();
    SetScript(1, Script({c.step}));
    addin_->Call(kRunFEFramework);
    // Exactly one box per error, and the guard for reading shown[0].
    ASSERT_EQ(ui_->shown.size(), 1u);
    EXPECT_EQ(ui_->shown[0].box.title, "FEWN");
    EXPECT_EQ(ui_->shown[0].box.icon, c.icon);
    EXPECT_EQ(ui_->shown[0].box.text, c.text);
    // The progress box is hidden even though these scripts never opened it.
    EXPECT_EQ(DoublesLog().back(), "ProgressBar.HideForm");
  }
}

TEST_F(AddInTest, CancelInTheProgressBoxEndsTheCommand) {
  Start();
  Activate();
  ClearLogs();
  // The second cancel query answers True. "step:one" makes the first query, "advance" makes none,
  // and "step:two" makes the second, so "step:three" is never reached.
  SetDouble("CancelAt", "2");
  SetScript(1, Script({"progress:3", "step:one", "advance", "step:two", "step:three"}));
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(ProbeLog(), Strings{"kind 1 ran"});
  EXPECT_EQ(Texts(), Strings{"The current operation was cancelled"});
  const auto log = DoublesLog();
  // HideForm comes twice: once from the cancel check before it raises, and once from the
  // dispatcher's report.
  const Strings tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (Strings{"ProgressBar.IncrementTick", "ProgressBar.HasCancelled -> True",
                           "ProgressBar.HideForm", "ProgressBar.HideForm"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "ProgressBar.UpdateStatusMessage(three)"), 0);
}

TEST_F(AddInTest, StatusBoxHelpersDriveTheProgressBoxAndNoticeCancel) {
  Start();
  Activate();
  ClearLogs();
  // The first cancel query answers True. "advance" does not ask, so the cancel is noticed at
  // "status:Reading classes" and the last step does not run.
  SetDouble("CancelAt", "1");
  SetScript(2, Script({"status-box:Collecting", "advance", "status:Reading classes", "status:never"}));
  addin_->Call(kRunCommandHandler);
  EXPECT_EQ(Texts(), Strings{"The current operation was cancelled"});
  EXPECT_EQ(DoublesLog(),
            (Strings{"StInterface.SetSTTimeouts -> True", "ProgressBar.ResetTime",
                     "ProgressBar.StartStatusBox(Collecting)", "ProgressBar.IncrementTick",
                     "ProgressBar.UpdateStatusMessage(Reading classes)", "ProgressBar.HasCancelled -> True",
                     "ProgressBar.HideForm", "ProgressBar.HideForm"}));
}

TEST_F(AddInTest, WarningsAreLoggedCountedAndAskedAbout) {
  Start();
  Activate();
  struct Case {
    std::initializer_list<const char*> script;
    ui::Answer answer;
    Strings boxes;
    const char* result;
  };
  // With no warnings counted there is no question and the result is True. Otherwise the box names
  // the count, and the user's answer becomes the result.
  const Case cases[] = {
      {{"reset-warnings", "ask-continue"}, ui::Answer::Yes, {}, "continue: True"},
      {{"reset-warnings", "warn:one", "ask-continue"},
       ui::Answer::No,
       {"1 warnings were detected.\r\nMessages have been written to the log window.\r\n"
        "Do you want to continue the code generation?"},
       "continue: False"},
      {{"reset-warnings", "warn:one", "warn:two", "warn:three", "ask-continue"},
       ui::Answer::Yes,
       {"3 warnings were detected.\r\nMessages have been written to the log window.\r\n"
        "Do you want to continue the code generation?"},
       "continue: True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boxes.empty() ? "none" : c.boxes[0]);
    ClearLogs();
    // Assigned, not appended: the first row shows no box, so its queued answer would otherwise be
    // left for the second.
    ui_->answers = {c.answer};
    SetScript(1, Script(c.script));
    addin_->Call(kRunFEFramework);
    EXPECT_EQ(Texts(), c.boxes);
    for (const auto& s : ui_->shown) {
      EXPECT_EQ(s.box.buttons, ui::Buttons::YesNo);
      EXPECT_EQ(s.box.default_answer, ui::Answer::Yes);
      EXPECT_EQ(s.box.icon, ui::Icon::Exclamation);
    }
    const auto log = ProbeLog();
    // The last entry is "kind 1 done", so the result of the question stands just before it.
    EXPECT_EQ(log[log.size() - 2], c.result);
  }
  const auto host_log = host_->LogLines();
  // ClearLogs does not touch the host's log, so the lines of the earlier rows are still there; the
  // last three belong to the last row.
  EXPECT_EQ(Strings(host_log.end() - 3, host_log.end()),
            (Strings{"Warning, one", "Warning, two", "Warning, three"}));
  // The count stays after the command has ended, until the next reset.
  EXPECT_EQ(probe_->CallByName(u"WarningCount").ToInt16(), 3);
}

TEST_F(AddInTest, WarningCountBeyond32767IsAnOverflow) {
  Start();
  Activate();
  ClearLogs();
  // The first 32767 warnings bring the 16-bit count to its limit, and one more would need 32768.
  SetScript(1, Script({"reset-warnings", "warn-many:32767", "warn:last"}));
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(Texts(), Strings{"Unexpected exception: 6\r\nOverflow"});
  // The failed increment leaves the count at its limit.
  EXPECT_EQ(probe_->CallByName(u"WarningCount").ToInt16(), 32767);
  EXPECT_EQ(host_->LogLines().back(), "Warning, last");  // written, then the count overflowed
}

TEST_F(AddInTest, ShowErrorServesWaitingMainThreadCallsFirst) {
  // Without a server, activation is certain to show a box, which this case needs.
  Start({.server = false, .progress_box = true});
  bool served = false;
  bool served_before_box = false;
  ui_->on_show = [&] { served_before_box = served; };
  // Post only queues the call. `served` turns true when ShowError serves the queue, and the hook
  // above notes whether that came before the box.
  automation::main_thread::Post([&] { served = true; });
  Activate();  // shows "Failed to create: STInterface object"
  EXPECT_TRUE(served_before_box);
}

TEST_F(AddInTest, BringHostToFrontAsksTheHostForItsMainWindow) {
  Start();
  Activate();
  ClearLogs();
  SetScript(0, Script({"front"}));
  addin_->Call(kRunBrowseImplementation);
  // A failing GetMainWnd call would have unwound into an error box.
  EXPECT_TRUE(ui_->shown.empty());
  EXPECT_EQ(ProbeLog(), (Strings{"kind 0 ran", "kind 0 done"}));
}

TEST_F(AddInTest, AnAddInCreatedOnAnotherThreadRunsOnTheMainThreadWithTheSameActivation) {
  Start();
  Activate();
  ClearLogs();
  // The "thread" step makes the handler double log whether it runs on the main thread.
  SetScript(2, Script({"thread"}));
  std::atomic<bool> failed{false};
  std::string failure;
  std::thread notifier([&] {
    try {
      // The class is registered for the main thread, so creation and call are carried there from
      // this thread and need the loop below to be running. The reference is dropped on this thread
      // when the block ends.
      DispatchRef second = CreateObject(fewn::contracts::add_in::kProgIdAsTheServerWritesIt);
      second->Call(kRunCommandHandler);
    } catch (const std::exception& e) {
      failure = e.what();
      failed = true;
    }
    // Reached after success and after failure alike; without it the loop would run to its time
    // limit.
    automation::main_thread::Quit();
  });
  const bool quit = automation::main_thread::RunLoop(std::chrono::seconds(60));
  // Joining first makes it sound to read `failure`, which the other thread writes.
  notifier.join();
  automation::main_thread::ProcessPending();  // the carried release
  ASSERT_TRUE(quit);
  ASSERT_FALSE(failed) << failure;
  // The second add-in was not activated itself; its command ran because the activation is shared
  // by all instances.
  EXPECT_EQ(ProbeLog(), (Strings{"kind 2 ran", "main thread: yes", "kind 2 done"}));
  EXPECT_TRUE(ui_->shown.empty());  // no "Failed to setup server"
}

}  // namespace
}  // namespace fewn::addin
