// The generation options on a model in the stand-in host: how switches,
// three-valued choices and texts are read, the readings of the host model
// (sides, public, superclass and extension relations) and the method
// category fallback.
#include "addin/options/fwOptions.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/core/exceptions.h"
#include "addin/options/fwProps.h"
#include "addin/options/option_properties.h"
#include "addin/options/tests/options_fixture.h"
#include "addin/tables/adt.h"
#include "platform/base/text.h"

namespace fewn::addin {
namespace {

namespace opt = fwOptions;
using P = OptionProperty;

// One class of each interesting shape, with one member of each kind.
constexpr std::string_view kClasses = R"([
  {"name": "Base"},
  {"name": "Other"},
  {"name": "Shape",
   "operations": [{"name": "area"}],
   "attributes": [{"name": "radius"}, {"name": "count", "static": true, "exportControl": "private"}],
   "has": [{"name": "origin", "supplier": "Base"}]},
  {"name": "Utility", "classKind": "utility",
   "operations": [{"name": "make", "properties": {"Smalltalk": {"Method type": "Instance Method"}}}],
   "attributes": [{"name": "cache"}],
   "has": [{"name": "helper", "supplier": "Base"}]}
])";

// Shape takes part in "owns" and Utility in "uses", so each of the two classes has exactly one
// association. Tests rely on that when they ask for association 1.
constexpr std::string_view kAssociations = R"([
  {"name": "owns", "roles": [{"name": "owner", "class": "Base"}, {"name": "items", "class": "Shape"}]},
  {"name": "uses", "roles": [{"name": "user", "class": "Utility"}, {"name": "tool", "class": "Other"}]}
])";

// Gives each test the same small model: an ordinary class with one operation, two attributes and a
// has-relationship, a utility class of similar shape, and two associations.
class OptionsTest : public testing::OptionsFixture {
 protected:
  // Runs before each test. The base fixture is set up first, and the classes are then loaded with
  // the associations that refer to them by name.
  void SetUp() override {
    OptionsFixture::SetUp();
    Load(kClasses, kAssociations);
  }
  // Looks at both ends of Shape's associations, so it finds "owner" and "items". The roles of
  // "uses" are out of its reach, because Shape does not take part in that association.
  host_model::Role RoleNamed(std::u16string_view name) const {
    const host_model::AssociationCollection all = ClassNamed(u"Shape").GetAssociations();
    // Host collections count from 1, so the loop includes Count() itself.
    for (int16_t i = 1; i <= all.Count(); ++i)
      for (const host_model::Role& role : {all.GetAt(i).Role1(), all.GetAt(i).Role2()})
        if (role.Name() == name) return role;
    // ADD_FAILURE marks the test as failed but does not stop it. The caller goes on with the
    // default-constructed role returned below.
    ADD_FAILURE() << "no role " << U16ToUtf8(name);
    return {};
  }
};

