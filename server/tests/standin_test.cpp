// StInterface against the stand-in Smalltalk side, fewn-smalltalk, running as
// a process of its own with a small image written by the test, its own
// rendezvous directory and settings store.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "contracts/add_in.h"
#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "server/notifier.h"
#include "server/status.h"
#include "server/tests/child_process.h"
#include "server/tests/server_fixture.h"

namespace fewn::server::testing {
namespace {

using automation::Variant;
using nlohmann::json;
using namespace std::chrono_literals;
namespace main_thread = automation::main_thread;

// Names whose query message is exactly 1000 and 1001 bytes long:
// "REQUEST", "QUERYEXISTENCECLASS" and two separators take 28.
const std::string kName1000(1000 - 28, 'L');
const std::string kName1001(1001 - 28, 'L');
// Comments whose answer is exactly 1000 and 1001 bytes long: "REPLY",
// "COMMENT" and two separators take 14.
const std::string kComment1000(1000 - 14, 'c');
const std::string kComment1001(1001 - 14, 'c');

json SmallImage() {
  auto method = [](std::string selector, std::string protocol, std::string comment, std::string body,
                   std::string source) {
    return json{{"selector", selector}, {"protocol", protocol}, {"comment", comment},
                {"bodyComment", body},  {"source", source}};
  };
  json circle_new = method("new", "instance creation", "A unit circle.", "Radius one.", "new\n\t^super new radius: 1");
  circle_new["visibility"] = "private";
  return json{
      {"format", "fewn-image-1"},
      {"environment", {{"name", "VA"}, {"version", "6.0.2"}}},
      {"packages",
       json::array({{{"name", "Kernel"}, {"comment", "The base classes."}},
                    {{"name", "Shapes"},
                     {"comment", "Plane figures"},
                     {"packages", json::array({{{"name", "ShapesExtras"}, {"comment", "Conveniences."}}})}}})},
      {"classes",
       json::array({
           {{"name", "Object"}, {"package", "Kernel"}, {"comment", "The root."}},
           {{"name", "Circle"},
            {"package", "Shapes"},
            {"superclass", "Object"},
            {"comment", "A round shape.\x02with a separator kept\x02"},
            {"type", "VISUALPART"},
            {"private", true},
            {"classVariables",
             json::array({{{"name", "Count"}, {"type", "Integer"}, {"comment", "first, then last"}}})},
            {"instanceVariables",
             json::array({{{"name", "radius"}, {"type", "Integer"}, {"comment", "in pixels"}},
                          {{"name", "shapeClass"},
                           {"type", "Circle"},
                           {"class", true},
                           {"multiplicity", 1},
                           {"comment", "The class to copy."}}})},
            {"classMethods", json::array({circle_new})},
            {"instanceMethods", json::array({method("area", "accessing", "Answer the area.", "pi r squared",
                                                    "area\n\t^radius * radius * Float pi")})},
            {"extensions",
             json::array({{{"package", "ShapesExtras"},
                           {"instanceMethods", json::array({method("printOn:", "printing", "", "",
                                                                   "printOn: aStream\n\t^self")})}}})}},
           {{"name", kName1000}, {"package", "Kernel"}},
           {{"name", kName1001}, {"package", "Kernel"}},
           {{"name", "Long1000"}, {"package", "Kernel"}, {"comment", kComment1000}},
           {{"name", "Long1001"}, {"package", "Kernel"}, {"comment", kComment1001}},
       })},
  };
}

// An add-in object that names its registry key, for Start.
class KeyedAddIn : public automation::DispatchImpl<KeyedAddIn> {
 public:
  static const automation::MemberTable<KeyedAddIn>& Members() {
    static const auto table = automation::MemberTable<KeyedAddIn>().Method(
        contracts::add_in::member::kGetRegistryKey, u"GetRegistryKey", [](KeyedAddIn&, automation::Args) { return Variant(u"Ferrowen"); });
    return table;
  }
};

class StandInTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    image_ = root_ / "image.json";
    std::ofstream(image_) << SmallImage().dump(2);
  }
  void TearDown() override {
    StopServer();
    smalltalk_.reset();
    ServerFixture::TearDown();
  }

