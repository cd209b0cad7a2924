// The name rules that need the model, the options or the dialect, on models
// in the stand-in host with a small stand-in server that answers the
// dialect question.
#include "addin/naming/codemapping.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/host_model.h"
#include "addin/environment/accessCe_testing.h"
#include "addin/environment/tests/recording_proxy.h"
#include "addin/options/tests/options_fixture.h"
#include "addin/tables/adt.h"
#include "host/host.h"
#include "platform/automation/dispatch.h"
#include "platform/base/text.h"

namespace fewn::addin {
namespace {

using automation::Args;
using automation::Variant;

// Answers the code environment name and a status of 0.
class DialectServer : public automation::DispatchImpl<DialectServer> {
 public:
  // Takes the text by value and moves it in, so the server owns its dialect and the caller's
  // string need not outlive the call.
  explicit DialectServer(std::u16string dialect) : dialect_(std::move(dialect)) {}
  // The table is a function-local static, built on the first call and shared by the instances.
  // That works because each handler receives the server as its first argument: the dialect is read
  // from that instance at call time, not captured in the table.
  static const automation::MemberTable<DialectServer>& Members() {
    static const auto table =
        automation::MemberTable<DialectServer>()
            .Method(33, u"RequestCodeEnvironmentName",
                    [](DialectServer& s, Args) { return Variant(s.dialect_); })
            .Method(36, u"GetStatus", [](DialectServer&, Args) { return Variant(int32_t{0}); });
    return table;
  }

 private:
  std::u16string dialect_;
};

// A model opened by the options fixture, with a server that answers the
// dialect question.
class CodeMappingTest : public testing::OptionsFixture {
 protected:
  // The base fixture comes up first, since Load is its method. "VA" and an empty model are the
  // starting point; a test that needs another dialect calls UseDialect again, and one that needs
  // elements calls Load again.
  void SetUp() override {
    OptionsFixture::SetUp();
    UseDialect(u"VA");
    Load("[]");
  }
  // Undoes UseDialect before the base fixture goes down. The server hangs in global state, so
  // without this the next test would start with this test's dialect.
  void TearDown() override {
    Global::State().server = nullptr;
    accessCe::testing::ForgetCodeEnvironmentName();
    OptionsFixture::TearDown();
  }

  // Replaces the server and drops the remembered environment name together. Changing the server
  // alone would not be enough where the name has already been asked for, as in the tests that
  // switch dialect between rows.
  void UseDialect(std::u16string dialect) {
    accessCe::testing::ForgetCodeEnvironmentName();
    Global::State().server = std::make_shared<DialectServer>(std::move(dialect));
  }