// Every switch, read from the element it belongs to: only the exact text
// "No" turns it off; empty, *no*, *NO* and " No" leave it on.
TEST_F(OptionsTest, SwitchesAreOffOnlyForExactNo) {
  // One switch under test: where its property lives, which property it is, and how the option is
  // read. Both element and read are callables, so the item is fetched from the model anew at each
  // use.
  struct Row {
    const char* option;
    std::function<host_model::Item()> element;
    P property;
    std::function<bool()> read;
  };
  // The lambdas wrap each element's reference in a plain Item, so that rows about models,
  // categories, classes and members fit one Row type.
  auto model = [this] { return host_model::Item(TheModel().ref()); };
  auto category = [this] { return host_model::Item(TheModel().RootCategory().ref()); };
  auto cls = [this] { return host_model::Item(ClassNamed(u"Shape").ref()); };
  auto op = [this] { return host_model::Item(FirstOperation(u"Shape").ref()); };
  auto attr = [this] { return host_model::Item(FirstAttribute(u"Shape").ref()); };
  auto has = [this] { return host_model::Item(FirstHas(u"Shape").ref()); };
  // The rows for add and remove methods pass "0..n" and "n", because with a cardinality of one
  // these options are off whatever the property says. UpdateMethodCommentsOnFE, GenerateThisRole
  // and the inheritance switches are not listed, as they depend on more than a yes or no and have
  // tests of their own.
  const std::vector<Row> rows = {
      {"ReverseEngineerAccessors", model, P::ReverseEngineerAccessors, opt::ReverseEngineerAccessors},
      {"UpdateApplicationCommentsOnFE", model, P::UpdateApplicationCommentsOnFE,
       opt::UpdateApplicationCommentsOnFE},
      {"UpdateClassCommentsOnFE", model, P::UpdateClassCommentsOnFE, opt::UpdateClassCommentsOnFE},
      {"UpdateApplicationCommentsOnRE", model, P::UpdateApplicationCommentsOnRE,
       opt::UpdateApplicationCommentsOnRE},
      {"UpdateClassCommentsOnRE", model, P::UpdateClassCommentsOnRE, opt::UpdateClassCommentsOnRE},
      {"UpdateMethodCommentsOnRE", model, P::UpdateMethodCommentsOnRE, opt::UpdateMethodCommentsOnRE},
      {"RearrangeClassesOnFE", model, P::RearrangeClassesOnFE, opt::RearrangeClassesOnFE},
      {"RearrangeInheritanceOnFE", model, P::RearrangeInheritanceOnFE, opt::RearrangeInheritanceOnFE},
      {"RearrangeMethodsOnFE", model, P::RearrangeMethodsOnFE, opt::RearrangeMethodsOnFE},
      {"RearrangeClassesOnRE", model, P::RearrangeClassesOnRE, opt::RearrangeClassesOnRE},
      {"RearrangeInheritanceOnRE", model, P::RearrangeInheritanceOnRE, opt::RearrangeInheritanceOnRE},
      {"RearrangeMethodsOnRE", model, P::RearrangeMethodsOnRE, opt::RearrangeMethodsOnRE},
      {"ConvertAttributesOnRE", model, P::ConvertAttributesOnRE, opt::ConvertAttributesOnRE},
      {"GenerateThisPackage", category, P::GenerateThisPackage,
       [this] { return opt::GenerateThisPackage(TheModel().RootCategory()); }},
      {"GenerateThisClass", cls, P::GenerateThisClass,
       [this] { return opt::GenerateThisClass(ClassNamed(u"Shape")); }},
      {"GenerateThisOperation", op, P::GenerateThisOperation,
       [this] { return opt::GenerateThisOperation(FirstOperation(u"Shape")); }},
      {"IsSubclassResponsibility", op, P::SubclassResponsibility,
       [this] { return opt::IsSubclassResponsibility(FirstOperation(u"Shape")); }},
      {"GenerateThisAttribute", attr, P::GenerateThisAttribute,
       [this] { return opt::GenerateThisAttribute(FirstAttribute(u"Shape")); }},
      {"GenerateThisHas", has, P::GenerateThisHas,
       [this] { return opt::GenerateThisHas(FirstHas(u"Shape")); }},
      {"GenerateGetMethod", has, P::GenerateGetMethod,
       [this] { return opt::GenerateGetMethod(FirstHas(u"Shape")); }},
      {"GenerateSetMethod", attr, P::GenerateSetMethod,
       [this] { return opt::GenerateSetMethod(FirstAttribute(u"Shape")); }},
      {"GenerateAddMethod", attr, P::GenerateAddMethod,
       [this] { return opt::GenerateAddMethod(FirstAttribute(u"Shape"), u"0..n"); }},
      {"GenerateRemoveMethod", has, P::GenerateRemoveMethod,
       [this] { return opt::GenerateRemoveMethod(FirstHas(u"Shape"), u"n"); }},
  };
  // Covers the exact text, two other spellings in case, a leading space and the empty text. Only
  // the second entry is off, which shows that the text is neither trimmed nor folded.
  const struct {
    std::u16string text;
    bool on;
  } values[] = {{u"", true}, {u"No", false}, {u"no", true}, {u"NO", true}, {u" No", true}, {u"Yes", true}};
  // Each row uses a different property, so the values left behind by one row cannot influence the
  // next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    // Must come before the overrides: it checks the reading of a property the test has not yet
    // written.
    EXPECT_TRUE(row.read()) << "with the property never set";
    for (const auto& v : values) {
      SCOPED_TRACE("\"" + U16ToUtf8(v.text) + "\"");
      Override(row.element(), PropertyName(row.property), v.text);
      EXPECT_EQ(row.read(), v.on);
    }
  }
}

// Unlike a switch, this option returns a choice code. The lower-case "documentation only" falls
// through to ChoiceYes, because both special texts are matched exactly.
TEST_F(OptionsTest, UpdateMethodCommentsOnFEIsThreeValued) {
  const struct {
    std::u16string text;
    int16_t code;
  } cases[] = {{u"", fwProps::ChoiceYes},
               {u"No", fwProps::ChoiceNo},
               {u"Documentation only", fwProps::ChoiceDocumentationOnly},
               {u"documentation only", fwProps::ChoiceYes},
               {u"Yes", fwProps::ChoiceYes}};
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + U16ToUtf8(c.text) + "\"");
    Override(TheModel(), PropertyName(P::UpdateMethodCommentsOnFE), c.text);
    EXPECT_EQ(opt::UpdateMethodCommentsOnFE(), c.code);
  }
}

