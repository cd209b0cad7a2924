// The add-in with the real progress box, across processes: the add-in (with
// a handler double that steps the box) drives fewn-progressbar through its
// progress helpers. A Cancel pressed in the middle of a long command ends it
// the way the user expects; a box that has crashed ends each command with the
// add-in's own error box, and the host carries on.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "addin/entry/tests/probe_classes.h"
#include "contracts/add_in.h"
#include "contracts/progress_bar.h"
#include "contracts/st_interface.h"
#include "host/host.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/base/atomic_file.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"

namespace fewn::progressbox {
namespace {

namespace fs = std::filesystem;
using automation::ClassRegistry;
using automation::CreateObject;
using automation::DispatchRef;
using automation::ServerKind;
using automation::TextArray;
using automation::Threading;
using automation::Variant;

constexpr automation::DispId kRunFEFramework = fewn::contracts::add_in::member::kRunFEFramework;
constexpr automation::DispId kOnActivate = fewn::contracts::add_in::member::kOnActivate;
constexpr automation::DispId kOnDeactivate = fewn::contracts::add_in::member::kOnDeactivate;

constexpr char kPropertySet[] = R"({"format": "fewn-property-set", "version": 1, "tool": "Smalltalk",
  "kinds": {"model": [{"name": "Tamsel", "default": "Tamsel 1.0"}]}})";

class Recorder : public ui::Backend {
 public:
  explicit Recorder(std::vector<std::string>& texts) : texts_(texts) {}
  ui::Answer Show(const ui::MessageBox& box) override {
    texts_.push_back(box.text);
    return box.default_answer;
  }
  std::optional<size_t> Choose(const ui::ListDialog&) override { return std::nullopt; }

 private:
  std::vector<std::string>& texts_;
};

class AddInCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::main_thread::Attach();
    dir_ = fs::temp_directory_path() / ("fewn-box-addin-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "box");
    ::setenv("FEWN_CLASS_REGISTRY", (dir_ / "classes").c_str(), 1);
    ::setenv("FEWN_PROGRESSBOX_HEADLESS", (dir_ / "box").c_str(), 1);
    ::unsetenv("FEWN_PROGRESSBOX_MANUAL_CLOCK");
    const fs::path lib = fs::path(FEWN_BUILD_DIR) / "lib";
    ClassRegistry registry(dir_ / "classes");
    auto add = [&](std::string_view id, std::string_view prog_id, ServerKind kind, const fs::path& path,
                   Threading threading) {
      ASSERT_TRUE(registry.Register({std::string(id), std::string(prog_id), kind, path, threading}).ok());
    };
    using addin::testing::kProbeControlClassId;
    add(fewn::contracts::add_in::kClassId, fewn::contracts::add_in::kProgId, ServerKind::InProcess,
        lib / "libferrowen_probe.so", Threading::Main);
    add(kProbeControlClassId, addin::testing::kProbeControlProgId, ServerKind::InProcess,
        lib / "libferrowen_probe.so", Threading::Main);
    add(addin::testing::kDoublesControlClassId, addin::testing::kDoublesControlProgId, ServerKind::InProcess,
        lib / "libfewn_core_doubles.so", Threading::Free);
    add(addin::testing::kStInterfaceDoubleClassId, fewn::contracts::st_interface::kProgId,
        ServerKind::InProcess, lib / "libfewn_core_doubles.so", Threading::Main);
    add(contracts::progress_bar::kClassId, contracts::progress_bar::kProgId, ServerKind::Local,
        fs::path(FEWN_BUILD_DIR) / "bin/fewn-progressbar", Threading::Free);

    host_ = host::NewModel("Test", dir_ / "test.mdl");
    host_->AddPropertySetText(kPropertySet, "test property set");
    ui::SetBackend(std::make_unique<Recorder>(shown_));
    probe_ = CreateObject(Utf8ToU16(std::string(addin::testing::kProbeControlProgId)));
    probe_->CallByName(u"ResetState");
    doubles_ = CreateObject(Utf8ToU16(std::string(addin::testing::kDoublesControlProgId)));
    doubles_->CallByName(u"Set", {u"Start", u"true"});
    doubles_->CallByName(u"Set", {u"SetSTTimeouts", u"true"});
    addin_ = CreateObject(fewn::contracts::add_in::kProgIdWide);
    ASSERT_TRUE(addin_->Call(kOnActivate, {Variant(host_->Application())}).ToBool());
  }

  void TearDown() override {
    if (addin_ && host_) addin_->Call(kOnDeactivate, {Variant(host_->Application())});
    if (probe_) probe_->CallByName(u"ResetState");
    addin_.reset();
    probe_.reset();
    doubles_.reset();
    host_.reset();
    ui::SetBackend(ui::MakeDefaultAnswerBackend());
    automation::main_thread::ProcessPending();
    automation::main_thread::Detach();
    fs::remove_all(dir_);
  }

  nlohmann::json BoxState() const {
    std::string text;
    const fewn::Status read = ReadWholeFile(dir_ / "box" / "state.json", text);
    EXPECT_TRUE(read.ok()) << read.message();
    return nlohmann::json::parse(text, nullptr, false);
  }

  void BoxCommand(const std::string& command) {
    ASSERT_TRUE(WriteFileAtomically(dir_ / "box" / "command", command).ok());
    for (int i = 0; fs::exists(dir_ / "box" / "command"); ++i) {
      ASSERT_LT(i, 6000) << "the box did not take the command " << command;
      usleep(5000);
    }
  }

  fs::path dir_;
  std::unique_ptr<host::Host> host_;
  std::vector<std::string> shown_;
  DispatchRef addin_, probe_, doubles_;
};

