// The three show commands against a model in the stand-in host: which
// element is found, which tool opens it, and the one warning of each
// failure; and the diagram search with its choice among several diagrams.
#include "addin/navigation/show_in_model.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/navigation/tests/navigation_fixture.h"
#include "platform/automation/error.h"
#include "platform/automation/variant.h"

namespace fewn::addin {
namespace {

using automation::Variant;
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
          {"name": ","},
          {"name": "->"},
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

// With an environment name that maps to no dialect every package name maps
// to the empty text; that matches no category (else the first one, the
// root, would be found for any name). Classes are still found through the
// whole model.
TEST_F(ShowInModelTest, AnUnknownDialectFindsNoPackage) {
  UseDialect(u"Squeak");
  std::vector<Case> cases = {
      {"package", {u"Shapes", u"SpecEditor"}, false, {"Could not find package Shapes in current model."}, {}},
  };
  RunCases(&navigation::ShowPackage, cases);
  cases = {
      {"class",
       {u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: class Shapes::Circle", "element shown: class Shapes::Circle"}},
  };
  RunCases(&navigation::ShowClass, cases);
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
      // Selectors the name rules do not take, as reverse engineering
      // carries them into the model.
      {"a comma",
       {u",", u"instance", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: operation Shapes::Circle.,", "element shown: operation Shapes::Circle.,"}},
      {"an arrow",
       {u"->", u"instance", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {},
       {"specification opened: operation Shapes::Circle.->", "element shown: operation Shapes::Circle.->"}},
      {"an arrow on the wrong side",
       {u"->", u"class", u"Circle", u"Shapes", u"SpecEditor"},
       false,
       {"Could not find operation ->  in class Circle in the current model."},
       {}},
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

// Forwards every call to the host; the n-th call of a chosen member (counted
// across all objects of the walk) fails as a host member does.
class FailingProxy : public automation::Dispatch {
 public:
  struct Plan {
    std::map<automation::DispId, int> fail_at;  // member -> which call fails (1 for the first)
    std::map<automation::DispId, int> calls;
  };
  FailingProxy(automation::DispatchRef inner, std::shared_ptr<Plan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}
  static automation::DispatchRef Wrap(automation::DispatchRef inner, std::shared_ptr<Plan> plan) {
    return inner ? std::make_shared<FailingProxy>(std::move(inner), std::move(plan)) : inner;
  }
  automation::DispId GetIdOfName(std::u16string_view name) override { return inner_->GetIdOfName(name); }
  Variant Invoke(automation::DispId id, automation::InvokeKind kind, automation::Args args) override {
    const auto fail = plan_->fail_at.find(id);
    if (fail != plan_->fail_at.end() && ++plan_->calls[id] == fail->second)
      automation::RaiseUtf8(automation::kErrFail, "member " + std::to_string(id) + " failed");
    std::vector<Variant> forwarded;
    for (const auto& a : args) {
      auto* proxy =
          a.type() == Variant::Type::Dispatch ? dynamic_cast<FailingProxy*>(a.ToDispatch().get()) : nullptr;
      forwarded.push_back(proxy ? Variant(proxy->inner_) : a);
    }
    Variant result = inner_->Invoke(id, kind, forwarded);
    return result.type() == Variant::Type::Dispatch ? Variant(Wrap(result.ToDispatch(), plan_)) : result;
  }

 private:
  automation::DispatchRef inner_;
  std::shared_ptr<Plan> plan_;
};

// A failing host call in the diagram search is passed over and the search
// goes on: here the first diagram's classes (the root's Overview) cannot be
// read, nor the owning category of the first diagram listed, and bringing
// the host to the front fails.
TEST_F(ShowInModelTest, TheDiagramSearchPassesOverFailingHostCalls) {
  const automation::DispatchRef host = Global::HostApplication().ref();
  auto fail = [&](std::map<automation::DispId, int> fail_at) {
    auto plan = std::make_shared<FailingProxy::Plan>();
    plan->fail_at = std::move(fail_at);
    Global::State().application = host_model::Application(FailingProxy::Wrap(host, plan));
  };
  // Member numbers are shared by several receivers, so the failing call is
  // told by its place: 416 is first the root's diagrams, then the Overview's
  // classes; 202 is the count of the categories and of each category's four
  // diagram lists before it brings the host to the front.
  fail({{416, 2}, {411, 1}, {202, 6}});
  ChooseInList(1);
  navigation::ShowClassInDiagram(u"Circle");
  ASSERT_EQ(Lists().size(), 1u) << ::testing::PrintToString(Warnings());
  EXPECT_EQ(Lists()[0].entries, (Strings{" / Main          ", "Shapes / Round things          "}));
  // Not brought to the front, and the second diagram opens.
  EXPECT_EQ(Events(), Strings{"diagram opened: class diagram Shapes / Round things"});
  EXPECT_THAT(Warnings(), IsEmpty());

  // The model's categories cannot be read: no diagram is found.
  fail({{433, 1}});
  navigation::ShowClassInDiagram(u"Circle");
  EXPECT_THAT(Warnings(), ElementsAre("Class Circle was not found in any diagram."));
}

}  // namespace
}  // namespace fewn::addin