TEST_F(OptionsTest, TextOptionsAndTheirDefaults) {
  const host_model::Model model = TheModel();
  // With no override in place the option supplies a name of its own. The next step shows that this
  // default does not replace a name made of spaces.
  EXPECT_EQ(opt::GetDefaultApplication(), u"GeneratedFromRose");
  Override(model, PropertyName(P::DefaultApplication), u"   ");
  EXPECT_EQ(opt::GetDefaultApplication(), u"   ") << "a blank name is kept, not replaced";
  Override(model, PropertyName(P::DefaultApplication), u"Shapes");
  EXPECT_EQ(opt::GetDefaultApplication(), u"Shapes");

  // The three default comments are returned exactly as stored. The spaces around " class " would
  // reveal any trimming.
  Override(model, PropertyName(P::DefaultMethodComment), u"To be written");
  Override(model, PropertyName(P::DefaultClassComment), u" class ");
  Override(model, PropertyName(P::DefaultApplicationComment), u"app");
  EXPECT_EQ(opt::GetDefaultMethodComment(), u"To be written");
  EXPECT_EQ(opt::GetDefaultClassComment(), u" class ");
  EXPECT_EQ(opt::GetDefaultApplicationComment(), u"app");

  // Method comments go into the body for the exact text "Method body" and for nothing else; empty
  // text keeps them outside.
  for (const auto& [text, in_body] : std::vector<std::pair<std::u16string, bool>>{
           {u"", false}, {u"Method body", true}, {u"method body", false}, {u"Method comment", false}}) {
    SCOPED_TRACE(U16ToUtf8(text));
    Override(model, PropertyName(P::PlaceForMethodComments), text);
    EXPECT_EQ(opt::MethodCommentsInBody(), in_body);
  }

  const host_model::Category category = model.RootCategory();
  // With the property not yet set, a category is not a subapplication. The switch to true needs
  // the exact spelling, as the lower-case text below shows.
  EXPECT_FALSE(opt::IsSubApplication(category));
  Override(category, PropertyName(P::ApplicationType), u"Subapplication");
  EXPECT_TRUE(opt::IsSubApplication(category));
  Override(category, PropertyName(P::ApplicationType), u"subapplication");
  EXPECT_FALSE(opt::IsSubApplication(category));

  const host_model::Class cls = ClassNamed(u"Shape");
  EXPECT_EQ(opt::GetCopyrightNotice(cls), u"");
  // Three cases are told apart: an empty notice stays empty, a blank one comes back unchanged, and
  // one with visible text gets "\r\n" appended, so that what follows it starts on a new line.
  Override(cls, PropertyName(P::CopyrightNotice), u" \t ");
  EXPECT_EQ(opt::GetCopyrightNotice(cls), u" \t ") << "a blank notice gets no line break";
  Override(cls, PropertyName(P::CopyrightNotice), u"(c) Corvane");
  EXPECT_EQ(opt::GetCopyrightNotice(cls), u"(c) Corvane\r\n");

  const host_model::HasRelationship has = FirstHas(u"Shape");
  // The name readers do not resolve "AUTO GENERATE"; they return the text, and a caller has to
  // test it with IsAutoGenerate. The has-relationship's remove name is left unset on purpose and
  // reads as empty, which is not the same as "AUTO GENERATE".
  Override(has, PropertyName(P::NameOfGetMethod), u"AUTO GENERATE");
  Override(has, PropertyName(P::NameOfSetMethod), u"setAll");
  Override(has, PropertyName(P::NameOfAddMethod), u" plus: ");
  EXPECT_EQ(opt::GetGetMethodName(has), u"AUTO GENERATE");
  EXPECT_EQ(opt::GetSetMethodName(has), u"setAll");
  EXPECT_EQ(opt::GetAddMethodName(has), u" plus: ") << "names are passed on as stored";
  EXPECT_EQ(opt::GetRemoveMethodName(has), u"");
  // The comparison is exact, so another case or a leading space turns the marker into an ordinary
  // name.
  EXPECT_TRUE(opt::IsAutoGenerate(u"AUTO GENERATE"));
  EXPECT_FALSE(opt::IsAutoGenerate(u"Auto Generate"));
  EXPECT_FALSE(opt::IsAutoGenerate(u" AUTO GENERATE"));
}

