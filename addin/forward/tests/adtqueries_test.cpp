// Item-table queries against a model in the stand-in host and a recording
// stand-in of the server: which questions each query asks, in which order
// with the host reads, and what it concludes.
#include "addin/forward/adtqueries.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/host_model.h"
#include "addin/environment/accessCe_testing.h"
#include "addin/environment/tests/fake_server.h"
#include "addin/environment/tests/recording_proxy.h"
#include "addin/options/tests/options_fixture.h"
#include "addin/tables/adt.h"
#include "host/host.h"
#include "platform/automation/variant.h"
#include "platform/base/text.h"

namespace fewn::addin {
namespace {

using automation::Variant;
using ::testing::ElementsAre;
using testing::FakeServer;
using testing::RecordingProxy;

// Server calls and the host reads made through Recorded() go to one shared journal, so a test can
// check how the two interleave. Tests that care only about the server's side read server_->calls()
// instead. The item tables are global, so they are reset both before and after each test, and
// every class record goes into one category named OrderApp.
class AdtQueriesTest : public testing::OptionsFixture {
 protected:
  void SetUp() override {
    OptionsFixture::SetUp();
    journal_ = std::make_shared<std::vector<std::string>>();
    server_ = std::make_shared<FakeServer>();
    // The global server is the recording wrapper, while server_ stays the fake behind it. Answers
    // are set on server_, and the queries reach it through the wrapper, which writes to journal_
    // on the way.
    Global::State().server = RecordingProxy::Wrap(server_, journal_, "server");
    Tables().ResetItemTables();
    category_ = Tables().AddCategory();
    Tables().SetCategoryName(category_, u"OrderApp");
  }
  void TearDown() override {
    Tables().ResetItemTables();
    // The global state outlives the fixture object, so it must let go of this test's wrapper
    // before the next test sets its own.
    Global::State().server = nullptr;
    accessCe::testing::ForgetCodeEnvironmentName();
    OptionsFixture::TearDown();
  }

  static adt::ItemTables& Tables() { return adt::Tables(); }

  // A class record named `name` in the one category, with its host class.
  int16_t AddClassRecord(std::u16string_view name, bool is_extension = false) {
    const int16_t index = Tables().AddClass(category_);
    Tables().SetClassName(index, name);
    Tables().SetClassIsExtension(index, is_extension);
    // Tests that never call Load have no model to look in. For them the record keeps only its
    // name, category and extension flag, which is enough for queries that put their question from
    // the tables alone.
    if (HasModel()) {
      const host_model::ClassCollection classes = Global::HostApplication().CurrentModel().GetAllClasses();
      // Positions in host collections start at 1, so a result below 1 means that the model has no
      // class of this name, and the record is left without a host element.
      if (classes.FindFirst(name) >= 1) Tables().SetClassElement(index, ClassNamed(name));
    }
    return index;
  }

  // Host reads of `element` go to the journal under "host".
  automation::DispatchRef Recorded(const host_model::Object& element) {
    // The wrapper shares journal_ with the server's wrapper. With separate journals the order of a
    // host read against a server question would be lost. Only reads through the returned reference
    // are recorded, so a record given the bare element leaves no "host" entries.
    return RecordingProxy::Wrap(element.ref(), journal_, "host");
  }

  testing::Journal journal_;
  std::shared_ptr<FakeServer> server_;
  int16_t category_ = 0;
};

// With its option off the get-method query still computes the selector from
// the override and asks whether the method exists, and only then reads the
// option.
TEST_F(AdtQueriesTest, AccessorQueryAsksEvenWhenItsOptionIsOff) {
  Load(R"([{"name": "Order", "attributes": [{"name": "items", "properties": {"Smalltalk": {
      "Name of get method": "AUTO GENERATE", "Generate get method?": "No"}}}]}])");
  const int16_t cls = AddClassRecord(u"Order");
  const int16_t attr = Tables().AddAttribute(cls);
  Tables().SetAttributeName(attr, u"items");
  Tables().SetAttributeIsInstanceSide(attr, true);
  // The element is wrapped here, unlike in the later tests, because this test checks host reads as
  // well as server calls.
  Tables().SetAttributeElement(attr,
                               host_model::Attribute(Recorded(ClassNamed(u"Order").Attributes().GetAt(1))));

  EXPECT_FALSE(adtqueries::AttributeNeedsGetMethod(attr));

  // The override AUTO GENERATE yields the default selector, so the server is asked about "items".
  // The entry "Generate get method?" comes last, after the server's two entries. Moving the option
  // check to the front would still give the same result but would fail on this list.
  EXPECT_THAT(*journal_,
              ElementsAre("host 207", "host 119 Smalltalk|Name of get method", "server 9 Order|items",
                          "server 36", "host 207", "host 119 Smalltalk|Generate get method?"));
}