  // Returns the lines by value, so a test holds a snapshot that later warnings do not change.
  std::vector<std::string> Log() { return TheHost().LogLines(); }
};

// Runs one variable, "items", through the four accessor rules. A rule has two ways out: the
// override made into a legal selector without a warning, or the default selector with one warning,
// unless the override is exactly "AUTO GENERATE", which gives the default silently.
TEST_F(CodeMappingTest, AccessorSelectorsWithAndWithoutOverrides) {
  using Rule = std::u16string (*)(std::u16string_view, std::u16string_view);
  struct Case {
    const char* rule;
    Rule apply;
    const char16_t* override;
    const char16_t* expected;
    bool warns;
  };
  // A get override must be unary, so "allItems:" is refused. The other three take one argument:
  // "setAll" gains its colon, " SetName " is trimmed and lowered to "setName:", while "a:b:" (two
  // keywords) and "+" (binary) are refused. The marker is matched with its case: "auto generate"
  // counts as an illegal name and warns, although the result equals the default.
  const Case cases[] = {
      {"get", codemapping::GetSelectorRule, u"AUTO GENERATE", u"items", false},
      {"set", codemapping::SetSelectorRule, u"AUTO GENERATE", u"items:", false},
      {"add", codemapping::AddSelectorRule, u"AUTO GENERATE", u"addItems:", false},
      {"remove", codemapping::RemoveSelectorRule, u"AUTO GENERATE", u"removeItems:", false},
      {"get", codemapping::GetSelectorRule, u"AllItems", u"allItems", false},
      {"get", codemapping::GetSelectorRule, u"allItems:", u"items", true},
      {"get", codemapping::GetSelectorRule, u"", u"items", true},
      {"set", codemapping::SetSelectorRule, u"setAll", u"setAll:", false},
      {"set", codemapping::SetSelectorRule, u"setName:", u"setName:", false},
      {"set", codemapping::SetSelectorRule, u" SetName ", u"setName:", false},
      {"set", codemapping::SetSelectorRule, u"a:b:", u"items:", true},
      {"add", codemapping::AddSelectorRule, u"+", u"addItems:", true},
      {"add", codemapping::AddSelectorRule, u"addOne:", u"addOne:", false},
      {"remove", codemapping::RemoveSelectorRule, u"drop", u"drop:", false},
      {"remove", codemapping::RemoveSelectorRule, u"auto generate", u"removeItems:", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.rule) + " \"" + U16ToUtf8(tc.override) + "\"");
    // The log grows from row to row, so a row is judged by the lines it adds and not by the total.
    const size_t before = Log().size();
    EXPECT_EQ(tc.apply(u"items", tc.override), tc.expected);
    // ASSERT and not EXPECT: if the expected warning is missing, the test must stop before Back is
    // read from a log that may be empty.
    ASSERT_EQ(Log().size(), before + (tc.warns ? 1 : 0));
    if (tc.warns) {
      // The message quotes the override as it was given, untrimmed. For the empty override two
      // blanks therefore follow the comma.
      EXPECT_EQ(Log().back(), "Warning, " + U16ToUtf8(tc.override) + " is not a legal method name, " +
                                  U16ToUtf8(tc.expected) + " will be used instead");
    }
  }
  // Five rows have warns set: "allItems:", the empty text, "a:b:", "+" and "auto generate". A new
  // row that warns must raise this number.
  EXPECT_EQ(exceptions::WarningCount(), 5);
}

TEST_F(CodeMappingTest, AccessorPatternsAppendTheArgument) {
  EXPECT_EQ(codemapping::SetPatternRule(u"items", u"anArray", u"AUTO GENERATE"), u"items: anArray");
  EXPECT_EQ(codemapping::AddPatternRule(u"items", u"anItem", u"AUTO GENERATE"), u"addItems: anItem");
  // The override passes through the selector rule before the argument is appended: "take" becomes
  // "take:" and then "take: anItem".
  EXPECT_EQ(codemapping::RemovePatternRule(u"items", u"anItem", u"take"), u"take: anItem");
}

// Covers the branches of the dialect choice together with the fallbacks inside "VW" and "VA".
TEST_F(CodeMappingTest, ApplicationNameFollowsTheDialect) {
  struct Case {
    const char16_t* dialect;
    const char* default_application;  // model option, JSON text
    const char16_t* name;
    const char16_t* expected;
  };
  // For "VA" the fallback has two stages. "123" holds no letter to start an identifier, so the
  // default application "shapes app" is used and gives "ShapesApp"; with name and default both
  // empty, a fixed name remains. The dialect is compared with its case, so "va" is an unknown
  // dialect and gives the empty text.
  const Case cases[] = {
      {u"VW", "", u"  My App  ", u"My App"},
      {u"VW", "", u" \t ", u"Not named yet"},
      {u"VA", "", u"my first app", u"MyFirstApp"},
      {u"VA", "shapes app", u"123", u"ShapesApp"},
      {u"VA", "", u"", u"GeneratedFromRose"},
      {u"VST", "", u"Anything", u"QRV To be done"},
      {u"va", "", u"Anything", u""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(U16ToUtf8(tc.dialect) + " \"" + U16ToUtf8(tc.name) + "\"");
    // The default application is an option of the model, so the model is loaded anew for each row
    // with that row's value.
    Load("[]", "[]", std::string(R"({"Default application": ")") + tc.default_application + "\"}");
    UseDialect(tc.dialect);
    EXPECT_EQ(codemapping::ApplicationNameRule(tc.name), tc.expected);
  }
}

TEST_F(CodeMappingTest, MessagePatternNamesAndAddsParametersInTheModel) {
  // Every operation takes its model name as its code name.
  const std::string auto_name = R"("properties": {"Smalltalk": {"Code name": "AUTO GENERATE"}})";
  // Operations are addressed below by their position in this list, counted from 1. Inserting one
  // in the middle shifts the numbers in the GetAt calls.
  Load(R"([{"name": "Dictionary", "operations": [
      {"name": "at:put:", )" +
       auto_name + R"(, "parameters": [{"name": "the key", "type": "Symbol"}]},
      {"name": "at: index Put: value", )" +
       auto_name + R"(},
      {"name": "Print", )" +
       auto_name + R"(},
      {"name": "+ other", )" +
       auto_name + R"(},
      {"name": "not a selector", )" +
       auto_name + R"(},
      {"name": "with:with:", )" +
       auto_name + R"(, "parameters": [{"name": "1"}, {"name": "?"}]}]}])");
  const host_model::OperationCollection ops = ClassNamed(u"Dictionary").Operations();

  // The host calls go to a journal: the rename of parameter 1 and the added
  // parameter 2 (name, type, empty default, position 2).
  auto journal = std::make_shared<std::vector<std::string>>();
  // Wraps the first operation so that host calls made through it are written to the journal. The
  // rename is a call on a parameter, so objects reached through the wrapped operation are recorded
  // too.
  const host_model::Operation at_put(testing::RecordingProxy::Wrap(ops.GetAt(1).ref(), journal, "host"));
  // "at:" is at position 1 and takes the parameter "the key", made into "theKey". "put:" is at
  // position 2, where the operation has no parameter, so the stem "anObject" gets the position as
  // its suffix.
  EXPECT_EQ(codemapping::MapMessagePattern(at_put), u"at: theKey put: anObject2");
  // Asks for these two entries among whatever else was recorded, in no particular order, so extra
  // property reads do not break the test.
  EXPECT_THAT(*journal, ::testing::IsSupersetOf({"host 100 := theKey", "host 416 anObject2|Object||2"}));
  const host_model::ParameterCollection params = at_put.Parameters();
  // Stops the test here if the second parameter was not added, since it is read by position below.
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.GetAt(1).Name(), u"theKey");
  // Giving the parameter a legal name leaves its type alone; "Object" is for added parameters.
  EXPECT_EQ(params.GetAt(1).Type(), u"Symbol");
  EXPECT_EQ(params.GetAt(2).Name(), u"anObject2");
  EXPECT_EQ(params.GetAt(2).Type(), u"Object");
  // A second evaluation finds the legal names and adds nothing.
  EXPECT_EQ(codemapping::MapMessagePattern(at_put), u"at: theKey put: anObject2");
  EXPECT_EQ(at_put.Parameters().Count(), 2);

  // Written argument names are used as they stand; the model is not asked.
  EXPECT_EQ(codemapping::MapMessagePattern(ops.GetAt(2)), u"at: index put: value");
  EXPECT_EQ(ops.GetAt(2).Parameters().Count(), 0);
  EXPECT_EQ(codemapping::MapMessagePattern(ops.GetAt(3)), u"print");
  // A binary selector keeps its written argument, just as a keyword does.
  EXPECT_EQ(codemapping::MapMessagePattern(ops.GetAt(4)), u"+ other");
  EXPECT_EQ(codemapping::MapMessagePattern(ops.GetAt(5)), u"");
  // An illegal name is rejected before the model is touched: no parameter is added for an
  // operation that gets no pattern.
  EXPECT_EQ(ops.GetAt(5).Parameters().Count(), 0);
  // Parameter names without a letter fall back to the default names.
  EXPECT_EQ(codemapping::MapMessagePattern(ops.GetAt(6)), u"with: anObject1 with: anObject2");
  // The fallback name is written over the existing parameter "1"; no new parameter is put beside
  // it.
  EXPECT_EQ(ops.GetAt(6).Parameters().GetAt(1).Name(), u"anObject1");

  // The selector of the same operation drops the argument names and lowers the first letter of
  // "Put", in line with the pattern above.
  EXPECT_EQ(codemapping::MapOperationSelector(ops.GetAt(2)), u"at:put:");
}

// Two parameters whose names make one identifier, a reserved word and (for
// GNU Smalltalk) a leading underscore cannot stand in a header: each is
// replaced by the default name of its position, in the model too, with one
// warning; a default already taken moves on by the largest keyword count.
TEST_F(CodeMappingTest, ArgumentNamesOfAHeaderAreUniqueAndLegal) {
  const std::string auto_name = R"("properties": {"Smalltalk": {"Code name": "AUTO GENERATE"}})";
  // One operation per reason for replacement: two names that make the same identifier, a default
  // that is already taken, reserved words written in the name itself, and a leading underscore.
  Load(R"([{"name": "Box", "operations": [
      {"name": "at:put:", )" +
       auto_name + R"(, "parameters": [{"name": "st"}, {"name": "st?"}]},
      {"name": "a:b:", )" +
       auto_name + R"(, "parameters": [{"name": "anObject2"}, {"name": "anObject2"}]},
      {"name": "with: self and: Self", )" +
       auto_name + R"(},
      {"name": "at:", )" +
       auto_name + R"(, "parameters": [{"name": "_key"}]}]}])");
  const host_model::OperationCollection ops = ClassNamed(u"Box").Operations();
  struct Case {
    int16_t operation;
    const char* dialect;
    std::u16string pattern;
    int warnings;
  };
  // In row 2 the first "anObject2" is legal and stays. The second is a duplicate, and its default,
  // "anObject" plus position 2, is the very name in use, so 2 + 20 = 22 gives "anObject22". In row
  // 3 "Self" becomes "self" and is reserved as well, hence two warnings. Row 4 needs no special
  // dialect, because a leading underscore is refused in "VA" too.
  for (const Case& c :
       {Case{1, "VA", u"at: st put: anObject2", 1}, Case{2, "VA", u"a: anObject2 b: anObject22", 1},
        Case{3, "VA", u"with: anObject1 and: anObject2", 2}, Case{4, "VA", u"at: anObject1", 1}}) {
    SCOPED_TRACE(U16ToUtf8(c.pattern));
    UseDialect(Utf8ToU16(c.dialect));
    // Sets the count back so that a row's number covers its own evaluation.
    exceptions::ResetMessageCounts();
    EXPECT_EQ(codemapping::MapMessagePattern(ops.GetAt(c.operation)), c.pattern);
    EXPECT_EQ(exceptions::WarningCount(), c.warnings);
  }
  // The model must carry the same replacement as the pattern; otherwise the next evaluation would
  // start from the clashing name and warn again.
  EXPECT_EQ(ops.GetAt(1).Parameters().GetAt(2).Name(), u"anObject2");
  EXPECT_EQ(ops.GetAt(2).Parameters().GetAt(2).Name(), u"anObject22");
  EXPECT_EQ(ops.GetAt(4).Parameters().GetAt(1).Name(), u"anObject1");
}

// Names as the name rules make them: identifiers (variables) and selectors.
TEST_F(CodeMappingTest, WhatTheCompilerReadsByDialect) {
  struct Case {
    const char16_t* text;
    // The expected answer under each of the two dialects.
    bool va, gst;
  };
  // The dialects part on the accented name: "GST" reads ASCII letters, "VA" accented ones too. An
  // underscore inside a name is fine in both, at the start in neither.
  const Case variables[] = {
      {u"size", true, true},  {u"nil", false, false},   {u"thisContext", false, false},
      {u"_tmp", false, false}, {u"my_size", true, true}, {u"gr\u00F6\u00DFe", true, false},
      {u"", false, false}};
  // Reserved words matter for unary selectors: "nil" is refused, but "nil:" is a keyword and
  // passes. A keyword selector needs each of its parts readable, so "_x:" spoils "at:_x:".
  const Case selectors[] = {{u"size", true, true},    {u"nil", false, false},   {u"true", false, false},
                            {u"_run", false, false},  {u"at:put:", true, true}, {u"nil:", true, true},
                            {u"at:_x:", false, false}, {u"+", true, true},       {u"", false, false}};
  for (const char* dialect : {"VA", "GST"}) {
    UseDialect(Utf8ToU16(dialect));
    const bool gst = std::string(dialect) == "GST";
    for (const Case& c : variables) {
      SCOPED_TRACE(std::string(dialect) + " variable " + U16ToUtf8(c.text));
      EXPECT_EQ(codemapping::IsUsableVariableName(c.text), gst ? c.gst : c.va);
    }
    for (const Case& c : selectors) {
      SCOPED_TRACE(std::string(dialect) + " selector " + U16ToUtf8(c.text));
      EXPECT_EQ(codemapping::IsUsableSelector(c.text), gst ? c.gst : c.va);
    }
  }
}

// A "Code name" that is a selector written whole keeps its letters (as
// reverse engineering sets it for a selector from Smalltalk); a typed model
// name, and a code name written with blanks or arguments, take the rules.
TEST_F(CodeMappingTest, ACodeNameSpelledAsASelectorKeepsItsLetters) {
  struct Case {
    const char* name;
    const char* code;  // the "Code name" property
    const char16_t* selector;
    const char16_t* pattern;
  };
  // "DoIt" gives two results: as a typed model name it is lowered, as a "Code name" it stays. "Do
  // It" has a blank, so it goes through the rules, which find no legal selector. "Nil" is kept as
  // spelled and is not the reserved word "nil", which differs in case.
  const Case cases[] = {
      {"DoIt", "AUTO GENERATE", u"doIt", u"doIt"},
      {"x", "DoIt", u"DoIt", u"DoIt"},
      {"x", "At:Put:", u"At:Put:", u"At: index Put: value"},
      {"x", "doIt", u"doIt", u"doIt"},
      {"x", "At: index Put: value", u"at:put:", u"at: index put: value"},
      {"x", "Do It", u"", u""},
      {"x", "Nil", u"Nil", u"Nil"},
  };
  std::string operations;
  for (const Case& c : cases) {
    if (!operations.empty()) operations += ",";
    // The operations share the parameters "index" and "value". Unary patterns ignore them;
    // "At:Put:" shows that a spelled selector still takes its argument names from the model.
    operations += std::string(R"({"name": ")") + c.name + R"(", "properties": {"Smalltalk": {"Code name": ")" +
                  c.code + R"("}}, "parameters": [{"name": "index"}, {"name": "value"}]})";
  }
  Load(R"([{"name": "Doer", "operations": [)" + operations + "]}]");
  const host_model::OperationCollection ops = ClassNamed(u"Doer").Operations();
  for (int16_t i = 1; i <= ops.Count(); ++i) {
    // Host collections count from 1 and the array from 0, so the operations must be loaded in the
    // order of the cases.
    const Case& c = cases[i - 1];
    SCOPED_TRACE(std::string(c.name) + " / " + c.code);
    EXPECT_EQ(codemapping::MapOperationSelector(ops.GetAt(i)), c.selector);
    EXPECT_EQ(codemapping::MapMessagePattern(ops.GetAt(i)), c.pattern);
  }
}