// Inside an OptionReadScope a model-wide option keeps the value of its first read. The test
// changes the properties behind the scope's back to make the kept value visible, then checks the
// two ways it is dropped: a write through fwOptions and the end of the scope.
TEST_F(OptionsTest, AReadScopeReadsModelWideOptionsOnceAndForgetsThemAtAWrite) {
  const host_model::Model model = TheModel();
  Override(model, PropertyName(P::DefaultApplication), u"Before");
  Override(model, PropertyName(P::PlaceForMethodComments), u"Method body");
  {
    const opt::OptionReadScope scope;
    // These first reads fill the scope. Without them the overrides below would be seen at once and
    // the test would prove nothing.
    EXPECT_EQ(opt::GetDefaultApplication(), u"Before");
    EXPECT_TRUE(opt::MethodCommentsInBody());
    // Override does not go through the option setters, so the scope is not told about these
    // changes and goes on answering with the old values.
    Override(model, PropertyName(P::DefaultApplication), u"After");
    Override(model, PropertyName(P::PlaceForMethodComments), u"Method comment");
    EXPECT_EQ(opt::GetDefaultApplication(), u"Before") << "kept for the scope";
    EXPECT_TRUE(opt::MethodCommentsInBody());
    // An option written through this module forgets what was kept.
    opt::SetClassType(ClassNamed(u"Base"), opt::VisualPartType);
    // SetClassType wrote a property of class Base, not of the model, yet both kept model-wide
    // values are read afresh. Any code that writes options within a scope can therefore see
    // model-wide values change afterwards.
    EXPECT_EQ(opt::GetDefaultApplication(), u"After");
    EXPECT_FALSE(opt::MethodCommentsInBody());
    // Written while the scope still keeps "After". The reading below can give "Later" only if
    // nothing outlives the scope.
    Override(model, PropertyName(P::DefaultApplication), u"Later");
  }
  EXPECT_EQ(opt::GetDefaultApplication(), u"Later") << "no scope: read at every call";
}

// Checks the mapping between stored texts and codes: unknown texts read as the default code, and
// codes that do not fit the setter are written as the default text.
TEST_F(OptionsTest, ClassTypeAndMethodPurposeEnumerations) {
  const host_model::Class cls = ClassNamed(u"Shape");
  // Matching is exact, so "visual part" counts as an ordinary Smalltalk class, just like the empty
  // text.
  const struct {
    std::u16string text;
    int16_t code;
  } types[] = {{u"", opt::SmalltalkClassType},
               {u"Visual Part", opt::VisualPartType},
               {u"Non Visual Part", opt::NonVisualPartType},
               {u"visual part", opt::SmalltalkClassType},
               {u"Smalltalk class", opt::SmalltalkClassType}};
  for (const auto& t : types) {
    SCOPED_TRACE(U16ToUtf8(t.text));
    Override(cls, PropertyName(P::ClassType), t.text);
    EXPECT_EQ(opt::GetClassType(cls), t.code);
  }
  // The last row passes a method type code to the class type setter. It is written as "Smalltalk
  // class", the text for any code other than the two part types.
  const struct {
    int16_t code;
    std::u16string written;
  } writes[] = {{opt::VisualPartType, u"Visual Part"},
                {opt::NonVisualPartType, u"Non Visual Part"},
                {opt::SmalltalkClassType, u"Smalltalk class"},
                {opt::ClassMethodType, u"Smalltalk class"}};
  for (const auto& w : writes) {
    SCOPED_TRACE(w.code);
    opt::SetClassType(cls, w.code);
    EXPECT_EQ(Read(cls, PropertyName(P::ClassType)), w.written);
  }

  const host_model::Operation op = FirstOperation(u"Shape");
  // "None" has no code of its own; it reads as unspecified, the same as empty text or a wrongly
  // spelled "event".
  const struct {
    std::u16string text;
    int16_t code;
  } purposes[] = {{u"", opt::UnspecifiedPurpose},
                  {u"Action", opt::ActionPurpose},
                  {u"Event", opt::EventPurpose},
                  {u"event", opt::UnspecifiedPurpose},
                  {u"None", opt::UnspecifiedPurpose}};
  for (const auto& p : purposes) {
    SCOPED_TRACE(U16ToUtf8(p.text));
    Override(op, PropertyName(P::MethodPurpose), p.text);
    EXPECT_EQ(opt::GetMethodPurpose(op), p.code);
  }

  opt::SetMethodType(op, opt::ClassMethodType);
  EXPECT_EQ(Read(op, PropertyName(P::MethodType)), u"Class Method");
  EXPECT_FALSE(opt::IsInstanceMethod(ClassNamed(u"Shape"), op));
  // VisualPartType is not a method type. Any code but ClassMethodType should be written as
  // "Instance Method", and this call shows it with a foreign code.
  opt::SetMethodType(op, opt::VisualPartType);
  EXPECT_EQ(Read(op, PropertyName(P::MethodType)), u"Instance Method");
  EXPECT_TRUE(opt::IsInstanceMethod(ClassNamed(u"Shape"), op));
}