TEST_F(AdtQueriesTest, AccessorNeededWhenOptionOnAndMethodAbsent) {
  Load(R"([{"name": "Order", "attributes": [
      {"name": "total", "properties": {"Smalltalk": {"Name of set method": "setTotal"}}},
      {"name": "total2", "properties": {"Smalltalk": {"Name of set method": "a:b:"}}}]}])");
  const int16_t cls = AddClassRecord(u"Order");
  const int16_t first = Tables().AddAttribute(cls);
  Tables().SetAttributeName(first, u"total");
  Tables().SetAttributeIsInstanceSide(first, false);
  Tables().SetAttributeElement(first, ClassNamed(u"Order").Attributes().GetAt(1));
  const int16_t second = Tables().AddAttribute(cls);
  Tables().SetAttributeName(second, u"total2");
  Tables().SetAttributeIsInstanceSide(second, true);
  Tables().SetAttributeElement(second, ClassNamed(u"Order").Attributes().GetAt(2));

  // No answer has been set for the existence question yet, and the query takes the method as
  // absent. The attribute is not on the instance side, so the class-method question is used, and
  // the override "setTotal" is asked for as "setTotal:".
  EXPECT_TRUE(adtqueries::AttributeNeedsSetMethod(first));
  server_->Answer("QueryExistenceClassMethod", Variant(true));
  // The same question is now answered with true, so the method is present and no longer needed.
  // This is why "setTotal:" stands twice in the list of questions below.
  EXPECT_FALSE(adtqueries::AttributeNeedsSetMethod(first));
  // An illegal override: one warning, the default selector is asked for.
  EXPECT_TRUE(adtqueries::AttributeNeedsSetMethod(second));
  EXPECT_EQ(exceptions::WarningCount(), 1);

  std::vector<std::string> questions;
  // GetStatus calls are mixed in with the questions in calls(), so they are dropped before the
  // order is compared. The check also keeps c.args[0] and c.args[1] from being read on a call that
  // is not a question.
  for (const auto& c : server_->calls())
    if (c.member != "GetStatus") questions.push_back(c.member + " " + c.args[0] + " " + c.args[1]);
  EXPECT_THAT(questions, ElementsAre("QueryExistenceClassMethod Order setTotal:",
                                     "QueryExistenceClassMethod Order setTotal:",
                                     "QueryExistenceInstanceMethod Order total2:"));
}

// Add and remove methods exist only for members holding many values; the
// existence question is asked all the same.
TEST_F(AdtQueriesTest, AddAndRemoveFollowCardinality) {
  // The cardinality " 0..n " has spaces around it and must still count as many. The role's
  // cardinality is "1", so its add method is refused even though "Generate add method?" is "Yes".
  Load(R"([{"name": "Drawing", "has": [{"name": "parts", "supplier": "Shape", "cardinality": " 0..n "}]},
           {"name": "Shape"}])",
       R"([{"name": "contains", "roles": [
            {"name": "", "class": "Drawing", "navigable": false},
            {"name": "shapes", "class": "Shape", "cardinality": "1",
             "properties": {"Smalltalk": {"Generate add method?": "Yes", "Name of remove method": "drop"}}}]}])");
  const int16_t cls = AddClassRecord(u"Drawing");
  const int16_t role = Tables().AddRole(cls);
  Tables().SetRoleName(role, u"shapes");
  Tables().SetRoleIsInstanceSide(role, true);
  // The record belongs to Drawing but holds the role at the Shape end: a class gets accessors for
  // what it can reach, not for its own end.
  Tables().SetRoleElement(role, ClassNamed(u"Drawing").GetAssociations().GetAt(1).Role2());
  const int16_t has = Tables().AddHas(cls);
  Tables().SetHasName(has, u"parts");
  Tables().SetHasIsInstanceSide(has, true);
  Tables().SetHasElement(has, ClassNamed(u"Drawing").GetHasRelations().GetAt(1));

  EXPECT_FALSE(adtqueries::RoleNeedsAddMethod(role));
  EXPECT_FALSE(adtqueries::RoleNeedsRemoveMethod(role));
  EXPECT_TRUE(adtqueries::HasNeedsAddMethod(has));
  EXPECT_TRUE(adtqueries::HasNeedsRemoveMethod(has));
  EXPECT_TRUE(adtqueries::HasNeedsGetMethod(has));
  EXPECT_TRUE(adtqueries::RoleNeedsSetMethod(role));

  std::vector<std::string> selectors;
  for (const auto& c : server_->calls())
    if (c.member == "QueryExistenceInstanceMethod") selectors.push_back(c.args[1]);
  // The order is that of the six calls above. The two refused role queries still asked their
  // questions, for "addShapes:" and "drop:". The override "drop" gains a colon because the method
  // takes an argument, and the default names capitalise the member, so "parts" gives "addParts:"
  // and "removeParts:".
  EXPECT_THAT(selectors, ElementsAre("addShapes:", "drop:", "addParts:", "removeParts:", "parts", "shapes:"));
}