TEST_F(CodeMappingTest, CodeNameAndUnlabeledName) {
  Load(R"([{"name": "Order", "attributes": [
      {"name": "the total", "properties": {"Smalltalk": {"Code name": "AUTO GENERATE"}}},
      {"name": "ignored", "properties": {"Smalltalk": {"Code name": "grand total"}}},
      {"name": "unnamed", "properties": {"Smalltalk": {"Code name": ""}}},
      {"name": "x", "properties": {"Smalltalk": {"Name if unlabeled": "my$Supplier and $supplier"}}},
      {"name": "y", "properties": {"Smalltalk": {"Name if unlabeled": "plain"}}}]}])");
  const host_model::AttributeCollection attrs = ClassNamed(u"Order").Attributes();
  // GetCodeName returns the raw text, blank included; making an identifier is the work of the Map
  // functions.
  EXPECT_EQ(codemapping::GetCodeName(attrs.GetAt(1)), u"the total");
  EXPECT_EQ(codemapping::MapAttributeName(attrs.GetAt(1), true), u"theTotal");
  // The side decides the first letter: lower case for an instance-side variable, a capital for a
  // class-side one.
  EXPECT_EQ(codemapping::MapAttributeName(attrs.GetAt(1), false), u"TheTotal");
  EXPECT_EQ(codemapping::MapAttributeName(attrs.GetAt(2), true), u"grandTotal");
  EXPECT_EQ(codemapping::GetCodeName(attrs.GetAt(3)), u"");
  // An empty code name does not fall back to the model name "unnamed" but to the unlabeled name.
  EXPECT_EQ(codemapping::MapAttributeName(attrs.GetAt(3), true), u"instVarName");
  // Only the first placeholder is replaced, whatever its case.
  EXPECT_EQ(codemapping::GetUnlabeledName(attrs.GetAt(4), u"Order"), u"myOrder and $supplier");
  EXPECT_EQ(codemapping::GetUnlabeledName(attrs.GetAt(5), u"Order"), u"plain");
}