// GetClassType and SetClassType also accept an int16_t, the index of a class record. They work on
// the element stored in that record, so the results are compared with the properties of Shape
// itself.
TEST_F(OptionsTest, ClassTypeOfAClassTableRecordIsThatOfItsElement) {
  adt::ItemTables& tables = adt::Tables();
  // The tables are reached through a shared accessor and not owned by the fixture, so the test
  // empties them before it starts and again when it is done.
  tables.ResetItemTables();
  const int16_t root = tables.AddCategory();
  // A class record is added under a category record, so the category has to be added first. The
  // new record names no element until SetClassElement links it to Shape.
  const int16_t record = tables.AddClass(root);
  tables.SetClassElement(record, ClassNamed(u"Shape"));

  Override(ClassNamed(u"Shape"), PropertyName(P::ClassType), u"Non Visual Part");
  EXPECT_EQ(opt::GetClassType(record), opt::NonVisualPartType);
  opt::SetClassType(record, opt::VisualPartType);
  EXPECT_EQ(Read(ClassNamed(u"Shape"), PropertyName(P::ClassType)), u"Visual Part");

  // Record indexes start at 1. Index 0 must raise the subscript error and not read some default;
  // the cast to int16_t selects the overload for records.
  try {
    opt::GetClassType(int16_t{0});
    ADD_FAILURE() << "index 0 names no record";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), automation::kErrSubscript);
  }
  tables.ResetItemTables();
}

// For an operation the side comes from the "Method type" property, while attributes and roles use
// the host's static flag. Only the exact text "Class Method" puts an operation on the class side.
TEST_F(OptionsTest, MethodTypeDecidesTheSideOfAnOrdinaryClass) {
  const host_model::Class cls = ClassNamed(u"Shape");
  const host_model::Operation op = FirstOperation(u"Shape");
  for (const auto& [text, instance] : std::vector<std::pair<std::u16string, bool>>{
           {u"", true}, {u"Class Method", false}, {u"class method", true}, {u"Instance Method", true}}) {
    SCOPED_TRACE(U16ToUtf8(text));
    Override(op, PropertyName(P::MethodType), text);
    EXPECT_EQ(opt::IsInstanceMethod(cls, op), instance);
  }
  EXPECT_TRUE(opt::IsInstanceAttribute(cls, FirstAttribute(u"Shape")));
  // Item 2 of the 1-based collection is "count", the attribute loaded with "static": true.
  EXPECT_FALSE(opt::IsInstanceAttribute(cls, cls.Attributes().GetAt(2)))
      << "a static attribute is class-side";
  EXPECT_TRUE(opt::IsInstanceHas(cls, FirstHas(u"Shape")));
  const host_model::Role items = RoleNamed(u"items");
  EXPECT_TRUE(opt::IsInstanceRole(cls, items));
  // The static flag is changed through the same role object that is read again below, so the
  // second answer shows that the flag is read at each call and not remembered.
  items.SetStatic(true);
  EXPECT_FALSE(opt::IsInstanceRole(cls, items));
}

// For a class of kind 3 the kind outweighs the member's own settings: operations, attributes,
// has-relationships and roles are all class-side.
TEST_F(OptionsTest, ClassKindThreePutsEveryMemberOnTheClassSide) {
  const host_model::Class utility = ClassNamed(u"Utility");
  // The rest of the test means nothing unless "utility" was loaded as kind 3, so this is an
  // ASSERT, which stops the test.
  ASSERT_EQ(utility.ClassKind().Value(), 3);
  const host_model::Operation make = FirstOperation(u"Utility");
  // Makes sure the operation does carry "Instance Method". On an ordinary class that text would
  // give true, so the false below must come from the class kind.
  ASSERT_EQ(Read(make, PropertyName(P::MethodType)), u"Instance Method");
  EXPECT_FALSE(opt::IsInstanceMethod(utility, make));
  EXPECT_FALSE(opt::IsInstanceAttribute(utility, FirstAttribute(u"Utility")));
  EXPECT_FALSE(opt::IsInstanceHas(utility, FirstHas(u"Utility")));
  // The class passed in decides, not the one at the role's end: both roles of "uses" are
  // class-side for Utility, although the second belongs to Other.
  const host_model::Association uses = utility.GetAssociations().GetAt(1);
  EXPECT_FALSE(opt::IsInstanceRole(utility, uses.Role1()));
  EXPECT_FALSE(opt::IsInstanceRole(utility, uses.Role2()));
}

// Only export control 0 counts as public. The members start out public, except "count", which was
// loaded as private.
TEST_F(OptionsTest, PublicMeansExportControlZero) {
  const host_model::Class cls = ClassNamed(u"Shape");
  EXPECT_TRUE(opt::IsPublicOperation(FirstOperation(u"Shape")));
  EXPECT_TRUE(opt::IsPublicAttribute(FirstAttribute(u"Shape")));
  EXPECT_FALSE(opt::IsPublicAttribute(cls.Attributes().GetAt(2)));
  EXPECT_TRUE(opt::IsPublicHas(FirstHas(u"Shape")));
  const host_model::Role items = RoleNamed(u"items");
  EXPECT_TRUE(opt::IsPublicRole(items));
  // Goes through the three other levels one by one, so that a check for private alone would not
  // pass.
  for (int16_t value :
       {host_model::kExportProtected, host_model::kExportPrivate, host_model::kExportImplementation}) {
    SCOPED_TRACE(value);
    // The members are fetched again for the checks below, so these show that the new level was
    // stored in the model and not just in the object at hand.
    FirstOperation(u"Shape").ExportControl().SetValue(value);
    FirstHas(u"Shape").ExportControl().SetValue(value);
    items.ExportControl().SetValue(value);
    EXPECT_FALSE(opt::IsPublicOperation(FirstOperation(u"Shape")));
    EXPECT_FALSE(opt::IsPublicHas(FirstHas(u"Shape")));
    EXPECT_FALSE(opt::IsPublicRole(items));
  }
}