  // Starts fewn-smalltalk serving the image, with `hooks` on its command
  // line, and waits until its service is registered.
  void StartSmalltalk(const std::vector<std::string>& hooks = {}) {
    // The hooks take lists of keys: each is followed by another option, so
    // that it does not take the image for one more key.
    std::vector<std::string> argv{std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk"};
    argv.insert(argv.end(), hooks.begin(), hooks.end());
    for (const char* option : {"--dde-dir", rendezvous_.c_str(), "--verbose", image_.c_str()}) argv.push_back(option);
    argv.push_back("serve");
    ++generation_;
    smalltalk_.reset();
    smalltalk_ = std::make_unique<ChildProcess>(
        argv, std::vector<std::string>{"FEWN_REGISTRY_ROOT=" + registry_root_.string()},
        root_ / ("smalltalk-" + std::to_string(generation_) + ".log"));
    ASSERT_TRUE(smalltalk_->started());
    ASSERT_TRUE(smalltalk_->WaitForOutput("serving")) << smalltalk_->Output();
  }

  // Starts the server and waits until Smalltalk has its buffer file.
  void Connect() {
    StartServer();
    ASSERT_TRUE(smalltalk_->WaitForOutput("buffer file: /")) << smalltalk_->Output();
  }

  // Writes the key under which Start finds its timeouts, then calls Start.
  void StartWithTimeouts(uint32_t request_ms, uint32_t transaction_ms) {
    registry::Key key;
    ASSERT_TRUE(registry::Store(registry_root_).Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
    ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", request_ms).ok());
    ASSERT_TRUE(key.WriteDword("RoseTransactionTimeout", transaction_ms).ok());
    EXPECT_EQ(Call(u"Start", {Variant(), Variant(automation::DispatchRef(std::make_shared<KeyedAddIn>()))}),
              Variant(true));
  }

  std::vector<std::u16string> Entries(int count) {
    std::vector<std::u16string> entries;
    for (int i = 0; i < count; ++i) entries.push_back(Call(u"RequestNextEntry").ToText());
    return entries;
  }

  std::filesystem::path image_;
  std::unique_ptr<ChildProcess> smalltalk_;
  int generation_ = 0;
};

struct Expected {
  std::u16string member;
  std::vector<std::u16string> args;
  Variant result;
  std::vector<std::u16string> entries = {};  // list requests
};

TEST_F(StandInTest, EveryMemberAgainstASmallImage) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Call(u"Start", {Variant(), Variant(automation::DispatchRef(std::make_shared<KeyedAddIn>()))}),
            Variant(true));
  const Variant yes(true);
  const std::vector<Expected> cases = {
      {u"QueryExistenceClass", {u"Circle"}, yes},
      {u"QueryExistencePackage", {u"Shapes"}, yes},
      {u"BrowseClass", {u"Circle"}, yes},
      {u"LoadCode", {u"/tmp/GeneratedCode.st"}, yes},
      {u"RequestClassType", {u"Circle"}, Variant(u"VISUALPART")},
      {u"BrowseCategory", {u"Shapes"}, yes},
      {u"QueryExistenceClassMethod", {u"Circle", u"new"}, yes},
      {u"QueryExistenceInstanceMethod", {u"Circle", u"area"}, yes},
      {u"RequestClassComment", {u"Circle"}, Variant(u"A round shape.\x02with a separator kept\x02")},
      {u"RequestClassMethodComment", {u"Circle", u"new"}, Variant(u"A unit circle.")},
      {u"RequestInstanceMethodComment", {u"Circle", u"area"}, Variant(u"Answer the area.")},
      {u"RequestInstanceMethodSource", {u"Circle", u"area"}, Variant(u"area\n\t^radius * radius * Float pi")},
      {u"RequestClassMethodSource", {u"Circle", u"new"}, Variant(u"new\n\t^super new radius: 1")},
      {u"RequestClassPackage", {u"Circle"}, Variant(u"Shapes")},
      {u"RequestInstanceMethodProtocol", {u"Circle", u"area"}, Variant(u"accessing")},
      {u"RequestClassMethodProtocol", {u"Circle", u"new"}, Variant(u"instance creation")},
      {u"RequestInstanceMethodSignature", {u"Circle", u"area"}, Variant(u"area")},
      {u"RequestClassMethodSignature", {u"Circle", u"new"}, Variant(u"new")},
      {u"RequestSuperClass", {u"Circle"}, Variant(u"Object")},
      {u"RequestClassMethodSelectors", {u"Circle"}, Variant(int32_t{1}), {u"new"}},
      {u"RequestClassVariables", {u"Circle"}, Variant(int32_t{1}), {u"Count"}},
      {u"RequestInstanceMethodSelectors", {u"Circle"}, Variant(int32_t{2}), {u"area", u"printOn:"}},
      {u"RequestInstanceVariables", {u"Circle"}, Variant(int32_t{2}), {u"radius", u"shapeClass"}},
      {u"QueryExistenceInstanceVariable", {u"Circle", u"radius"}, yes},
      {u"QueryExistenceClassVariable", {u"Circle", u"Count"}, yes},
      {u"RequestPackages", {u"Shapes"}, Variant(int32_t{1}), {u"ShapesExtras"}},
      {u"RequestClasses", {u"Shapes"}, Variant(int32_t{1}), {u"Circle"}},
      {u"RequestPackageComment", {u"Shapes"}, Variant(u"Plane figures")},
      {u"RequestInstanceMethodVisibility", {u"Circle", u"area"}, Variant(u"public")},
      {u"RequestClassMethodVisibility", {u"Circle", u"new"}, Variant(u"private")},
      {u"RequestCodeEnvironmentName", {}, Variant(u"VA")},
      {u"RequestCodeEnvironmentVersion", {}, Variant(u"6.0.2")},
      {u"RequestPackagePackage", {u"ShapesExtras"}, Variant(u"Shapes")},
      {u"RequestInstMethodBodyComment", {u"Circle", u"area"}, Variant(u"pi r squared")},
      {u"RequestClassMethodBodyComment", {u"Circle", u"new"}, Variant(u"Radius one.")},
      {u"RequestExtendedClasses", {u"ShapesExtras"}, Variant(int32_t{1}), {u"Circle"}},
      {u"RequestClassMethodSelsInApp", {u"Circle", u"Shapes"}, Variant(int32_t{1}), {u"new"}},
      {u"RequestInstanceMethodSelsInApp", {u"Circle", u"ShapesExtras"}, Variant(int32_t{1}), {u"printOn:"}},
      {u"BrowseClassInPackage", {u"Circle", u"Shapes"}, yes},
      {u"QueryExistenceClassInPackage", {u"Circle", u"ShapesExtras"}, yes},
      {u"QueryIsClassExtended", {u"Circle", u"ShapesExtras"}, yes},
      {u"QueryIsClassDefined", {u"Circle", u"Shapes"}, yes},
      {u"RequestInstanceVariableType", {u"Circle", u"shapeClass"}, Variant(int32_t{4}),
       {u"1", u"class", u"Circle", u"The class to copy."}},
      {u"RequestClassVariableType", {u"Circle", u"Count"}, Variant(int32_t{3}),
       {u"0", u"Integer", u"first, then last"}},
      {u"QueryIsClassPrivate", {u"Circle"}, yes},
      {u"SetSTTimeouts", {}, yes},
      {u"GetStatus", {}, Variant(int32_t{0})},
      {u"Version", {}, Variant(int32_t{2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U16ToUtf8(c.member));
    std::vector<Variant> args(c.args.begin(), c.args.end());
    const auto id = server_->GetIdOfName(c.member);
    EXPECT_EQ(server_->Invoke(id, automation::InvokeKind::Method, args), c.result);
    EXPECT_EQ(Status(), kStatusOk);
    if (!c.entries.empty()) {
      EXPECT_EQ(Entries(static_cast<int>(c.entries.size())), c.entries);
      EXPECT_EQ(Call(u"RequestNextEntry"), Variant(u""));
    }
  }
  EXPECT_TRUE(smalltalk_->WaitForOutput("client timeout: 10000 ms")) << smalltalk_->Output();
  EXPECT_TRUE(smalltalk_->WaitForOutput("browse class Circle in package Shapes")) << smalltalk_->Output();
}

TEST_F(StandInTest, MessagesOf1000CharactersGoDirectlyAndOf1001ThroughTheBufferFileBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The buffer file is deleted before each request, so after an exchange it
  // holds the last message that went through it, or is missing when none did.
  const std::filesystem::path buffer = CurrentLinks().server->Buffer().Path();
  auto buffer_content = [&]() -> std::optional<std::string> {
    if (!std::filesystem::exists(buffer)) return std::nullopt;
    std::ifstream in(buffer, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Requests: the answer "TRUE" is short both times.
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(Utf8ToU16(kName1000))}), Variant(true));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(buffer_content(), std::nullopt);
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(Utf8ToU16(kName1001))}), Variant(true));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(buffer_content(), "REQUEST\x02QUERYEXISTENCECLASS\x02" + kName1001);
  // Answers: the requests are short both times.
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Long1000")}), Variant(Utf8ToU16(kComment1000)));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(buffer_content(), std::nullopt);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Long1001")}), Variant(Utf8ToU16(kComment1001)));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(buffer_content(), "REPLY\x02" "COMMENT\x02" + kComment1001);
}

