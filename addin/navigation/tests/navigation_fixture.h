// A model in the stand-in host and a stand-in server for the navigation
// tests: the model is opened from a JSON text with the shipped property set,
// the server plays command entries and answers, and every message box and
// list dialog is recorded (lists answered from a queue of positions).
#pragma once

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/host_model.h"
#include "addin/core/tests/fresh_state.h"
#include "addin/environment/accessCe_testing.h"
#include "addin/environment/tests/fake_server.h"
#include "host/host.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"

namespace fewn::addin::testing {

class DialogRecorder : public ui::Backend {
 public:
  struct Shared {
    std::vector<std::string> warnings;  // the texts of every box, in order
    std::vector<ui::ListDialog> lists;
    std::deque<std::optional<size_t>> choices;  // nothing chosen once used up
  };
  explicit DialogRecorder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ui::Answer Show(const ui::MessageBox& box) override {
    shared_->warnings.push_back(box.text);
    return box.default_answer;
  }
  std::optional<size_t> Choose(const ui::ListDialog& dialog) override {
    shared_->lists.push_back(dialog);
    if (shared_->choices.empty()) return std::nullopt;
    auto chosen = shared_->choices.front();
    shared_->choices.pop_front();
    return chosen;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class NavigationFixture : public FreshStateTest {
 protected:
  void SetUp() override {
    FreshStateTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        std::filesystem::temp_directory_path() / ("fewn-navigation-" + std::string(info->test_suite_name()) +
                                                  "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    server_ = std::make_shared<FakeServer>();
    Global::State().server = server_;
    UseDialect(u"VA");
    dialogs_ = std::make_shared<DialogRecorder::Shared>();
    ui::SetBackend(std::make_unique<DialogRecorder>(dialogs_));
  }
  void TearDown() override {
    ui::SetBackend(ui::MakeDefaultAnswerBackend());
    Global::State().application = host_model::Application();
    Global::State().server = nullptr;
    accessCe::testing::ForgetCodeEnvironmentName();
    host_.reset();
    std::filesystem::remove_all(dir_);
    FreshStateTest::TearDown();
  }

  // Opens a model whose root category is `root` (a JSON object without its
  // name) and whose associations are `associations`.
  void Load(const std::string& root, const std::string& associations = "[]") {
    const std::string set = (std::filesystem::path(FEWN_SOURCE_DIR) / "examples" / "Tamsel_St.pty").string();
    const std::string text = R"({"format": "fewn-model", "version": 1, "name": "Navigation",
        "propertySets": [{"file": ")" +
                             set + R"("}],
        "root": {"name": "Logical View", )" +
                             root + R"(}, "associations": )" + associations + "}";
    host_ = host::OpenModelText(text, dir_ / "model.json");
    Global::State().application = host_model::Application(host_->Application());
    exceptions::ResetMessageCounts();
  }

  void UseDialect(std::u16string dialect) {
    accessCe::testing::ForgetCodeEnvironmentName();
    server_->Answer("RequestCodeEnvironmentName", automation::Variant(std::move(dialect)));
  }
  void Entries(std::vector<std::u16string> entries) { server_->SetEntries(std::move(entries)); }
  void ChooseInList(std::optional<size_t> position) { dialogs_->choices.push_back(position); }

  const std::vector<std::string>& Warnings() const { return dialogs_->warnings; }
  const std::vector<ui::ListDialog>& Lists() const { return dialogs_->lists; }
  // What the host showed: specifications, diagrams, shown elements.
  std::vector<std::string> Events() const { return host_->EventLines(); }
  host::Host& TheHost() { return *host_; }

  std::shared_ptr<FakeServer> server_;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<host::Host> host_;
  std::shared_ptr<DialogRecorder::Shared> dialogs_;
};

}  // namespace fewn::addin::testing
