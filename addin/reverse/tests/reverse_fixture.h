// A model in the stand-in host and an image answered in the process
// (image_server.h) for the reverse-engineering tests: ProcessCommands runs
// on them as the dispatcher would run it, every message box is recorded and
// answered with its default button, and the model can be read back as the
// model file would hold it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "addin/core/Global.h"
#include "addin/core/host_model.h"
#include "addin/core/tests/fresh_state.h"
#include "addin/reverse/CeCommandhandler.h"
#include "addin/reverse/tests/image_server.h"
#include "host/host.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"
#include "smalltalk/image.h"

namespace fewn::addin::testing {

class BoxRecorder : public ui::Backend {
 public:
  explicit BoxRecorder(std::shared_ptr<std::vector<std::string>> texts) : texts_(std::move(texts)) {}
  ui::Answer Show(const ui::MessageBox& box) override {
    texts_->push_back(box.text);
    return box.default_answer;
  }
  std::optional<size_t> Choose(const ui::ListDialog&) override { return std::nullopt; }

 private:
  std::shared_ptr<std::vector<std::string>> texts_;
};

class ReverseFixture : public FreshStateTest {
 protected:
  void SetUp() override {
    FreshStateTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("fewn-reverse-" + std::string(info->test_suite_name()) +
                                                     "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    boxes_ = std::make_shared<std::vector<std::string>>();
    ui::SetBackend(std::make_unique<BoxRecorder>(boxes_));
    ::unsetenv(CeCommandhandler::kPreviewSetting);
  }
  void TearDown() override {
    ::unsetenv(CeCommandhandler::kPreviewSetting);
    ui::SetBackend(ui::MakeDefaultAnswerBackend());
    Global::Reset();
    server_.reset();
    host_.reset();
    std::filesystem::remove_all(dir_);
    FreshStateTest::TearDown();
  }

  // The model's root category "Logical View" with `root` inside (a JSON
  // object's members without the name), and its associations; the shipped
  // property set, with `model_properties` as overrides on the model.
  void LoadModel(const std::string& root, const std::string& associations = "[]",
                 const std::string& model_properties = "{}") {
    const std::string set = (std::filesystem::path(FEWN_SOURCE_DIR) / "examples" / "Tamsel_St.pty").string();
    const std::string text = R"({"format": "fewn-model", "version": 1, "name": "Reverse",
        "properties": {"Smalltalk": )" +
                             model_properties + R"(}, "propertySets": [{"file": ")" + set +
                             R"("}], "root": {"name": "Logical View")" + (root.empty() ? "" : ", ") + root +
                             R"(}, "associations": )" + associations + "}";
    host_ = host::OpenModelText(text, dir_ / "model.json");
    Global::State().application = host_model::Application(host_->Application());
  }

  // The image: its packages and classes (JSON lists), dialect "VA".
  void LoadImage(const std::string& packages, const std::string& classes) {
    const std::string text = R"({"format": "fewn-image-1", "environment": {"name": "VA"}, "packages": )" +
                             packages + R"(, "classes": )" + classes + "}";
    std::string error;
    auto image = smalltalk::ParseImage(text, "test image", error);
    ASSERT_TRUE(image) << error;
    server_ = std::make_shared<ImageServer>(std::move(*image));
    Global::State().server = server_;
  }

  // Runs ProcessCommands over these command entries.
  void Run(std::vector<std::u16string> entries) {
    server_->SetCommandEntries(std::move(entries));
    CeCommandhandler::ProcessCommands();
  }
  void Preview(std::vector<std::u16string> entries) {
    ::setenv(CeCommandhandler::kPreviewSetting, "1", 1);
    Run(std::move(entries));
    ::unsetenv(CeCommandhandler::kPreviewSetting);
  }

  nlohmann::json Model() const { return nlohmann::json::parse(host_->ModelText()); }
  // The category or class at `path` below the root ("Shapes", "Shapes::Circle").
  static const nlohmann::json* Find(const nlohmann::json& model, const std::string& path) {
    const nlohmann::json* at = &model["root"];
    if (path.empty()) return at;
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = std::min(path.find("::", start), path.size());
      const std::string step = path.substr(start, end - start);
      const nlohmann::json* next = nullptr;
      for (const char* list : {"categories", "classes"})
        if (at->contains(list))
          for (const auto& item : (*at)[list])
            if (item["name"] == step && next == nullptr) next = &item;
      if (next == nullptr) return nullptr;
      at = next;
      start = end + 2;
    }
    return at;
  }
  // The names in `list` of the element at `path` ("attributes", "operations").
  std::vector<std::string> Names(const std::string& path, const char* list) const {
    const nlohmann::json model = Model();
    std::vector<std::string> names;
    const nlohmann::json* at = Find(model, path);
    if (at != nullptr && at->contains(list))
      for (const auto& item : (*at)[list]) names.push_back(item["name"]);
    return names;
  }

  const std::vector<std::string>& Boxes() const { return *boxes_; }
  std::vector<std::string> Log() const { return host_->LogLines(); }
  host::Host& TheHost() { return *host_; }

  std::shared_ptr<ImageServer> server_;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<host::Host> host_;
  std::shared_ptr<std::vector<std::string>> boxes_;
};

}  // namespace fewn::addin::testing