TEST_F(StandInTest, FalseAnswersAndAWrongAnswerKey) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk({"--wrong-key=REQUESTSUPERCLASS", "--answer-false=REQUESTCLASSPACKAGE"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"NoSuchClass")}), Variant(false));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"NoSuchClass")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusNotFound);
  Call(u"ResetStatus");
  EXPECT_EQ(Call(u"RequestClassPackage", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusNotFound);
  Call(u"ResetStatus");
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusNotFound);
  Call(u"ResetStatus");
  EXPECT_EQ(Call(u"RequestClasses", {Variant(u"NoSuchPackage")}), Variant(int32_t{0}));
  EXPECT_EQ(Status(), kStatusNotFound);
}

TEST_F(StandInTest, NoSmalltalkRunningIsStatusOneWithinTheTransactionTimeout) {
  StartServer();
  ASSERT_NO_FATAL_FAILURE(StartWithTimeouts(1000, 1000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusSendFailure);
  EXPECT_LE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_F(StandInTest, RefusedTransactionsAreSendFailures) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk({"--refuse=BROWSECLASS", "--refuse=REQUESTCLASSCOMMENT"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Call(u"BrowseClass", {Variant(u"Circle")}), Variant(false));
  EXPECT_EQ(Status(), kStatusSendFailure);
  // A refused request is not waited for.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusSendFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u"Object"));
  EXPECT_EQ(Status(), kStatusOk);
}

TEST_F(StandInTest, AnAnswerThatNeverComesIsStatusFour) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk({"--no-answer=REQUESTCLASSCOMMENT"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  StartWithTimeouts(500, 200);  // raised to 1000 ms each
  EXPECT_EQ(CurrentLinks().server->RequestTimeout(), 1000ms);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusTimeout);
  // The conversation is still good for the next request.
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u"Object"));
  EXPECT_EQ(Status(), kStatusOk);
}