TEST_F(CodeMappingTest, ExtensionTakesTheNameOfTheClassItExtends) {
  const std::string auto_name = R"("properties": {"Smalltalk": {"Code name": "AUTO GENERATE"}})";
  // A relation without an "Extension" property counts as an extension here, and "No" turns that
  // off for "special order". "twice" has two such relations, listed with "kernel" first.
  Load(R"([{"name": "order base", )" + auto_name + R"(},
      {"name": "Order extras", )" +
       auto_name + R"(, "inheritance": [{"supplier": "order base"}]},
      {"name": "special order", )" +
       auto_name + R"(, "inheritance": [
          {"supplier": "order base", "properties": {"Smalltalk": {"Extension": "No"}}}]},
      {"name": "kernel", )" +
       auto_name + R"(},
      {"name": "twice", )" +
       auto_name + R"(, "inheritance": [{"supplier": "kernel"}, {"supplier": "order base"}]}])");
  // The extended class's name goes through the class name rule as well: "order base" gives
  // "OrderBase", not the model text.
  EXPECT_EQ(codemapping::MapClassName(ClassNamed(u"Order extras")), u"OrderBase");
  EXPECT_EQ(codemapping::MapClassName(ClassNamed(u"special order")), u"SpecialOrder");
  EXPECT_EQ(codemapping::MapClassName(ClassNamed(u"order base")), u"OrderBase");
  // Checked before "twice" is mapped, so that the two warnings expected below can come from that
  // class alone.
  EXPECT_TRUE(Log().empty());
  // Two extension relations: the first one names the class; the extension
  // test and the search for the extended class each log the warning.
  EXPECT_EQ(codemapping::MapClassName(ClassNamed(u"twice")), u"Kernel");
  EXPECT_THAT(Log(), ::testing::ElementsAre("Warning,  the class twice uses multiple inheritance.",
                                            "Warning,  the class twice uses multiple inheritance."));
}

