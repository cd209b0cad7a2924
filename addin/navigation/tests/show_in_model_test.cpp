// The three show commands against a model in the stand-in host: which
// element is found, which tool opens it, and the one warning of each
// failure; and the diagram search with its choice among several diagrams.
#include "addin/navigation/show_in_model.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/navigation/tests/navigation_fixture.h"
#include "platform/automation/variant.h"

namespace fewn::addin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Circle is on three diagrams (two in Shapes, one on the root), Shape on one,
// Rectangle on none; the package Shapes is shown on the root's diagram only.
// Extensions holds "(Circle)", an extension of Circle, with an operation of
// its own; Drawing has the code name Canvas.
constexpr char kRoot[] = R"json(
  "categories": [
    {"name": "Shapes",
     "classes": [
       {"name": "Shape"},
       {"name": "Circle",
        "operations": [
          {"name": "area"},
          {"name": "scaleBy:"},
          {"name": "unit", "properties": {"Smalltalk": {"Method type": "Class Method"}}}
        ]},
       {"name": "Rectangle"},
       {"name": "Drawing", "properties": {"Smalltalk": {"Code name": "Canvas"}}}
     ],
     "diagrams": [
       {"name": "Main", "classes": ["Shapes::Shape", "Shapes::Circle"]},
       {"name": "Round things", "classes": ["Shapes::Circle"]},
       {"name": "Empty"}
     ]},
    {"name": "Extensions",
     "classes": [
       {"name": "(Circle)",
        "operations": [{"name": "diameter"}],
        "inheritance": [{"name": "", "supplier": "Shapes::Circle",
                         "properties": {"Smalltalk": {"Extension": "Yes"}}}]}
     ]},
    {"name": "Other", "classes": [{"name": "Shape"}]}
  ],
  "diagrams": [
    {"name": "Overview", "categories": ["Shapes"], "classes": ["Shapes::Circle"]}
  ]
)json";

struct Case {
  const char* what;
  std::vector<std::u16string> entries;  // after the command word
  bool extended = false;                // QueryIsClassExtended's answer
  Strings warnings;
  Strings shown;
};

class ShowInModelTest : public testing::NavigationFixture {
 protected:
  void SetUp() override {
    NavigationFixture::SetUp();
    Load(kRoot);
  }
  // The host's events without the window being brought to the front.
  Strings Shown() const {
    Strings out;
    for (const auto& e : Events())
      if (e != "host window brought to front") out.push_back(e);
    return out;
  }
  // Runs each case's command with its entries; the model never changes and
  // no dialog appears.
  void RunCases(void (*handler)(), const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const size_t warnings = Warnings().size();
      const size_t events = Events().size();
      server_->Answer("QueryIsClassExtended", automation::Variant(c.extended));
      Entries(c.entries);
      const std::string before = TheHost().ModelText();
      handler();
      EXPECT_EQ(Strings(Warnings().begin() + static_cast<long>(warnings), Warnings().end()), c.warnings);
      const Strings now = Events();
      Strings shown;
      for (size_t i = events; i < now.size(); ++i)
        if (now[i] != "host window brought to front") shown.push_back(now[i]);
      EXPECT_EQ(shown, c.shown);
      EXPECT_TRUE(Lists().empty());
      EXPECT_EQ(TheHost().ModelText(), before);
      EXPECT_FALSE(TheHost().IsDirty());
    }
  }
};