TEST_F(StandInTest, AnAnswerArrivingAfterItsRequestGaveUpIsNotTakenForTheNext) {
  ASSERT_NO_FATAL_FAILURE(
      StartSmalltalk({"--late-answer=REQUESTCLASSCOMMENT:3000", "--late-answer=QUERYEXISTENCECLASS:3000"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartWithTimeouts(2000, 3000));
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusTimeout);
  EXPECT_EQ(Call(u"RequestClassPackage", {Variant(u"Circle")}), Variant(u"Shapes"));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u"Object"));
  EXPECT_EQ(Status(), kStatusOk);

  // A query gives up too; its late TRUE is not the next request's answer,
  // whether it arrives between the two or while the next one waits.
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Circle")}), Variant(false));
  EXPECT_EQ(Status(), kStatusTimeout);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Call(u"RequestClassPackage", {Variant(u"Object")}), Variant(u"Kernel"));
  EXPECT_EQ(Status(), kStatusOk);
}

TEST_F(StandInTest, SmalltalkRestartingRestoresBothDirections) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Circle")}), Variant(true));
  smalltalk_->Stop();
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Circle")}), Variant(false));
  EXPECT_EQ(Status(), kStatusSendFailure);

  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_TRUE(smalltalk_->WaitForOutput("buffer file: /")) << smalltalk_->Output();
  Call(u"ResetStatus");
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Circle")}), Variant(true));
  EXPECT_EQ(Status(), kStatusOk);
  // And a long answer: the new buffer file works both ways.
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Long1001")}), Variant(Utf8ToU16(kComment1001)));

  // Commands from the new process arrive too.
  smalltalk_->WriteLine("SHOWCLASS Circle Shapes SpecEditor");
  ASSERT_TRUE(smalltalk_->WaitForOutput("sent command")) << smalltalk_->Output();
  ASSERT_TRUE(WaitForNotifiers(20s));
  EXPECT_EQ(Call(u"RequestNextCommandEntry"), Variant(u"SHOWCLASS"));
  EXPECT_EQ(Call(u"RequestNextCommandEntry"), Variant(u"Circle"));
}