TEST_F(CodeMappingTest, RoleNamesFromCodeNameAssociationOrSupplier) {
  Load(R"([{"name": "Drawing"}, {"name": "Shape"}])",
       R"([{"name": "contains", "roles": [
            {"name": "", "class": "Drawing", "navigable": false,
             "properties": {"Smalltalk": {"Name if unlabeled": "the$supplier"}}},
            {"name": "", "class": "Shape",
             "properties": {"Smalltalk": {"Name if unlabeled": "the$supplier"}}}]},
          {"name": "owns", "roles": [
            {"name": "", "class": "Drawing", "navigable": false},
            {"name": "", "class": "Shape", "properties": {"Smalltalk": {"Code name": "members"}}}]}])");
  const host_model::Association contains = ClassNamed(u"Drawing").GetAssociations().GetAt(1);
  // The role at Shape: seen from Shape its counterpart is not navigable, so
  // the unnamed role takes the association's name.
  EXPECT_EQ(codemapping::MapRoleName(contains.Role2(), true), u"contains");
  // The role at Drawing: its counterpart is navigable; the unlabeled name
  // with the class at the role's end as supplier.
  EXPECT_EQ(codemapping::MapRoleName(contains.Role1(), true), u"theDrawing");
  EXPECT_EQ(codemapping::MapRoleName(contains.Role1(), false), u"TheDrawing");
  // A code name wins over the association's name.
  const host_model::Association owns = ClassNamed(u"Drawing").GetAssociations().GetAt(2);
  // The counterpart at Drawing is not navigable here either, so without the code name this role
  // would be called "owns".
  EXPECT_EQ(codemapping::MapRoleName(owns.Role2(), true), u"members");
}

