// The shipped property set examples/Tamsel_St.pty against what the add-in
// reads: every property of the option table is declared for every kind that
// reads it, and a model that received the set through the host's
// Tools/Properties operation gives the options their out-of-the-box values.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "addin/options/fwOptions.h"
#include "addin/options/fwProps.h"
#include "addin/options/option_properties.h"
#include "addin/options/tests/options_fixture.h"
#include "host/model.h"
#include "host/model_file.h"
#include "platform/base/atomic_file.h"
#include "platform/base/text.h"

namespace fewn::addin {
namespace {

namespace opt = fwOptions;
using P = OptionProperty;

// The path starts from the source directory given at build time, so the test doesn't depend on the
// directory it is run from.
const std::filesystem::path kShippedSet =
    std::filesystem::path(FEWN_SOURCE_DIR) / "examples" / "Tamsel_St.pty";

// The property-set file's key for each kind of element.
const char* KindKey(ElementKind kind) {
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // without a key. The "?" after the switch is reached only by a value outside the listed kinds.
  switch (kind) {
    case ElementKind::Model:
      return "model";
    case ElementKind::Category:
      return "category";
    case ElementKind::Class:
      return "class";
    case ElementKind::Operation:
      return "operation";
    case ElementKind::Attribute:
      return "attribute";
    case ElementKind::Role:
      return "role";
    case ElementKind::Has:
      return "has";
    case ElementKind::Association:
      return "association";
    case ElementKind::Inheritance:
      return "inheritance";
  }
  return "?";
}

fewn::host::PropertySet ShippedSet() {
  std::string text;
  // ASSERT macros need a function returning void, so a failed read is recorded with ADD_FAILURE
  // and parsing goes on with whatever the text holds.
  if (const fewn::Status read = ReadWholeFile(kShippedSet, text); !read.ok()) ADD_FAILURE() << read.message();
  return fewn::host::ParsePropertySet(text, kShippedSet.string());
}

// The check runs in both directions: from the option table to the declarations, then from each
// declaration back to the table.
TEST(ShippedPropertySet, DeclaresEveryPropertyTheAddInReadsForEveryKindThatReadsIt) {
  const fewn::host::PropertySet set = ShippedSet();
  EXPECT_EQ(set.tool, U16ToUtf8(fwProps::kToolName));
  std::set<std::u16string_view> names;
  for (const OptionPropertyDefinition& def : kOptionProperties) {
    const std::string name = U16ToUtf8(def.name);
    EXPECT_TRUE(names.insert(def.name).second) << "listed twice: " << name;
    for (size_t k = 0; k < kElementKindCount; ++k) {
      // The cast relies on the kinds being numbered from 0 without gaps up to kElementKindCount.
      const auto kind = static_cast<ElementKind>(k);
      if (!def.kinds.Contains(kind)) continue;
      const fewn::host::PropertyDecl* decl = set.Find(KindKey(kind), name);
      EXPECT_NE(decl, nullptr) << "\"" << name << "\" is not declared for " << KindKey(kind);
      // EXPECT_NE doesn't leave the test, so a missing declaration has to be skipped before it is
      // dereferenced. The loop then goes on and one run reports all the gaps.
      if (!decl) continue;
      switch (def.value) {
        case ValueKind::Switch:
          EXPECT_TRUE(decl->default_value == "Yes" || decl->default_value == "No")
              << name << " on " << KindKey(kind) << " has the switch default \"" << decl->default_value
              << "\"";
          break;
        case ValueKind::AutoText:
          EXPECT_EQ(decl->default_value, "AUTO GENERATE") << name << " on " << KindKey(kind);
          break;
        // An empty marker default would make IsPropertySetLoaded answer false even on a model that
        // has the set.
        case ValueKind::Marker:
          EXPECT_FALSE(decl->default_value.empty()) << "the marker needs a non-empty default";
          break;
        // These kinds have no fixed form for the default, so only the check against the declared
        // choices below applies to them.
        case ValueKind::ThreeValued:
        case ValueKind::Text:
          break;
      }
      if (decl->choices) {
        const auto& choices = *decl->choices;
        EXPECT_NE(std::find(choices.begin(), choices.end(), decl->default_value), choices.end())
            << "the default of " << name << " on " << KindKey(kind) << " is not among its choices";
      }
    }
  }
  // The marker's name is held both in the option table and in fwProps, and the two must stay the
  // same.
  EXPECT_EQ(std::u16string_view(PropertyName(P::PropertySetMarker)), fwProps::kPropertySetMarker);

  // And nothing that the add-in does not read: a stale or misspelt
  // declaration would show the modeller a setting that does nothing.
  for (const auto& [kind_key, decls] : set.kinds)
    for (const fewn::host::PropertyDecl& decl : decls) {
      // Name and kind must match in the same table entry. A property read for classes only, but
      // declared under "role" as well, leaves this false for the "role" declaration.
      bool read = false;
      for (const OptionPropertyDefinition& def : kOptionProperties)
        for (size_t k = 0; k < kElementKindCount; ++k)
          read =
              read || (def.kinds.Contains(static_cast<ElementKind>(k)) &&
                       kind_key == KindKey(static_cast<ElementKind>(k)) && U16ToUtf8(def.name) == decl.name);
      EXPECT_TRUE(read) << "\"" << decl.name << "\" on " << kind_key << " is declared but never read";
    }
}

// A model that received the set: the defaults a modeller gets out of the box.
class WithShippedSet : public testing::OptionsFixture {
 protected:
  // The model is loaded without the set, so a test can look at the same model before and after
  // adding it. Shape gets one of each element the options are asked about, and the association
  // puts Base in the first role and Shape in the second.
  void SetUp() override {
    OptionsFixture::SetUp();
    Load(
        R"([{"name": "Base"},
             {"name": "Shape", "inheritance": [{"supplier": "Base"}],
              "operations": [{"name": "area"}], "attributes": [{"name": "radius"}]}])",
        R"([{"name": "owns", "roles": [{"name": "owner", "class": "Base"}, {"name": "items", "class": "Shape"}]}])");
  }
};