// A Smalltalk that went away owes no answers: after it restarts, a "FALSE"
// answer is taken at once (status 5), not thrown away as the late answer of
// the request that timed out before the restart.
TEST_F(StandInTest, AfterARestartNoAnswerIsOwedForRequestsThatTimedOutBefore) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk({"--no-answer=REQUESTCLASSCOMMENT"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartWithTimeouts(1000, 1000));
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusTimeout);

  smalltalk_->Stop();
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_TRUE(smalltalk_->WaitForOutput("buffer file: /")) << smalltalk_->Output();
  Call(u"ResetStatus");
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"NoSuchClass")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusNotFound);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}),
            Variant(u"A round shape.\x02with a separator kept\x02"));
  EXPECT_EQ(Status(), kStatusOk);
}

// Members of the test double add-in (see test_addin.cpp).
constexpr automation::DispId kSetServer = 1;
constexpr automation::DispId kHandlerCalls = 2;
constexpr automation::DispId kEntries = 4;
constexpr automation::DispId kReset = 5;

TEST_F(StandInTest, ACommandFromSmalltalkReachesTheAddInOnTheMainThread) {
  const std::string command = std::string("FEWN_CLASS_REGISTRY=") + classes_.string() + " " + FEWN_BUILD_DIR +
                              "/bin/fewn-regsvr " + FEWN_BUILD_DIR + "/lib/libquillon_test_addin.so";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ::setenv("FEWN_CLASS_REGISTRY", classes_.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  main_thread::Attach();
  auto add_in = automation::CreateObject(fewn::contracts::add_in::kProgIdWide);
  add_in->Call(kSetServer, {Variant(server_)});

  smalltalk_->WriteLine("ACK_GENERATE");
  EXPECT_TRUE(main_thread::RunLoop(30s));
  EXPECT_EQ(add_in->Call(kHandlerCalls), Variant(int32_t{1}));
  EXPECT_EQ(add_in->Call(kEntries).ToTextArray(), (automation::TextArray{u"ACK_GENERATE", u""}));

  add_in->Call(kReset);
  add_in.reset();
  StopServer();
  EXPECT_TRUE(WaitForNotifiers(20s));
  main_thread::ProcessPending();
  main_thread::Detach();
}

}  // namespace
}  // namespace fewn::server::testing