TEST_F(CodeMappingTest, HasNameFromCodeNameOrSupplier) {
  Load(R"([{"name": "Point"}, {"name": "Circle", "has": [
      {"name": "c", "supplier": "Point", "properties": {"Smalltalk": {"Name if unlabeled": "my$SUPPLIER"}}},
      {"name": "d", "supplier": "Point", "properties": {"Smalltalk": {"Code name": "centre point"}}},
      {"name": "e", "supplier": "Nowhere", "properties": {"Smalltalk": {"Name if unlabeled": "x$supplier"}}}]}])");
  const host_model::HasRelationshipCollection has = ClassNamed(u"Circle").GetHasRelations();
  // The placeholder is found in capitals too: "my$SUPPLIER" with the class Point gives "myPoint".
  EXPECT_EQ(codemapping::MapHasName(has.GetAt(1), true), u"myPoint");
  // The code name "centre point" takes precedence over the supplier's name and is capitalised for
  // the class side.
  EXPECT_EQ(codemapping::MapHasName(has.GetAt(2), false), u"CentrePoint");
  // No class in the model for the supplier: the placeholder goes away.
  EXPECT_EQ(codemapping::MapHasName(has.GetAt(3), true), u"x");
}

TEST_F(CodeMappingTest, ProtocolAndCategoryNames) {
  Load(R"([{"name": "Shape", "operations": [{"name": "area", "protocol": "  geometry "}, {"name": "draw"}]}],
      "categories": [{"name": "drawing tools", "properties": {"Smalltalk": {"Code name": "AUTO GENERATE"}}}])");
  const host_model::OperationCollection ops = ClassNamed(u"Shape").Operations();
  EXPECT_EQ(codemapping::MapOperationProtocol(ops.GetAt(1)), u"geometry");
  // An operation without a protocol gets this fixed text. It has two blanks after "yet", and the
  // comparison is exact.
  EXPECT_EQ(codemapping::MapOperationProtocol(ops.GetAt(2)), u"As yet  unclassified");
  const host_model::Category tools =
      Global::HostApplication().CurrentModel().RootCategory().Categories().GetAt(1);
  EXPECT_EQ(codemapping::MapCategoryName(tools), u"DrawingTools");
}