// Two conditions must hold: the cardinality, trimmed, must be "n", "0..n" or "1..n" among the
// texts tried here, and the switch must not be "No".
TEST_F(OptionsTest, AddAndRemoveMethodsOnlyForMembersThatHoldMany) {
  const host_model::Attribute attr = FirstAttribute(u"Shape");
  // " \t0..n " passes, so blanks around the cardinality are ignored. "0..*" and "0..N" do not
  // count as many, and a "Yes" in the property cannot make up for a cardinality of 1.
  const struct {
    std::u16string cardinality;
    std::u16string property;
    bool generated;
  } cases[] = {
      {u"1", u"Yes", false},     {u"1", u"", false},      {u"", u"", false},    {u"0..*", u"", false},
      {u"n", u"", true},         {u"0..n", u"Yes", true}, {u"1..n", u"", true}, {u" \t0..n ", u"", true},
      {u" 0..n ", u"No", false}, {u"0..N", u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cardinality \"" + U16ToUtf8(c.cardinality) + "\", property \"" + U16ToUtf8(c.property) +
                 "\"");
    // Both properties get the same text, so one expected value per case serves the add and the
    // remove method alike.
    Override(attr, PropertyName(P::GenerateAddMethod), c.property);
    Override(attr, PropertyName(P::GenerateRemoveMethod), c.property);
    EXPECT_EQ(opt::GenerateAddMethod(attr, c.cardinality), c.generated);
    EXPECT_EQ(opt::GenerateRemoveMethod(attr, c.cardinality), c.generated);
  }
}

// A role is generated only if its association's switch, its own switch and its navigability all
// allow it. Each step turns one condition off while the other two are on, so each false has a
// single cause.
TEST_F(OptionsTest, GenerateThisRoleNeedsAssociationRoleAndNavigability) {
  const host_model::Role items = RoleNamed(u"items");
  const host_model::Association owns = items.GetAssociation();
  EXPECT_TRUE(opt::GenerateThisRole(items));

  Override(owns, PropertyName(P::GenerateThisAssociation), u"No");
  EXPECT_FALSE(opt::GenerateThisRole(items));
  EXPECT_FALSE(opt::GenerateThisRole(RoleNamed(u"owner"))) << "the association switch governs both roles";
  // The text "no" in lower case counts as on, which also restores the association switch for the
  // steps that follow.
  Override(owns, PropertyName(P::GenerateThisAssociation), u"no");
  EXPECT_TRUE(opt::GenerateThisRole(items));

  Override(items, PropertyName(P::GenerateThisRole), u"No");
  EXPECT_FALSE(opt::GenerateThisRole(items));
  // A role's own switch works for that end alone; the other end of the same association is still
  // generated.
  EXPECT_TRUE(opt::GenerateThisRole(RoleNamed(u"owner")));
  // Empty text turns the role's switch back on. Without this line the last check would be false
  // even if navigability were ignored.
  Override(items, PropertyName(P::GenerateThisRole), u"");

  items.SetNavigable(false);
  EXPECT_FALSE(opt::GenerateThisRole(items));
}