TEST_F(WithShippedSet, DefaultsReadAsAModellerWantsThem) {
  EXPECT_FALSE(fwProps::IsPropertySetLoaded());
  // Without the set, an inheritance relation reads as an extension.
  EXPECT_TRUE(opt::IsExtensionClass(ClassNamed(u"Shape")));

  // The set goes into the model that is already open, and the checks above and below differ only
  // through this step.
  TheHost().AddPropertySet(kShippedSet);
  EXPECT_TRUE(fwProps::IsPropertySetLoaded());

  const host_model::Class shape = ClassNamed(u"Shape");
  EXPECT_FALSE(opt::IsExtensionClass(shape)) << "\"Extension\" defaults to No";
  // Now that the relation no longer reads as an extension, it is found as the one leading to the
  // superclass.
  EXPECT_EQ(opt::FindSuperclassRelation(shape, false).GetSupplierClass().Name(), u"Base");
  EXPECT_TRUE(opt::GenerateThisClass(shape));
  EXPECT_EQ(opt::GetClassType(shape), opt::SmalltalkClassType);
  EXPECT_EQ(opt::GetCopyrightNotice(shape), u"");

  const host_model::Operation area = FirstOperation(u"Shape");
  EXPECT_TRUE(opt::GenerateThisOperation(area));
  EXPECT_TRUE(opt::IsInstanceMethod(shape, area));
  EXPECT_FALSE(opt::IsSubclassResponsibility(area));
  EXPECT_EQ(opt::GetMethodPurpose(area), opt::UnspecifiedPurpose);

  const host_model::Attribute radius = FirstAttribute(u"Shape");
  EXPECT_TRUE(opt::GenerateGetMethod(radius));
  EXPECT_TRUE(opt::GenerateSetMethod(radius));
  // The getter hands out the "AUTO GENERATE" text as it stands; it does not put a derived method
  // name in its place.
  EXPECT_EQ(opt::GetGetMethodName(radius), u"AUTO GENERATE");
  EXPECT_EQ(opt::GetGetMethodCategory(radius), u"accessing");
  EXPECT_EQ(opt::GetSetMethodCategory(radius), u"accessing");
  EXPECT_EQ(opt::GetAddMethodCategory(radius), u"adding");
  EXPECT_EQ(opt::GetRemoveMethodCategory(radius), u"removing");
  EXPECT_EQ(Read(radius, PropertyName(P::CodeName)), u"AUTO GENERATE");

  const host_model::Association owns = shape.GetAssociations().GetAt(1);
  EXPECT_TRUE(opt::GenerateThisRole(owns.Role1()));
  // Read takes the property straight from the element view, so the expected text is the declared
  // default with its "$" part unexpanded.
  EXPECT_EQ(Read(owns.Role2(), PropertyName(P::NameIfUnlabeled)), u"my$supplier");

  EXPECT_TRUE(opt::GenerateThisPackage(TheModel().RootCategory()));
  EXPECT_FALSE(opt::IsSubApplication(TheModel().RootCategory()));
  EXPECT_EQ(opt::GetDefaultApplication(), u"GeneratedFromRose");
  EXPECT_FALSE(opt::ReverseEngineerAccessors());
  EXPECT_EQ(opt::UpdateMethodCommentsOnFE(), fwProps::ChoiceYes);
  EXPECT_FALSE(opt::MethodCommentsInBody());
  EXPECT_TRUE(opt::RearrangeClassesOnFE());
}

// The host's Tools/Properties operation, run as a user runs it, with the
// shipped file: the saved model then carries the set, marker included.
TEST_F(WithShippedSet, HostToolsPropertiesAddsTheShippedSet) {
  const std::filesystem::path host_program = std::filesystem::path(FEWN_BUILD_DIR) / "bin" / "fewn-host";
  // Checking here names the missing program, where otherwise only exit status 127 from the child
  // would show.
  ASSERT_TRUE(std::filesystem::exists(host_program)) << host_program;
  // The child process works on the file, not on this process's model, so the model must be on disk
  // before the fork. Load gave the host this same path.
  TheHost().Save();
  const std::string model = (Dir() / "model.json").string();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // execl returns only if it fails. The child then leaves through _exit, which skips exit handlers
  // and the rest of the test, so it can't run TearDown and delete the directory the parent still
  // uses.
  if (child == 0) {
    // Keep the host's own settings away from the user's.
    ::setenv("HOME", Dir().c_str(), 1);
    ::execl(host_program.c_str(), "fewn-host", model.c_str(), "add-property-set", kShippedSet.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has meaning only for a child that ended normally, so this must hold before
  // WEXITSTATUS is looked at.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::unique_ptr<fewn::host::Host> reopened = fewn::host::OpenModelFile(model);
  // ClassNamed and FirstAttribute go through the global application object. Without this switch
  // they would look at the fixture's own model in memory, which never received the set.
  Global::State().application = host_model::Application(reopened->Application());
  EXPECT_TRUE(fwProps::IsPropertySetLoaded());
  EXPECT_EQ(opt::GetGetMethodCategory(FirstAttribute(u"Shape")), u"accessing");
  EXPECT_FALSE(opt::IsExtensionClass(ClassNamed(u"Shape")));
}

}  // namespace
}  // namespace fewn::addin