TEST_F(CodeMappingTest, MappedNamesOfRecords) {
  adt::ItemTables& tables = adt::Tables();
  // The tables are shared by the whole process, so records left by earlier code are cleared before
  // new ones are added.
  tables.ResetItemTables();
  const int16_t category = tables.AddCategory();
  tables.SetCategoryName(category, u"my app");
  const int16_t cls = tables.AddClass(category);
  tables.SetClassName(cls, u"order line");
  const int16_t op = tables.AddOperation(cls);
  // The record holds the name as written, with arguments and capitals; the mapping happens when
  // the mapped selector is asked for.
  tables.SetOperationSelector(op, u"At: index Put: value");
  const int16_t attr = tables.AddAttribute(cls);
  tables.SetAttributeName(attr, u"unit price");
  // The side is stored on the record and read by the mapped name: false here gives "UnitPrice",
  // while true on the role below gives "theOrder".
  tables.SetAttributeIsInstanceSide(attr, false);
  const int16_t role = tables.AddRole(cls);
  tables.SetRoleName(role, u"the order");
  tables.SetRoleIsInstanceSide(role, true);

  EXPECT_EQ(codemapping::GetCategoryMappedName(category), u"MyApp");
  EXPECT_EQ(codemapping::GetClassMappedName(cls), u"OrderLine");
  EXPECT_EQ(codemapping::GetOperationMappedSelector(op), u"at:put:");
  EXPECT_EQ(codemapping::GetAttributeMappedName(attr), u"UnitPrice");
  EXPECT_EQ(codemapping::GetRoleMappedName(role), u"theOrder");
  // Leaves the shared tables empty for the tests that follow. The checks above are EXPECTs, so a
  // failed one does not skip this line.
  tables.ResetItemTables();
}

}  // namespace
}  // namespace fewn::addin
