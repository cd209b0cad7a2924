// The code environment client against a recording stand-in of the server:
// which member each operation calls with which arguments, the status check
// with its Retry/Cancel box, the abort error and the words HandleError finds
// for it, the conversions, and the cached environment name.
#include "addin/environment/accessCe.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/core/errors.h"
#include "addin/core/handlers.h"
#include "addin/core/tests/fresh_state.h"
#include "addin/entry/AddIn.h"
#include "addin/environment/accessCe_testing.h"
#include "addin/environment/tests/fake_server.h"
#include "addin/environment/tests/recording_backend.h"
#include "addin/environment/tests/recording_proxy.h"
#include "addin/environment/tests/server_fixture.h"
#include "contracts/add_in.h"
#include "host/host.h"
#include "platform/automation/error.h"
#include "platform/base/text.h"

namespace fewn::addin {
namespace {

using automation::Variant;
using ::testing::ElementsAre;
using testing::FakeServer;
using testing::ServerCall;

// Statuses 1, 2 and 4 carry this line in their expected box, while 3 and 5 leave it out. Box texts
// are compared in full, so a change of wording in the client has to be made here too.
constexpr const char* kAdviceA =
    "This might be due to that the Rose Integration has not been started from the Smalltalk environment.";
// Stands in all five expected box texts, before kAdviceC, and is matched character for character.
constexpr const char* kAdviceB =
    "If the problem persists it can normally be fixed by restarting restarting Tamsel and the Smalltalk "
    "environment.";
constexpr const char* kAdviceC = "In extreme cases it may be necessary to reboot your workstation.";

// Joins the lines with CR LF and puts no break at the end: {"a", "b"} gives "a\r\nb". The
// separator depends on whether text is still empty, so an empty first line would leave no break
// behind it.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : "\r\n") + l;
  return text;
}

// Each test gets a server that has no calls, answers or statuses yet, an empty box recorder and no
// remembered environment name. Tests that loop over cases renew the server themselves with
// NewServer, but the box recorder keeps collecting for the whole test.
class AccessCeTest : public testing::FreshStateTest {
 protected:
  // The environment name is kept outside the server object and survives a new one, so it has to be
  // forgotten separately or the result of one test would depend on those run before it.
  void SetUp() override {
    FreshStateTest::SetUp();
    accessCe::testing::ForgetCodeEnvironmentName();
    NewServer();
  }
  void TearDown() override {
    FreshStateTest::TearDown();
    // Some tests put the application of a local model host into the global state. Replacing it
    // with an empty one keeps that application from reaching the next test.
    Global::State().application = host_model::Application();
    testing::ClearServer();
    accessCe::testing::ForgetCodeEnvironmentName();
  }

  // A fresh server object, as a new activation creates.
  void NewServer() {
    // The fixture and the installed server share one object, so a test can script it and read its
    // calls while the client talks to it. Replacing it drops old calls, answers, unplayed statuses
    // and entries together.
    server_ = std::make_shared<FakeServer>();
    testing::InstallServer(server_);
  }

  // The boxes of the whole test in the order shown. NewServer does not clear them, which is why
  // the looping tests note the size first and check the growth.
  const std::vector<ui::MessageBox>& Boxes() const { return ui_.boxes(); }