TEST_F(AddInCancelTest, CancelInTheBoxEndsALongCommandAtItsNextStepButNotAtAnAdvance) {
  // The box presses Cancel right after answering the call that brings its
  // bar to 2: that is the first "advance" below. The two advances after it
  // go by unnoticed; the next step notices, hides the box and ends the command.
  BoxCommand("cancel-at-tick 2");
  TextArray script;
  for (const char* step :
       {"progress:10", "step:one", "advance", "advance", "advance", "step:two", "step:three"})
    script.push_back(Utf8ToU16(step));
  probe_->CallByName(u"SetScript", {int16_t{1}, Variant(script)});

  addin_->Call(kRunFEFramework);

  EXPECT_EQ(shown_, std::vector<std::string>{"The current operation was cancelled"});
  const TextArray log = probe_->CallByName(u"Log").ToTextArray();
  EXPECT_EQ(log, TextArray{u"kind 1 ran"});  // "step:three" and "done" never came
  const auto state = BoxState();
  EXPECT_FALSE(state["visible"]);
  EXPECT_TRUE(state["has_cancelled"]);
  EXPECT_EQ(state["status"], "two");
  EXPECT_EQ(state["bar_value"], 5);  // the advances after the Cancel still reached the box
}

TEST_F(AddInCancelTest, ACrashedBoxEndsEachCommandWithTheAddInsErrorBoxAndTheHostCarriesOn) {
  const int box_pid = BoxState()["pid"].get<int>();
  ASSERT_GT(box_pid, 0);
  ASSERT_EQ(::kill(box_pid, SIGKILL), 0);  // the proxy that started it reaps it
  TextArray script;
  for (const char* step : {"progress:3", "step:one"}) script.push_back(Utf8ToU16(step));
  probe_->CallByName(u"SetScript", {int16_t{1}, Variant(script)});

  // The dispatcher's ResetTime is the first call to meet the dead box: the
  // command ends there, is reported once, and the host gets a normal return.
  // So does every later command, and deactivation.
  const std::string reported =
      "Unexpected exception: -2147418105\r\nThe server process of Quillon2.ProgressBar has ended";
  addin_->Call(kRunFEFramework);
  addin_->Call(kRunFEFramework);
  EXPECT_EQ(shown_, (std::vector<std::string>{reported, reported}));
  EXPECT_TRUE(probe_->CallByName(u"Log").ToTextArray().empty());
  addin_->Call(kOnDeactivate, {Variant(host_->Application())});
  EXPECT_EQ(shown_.size(), 2u);
}

}  // namespace
}  // namespace fewn::progressbox