TEST_F(AdtQueriesTest, ClassExistenceForPlainAndExtensionClasses) {
  const int16_t plain = AddClassRecord(u"Order");
  const int16_t extension = AddClassRecord(u"Object", true);

  server_->Answer("QueryExistenceClass", Variant(true));
  EXPECT_TRUE(adtqueries::ClassExistsInEnvironment(plain));

  // Not in the package: absent, and the extension question is not asked.
  EXPECT_FALSE(adtqueries::ClassExistsInEnvironment(extension));
  EXPECT_EQ(server_->CountOf("QueryIsClassExtended"), 0);

  // Answers stay in force until they are replaced. The class is now in the package, but the second
  // question has no positive answer yet, so the result is still false. An extension class exists
  // only when both are answered with true.
  server_->Answer("QueryExistenceClassInPackage", Variant(true));
  EXPECT_FALSE(adtqueries::ClassExistsInEnvironment(extension));
  server_->Answer("QueryIsClassExtended", Variant(true));
  EXPECT_TRUE(adtqueries::ClassExistsInEnvironment(extension));

  // The plain class asks one question, the first extension query stops after one, and the last two
  // ask two each: 1 + 1 + 2 + 2 = 6.
  EXPECT_THAT(server_->ExchangeNames(), ElementsAre("QueryExistenceClass", "QueryExistenceClassInPackage",
                                                    "QueryExistenceClassInPackage", "QueryIsClassExtended",
                                                    "QueryExistenceClassInPackage", "QueryIsClassExtended"));
  // calls() also holds the status calls that ExchangeNames() leaves out. Index 0 is the plain
  // class's question and index 1 its status call, so index 2 is the first question about Object,
  // asked with the package name as well.
  EXPECT_EQ(server_->calls()[2].args, (std::vector<std::string>{"Object", "OrderApp"}));
}

TEST_F(AdtQueriesTest, MemberExistenceAsksOnTheMembersSide) {
  const int16_t cls = AddClassRecord(u"Order");
  const int16_t op = Tables().AddOperation(cls);
  Tables().SetOperationSelector(op, u"at:put:");
  Tables().SetOperationIsInstanceSide(op, false);
  const int16_t attr = Tables().AddAttribute(cls);
  Tables().SetAttributeName(attr, u"total");
  Tables().SetAttributeIsInstanceSide(attr, true);
  const int16_t role = Tables().AddRole(cls);
  Tables().SetRoleName(role, u"Lines");
  Tables().SetRoleIsInstanceSide(role, false);
  const int16_t has = Tables().AddHas(cls);
  Tables().SetHasName(has, u"customer");
  Tables().SetHasIsInstanceSide(has, true);

  // Only the package question gets a positive answer. The four member queries below must conclude
  // absence, each from a question of its own.
  server_->Answer("QueryExistencePackage", Variant(true));
  EXPECT_TRUE(adtqueries::CategoryExistsInEnvironment(category_));
  EXPECT_FALSE(adtqueries::OperationExistsInEnvironment(op));
  EXPECT_FALSE(adtqueries::AttributeExistsInEnvironment(attr));
  EXPECT_FALSE(adtqueries::RoleExistsInEnvironment(role));
  EXPECT_FALSE(adtqueries::HasExistsInEnvironment(has));

  std::vector<std::string> questions;
  for (const auto& c : server_->calls()) {
    if (c.member == "GetStatus") continue;
    std::string q = c.member;
    // Every argument is joined in, so the list also fixes how many each question takes: one for
    // the package, two for a member. Attributes, roles and has-relationships are all asked for as
    // variables, by name and with the case kept, as in "Lines".
    for (const auto& a : c.args) q += " " + a;
    questions.push_back(q);
  }
  EXPECT_THAT(
      questions,
      ElementsAre("QueryExistencePackage OrderApp", "QueryExistenceClassMethod Order at:put:",
                  "QueryExistenceInstanceVariable Order total", "QueryExistenceClassVariable Order Lines",
                  "QueryExistenceInstanceVariable Order customer"));
}

TEST_F(AdtQueriesTest, ClassPrivateTextFromExportControl) {
  Load(
      R"([{"name": "A"}, {"name": "B", "exportControl": "private"}, {"name": "C", "exportControl": "protected"},
           {"name": "D", "exportControl": "implementation"}])");
  EXPECT_EQ(adtqueries::ClassPrivateText(AddClassRecord(u"A")), u"false");
  EXPECT_EQ(adtqueries::ClassPrivateText(AddClassRecord(u"B")), u"true");
  EXPECT_EQ(adtqueries::ClassPrivateText(AddClassRecord(u"C")), u"true");
  EXPECT_EQ(adtqueries::ClassPrivateText(AddClassRecord(u"D")), u"true");
  // The text comes from the model alone. Protected and implementation count as private too, and a
  // class without an export control gives "false".
  EXPECT_TRUE(server_->calls().empty());
}

}  // namespace
}  // namespace fewn::addin