  testing::ScopedRecordingBackend ui_;
  std::shared_ptr<FakeServer> server_;
};

// Every operation reaches its own member, by dispatch ID or by name, with the
// arguments in order; a member reached by name is recorded under its ID too.
TEST_F(AccessCeTest, EachOperationCallsItsMemberWithItsArguments) {
  // One row of the table: the client operation to run and the first call the server must have
  // recorded for it.
  struct Case {
    const char* operation;
    std::function<void()> run;
    // Compared as a whole: dispatch ID, name as in the server's member table, and arguments as
    // UTF-8. The UTF-16 u"Point" passed in is therefore expected as "Point".
    ServerCall expected;
  };
  // The lambdas in the table capture these by reference, so they must be declared before it and
  // live as long as it does.
  const std::u16string c = u"Point", p = u"Kernel", s = u"x:y:";
  const std::vector<Case> cases = {
      {"RequestPackages", [&] { accessCe::RequestPackages(p); }, {28, "RequestPackages", {"Kernel"}}},
      {"RequestPackagePackage",
       [&] { accessCe::RequestPackagePackage(p); },
       {38, "RequestPackagePackage", {"Kernel"}}},
      {"RequestPackageComment",
       [&] { accessCe::RequestPackageComment(p); },
       {30, "RequestPackageComment", {"Kernel"}}},
      {"RequestClasses", [&] { accessCe::RequestClasses(p); }, {29, "RequestClasses", {"Kernel"}}},
      {"RequestExtendedClasses",
       [&] { accessCe::RequestExtendedClasses(p); },
       {41, "RequestExtendedClasses", {"Kernel"}}},
      {"QueryExistencePackage",
       [&] { accessCe::QueryExistencePackage(p); },
       {3, "QueryExistencePackage", {"Kernel"}}},
      {"BrowseCategory", [&] { accessCe::BrowseCategory(p); }, {7, "BrowseCategory", {"Kernel"}}},
      {"QueryExistenceClass",
       [&] { accessCe::QueryExistenceClass(c); },
       {2, "QueryExistenceClass", {"Point"}}},
      {"QueryExistenceClassInPackage",
       [&] { accessCe::QueryExistenceClassInPackage(c, p); },
       {45, "QueryExistenceClassInPackage", {"Point", "Kernel"}}},
      {"QueryIsClassExtended",
       [&] { accessCe::QueryIsClassExtended(c, p); },
       {46, "QueryIsClassExtended", {"Point", "Kernel"}}},
      {"QueryIsClassPrivate",
       [&] { accessCe::QueryIsClassPrivate(c); },
       {50, "QueryIsClassPrivate", {"Point"}}},
      {"RequestClassPackage",
       [&] { accessCe::RequestClassPackage(c); },
       {15, "RequestClassPackage", {"Point"}}},
      {"RequestClassComment",
       [&] { accessCe::RequestClassComment(c); },
       {10, "RequestClassComment", {"Point"}}},
      {"RequestClassType", [&] { accessCe::RequestClassType(c); }, {6, "RequestClassType", {"Point"}}},
      {"RequestSuperClass", [&] { accessCe::RequestSuperClass(c); }, {20, "RequestSuperClass", {"Point"}}},
      {"RequestClassVariables",
       [&] { accessCe::RequestClassVariables(c); },
       {22, "RequestClassVariables", {"Point"}}},
      {"RequestInstanceVariables",
       [&] { accessCe::RequestInstanceVariables(c); },
       {24, "RequestInstanceVariables", {"Point"}}},
      {"RequestClassMethodSelsInApp",
       [&] { accessCe::RequestClassMethodSelsInApp(c, p); },
       {42, "RequestClassMethodSelsInApp", {"Point", "Kernel"}}},
      {"RequestInstanceMethodSelsInApp",
       [&] { accessCe::RequestInstanceMethodSelsInApp(c, p); },
       {43, "RequestInstanceMethodSelsInApp", {"Point", "Kernel"}}},
      {"BrowseClass", [&] { accessCe::BrowseClass(c); }, {4, "BrowseClass", {"Point"}}},
      {"BrowseClassInPackage",
       [&] { accessCe::BrowseClassInPackage(c, p); },
       {44, "BrowseClassInPackage", {"Point", "Kernel"}}},
      {"QueryExistenceInstanceMethod",
       [&] { accessCe::QueryExistenceInstanceMethod(c, s); },
       {9, "QueryExistenceInstanceMethod", {"Point", "x:y:"}}},
      {"QueryExistenceClassMethod",
       [&] { accessCe::QueryExistenceClassMethod(c, s); },
       {8, "QueryExistenceClassMethod", {"Point", "x:y:"}}},
      {"RequestInstanceMethodProtocol",
       [&] { accessCe::RequestInstanceMethodProtocol(c, s); },
       {16, "RequestInstanceMethodProtocol", {"Point", "x:y:"}}},
      {"RequestClassMethodProtocol",
       [&] { accessCe::RequestClassMethodProtocol(c, s); },
       {17, "RequestClassMethodProtocol", {"Point", "x:y:"}}},
      {"RequestInstanceMethodVisibility",
       [&] { accessCe::RequestInstanceMethodVisibility(c, s); },
       {31, "RequestInstanceMethodVisibility", {"Point", "x:y:"}}},
      {"RequestClassMethodVisibility",
       [&] { accessCe::RequestClassMethodVisibility(c, s); },
       {32, "RequestClassMethodVisibility", {"Point", "x:y:"}}},
      {"QueryExistenceInstanceVariable",
       [&] { accessCe::QueryExistenceInstanceVariable(c, u"x"); },
       {26, "QueryExistenceInstanceVariable", {"Point", "x"}}},
      {"QueryExistenceClassVariable",
       [&] { accessCe::QueryExistenceClassVariable(c, u"X"); },
       {27, "QueryExistenceClassVariable", {"Point", "X"}}},
      {"RequestInstanceVariableType",
       [&] { accessCe::RequestInstanceVariableType(c, u"x"); },
       {48, "RequestInstanceVariableType", {"Point", "x"}}},
      {"RequestClassVariableType",
       [&] { accessCe::RequestClassVariableType(c, u"X"); },
       {49, "RequestClassVariableType", {"Point", "X"}}},
      // Side-choosing operations, both sides.
      {"RequestMethodSignature instance",
       [&] { accessCe::RequestMethodSignature(c, true, s); },
       {18, "RequestInstanceMethodSignature", {"Point", "x:y:"}}},
      {"RequestMethodSignature class",
       [&] { accessCe::RequestMethodSignature(c, false, s); },
       {19, "RequestClassMethodSignature", {"Point", "x:y:"}}},
      {"RequestMethodProtocol instance",
       [&] { accessCe::RequestMethodProtocol(c, true, s); },
       {16, "RequestInstanceMethodProtocol", {"Point", "x:y:"}}},
      {"RequestMethodProtocol class",
       [&] { accessCe::RequestMethodProtocol(c, false, s); },
       {17, "RequestClassMethodProtocol", {"Point", "x:y:"}}},
      {"QueryExistenceMethod instance",
       [&] { accessCe::QueryExistenceMethod(c, true, s); },
       {9, "QueryExistenceInstanceMethod", {"Point", "x:y:"}}},
      {"QueryExistenceMethod class",
       [&] { accessCe::QueryExistenceMethod(c, false, s); },
       {8, "QueryExistenceClassMethod", {"Point", "x:y:"}}},
      {"QueryExistenceVariable instance",
       [&] { accessCe::QueryExistenceVariable(c, true, u"x"); },
       {26, "QueryExistenceInstanceVariable", {"Point", "x"}}},
      {"QueryExistenceVariable class",
       [&] { accessCe::QueryExistenceVariable(c, false, u"x"); },
       {27, "QueryExistenceClassVariable", {"Point", "x"}}},
      {"RequestVariableType instance",
       [&] { accessCe::RequestVariableType(c, true, u"x"); },
       {48, "RequestInstanceVariableType", {"Point", "x"}}},
      {"RequestVariableType class",
       [&] { accessCe::RequestVariableType(c, false, u"x"); },
       {49, "RequestClassVariableType", {"Point", "x"}}},
      {"GetCodeEnvironmentName",
       [&] { accessCe::GetCodeEnvironmentName(); },
       {33, "RequestCodeEnvironmentName", {}}},
      {"RequestNextEntry", [&] { accessCe::RequestNextEntry(); }, {25, "RequestNextEntry", {}}},
      {"RequestNextCommandEntry",
       [&] { accessCe::RequestNextCommandEntry(); },
       {35, "RequestNextCommandEntry", {}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.operation);
    accessCe::testing::ForgetCodeEnvironmentName();
    // With a new server per row, calls().front() is the call of this operation and not one left by
    // the row before.
    NewServer();
    // RequestVariableType refuses a count other than 3 or 4, and an unscripted member would count
    // as 0 and raise an error. Giving the instance side 3 and the class side 4 runs both accepted
    // counts.
    server_->Answer("RequestInstanceVariableType", Variant(int32_t{3}));
    server_->Answer("RequestClassVariableType", Variant(int32_t{4}));
    tc.run();
    // Has to be a fatal check, because front() on an empty vector is undefined.
    ASSERT_FALSE(server_->calls().empty());
    EXPECT_EQ(server_->calls().front(), tc.expected);
    // The unchecked protocol request stops there; every other one reads the
    // status next, and nothing else.
    const bool unchecked = std::string(tc.operation).starts_with("RequestMethodProtocol");
    // The prefix matches the two side-choosing rows "RequestMethodProtocol instance" and
    // "RequestMethodProtocol class". The rows for RequestInstanceMethodProtocol and
    // RequestClassMethodProtocol start differently and are expected to read the status, although
    // they reach the same members. The size must be settled before calls()[1] is read.
    ASSERT_EQ(server_->calls().size(), unchecked ? 1u : 2u);
    if (!unchecked) {
      EXPECT_EQ(server_->calls()[1].member, "GetStatus");
    }
  }
  // No statuses are scripted, so each exchange ends with 0 and nothing may be asked.
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(AccessCeTest, ResultsAreConvertedToTheAddInsTypes) {
  server_->Answer("QueryExistenceClass", Variant(true));
  server_->Answer("RequestClassComment", Variant(u"A point."));
  // 32767 is the largest count that still fits a signed 16-bit integer; the next test takes the
  // value one above it.
  server_->Answer("RequestInstanceVariables", Variant(int32_t{32767}));
  server_->Answer("RequestClasses", Variant(int32_t{3}));
  EXPECT_TRUE(accessCe::QueryExistenceClass(u"Point"));
  EXPECT_EQ(accessCe::RequestClassComment(u"Point"), u"A point.");
  EXPECT_EQ(accessCe::RequestInstanceVariables(u"Point"), 32767);
  EXPECT_EQ(accessCe::RequestClasses(u"Kernel"), 3);
  EXPECT_FALSE(accessCe::QueryExistencePackage(u"Absent"));  // no answer: False
}

TEST_F(AccessCeTest, CountAbove32767IsAnOverflowWithoutRetryBox) {
  server_->Answer("RequestClasses", Variant(int32_t{32768}));
  // The exchange takes this failure status, so a client that read the status before converting the
  // count would show a Retry/Cancel box. No box and no GetStatus call prove that the conversion
  // fails first.
  server_->PlayStatuses({4});
  try {
    accessCe::RequestClasses(u"Huge");
    // FAIL leaves the test at once, which is fine for a single case. The looping tests use
    // ADD_FAILURE instead, so that the remaining cases still run.
    FAIL() << "no error raised";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), automation::kErrOverflow);
  }
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(server_->CountOf("GetStatus"), 0);
}

// A variable-type answer is the multiplicity, perhaps "class", the type and
// the comment; any other count is refused rather than read as shifted fields.
TEST_F(AccessCeTest, AVariableTypeAnswerOfAnotherLayoutIsAnError) {
  // 2 and 5 lie directly outside the accepted 3 and 4, and 0 is what a member without an answer
  // yields.
  for (int32_t entries : {0, 2, 5}) {
    SCOPED_TRACE(entries);
    // Overwrites the answer of the previous pass, so the same server can serve all the counts.
    server_->Answer("RequestInstanceVariableType", Variant(entries));
    try {
      accessCe::RequestVariableType(u"Point", true, u"x");
      ADD_FAILURE() << "no error raised";
    } catch (const automation::Error& e) {
      // The message must name the variable, its class and the count received, for example "it has
      // 2 entries instead of 3 or 4."
      EXPECT_EQ(U16ToUtf8(e.description()),
                "Smalltalk's answer about the variable x of Point cannot be read: it has " +
                    std::to_string(entries) + " entries instead of 3 or 4.");
    }
  }
  // Shows that the refusal depends on the count of this one answer and that the earlier errors
  // leave nothing behind that would block a good one.
  server_->Answer("RequestInstanceVariableType", Variant(int32_t{4}));
  EXPECT_NO_THROW(accessCe::RequestVariableType(u"Point", true, u"x"));
  EXPECT_TRUE(Boxes().empty());
}

// One failure status and what the user sees for it, shared by the tests for Retry, for Cancel and
// for the dispatcher.
struct StatusCase {
  int32_t status;
  // The full text of the Retry/Cancel box, which is shown while the exchange can still be
  // repeated.
  std::string text;
  std::string handled;  // what HandleError shows after Cancel
  ui::Icon handled_icon;
};

// Statuses 1 and 2 differ in the Retry/Cancel box but end in the same abort message. Statuses 3
// and 4 have abort messages of their own, and 5 is the one row whose second box has the Critical
// icon.
std::vector<StatusCase> StatusCases() {
  const std::string aborted = "Operation aborted due to DDE communication problem";
  return {
      {1,
       Lines(
           {"The Tamsel Integration server failed during a send transaction.", kAdviceA, kAdviceB, kAdviceC}),
       aborted, ui::Icon::Exclamation},
      {2,
       Lines({"The Tamsel Integration server failed during a receive transaction.", kAdviceA, kAdviceB,
              kAdviceC}),
       aborted, ui::Icon::Exclamation},
      {3,
       Lines({"The Tamsel Integration server failed when accessing the transaction buffer file", kAdviceB,
              kAdviceC}),
       "Operation aborted due to DDE file buffer problem", ui::Icon::Exclamation},
      {4,
       Lines({"The Tamsel Integration server timed out when accessing the Smalltalk environment", kAdviceA,
              kAdviceB, kAdviceC}),
       "Operation aborted due to DDE timeout", ui::Icon::Exclamation},
      // Status 5 has no words of its own: the unexpected-exception box shows
      // 0x800403ED in signed decimal and the empty description.
      {5, Lines({"The Tamsel Integration server could not find the requested item.", kAdviceB, kAdviceC}),
       "Unexpected exception: -2147220499\r\n", ui::Icon::Critical},
  };
}

TEST_F(AccessCeTest, FailureStatusAsksRetryAndRetryRepeatsTheSameCall) {
  for (const auto& tc : StatusCases()) {
    SCOPED_TRACE("status " + std::to_string(tc.status));
    NewServer();
    server_->Answer("RequestClassComment", Variant(u"A point."));
    // The first exchange takes the failure and the repeated one takes 0, so exactly one box is
    // due.
    server_->PlayStatuses({tc.status, 0});
    // The box recorder is shared by all passes, so the check below is on growth, not on a total.
    const size_t before = Boxes().size();
    ui_.Answer({ui::Answer::Retry});

    // The value must come back to the caller as if the first attempt had succeeded; the retry
    // stays invisible to it.
    EXPECT_EQ(accessCe::RequestClassComment(u"Point"), u"A point.");

    // Fatal, because back() below needs at least one box.
    ASSERT_EQ(Boxes().size(), before + 1);
    const ui::MessageBox& box = Boxes().back();
    EXPECT_EQ(box.title, "FEWN");
    EXPECT_EQ(box.text, tc.text);
    EXPECT_EQ(box.buttons, ui::Buttons::RetryCancel);
    EXPECT_EQ(box.icon, ui::Icon::Critical);
    // With Cancel as the default, a box closed without a choice ends the operation instead of
    // repeating it.
    EXPECT_EQ(box.default_answer, ui::Answer::Cancel);
    const ServerCall request{10, "RequestClassComment", {"Point"}};
    const ServerCall status{36, "GetStatus", {}};
    // The whole sequence is fixed: each attempt sends the request with the same arguments and then
    // reads the status once. A status read before the request would report the exchange before it.
    EXPECT_THAT(server_->calls(), ElementsAre(request, status, request, status));
  }
}

TEST_F(AccessCeTest, RetryIsOfferedAsOftenAsTheExchangeFails) {
  server_->Answer("QueryExistenceClassInPackage", Variant(true));
  // Three failures followed by success: Retry after 4, 1 and 4 gives three boxes, and the fourth
  // attempt ends with 0. Mixing the statuses shows that a different failure on a later attempt is
  // handled in the same way.
  server_->PlayStatuses({4, 1, 4, 0});
  ui_.Answer({ui::Answer::Retry, ui::Answer::Retry, ui::Answer::Retry});
  EXPECT_TRUE(accessCe::QueryExistenceClassInPackage(u"Point", u"Kernel"));
  EXPECT_EQ(Boxes().size(), 3u);
  EXPECT_EQ(server_->CountOf("QueryExistenceClassInPackage"), 4);
}

TEST_F(AccessCeTest, CancelRaisesTheAbortErrorThatHandleErrorReports) {
  for (const auto& tc : StatusCases()) {
    SCOPED_TRACE("status " + std::to_string(tc.status));
    NewServer();
    // One status is enough, because Cancel must prevent a second exchange. CountOf below confirms
    // that there was just one.
    server_->PlayStatuses({tc.status});
    const size_t before = Boxes().size();
    ui_.Answer({ui::Answer::Cancel});

    // Starts at 0, which matches none of the expected numbers, so a missing error also shows up in
    // the comparison after the try block.
    int32_t number = 0;
    try {
      accessCe::RequestClassComment(u"Point");
      ADD_FAILURE() << "Cancel did not end the operation";
    } catch (const automation::Error& e) {
      number = e.number();
      // The error itself carries no words. The text the user reads is found from the number by the
      // handler called below.
      EXPECT_EQ(e.description(), u"");
      EXPECT_EQ(e.line(), 0);
      // Shows the second box, which explains the growth by two further down: first the
      // Retry/Cancel box, then the abort message.
      testing::HandleCommandError(e);
    }
    // The number is the base 0x800403E8 plus the status: 1 gives 0x800403E9, which is -2147220503
    // as a signed value. The sum is formed unsigned because the base does not fit a positive
    // int32_t.
    EXPECT_EQ(number, static_cast<int32_t>(0x800403E8u + static_cast<uint32_t>(tc.status)));
    EXPECT_EQ(server_->CountOf("RequestClassComment"), 1);
    ASSERT_EQ(Boxes().size(), before + 2);
    EXPECT_EQ(Boxes().back().text, tc.handled);
    EXPECT_EQ(Boxes().back().icon, tc.handled_icon);
  }
}

// Through the real dispatcher: Cancel ends the handler at the failed
// exchange, Run reports the abort error with the words of its status and
// returns normally.
TEST_F(AccessCeTest, CancelUnwindsToTheDispatcher) {
  const auto model_host = fewn::host::OpenModelText(
      R"({"format": "fewn-model", "version": 1, "name": "M", "properties": {"Smalltalk": {"Tamsel": "1"}},
          "root": {"name": "Logical View"}})",
      "/nonexistent/m.model.json");
  Global::State().application = host_model::Application(model_host->Application());
  // Puts the dispatcher's state back however the test ends.
  struct Restore {
    GlobalState& g = Global::State();
    // Members are initialized in the order of declaration, so these must stay below g, through
    // which they read the values to be restored.
    const bool started = g.server_started, sent = g.timeouts_sent;
    // Runs on a failed ASSERT as well. The handler has to be removed because it captures a local
    // variable of this test, which a later call would find gone.
    ~Restore() {
      SetBrowseSelectionHandler({});
      g.server_started = started;
      g.timeouts_sent = sent;
    }
  } restore;
  restore.g.server_started = true;
  restore.g.timeouts_sent = true;  // the stand-in server has no SetSTTimeouts
  // Stays false only if the error leaves the handler before its last statement. It is not reset
  // between passes, so one handler that runs to its end fails the remaining passes too.
  bool handler_finished = false;
  // Installed once for all statuses. The handler holds no server itself, so the calls of each pass
  // are looked for in the server that NewServer has just installed.
  SetBrowseSelectionHandler([&] {
    accessCe::BrowseClassInPackage(u"Point", u"Kernel");
    handler_finished = true;
  });
  for (const auto& tc : StatusCases()) {
    SCOPED_TRACE("status " + std::to_string(tc.status));
    NewServer();
    server_->PlayStatuses({tc.status});
    const size_t before = Boxes().size();
    ui_.Answer({ui::Answer::Cancel});

    // Reaches the handler set above through the command number. Run is called without a try block,
    // so an abort error escaping from it would fail the test.
    addin::Run(static_cast<int32_t>(CommandKind::BrowseImplementation));

    EXPECT_FALSE(handler_finished);
    EXPECT_EQ(server_->CountOf("BrowseClassInPackage"), 1);
    ASSERT_EQ(Boxes().size(), before + 2);
    // The box at index before is the first of this pass, the Retry/Cancel question; the last one
    // is the abort message from the dispatcher.
    EXPECT_EQ(Boxes()[before].buttons, ui::Buttons::RetryCancel);
    EXPECT_EQ(Boxes().back().text, tc.handled);
    EXPECT_EQ(Boxes().back().icon, tc.handled_icon);
  }
}

