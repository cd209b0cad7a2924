// The typed host model against the stand-in host: the wrappers reach the
// members they name, and Nothing is refused in plain words.
#include "addin/core/host_model.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "addin/core/tests/fresh_state.h"
#include "host/host.h"
#include "platform/base/text.h"

namespace fewn::addin::host_model {
namespace {

namespace fs = std::filesystem;

// Each case gets its own model in its own directory, with `app_` wrapping that host's application
// object.
class HostModelTest : public testing::FreshStateTest {
 protected:
  void SetUp() override {
    // The base resets the add-in's global state before a new host exists, so nothing from an
    // earlier case is still held.
    FreshStateTest::SetUp();
    // The process ID and the test name keep the directories of tests that run side by side apart.
    dir_ = fs::temp_directory_path() / ("fewn-hostmodel-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    host_ = fewn::host::NewModel("Test", dir_ / "test.mdl");
    app_ = Application(host_->Application());
  }
  void TearDown() override {
    // Global state and `app_` let go of the application before the host is destroyed; the
    // directory goes last because the model's path lies in it.
    FreshStateTest::TearDown();
    app_ = Application();
    host_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::unique_ptr<fewn::host::Host> host_;
  Application app_;
};

TEST_F(HostModelTest, CategoriesClassesAndMembersAreCreatedAndFound) {
  const Category root = app_.CurrentModel().RootCategory();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.Name(), u"Logical View");
  const Category shapes = root.AddCategory(u"Shapes");
  const Class circle = shapes.AddClass(u"Circle");
  EXPECT_TRUE(circle.ParentCategory().Is(shapes));
  EXPECT_EQ(shapes.Classes().Count(), 1);
  // Positions count from 1, so any result below 1 means the name was not found.
  EXPECT_EQ(shapes.Classes().FindFirst(u"Circle"), 1);
  EXPECT_LT(shapes.Classes().FindFirst(u"Square"), 1);
  EXPECT_EQ(shapes.Classes().GetAt(1).GetUniqueID(), circle.GetUniqueID());

  const Operation area = circle.AddOperation(u"area", u"Float");
  area.AddParameter(u"scale", u"Integer", u"1", 0);
  EXPECT_EQ(area.ReturnType(), u"Float");
  EXPECT_EQ(area.Parameters().GetAt(1).Type(), u"Integer");
  EXPECT_TRUE(area.ParentClass().Is(circle));
  // Sets the value through one ExportControl wrapper and reads it through a second, so the value
  // must live in the host and not in the wrapper.
  area.ExportControl().SetValue(kExportPrivate);
  EXPECT_EQ(area.ExportControl().Value(), kExportPrivate);

  const Attribute radius = circle.AddAttribute(u"radius", u"Float", u"0");
  radius.SetStatic(true);
  EXPECT_TRUE(radius.Static());
  circle.SetDocumentation(u"A round shape");
  EXPECT_EQ(circle.Documentation(), u"A round shape");

  const Class point = shapes.AddClass(u"Point");
  const Association centre = circle.AddAssociation(u"centre", u"Point");
  EXPECT_EQ(circle.GetAssociations().Count(), 1);
  // The role is picked by the class at its end of the association, here Point.
  const Role role = centre.GetCorrespondingRole(point);
  ASSERT_TRUE(role);
  EXPECT_TRUE(role.GetAssociation().Is(centre));

  // The count covers the whole model, so the check asks for at least Circle and Point and
  // tolerates others.
  EXPECT_TRUE(app_.CurrentModel().GetAllClasses().Count() >= 2);
}

TEST_F(HostModelTest, ElementViewPathMapLogAndOwnCollections) {
  const Model model = app_.CurrentModel();
  const ElementView view = model.GetElementView();
  view.OverrideProperty(u"Smalltalk", u"Tamsel", u"here");
  EXPECT_EQ(view.GetPropertyValue(u"Smalltalk", u"Tamsel"), u"here");
  // A property nobody defined reads as empty text and raises nothing.
  EXPECT_EQ(view.GetPropertyValue(u"Smalltalk", u"Undefined"), u"");

  // The entry is set on the host directly and read back through the wrapper.
  host_->SetPathMapEntry("$FEWN_PATH", dir_);
  EXPECT_TRUE(app_.GetPathMap().HasEntry(u"$FEWN_PATH"));
  EXPECT_EQ(app_.GetPathMap().GetActualPath(u"$FEWN_PATH"), Utf8ToU16(dir_.string()));

  app_.WriteErrorLog(u"Warning, something");
  EXPECT_EQ(host_->LogLines().back(), "Warning, something");

  const ClassDiagramCollection diagrams = app_.NewClassDiagramCollection();
  EXPECT_EQ(diagrams.Count(), 0);
  const RoleCollection roles = app_.NewRoleCollection();
  EXPECT_EQ(roles.Count(), 0);
}

TEST_F(HostModelTest, AMemberOnNothingRaisesError91) {
  try {
    // A default-constructed wrapper holds no object, so the call has to raise; FAIL is reached
    // only if it returned.
    Class().Name();
    FAIL();
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), 91);
    EXPECT_EQ(e.description(), u"Object variable not set");
  }
  // Testing for Nothing must work without raising, unlike calling a member.
  EXPECT_FALSE(Class());
  EXPECT_TRUE(Class().IsNothing());
}

}  // namespace
}  // namespace fewn::addin::host_model
