// A fixture for the piece builders: a model in the stand-in host with the
// shipped property set (so every option has its out-of-the-box value), a
// scripted stand-in of the integration server that names the dialect, and
// helpers that fill the item tables from the model as gathering would.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/host_model.h"
#include "addin/environment/accessCe_testing.h"
#include "addin/environment/tests/fake_server.h"
#include "addin/environment/tests/server_fixture.h"
#include "addin/tables/adt.h"
#include "host/host.h"
#include "platform/automation/variant.h"
#include "platform/base/text.h"

namespace fewn::addin::testing {

class PiecesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("fewn-pieces-" + std::string(info->test_suite_name()) +
                                                     "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(std::filesystem::path(FEWN_SOURCE_DIR) / "examples" / "Tamsel_St.pty",
                               dir_ / "Tamsel_St.pty");
    server_ = std::make_shared<FakeServer>();
    InstallServer(server_);
    SetDialect("VA");
    Tables().ResetItemTables();
    root_ = Tables().AddCategory();
  }
  void TearDown() override {
    Tables().ResetItemTables();
    ClearServer();
    accessCe::testing::ForgetCodeEnvironmentName();
    Global::State().application = host_model::Application();
    host_.reset();
    std::filesystem::remove_all(dir_);
  }

  static adt::ItemTables& Tables() { return adt::Tables(); }

  // The code environment's name from now on.
  void SetDialect(const std::string& name) {
    server_->Answer("RequestCodeEnvironmentName", automation::Variant(Utf8ToU16(name)));
    accessCe::testing::ForgetCodeEnvironmentName();
  }
  void Answer(const std::string& member, automation::Variant value) {
    server_->Answer(member, std::move(value));
  }

  // Opens a model whose root category is `root` (a JSON object without its
  // name), with `associations` and the model's own overrides.
  void Load(std::string_view root, std::string_view associations = "[]",
            std::string_view model_properties = "{}") {
    std::string text = R"({"format": "fewn-model", "version": 1, "name": "Pieces",
        "propertySets": [{"file": "Tamsel_St.pty"}], "properties": {"Smalltalk": )" +
                       std::string(model_properties) + R"(}, "root": {"name": "Logical View", )" +
                       std::string(root) + R"(}, "associations": )" + std::string(associations) + "}";
    host_ = fewn::host::OpenModelText(text, dir_ / "model.json");
    Global::State().application = host_model::Application(host_->Application());
    exceptions::ResetMessageCounts();
  }

  host_model::Model TheModel() const { return Global::HostApplication().CurrentModel(); }
  static void Override(const host_model::Item& item, std::u16string_view name, std::u16string_view value) {
    item.GetElementView().OverrideProperty(u"Smalltalk", name, value);
  }
  void OverrideModel(std::u16string_view name, std::u16string_view value) const {
    Override(TheModel(), name, value);
  }

  // ---- Records, filled as gathering fills them

  // A category record under `parent` for the model category `model_name`.
  int16_t AddCategoryRecord(std::u16string_view model_name, int16_t parent,
                            int16_t status = adt::kStatusCreate) {
    const int16_t index = Tables().AddSubCategory(parent);
    Tables().SetCategoryName(index, model_name);
    Tables().SetCategoryStatus(index, status);
    const host_model::CategoryCollection all = TheModel().GetAllCategories();
    const int16_t at = all.FindFirst(model_name);
    if (at >= 1) Tables().SetCategoryElement(index, all.GetAt(at));
    return index;
  }

  int16_t AddClassRecord(std::u16string_view model_name, int16_t category,
                         int16_t status = adt::kStatusCreate) {
    const int16_t index = Tables().AddClass(category);
    Tables().SetClassName(index, model_name);
    Tables().SetClassStatus(index, status);
    const host_model::ClassCollection all = TheModel().GetAllClasses();
    const int16_t at = all.FindFirst(model_name);
    if (at >= 1) Tables().SetClassElement(index, all.GetAt(at));
    return index;
  }

  // The attribute at `position` (1-based) of the class's host class.
  int16_t AddAttributeRecord(int16_t cls, int16_t position, int16_t status = adt::kStatusCreate) {
    const host_model::Attribute element = Tables().GetClassElement(cls).Attributes().GetAt(position);
    const int16_t index = Tables().AddAttribute(cls);
    Tables().SetAttributeElement(index, element);
    Tables().SetAttributeName(index, element.Name());
    Tables().SetAttributeIsInstanceSide(index, !element.Static());
    Tables().SetAttributeIsDerived(index, element.Derived());
    Tables().SetAttributeTypeName(index, element.Type());
    Tables().SetAttributeStatus(index, status);
    return index;
  }

  // The role that the class holds in its association at `position`.
  int16_t AddRoleRecord(int16_t cls, int16_t position, std::u16string_view name,
                        int16_t status = adt::kStatusCreate) {
    const host_model::Class element = Tables().GetClassElement(cls);
    const host_model::Role role = element.GetAssociations().GetAt(position).GetCorrespondingRole(element);
    const int16_t index = Tables().AddRole(cls);
    Tables().SetRoleElement(index, role);
    Tables().SetRoleName(index, name);
    Tables().SetRoleIsInstanceSide(index, !role.Static());
    Tables().SetRoleStatus(index, status);
    return index;
  }

  int16_t AddHasRecord(int16_t cls, int16_t position, std::u16string_view name,
                       int16_t status = adt::kStatusCreate) {
    const host_model::HasRelationship has = Tables().GetClassElement(cls).GetHasRelations().GetAt(position);
    const int16_t index = Tables().AddHas(cls);
    Tables().SetHasElement(index, has);
    Tables().SetHasName(index, name);
    Tables().SetHasIsInstanceSide(index, !has.Static());
    Tables().SetHasStatus(index, status);
    return index;
  }

  // The operation at `position` with the names the name rules gave it.
  int16_t AddOperationRecord(int16_t cls, int16_t position, std::u16string_view selector,
                             std::u16string_view pattern, std::u16string_view protocol,
                             bool instance_side = true) {
    const host_model::Operation element = Tables().GetClassElement(cls).Operations().GetAt(position);
    const int16_t index = Tables().AddOperation(cls);
    Tables().SetOperationElement(index, element);
    Tables().SetOperationSelector(index, selector);
    Tables().SetOperationMessagePattern(index, pattern);
    Tables().SetOperationProtocol(index, protocol);
    Tables().SetOperationIsInstanceSide(index, instance_side);
    Tables().SetOperationStatus(index, adt::kStatusCreate);
    return index;
  }

  std::shared_ptr<FakeServer> server_;
  int16_t root_ = 0;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<fewn::host::Host> host_;
};

// Pieces compared as UTF-8, so that a failure shows the text.
inline std::string Text(const std::u16string& piece) { return U16ToUtf8(piece); }

// A table of pieces, built in order and compared byte for byte.
struct PieceCase {
  const char* piece;
  std::function<std::u16string()> build;
  std::string expected;
};
inline void ExpectPieces(const std::vector<PieceCase>& cases) {
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(Text(c.build()), c.expected);
  }
}

}  // namespace fewn::addin::testing