TEST_F(AccessCeTest, ClosingTheBoxCountsAsCancel) {
  server_->PlayStatuses({1});
  // No scripted answer: the box takes its default, Cancel.
  EXPECT_THROW(accessCe::BrowseClass(u"Point"), automation::Error);
  // If closing the box counted as Retry, the second exchange would take status 0 from the used-up
  // script and succeed, giving a count of 2 and no error.
  EXPECT_EQ(server_->CountOf("BrowseClass"), 1);
}

TEST_F(AccessCeTest, MethodProtocolIsReturnedAsItComesWithoutAnyBox) {
  server_->Answer("RequestClassMethodProtocol", Variant(u"instance creation"));
  // The failure is there to be found, but this operation does not look: the text is returned
  // although the exchange ended with status 5.
  server_->PlayStatuses({5});
  EXPECT_EQ(accessCe::RequestMethodProtocol(u"Point", false, u"x:y:"), u"instance creation");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(server_->CountOf("GetStatus"), 0);
}

// The place of method comments is a model option, read once per call even
// when the exchange is repeated.
TEST_F(AccessCeTest, MethodCommentFollowsThePlaceOptionReadOncePerCall) {
  struct Case {
    const char* place;
    bool instance_side;
    const char* member;
  };
  // Only the exact text "Method body" selects the body members. An empty option, "Method header"
  // and the lower-case "method body" all lead to the other pair, so the comparison must respect
  // case.
  const Case cases[] = {
      {"Method body", true, "RequestInstMethodBodyComment"},
      {"Method body", false, "RequestClassMethodBodyComment"},
      {"", true, "RequestInstanceMethodComment"},
      {"Method header", false, "RequestClassMethodComment"},
      {"method body", true, "RequestInstanceMethodComment"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.place) + (tc.instance_side ? " instance" : " class"));
    // The option text is pasted into the JSON as it is, so a place containing a quote or a
    // backslash would need escaping first.
    const std::string model = std::string(R"({"format": "fewn-model", "version": 1, "name": "M",
        "properties": {"Smalltalk": {"Place for method comments": ")") +
                              tc.place + R"("}},
        "root": {"name": "Logical View"}})";
    const auto model_host = fewn::host::OpenModelText(model, "/nonexistent/m.model.json");
    // Shared with the proxy that writes into it, and made anew for each case so that the count at
    // the end covers one call.
    auto journal = std::make_shared<std::vector<std::string>>();
    Global::State().application =
        host_model::Application(testing::RecordingProxy::Wrap(model_host->Application(), journal, "host"));
    NewServer();
    server_->Answer(tc.member, Variant(u"Answers the x."));
    // Forces one repetition, without which reading the option once per attempt and once per call
    // would look the same.
    server_->PlayStatuses({4, 0});
    ui_.Answer({ui::Answer::Retry});

    EXPECT_EQ(accessCe::RequestMethodComment(u"Point", tc.instance_side, u"x"), u"Answers the x.");

    // Both attempts must go to the same member. ExchangeNames leaves out the GetStatus reads, so
    // the two names stand side by side.
    EXPECT_THAT(server_->ExchangeNames(), ElementsAre(tc.member, tc.member));
    EXPECT_EQ(server_->calls().front().args, (std::vector<std::string>{"Point", "x"}));
    EXPECT_EQ(std::count(journal->begin(), journal->end(), "host 119 Smalltalk|Place for method comments"),
              1);
  }
}