TEST_F(ShowInModelTest, ShowPackage) {
  std::vector<Case> cases = {
      {"specification",
       {u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: category Shapes", "element shown: category Shapes"}},
      {"the received name is normalised like the model's",
       {u"shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: category Shapes", "element shown: category Shapes"}},
      {"on its one diagram",
       {u"Shapes", u"PackageDiagram"},
       false,
       {},
       {"diagram opened: class diagram Logical View / Overview"}},
      {"on no diagram",
       {u"Extensions", u"PackageDiagram"},
       false,
       {"Package Extensions was not found in any diagram."},
       {}},
      {"unsupported tool", {u"Shapes", u"ClassDiagram"}, false, {"Unsupported tool: ClassDiagram."}, {}},
      {"missing package, whatever the tool",
       {u"Nowhere", u"Frobnicator"},
       false,
       {"Could not find package Nowhere in current model."},
       {}},
      {"no arguments at all", {}, false, {"Could not find package  in current model."}, {}},
      {"a name with ::",
       {u"Logical View::Shapes", u"SpecEditor"},
       false,
       {"Could not find package Logical View::Shapes in current model."},
       {}},
      {"a name with an apostrophe",
       {u"Shapes'", u"SpecEditor"},
       false,
       {"Could not find package Shapes' in current model."},
       {}},
  };
  RunCases(&navigation::ShowPackage, cases);
}

TEST_F(ShowInModelTest, ShowClass) {
  std::vector<Case> cases = {
      {"specification",
       {u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: class Shapes::Circle", "element shown: class Shapes::Circle"}},
      {"found through all classes when its package differs",
       {u"Circle", u"Other", u"SpecEditor"},
       false,
       {},
       {"specification opened: class Shapes::Circle", "element shown: class Shapes::Circle"}},
      {"found in its package before the rest of the model",
       {u"Shape", u"Other", u"SpecEditor"},
       false,
       {},
       {"specification opened: class Other::Shape", "element shown: class Other::Shape"}},
      {"an extension, by its package and flag",
       {u"Circle", u"Extensions", u"SpecEditor"},
       true,
       {},
       {"specification opened: class Extensions::(Circle)", "element shown: class Extensions::(Circle)"}},
      {"by its code name",
       {u"Canvas", u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: class Shapes::Drawing", "element shown: class Shapes::Drawing"}},
      {"on its one diagram, without a dialog",
       {u"Shape", u"Shapes", u"ClassDiagram"},
       false,
       {},
       {"diagram opened: class diagram Shapes / Main"}},
      {"on no diagram",
       {u"Rectangle", u"Shapes", u"ClassDiagram"},
       false,
       {"Class Rectangle was not found in any diagram."},
       {}},
      // The diagrams are searched by model name: the code name finds none.
      {"code name on no diagram",
       {u"Canvas", u"Shapes", u"ClassDiagram"},
       false,
       {"Class Canvas was not found in any diagram."},
       {}},
      {"unsupported tool",
       {u"Circle", u"Shapes", u"PackageDiagram"},
       false,
       {"Unsupported tool: PackageDiagram."},
       {}},
      {"missing class: the tool is not looked at",
       {u"Square", u"Shapes", u"Frobnicator"},
       false,
       {"Could not find class Square in current model."},
       {}},
      {"no extension of Shape",
       {u"Shape", u"Shapes", u"SpecEditor"},
       true,
       {"Could not find class Shape in current model."},
       {}},
      {"no arguments at all", {}, false, {"Could not find class  in current model."}, {}},
      {"a name with ::",
       {u"Shapes::Circle", u"Shapes", u"SpecEditor"},
       false,
       {"Could not find class Shapes::Circle in current model."},
       {}},
      {"a name with an apostrophe",
       {u"Circle'", u"Shapes", u"SpecEditor"},
       false,
       {"Could not find class Circle' in current model."},
       {}},
  };
  RunCases(&navigation::ShowClass, cases);
}

TEST_F(ShowInModelTest, ShowMethod) {
  std::vector<Case> cases = {
      {"instance method",
       {u"scaleBy:", u"instance", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: operation Shapes::Circle.scaleBy:",
        "element shown: operation Shapes::Circle.scaleBy:"}},
      {"class method",
       {u"unit", u"class", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: operation Shapes::Circle.unit",
        "element shown: operation Shapes::Circle.unit"}},
      {"in an extension",
       {u"diameter", u"instance", u"Circle", u"Extensions", u"SpecEditor"},
       true,
       {},
       {"specification opened: operation Extensions::(Circle).diameter",
        "element shown: operation Extensions::(Circle).diameter"}},
      {"wrong side",
       {u"area", u"class", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {"Could not find operation area  in class Circle in the current model."},
       {}},
      {"missing operation",
       {u"perimeter", u"instance", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {"Could not find operation perimeter  in class Circle in the current model."},
       {}},
      {"missing class",
       {u"area", u"instance", u"Square", u"Shapes", u"SpecEditor"},
       false,
       {"Could not find class Square in current model."},
       {}},
      {"usage list",
       {u"area", u"instance", u"Circle", u"Shapes", u"dependentObjectList"},
       false,
       {"Show usage from Smalltalk not supported"},
       {}},
      // Refused before the class is looked for, without a blank after the
      // colon.
      {"other tool",
       {u"area", u"instance", u"Square", u"Shapes", u"ClassDiagram"},
       false,
       {"Unsupported tool:ClassDiagram."},
       {}},
      {"no arguments at all", {}, false, {"Unsupported tool:."}, {}},
      {"a selector with an apostrophe",
       {u"area'", u"instance", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {"Could not find operation area'  in class Circle in the current model."},
       {}},
  };
  RunCases(&navigation::ShowMethod, cases);
}

TEST_F(ShowInModelTest, AFailingSpecificationIsReportedAndNothingIsShown) {
  TheHost().SetSpecificationsOpen(false);
  const std::vector<std::pair<void (*)(), std::vector<std::u16string>>> commands = {
      {&navigation::ShowPackage, {u"Shapes", u"SpecEditor"}},
      {&navigation::ShowClass, {u"Circle", u"Shapes", u"SpecEditor"}},
      {&navigation::ShowMethod, {u"area", u"instance", u"Circle", u"Shapes", u"SpecEditor"}},
  };
  for (const auto& [handler, entries] : commands) {
    Entries(entries);
    handler();
  }
  EXPECT_THAT(Warnings(), ElementsAre("Could not open specification for package Shapes.",
                                      "Could not open specification for class Circle.",
                                      "Could not open specification for operation area."));
  for (const auto& e : Shown()) EXPECT_THAT(e, ::testing::Not(::testing::StartsWith("element shown")));
}

// Three diagrams show Circle: the dialog lists them category by category,
// and the position chosen opens that diagram; closing it opens none and says
// nothing.
TEST_F(ShowInModelTest, SeveralDiagramsAreOfferedInTheDialog) {
  const std::vector<std::string> entries = {"Logical View / Overview          ", "Shapes / Main          ",
                                            "Shapes / Round things          "};
  struct Choice {
    const char* what;
    std::optional<size_t> position;
    Strings shown;
  };
  const Choice choices[] = {
      {"first", 0, {"diagram opened: class diagram Logical View / Overview"}},
      {"third", 2, {"diagram opened: class diagram Shapes / Round things"}},
      {"closed", std::nullopt, {}},
  };
  for (const auto& c : choices) {
    SCOPED_TRACE(c.what);
    const size_t events = Events().size();
    ChooseInList(c.position);
    Entries({u"Circle", u"Shapes", u"ClassDiagram"});
    navigation::ShowClass();
    ASSERT_FALSE(Lists().empty());
    EXPECT_EQ(Lists().back().title, "Select a diagram");
    EXPECT_EQ(Lists().back().prompt, "Diagrams containing class Circle:");
    EXPECT_EQ(Lists().back().entries, entries);
    const Strings now = Events();
    EXPECT_EQ(Strings(now.begin() + static_cast<long>(events), now.end()), [&] {
      Strings all{"host window brought to front"};
      all.insert(all.end(), c.shown.begin(), c.shown.end());
      return all;
    }());
  }
  EXPECT_THAT(Warnings(), IsEmpty());
}

TEST_F(ShowInModelTest, PackageDialogNamesThePackage) {
  ChooseInList(1);
  Load(R"("categories": [{"name": "Shapes", "diagrams": [{"name": "A", "categories": ["Shapes"]}]}],
          "diagrams": [{"name": "B", "categories": ["Shapes"]}])");
  Entries({u"Shapes", u"PackageDiagram"});
  navigation::ShowPackage();
  ASSERT_EQ(Lists().size(), 1u);
  EXPECT_EQ(Lists()[0].prompt, "Diagrams containing package Shapes:");
  EXPECT_EQ(Lists()[0].entries, (Strings{"Logical View / B          ", "Shapes / A          "}));
  EXPECT_EQ(Shown(), Strings{"diagram opened: class diagram Shapes / A"});
}

}  // namespace
}  // namespace fewn::addin