// The member's own category, then the model-wide one for "AUTO GENERATE",
// through ProtocolRule; for all four accessor kinds.
TEST_F(OptionsTest, MethodCategoryFallsBackToTheModelWideOption) {
  // The four readers share one signature, so a plain function pointer is enough and one loop can
  // cover them all.
  struct Kind {
    const char* name;
    P own;
    P model_wide;
    std::u16string (*read)(const host_model::Item&);
  };
  const Kind kinds[] = {
      {"get", P::CategoryForGetMethod, P::CategoryForGetMethods, opt::GetGetMethodCategory},
      {"set", P::CategoryForSetMethod, P::CategoryForSetMethods, opt::GetSetMethodCategory},
      {"add", P::CategoryForAddMethod, P::CategoryForAddMethods, opt::GetAddMethodCategory},
      {"remove", P::CategoryForRemoveMethod, P::CategoryForRemoveMethods, opt::GetRemoveMethodCategory},
  };
  // Only the exact "AUTO GENERATE" on the member leads to the model-wide text. That text is used
  // as it stands, so a second "AUTO GENERATE" is not resolved further. An empty result becomes "As
  // yet  unclassified", with two spaces, and an empty text on the member gives this without asking
  // the model. Blanks at either end are trimmed: "  accessing " gives "accessing".
  const struct {
    std::u16string own;
    std::u16string model_wide;
    std::u16string result;
  } cases[] = {
      {u"AUTO GENERATE", u"", u"As yet  unclassified"},
      {u"AUTO GENERATE", u"  accessing ", u"accessing"},
      {u"AUTO GENERATE", u"AUTO GENERATE", u"AUTO GENERATE"},
      {u"", u"accessing", u"As yet  unclassified"},
      {u" private ", u"accessing", u"private"},
      {u"auto generate", u"accessing", u"auto generate"},
  };
  // One attribute is enough here, as the readers accept any Item and look at its properties alone.
  const host_model::Item member = FirstAttribute(u"Shape");
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const auto& c : cases) {
      SCOPED_TRACE("own \"" + U16ToUtf8(c.own) + "\", model \"" + U16ToUtf8(c.model_wide) + "\"");
      // Both levels are written for each case, so no text from the case before can take part in
      // the result.
      Override(member, PropertyName(kind.own), c.own);
      Override(TheModel(), PropertyName(kind.model_wide), c.model_wide);
      EXPECT_EQ(kind.read(member), c.result);
    }
  }
}

// ---- Superclass and extension relations ----

class InheritanceTest : public testing::OptionsFixture {
 protected:
  // A search that finds nothing returns an empty relation. It is turned into the text "(none)"
  // here, so a failed comparison prints something readable and the supplier is not asked for.
  std::u16string SupplierOf(const host_model::InheritRelation& relation) {
    return relation.IsNothing() ? u"(none)" : relation.GetSupplierClass().Name();
  }
  // Picks the warnings out of the host's log in the order they were written, so tests can compare
  // their texts as well as their number.
  std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, so it works as a prefix test.
    for (const std::string& line : TheHost().LogLines())
      if (line.rfind("Warning, ", 0) == 0) out.push_back(line);
    return out;
  }
};

// FindSuperclassRelation takes a flag: true looks for an extension relation, false for a plain
// superclass link. A relation without the property counts as an extension, so a model that never
// sets it has no plain superclasses.
TEST_F(InheritanceTest, EmptyExtensionPropertyMeansAnExtension) {
  Load(R"([{"name": "Base"},
           {"name": "Extended", "inheritance": [{"supplier": "Base"}]},
           {"name": "Plain", "inheritance": [{"supplier": "Base",
                                              "properties": {"Smalltalk": {"Extension": "No"}}}]},
           {"name": "Lower", "inheritance": [{"supplier": "Base",
                                              "properties": {"Smalltalk": {"Extension": "no"}}}]},
           {"name": "Lonely"}])");
  const host_model::Class extended = ClassNamed(u"Extended");
  EXPECT_FALSE(opt::IsPlainInheritance(Relation(u"Extended", 1)));
  // The relation exists, but the search for plain links must pass over it. The next line finds the
  // same relation with the flag set.
  EXPECT_TRUE(opt::FindSuperclassRelation(extended, false).IsNothing());
  EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(extended, true)), u"Base");
  EXPECT_TRUE(opt::IsExtensionClass(extended));

  const host_model::Class plain = ClassNamed(u"Plain");
  EXPECT_TRUE(opt::IsPlainInheritance(Relation(u"Plain", 1)));
  EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(plain, false)), u"Base");
  EXPECT_FALSE(opt::IsExtensionClass(plain));

  EXPECT_TRUE(opt::IsExtensionClass(ClassNamed(u"Lower"))) << "only the exact text No is a plain link";
  // A class without relations is not an extension, even though empty text on a relation would mean
  // yes.
  EXPECT_FALSE(opt::IsExtensionClass(ClassNamed(u"Lonely")));
  EXPECT_TRUE(opt::FindSuperclassRelation(ClassNamed(u"Lonely"), false).IsNothing());
  // None of these classes has two relations of the same sort, so no search had a reason to warn.
  EXPECT_EQ(exceptions::WarningCount(), 0);
}