TEST_F(AccessCeTest, NextEntriesReportTheStatusOfTheLastExchange) {
  // The server hands these out from the front, one per RequestNextEntry or
  // RequestNextCommandEntry, independently of the count scripted in the next statement.
  server_->SetEntries({u"x", u"y"});
  server_->Answer("RequestInstanceVariables", Variant(int32_t{2}));
  ASSERT_EQ(accessCe::RequestInstanceVariables(u"Point"), 2);
  // Reading an entry takes no status from the script. The check after it sees the 0 left by
  // RequestInstanceVariables, so no box appears.
  EXPECT_EQ(accessCe::RequestNextEntry(), u"x");
  EXPECT_EQ(accessCe::RequestNextEntry(), u"y");
  EXPECT_TRUE(Boxes().empty());

  // The unchecked protocol request leaves its failure behind; the next
  // entry read finds it and asks.
  server_->PlayStatuses({5});
  // No answer is scripted for this member, so the text is empty. The call uses up status 5, which
  // stays current in the server until the next exchange.
  EXPECT_EQ(accessCe::RequestMethodProtocol(u"Point", true, u"gone"), u"");
  ui_.Answer({ui::Answer::Cancel});
  try {
    accessCe::RequestNextCommandEntry();
    ADD_FAILURE() << "no error raised";
  } catch (const automation::Error& e) {
    // The entry read raises the error for a status it did not cause, which is why a caller has to
    // expect a failure here from an earlier unchecked request.
    EXPECT_EQ(e.number(), AbortErrorNumber(5));
  }
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(
      Boxes()[0].text.starts_with("The Tamsel Integration server could not find the requested item."));
}

