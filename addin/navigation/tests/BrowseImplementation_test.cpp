// The browse command against a model in the stand-in host and a stand-in
// server: what is asked and browsed for each selection, and each warning
// with the dialect words of each environment name.
#include "addin/navigation/BrowseImplementation.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/navigation/tests/navigation_fixture.h"
#include "platform/automation/variant.h"

namespace fewn::addin {
namespace {

using automation::Variant;
using testing::ServerCall;
using Strings = std::vector<std::string>;

// "(Circle)" stands for an extension of Shapes::Circle through its inheritance entry marked
// Extension. Its category name holds a blank on purpose, because dialects turn it into different
// package names: RoundStuff for VA, Round stuff for VW. Support has no classes and serves as the
// plain category selection.
constexpr char kRoot[] = R"json(
  "categories": [
    {"name": "Shapes", "classes": [{"name": "Circle"}, {"name": "Square"}]},
    {"name": "Round stuff",
     "classes": [
       {"name": "(Circle)",
        "inheritance": [{"name": "", "supplier": "Shapes::Circle",
                         "properties": {"Smalltalk": {"Extension": "Yes"}}}]}
     ]},
    {"name": "Support"}
  ]
)json";

class BrowseTest : public testing::NavigationFixture {
 protected:
  // The base set-up has to run first, since it creates the directory that Load places the model in
  // and installs the server and the dialog recorder.
  void SetUp() override {
    NavigationFixture::SetUp();
    Load(kRoot);
  }
  // The exchanges with the server, without the dialect question and the
  // status reads.
  std::vector<ServerCall> Exchanges() const {
    // Leaves out calls that depend on when the environment name or the status is read, so a case
    // lists just its existence question and browse request. The remaining calls keep their order.
    std::vector<ServerCall> out;
    for (const auto& c : server_->calls())
      if (c.member != "GetStatus" && c.member != "RequestCodeEnvironmentName") out.push_back(c);
    return out;
  }
};

// Each case scripts the server, makes a selection and runs the command once. A browse request is
// expected only after a positive existence answer, so a missing element ends after one exchange,
// and a selection that cannot be browsed causes none.
TEST_F(BrowseTest, WhatIsBrowsedForEachSelection) {
  struct Case {
    const char* what;
    Strings selection;
    // Applied to the three existence members alike, so a case need not say which one its selection
    // leads to; the expected exchanges check that.
    bool exists;    // every existence question's answer
    bool accepted;  // every browse request's answer
    std::vector<ServerCall> exchanges;
    Strings warnings;
  };
  // The mixed selections pin the order of choice: exactly one class wins over a category beside
  // it, while two classes with one category fall through to the category. Two categories, or
  // nothing at all, give the general warning.
  const Case cases[] = {
      {"one class",
       {"Shapes::Circle"},
       true,
       true,
       {{2, "QueryExistenceClass", {"Circle"}}, {4, "BrowseClass", {"Circle"}}},
       {}},
      {"one class and a category: the class wins",
       {"Shapes::Circle", "Support"},
       true,
       true,
       {{2, "QueryExistenceClass", {"Circle"}}, {4, "BrowseClass", {"Circle"}}},
       {}},
      {"an extension, in the package of its category",
       {"Round stuff::(Circle)"},
       true,
       true,
       {{45, "QueryExistenceClassInPackage", {"Circle", "RoundStuff"}},
        {44, "BrowseClassInPackage", {"Circle", "RoundStuff"}}},
       {}},
      {"two classes and one category: the category",
       {"Shapes::Circle", "Shapes::Square", "Support"},
       true,
       true,
       {{3, "QueryExistencePackage", {"Support"}}, {7, "BrowseCategory", {"Support"}}},
       {}},
      {"class missing in Smalltalk",
       {"Shapes::Circle"},
       false,
       true,
       {{2, "QueryExistenceClass", {"Circle"}}},
       {"Could not find any class named: Circle in VisualAge"}},
      {"extension missing in its package",
       {"Round stuff::(Circle)"},
       false,
       true,
       {{45, "QueryExistenceClassInPackage", {"Circle", "RoundStuff"}}},
       {"Could not find any class named: Circle in package RoundStuff in VisualAge"}},
      {"package missing in Smalltalk",
       {"Support"},
       false,
       true,
       {{3, "QueryExistencePackage", {"Support"}}},
       {"Could not find any application named: Support in VisualAge"}},
      {"class browse refused",
       {"Shapes::Circle"},
       true,
       false,
       {{2, "QueryExistenceClass", {"Circle"}}, {4, "BrowseClass", {"Circle"}}},
       {"Could execute command"}},
      {"extension browse refused",
       {"Round stuff::(Circle)"},
       true,
       false,
       {{45, "QueryExistenceClassInPackage", {"Circle", "RoundStuff"}},
        {44, "BrowseClassInPackage", {"Circle", "RoundStuff"}}},
       {"Could execute command"}},
      {"package browse refused",
       {"Support"},
       true,
       false,
       {{3, "QueryExistencePackage", {"Support"}}, {7, "BrowseCategory", {"Support"}}},
       {"Could execute command"}},
      {"nothing selected", {}, true, true, {}, {"Only classes and applications can be browsed"}},
      {"two categories",
       {"Support", "Shapes"},
       true,
       true,
       {},
       {"Only classes and applications can be browsed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server starts with an empty call record, so exchanges of earlier cases do not show up
    // in this one. It must be set both in the fixture, which scripts and reads it, and in the
    // global state, where the add-in finds it, and before UseDialect, which scripts the answer on
    // the fixture's server.
    server_ = std::make_shared<testing::FakeServer>();
    Global::State().server = server_;
    UseDialect(u"VA");
    for (const char* q : {"QueryExistenceClass", "QueryExistenceClassInPackage", "QueryExistencePackage"})
      server_->Answer(q, Variant(c.exists));
    for (const char* b : {"BrowseClass", "BrowseClassInPackage", "BrowseCategory"})
      server_->Answer(b, Variant(c.accepted));
    // The recorder gathers warnings over the whole test, so this count marks where the case's own
    // begin. With two recorded earlier, the comparison below starts at index 2.
    const size_t before = Warnings().size();
    if (c.selection.empty())
      TheHost().ClearSelection();
    else
      TheHost().Select(c.selection);
    BrowseImplementation::BrowseSelection();
    EXPECT_EQ(Exchanges(), c.exchanges);
    EXPECT_EQ(Strings(Warnings().begin() + static_cast<long>(before), Warnings().end()), c.warnings);
    // Browsing must leave the model unmodified, whether it succeeds or ends in a warning.
    EXPECT_FALSE(TheHost().IsDirty());
  }
}

// The dialect and the package word by environment name; an unknown name
// leaves both empty, so the texts end in " in " and the plural is a bare
// "s".
TEST_F(BrowseTest, WarningsCarryTheDialectWords) {
  struct Case {
    std::u16string environment;
    Strings warnings;
  };
  // The warnings stand in the order of the four selections below: class, extension, category,
  // nothing. VST gives the same fixed package text for Round stuff and for Support, so both names
  // disappear from its warnings. The plural is the package word with an "s" added, which makes
  // "categorys" the expected text.
  const Case cases[] = {
      {u"VA",
       {"Could not find any class named: Circle in VisualAge",
        "Could not find any class named: Circle in package RoundStuff in VisualAge",
        "Could not find any application named: Support in VisualAge",
        "Only classes and applications can be browsed"}},
      {u"VW",
       {"Could not find any class named: Circle in VisualWorks",
        "Could not find any class named: Circle in package Round stuff in VisualWorks",
        "Could not find any category named: Support in VisualWorks",
        "Only classes and categorys can be browsed"}},
      {u"VST",
       {"Could not find any class named: Circle in Visual Smalltalk",
        "Could not find any class named: Circle in package QRV To be done in Visual Smalltalk",
        "Could not find any package named: QRV To be done in Visual Smalltalk",
        "Only classes and packages can be browsed"}},
      {u"Squeak",
       {"Could not find any class named: Circle in ",
        "Could not find any class named: Circle in package  in ", "Could not find any  named:  in ",
        "Only classes and s can be browsed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U16ToUtf8(c.environment));
    // Also forgets the remembered environment name; without that, a later case could still run
    // with the dialect of the one before.
    UseDialect(c.environment);
    const size_t before = Warnings().size();
    // No existence answers are scripted in this test, and the first three selections are expected
    // to end as not found. The empty one reaches the general warning, so one pass covers the four
    // texts.
    for (const Strings& selection :
         {Strings{"Shapes::Circle"}, Strings{"Round stuff::(Circle)"}, Strings{"Support"}, Strings{}}) {
      if (selection.empty())
        TheHost().ClearSelection();
      else
        TheHost().Select(selection);
      BrowseImplementation::BrowseSelection();
    }
    // Comparing the whole slice also catches a warning too many, too few or out of order.
    EXPECT_EQ(Strings(Warnings().begin() + static_cast<long>(before), Warnings().end()), c.warnings);
  }
}

}  // namespace
}  // namespace fewn::addin