// Covers the two filters applied before a relation counts: it must have a supplier class in the
// model, and "Generate this inheritance?" must not be "No".
TEST_F(InheritanceTest, RelationsWithoutSupplierOrNotGeneratedAreIgnored) {
  Load(R"([{"name": "Base"}, {"name": "Other"},
           {"name": "Orphan", "inheritance": [{"supplier": "Missing"}]},
           {"name": "Skipping", "inheritance": [
              {"supplier": "Base", "properties": {"Smalltalk": {"Extension": "No", "Generate this inheritance?": "No"}}},
              {"supplier": "Missing", "properties": {"Smalltalk": {"Extension": "No"}}},
              {"supplier": "Other", "properties": {"Smalltalk": {"Extension": "No"}}}]}])");
  // Confirms that the unknown name "Missing" loads as a relation without a supplier; otherwise the
  // next check would test something else.
  ASSERT_TRUE(Relation(u"Orphan", 1).GetSupplierClass().IsNothing());
  EXPECT_FALSE(opt::IsExtensionClass(ClassNamed(u"Orphan")));
  // The first relation is switched off and the second has no supplier, so the third, to Other, is
  // the answer.
  EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(ClassNamed(u"Skipping"), false)), u"Other");
  // Relations that were filtered out do not count towards multiple inheritance. Three links are
  // listed, but no warning is due.
  EXPECT_TRUE(Warnings().empty()) << "only one relation qualifies";
}

// When several relations qualify, the first in the collection wins and a warning names the class.
TEST_F(InheritanceTest, TwoSuperclassesGiveTheFirstAndOneWarning) {
  Load(R"([{"name": "Base"}, {"name": "Other"},
           {"name": "Multi", "inheritance": [
              {"supplier": "Other", "properties": {"Smalltalk": {"Extension": "No"}}},
              {"supplier": "Base", "properties": {"Smalltalk": {"Extension": "No"}}}]},
           {"name": "Mixed", "inheritance": [
              {"supplier": "Base", "properties": {"Smalltalk": {"Extension": "No"}}},
              {"supplier": "Other"}]}])");
  // Collection order, not name order: "Other" is listed first.
  EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(ClassNamed(u"Multi"), false)), u"Other");
  // The message has two spaces after the comma, and the comparison is exact, so the text has to be
  // kept character by character.
  EXPECT_THAT(Warnings(), ::testing::ElementsAre("Warning,  the class Multi uses multiple inheritance."));
  EXPECT_EQ(exceptions::WarningCount(), 1);
  // Looks for extensions only. Both relations of Multi are plain links, so the search finds
  // nothing and adds no warning to the one counted above.
  EXPECT_FALSE(opt::IsExtensionClass(ClassNamed(u"Multi"))) << "no extension among its relations";

  // One plain link and one extension: each search finds one, no warning.
  EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(ClassNamed(u"Mixed"), false)), u"Base");
  EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(ClassNamed(u"Mixed"), true)), u"Other");
  // Still the one warning from Multi: the count per search matters, not the total number of
  // relations a class has.
  EXPECT_EQ(exceptions::WarningCount(), 1);
}

// Without a scope each search that meets several candidates warns again. A scope remembers the
// class together with the kind of search, so a run that asks repeatedly reports each combination
// once.
TEST_F(InheritanceTest, AScopeWarnsOncePerClassAndKindHoweverOftenTheRelationsAreSearched) {
  Load(R"([{"name": "Base"}, {"name": "Other"},
           {"name": "Twice", "inheritance": [{"supplier": "Base"}, {"supplier": "Other"}]},
           {"name": "Both", "inheritance": [
              {"supplier": "Base"}, {"supplier": "Other"},
              {"supplier": "Base", "properties": {"Smalltalk": {"Extension": "No"}}},
              {"supplier": "Other", "properties": {"Smalltalk": {"Extension": "No"}}}]}])");
  {
    opt::InheritanceWarningScope scope;
    // Three rounds make nine searches, each with two candidates, but only the first round may
    // write to the log.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(opt::IsExtensionClass(ClassNamed(u"Twice")));
      EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(ClassNamed(u"Both"), true)), u"Base");
      EXPECT_EQ(SupplierOf(opt::FindSuperclassRelation(ClassNamed(u"Both"), false)), u"Base");
    }
    // Twice appears once, as only its extensions are searched. Both appears two times with the
    // same text, once for its extensions and once for its plain links.
    EXPECT_THAT(Warnings(), ::testing::ElementsAre("Warning,  the class Twice uses multiple inheritance.",
                                                   "Warning,  the class Both uses multiple inheritance.",
                                                   "Warning,  the class Both uses multiple inheritance."));
  }
  // A new scope (the next phase of a run) and no scope warn again.
  {
    // What the first scope remembered is gone, so Twice is reported again, but only for the first
    // of these two calls.
    opt::InheritanceWarningScope scope;
    opt::IsExtensionClass(ClassNamed(u"Twice"));
    opt::IsExtensionClass(ClassNamed(u"Twice"));
  }
  opt::IsExtensionClass(ClassNamed(u"Twice"));
  // Three warnings came from the first scope, one from the second and one from the call outside
  // any scope: 3 + 1 + 1 = 5.
  EXPECT_EQ(exceptions::WarningCount(), 5);
}

}  // namespace
}  // namespace fewn::addin