TEST_F(AccessCeTest, EnvironmentNameIsAskedOncePerLoad) {
  server_->Answer("RequestCodeEnvironmentName", Variant(u"VA"));
  EXPECT_EQ(accessCe::GetCodeEnvironmentName(), u"VA");
  // Both the dialect and the package word are derived from the remembered name, so the three
  // questions together cost one exchange.
  EXPECT_EQ(accessCe::GetDialectName(), u"VisualAge");
  EXPECT_EQ(accessCe::GetPackageWord(), u"application");
  EXPECT_EQ(server_->CountOf("RequestCodeEnvironmentName"), 1);

  // Deactivation and a new server object (a new activation) do not make it
  // ask again.
  MakeAddIn()->Call(contracts::add_in::member::kOnDeactivate);
  NewServer();
  // The new server has no answer for the name, so asking again would give an empty text. Getting
  // "VA" means that it came from memory, and the empty call list confirms it.
  EXPECT_EQ(accessCe::GetCodeEnvironmentName(), u"VA");
  EXPECT_TRUE(server_->calls().empty());
}

TEST_F(AccessCeTest, EmptyEnvironmentNameIsNotKept) {
  // Without a scripted answer the server yields an empty text. Were that remembered, the name
  // would stay empty even after the environment could give one.
  EXPECT_EQ(accessCe::GetCodeEnvironmentName(), u"");
  server_->Answer("RequestCodeEnvironmentName", Variant(u"VW"));
  EXPECT_EQ(accessCe::GetCodeEnvironmentName(), u"VW");
  EXPECT_EQ(server_->CountOf("RequestCodeEnvironmentName"), 2);
}

