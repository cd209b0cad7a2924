// A model in the stand-in host, made the add-in's current model, for the
// option tests: the fixture opens a model from a JSON text in a temporary
// directory, hands its application object to the add-in's global state, and
// takes it back (and removes the directory) after the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/host_model.h"
#include "addin/core/tests/fresh_state.h"
#include "host/host.h"
#include "platform/base/text.h"

namespace fewn::addin::testing {

class OptionsFixture : public testing::FreshStateTest {
 protected:
  void SetUp() override {
    FreshStateTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("fewn-options-" + std::string(info->test_suite_name()) +
                                                     "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    FreshStateTest::TearDown();
    Global::State().application = host_model::Application();
    host_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Opens a model whose root category holds `classes` (a JSON list) and
  // whose associations are `associations`; `modelProperties` are the
  // model's own Smalltalk overrides (a JSON object).
  void Load(std::string_view classes, std::string_view associations = "[]",
            std::string_view model_properties = "{}") {
    std::string text = R"({"format": "fewn-model", "version": 1, "name": "Options",
        "properties": {"Smalltalk": )" +
                       std::string(model_properties) + R"(},
        "root": {"name": "Logical View", "classes": )" +
                       std::string(classes) + R"(},
        "associations": )" +
                       std::string(associations) + "}";
    host_ = fewn::host::OpenModelText(text, dir_ / "model.json");
    Global::State().application = host_model::Application(host_->Application());
    exceptions::ResetMessageCounts();
  }

  host_model::Model TheModel() const { return Global::HostApplication().CurrentModel(); }

  host_model::Class ClassNamed(std::u16string_view name) const {
    const host_model::ClassCollection classes = TheModel().GetAllClasses();
    const int16_t at = classes.FindFirst(name);
    if (at < 1) ADD_FAILURE() << "no class " << U16ToUtf8(name);
    return classes.GetAt(at);
  }
  host_model::Operation FirstOperation(std::u16string_view cls) const {
    return ClassNamed(cls).Operations().GetAt(1);
  }
  host_model::Attribute FirstAttribute(std::u16string_view cls) const {
    return ClassNamed(cls).Attributes().GetAt(1);
  }
  host_model::HasRelationship FirstHas(std::u16string_view cls) const {
    return ClassNamed(cls).GetHasRelations().GetAt(1);
  }
  host_model::InheritRelation Relation(std::u16string_view cls, int16_t index) const {
    return ClassNamed(cls).GetInheritRelations().GetAt(index);
  }
  // The role of association `index` (1-based, model order) at position
  // `which` (1 or 2).
  host_model::Role RoleOf(std::u16string_view cls, int16_t which) const {
    const host_model::Association association = ClassNamed(cls).GetAssociations().GetAt(1);
    return which == 1 ? association.Role1() : association.Role2();
  }

  static void Override(const host_model::Item& item, std::u16string_view name, std::u16string_view value) {
    item.GetElementView().OverrideProperty(u"Smalltalk", name, value);
  }
  static std::u16string Read(const host_model::Item& item, std::u16string_view name) {
    return item.GetElementView().GetPropertyValue(u"Smalltalk", name);
  }

  fewn::host::Host& TheHost() { return *host_; }
  bool HasModel() const { return host_ != nullptr; }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<fewn::host::Host> host_;
};

}  // namespace fewn::addin::testing