TEST_F(AccessCeTest, DialectAndPackageWordFollowTheEnvironmentNameExactly) {
  struct Case {
    const char16_t* env;
    const char16_t* dialect;
    const char16_t* word;
  };
  // The name is matched as a whole and with its case: "va" and "VA " with a trailing space are as
  // unknown as "Squeak", and an unknown name gives empty texts rather than an error. Two names may
  // share a word, as VW and GST do with "category".
  const Case cases[] = {
      {u"VW", u"VisualWorks", u"category"},
      {u"VA", u"VisualAge", u"application"},
      {u"VST", u"Visual Smalltalk", u"package"},
      {u"GST", u"GNU Smalltalk", u"category"},
      {u"va", u"", u""},
      {u"VA ", u"", u""},
      {u"Squeak", u"", u""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(U16ToUtf8(tc.env));
    // Needed in each pass, since the first name, "VW", would otherwise be kept and answer for all
    // the rows that follow.
    accessCe::testing::ForgetCodeEnvironmentName();
    server_->Answer("RequestCodeEnvironmentName", Variant(std::u16string(tc.env)));
    EXPECT_EQ(accessCe::GetDialectName(), tc.dialect);
    EXPECT_EQ(accessCe::GetPackageWord(), tc.word);
  }
}

TEST_F(AccessCeTest, FailedEnvironmentQuestionIsRetriedAndThenKept) {
  server_->Answer("RequestCodeEnvironmentName", Variant(u"VST"));
  server_->PlayStatuses({4, 0});
  ui_.Answer({ui::Answer::Retry});
  EXPECT_EQ(accessCe::GetPackageWord(), u"package");
  EXPECT_EQ(accessCe::GetDialectName(), u"Visual Smalltalk");
  // The failed exchange and its repetition make two. GetDialectName adds none, so a name obtained
  // by Retry is remembered like one obtained at once.
  EXPECT_EQ(server_->CountOf("RequestCodeEnvironmentName"), 2);
}

// The server defines statuses 0 to 5 only; any other value still lets the
// user cancel rather than repeating the exchange without end.
TEST_F(AccessCeTest, UnknownStatusStillLetsTheUserCancel) {
  // One value above the defined range and one below it, so a check for large numbers alone would
  // not pass.
  for (const int32_t status : {9, -1}) {
    SCOPED_TRACE(status);
    NewServer();
    server_->PlayStatuses({status});
    const size_t before = Boxes().size();
    ui_.Answer({ui::Answer::Cancel});
    try {
      accessCe::QueryExistenceClass(u"Point");
      ADD_FAILURE() << "no error raised";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.number(), AbortErrorNumber(status));
    }
    // Just one box here, because the error is caught by the test and not handed to
    // HandleCommandError.
    ASSERT_EQ(Boxes().size(), before + 1);
    EXPECT_EQ(Boxes().back().buttons, ui::Buttons::RetryCancel);
    // The status appears in decimal with its sign, so -1 is expected as "unknown status -1."
    EXPECT_TRUE(Boxes().back().text.starts_with("The Tamsel Integration server reported an unknown status " +
                                                std::to_string(status) + "."));
  }
}

TEST_F(AccessCeTest, FailingAutomationCallRaisesItsOwnError) {
  // The fixture still holds its server object, but the client can no longer reach it, so the call
  // itself fails before there is a status to read.
  testing::ClearServer();  // no server object
  try {
    accessCe::QueryExistenceClass(u"Point");
    FAIL() << "no error raised";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), automation::kErrFail);
    EXPECT_FALSE(e.description().empty());
  }
  // Retry is offered for a failure status only. An error of the call goes straight to the caller
  // with its own number and description.
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace fewn::addin
