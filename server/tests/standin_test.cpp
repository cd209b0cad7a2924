// StInterface against the stand-in Smalltalk side, fewn-smalltalk, running as
// a process of its own with a small image written by the test, its own
// rendezvous directory and settings store.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "contracts/add_in.h"
#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "server/notifier.h"
#include "server/status.h"
#include "server/tests/child_process.h"
#include "server/tests/server_fixture.h"
#include "server/tests/smalltalk_peer.h"

namespace fewn::server::testing {
namespace {

namespace fs = std::filesystem;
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
    return json{{"selector", selector},
                {"protocol", protocol},
                {"comment", comment},
                {"bodyComment", body},
                {"source", source}};
  };
  json circle_new =
      method("new", "instance creation", "A unit circle.", "Radius one.", "new\n\t^super new radius: 1");
  circle_new["visibility"] = "private";
  return json{
      {"format", "fewn-image-1"},
      {"environment", {{"name", "VA"}, {"version", "6.0.2"}}},
      {"packages",
       json::array(
           {{{"name", "Kernel"}, {"comment", "The base classes."}},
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

// Members of the test double add-in (see test_addin.cpp).
constexpr automation::DispId kSetServer = 1;
constexpr automation::DispId kHandlerCalls = 2;
constexpr automation::DispId kEntries = 4;
constexpr automation::DispId kReset = 5;
constexpr automation::DispId kQuitLoopAfterHandler = 6;
constexpr automation::DispId kFirstEntries = 7;

// Every case runs against fewn-smalltalk as a process and against the same
// Session in the test process.
class StandInTest : public ServerFixture, public ::testing::WithParamInterface<PeerKind> {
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

  // Starts the Smalltalk side serving the image, with fewn-smalltalk's test
  // hook options `hooks`, and waits until its service is registered.
  void StartSmalltalk(const std::vector<std::string>& hooks = {}) {
    ++generation_;
    smalltalk_.reset();
    smalltalk_ = StartPeer(GetParam(), image_, rendezvous_, hooks,
                           root_ / ("smalltalk-" + std::to_string(generation_) + ".log"),
                           {"FEWN_REGISTRY_ROOT=" + registry_root_.string()});
    ASSERT_TRUE(smalltalk_->started());
    ASSERT_TRUE(smalltalk_->WaitForOutput("serving")) << smalltalk_->Output();
  }

  // Starts the server and waits until Smalltalk has its buffer file.
  void Connect() {
    StartServer();
    ASSERT_TRUE(smalltalk_->WaitForOutput("buffer file: /")) << smalltalk_->Output();
  }

  // Registers the test double add-in, starts Smalltalk and the server, and
  // gives the add-in the server, with this thread as the main thread.
  void StartWithTestAddIn(automation::DispatchRef& add_in) {
    const std::string command = std::string("FEWN_CLASS_REGISTRY=") + classes_.string() + " " + FEWN_BUILD_DIR +
                                "/bin/fewn-regsvr " + FEWN_BUILD_DIR + "/lib/libquillon_test_addin.so";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ::setenv("FEWN_CLASS_REGISTRY", classes_.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
    ASSERT_NO_FATAL_FAILURE(Connect());
    main_thread::Attach();
    add_in = automation::CreateObject(fewn::contracts::add_in::kProgIdWide);
    add_in->Call(kSetServer, {Variant(server_)});
  }

  std::vector<std::u16string> Entries(int count) {
    std::vector<std::u16string> entries;
    for (int i = 0; i < count; ++i) entries.push_back(Call(u"RequestNextEntry").ToText());
    return entries;
  }

  std::filesystem::path image_;
  std::unique_ptr<SmalltalkPeer> smalltalk_;
  int generation_ = 0;
};

struct Expected {
  std::u16string member;
  std::vector<std::u16string> args;
  Variant result;
  std::vector<std::u16string> entries = {};  // list requests
};

TEST_P(StandInTest, EveryMemberAgainstASmallImage) {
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
      {u"RequestInstanceVariableType",
       {u"Circle", u"shapeClass"},
       Variant(int32_t{4}),
       {u"1", u"class", u"Circle", u"The class to copy."}},
      {u"RequestClassVariableType",
       {u"Circle", u"Count"},
       Variant(int32_t{3}),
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

TEST_P(StandInTest, MessagesOf1000CharactersGoDirectlyAndOf1001ThroughTheBufferFileBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The buffer file is deleted before each request, so after an exchange it
  // holds the last message that went through it, or is missing when none did.
  const std::filesystem::path buffer = CurrentRequestPath()->BufferPath();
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
  EXPECT_EQ(buffer_content(),
            "REPLY\x02"
            "COMMENT\x02" +
                kComment1001);
}

TEST_P(StandInTest, FalseAnswersAndAWrongAnswerKey) {
  ASSERT_NO_FATAL_FAILURE(
      StartSmalltalk({"--wrong-key=REQUESTSUPERCLASS", "--answer-false=REQUESTCLASSPACKAGE"}));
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

TEST_P(StandInTest, NoSmalltalkRunningIsStatusOneWithinTheTransactionTimeout) {
  StartServer();
  ASSERT_NO_FATAL_FAILURE(StartWithTimeouts(1000, 1000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusSendFailure);
  EXPECT_LE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_P(StandInTest, RefusedTransactionsAreSendFailures) {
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

TEST_P(StandInTest, AnAnswerThatNeverComesIsStatusFour) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk({"--no-answer=REQUESTCLASSCOMMENT"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  StartWithTimeouts(500, 200);  // raised to 1000 ms each
  EXPECT_EQ(CurrentRequestPath()->RequestTimeout(), 1000ms);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusTimeout);
  // The conversation is still good for the next request.
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u"Object"));
  EXPECT_EQ(Status(), kStatusOk);
}

// The calling thread serves for a quick answer itself and leaves a slower
// one to the DDE thread; either way the answer and a long one (through the
// buffer file) are the request's own.
TEST_P(StandInTest, AnAnswerSlowerThanTheCallersOwnWaitStillArrives) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk({"--late-answer=REQUESTCLASSCOMMENT:200"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}),
            Variant(u"A round shape.\x02with a separator kept\x02"));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Long1001")}), Variant(Utf8ToU16(kComment1001)));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u"Object"));
  EXPECT_EQ(Status(), kStatusOk);
}

TEST_P(StandInTest, AnAnswerArrivingAfterItsRequestGaveUpIsNotTakenForTheNext) {
  ASSERT_NO_FATAL_FAILURE(
      StartSmalltalk({"--late-answer=REQUESTCLASSCOMMENT:1500", "--late-answer=QUERYEXISTENCECLASS:1500"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartWithTimeouts(1000, 1000));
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

TEST_P(StandInTest, SmalltalkRestartingRestoresBothDirections) {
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
TEST_P(StandInTest, AfterARestartNoAnswerIsOwedForRequestsThatTimedOutBefore) {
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

// Smalltalk frozen (SIGSTOP) past the transaction timeout: the requests made
// meanwhile fail to send (status 1), among them a Retry of the first. Once
// Smalltalk runs again it answers them late; those answers name their
// requests, so every later request still gets its own answer.
TEST_P(StandInTest, AnswersToRequestsMadeWhileSmalltalkWasFrozenAreNotTakenForLaterOnes) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartWithTimeouts(1000, 1000));
  smalltalk_->Pause();
  for (int attempt = 0; attempt < 2; ++attempt) {  // the request and its Retry
    SCOPED_TRACE(attempt);
    Call(u"ResetStatus");
    EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Circle")}), Variant(u""));
    EXPECT_EQ(Status(), kStatusSendFailure);
  }
  smalltalk_->Resume();
  Call(u"ResetStatus");
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Circle")}), Variant(true));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Object")}), Variant(u"The root."));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u"Object"));
  EXPECT_EQ(Status(), kStatusOk);
}

// After a request that is never answered, "not found" is still status 5, at
// once, not a timeout.
TEST_P(StandInTest, AfterAnUnansweredRequestNotFoundIsStillStatusFive) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk({"--no-answer=REQUESTCLASSTYPE"}));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(StartWithTimeouts(1000, 1000));
  EXPECT_EQ(Call(u"RequestClassType", {Variant(u"Circle")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusTimeout);
  for (const auto& [member, arg] :
       {std::pair{u"RequestClassComment", u"Nope"}, {u"RequestClasses", u"NoSuchPackage"}}) {
    SCOPED_TRACE(U16ToUtf8(member));
    Call(u"ResetStatus");
    const auto start = std::chrono::steady_clock::now();
    Call(member, {Variant(arg)});
    EXPECT_EQ(Status(), kStatusNotFound);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  }
}

// A FIFO put at the buffer file's path: the long message that points at it
// is dropped at once; the DDE thread does not block in open(), the next
// request is served and the server ends.
TEST_P(StandInTest, AFifoAtTheBufferFilePathNeitherHangsTheServerNorItsEnd) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string path = CurrentRequestPath()->BufferPath();
  ASSERT_FALSE(path.empty());
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

  // Someone sends "BUFFER" to FEWN_Rose.
  std::unique_ptr<dde::Instance> sender;
  ASSERT_TRUE(dde::Instance::Create({}, dde::Options{}, sender).ok());
  dde::Conversation conversation = dde::kNoConversation;
  ASSERT_TRUE(sender->Connect("FEWN_Rose", "tamsel", conversation).ok());
  const dde::Ack ack = sender->Execute(conversation, std::string("BUFFER\0\0", 8), 2s);
  sender.reset();
  const bool served = ack == dde::Ack::kAcknowledged;
  EXPECT_TRUE(served) << dde::AckName(ack);
  if (!served) {
    // Release a DDE thread stuck in open() so that the test can end.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Circle")}), Variant(true));
  EXPECT_EQ(Status(), kStatusOk);
  auto ended = std::async(std::launch::async, [this] { StopServer(); });
  EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
}

// A second host whose "FEWN_Rose" is taken says so and sends nothing to
// Smalltalk: the first keeps its buffer file, and its long answers arrive,
// while the second runs and after it has gone.
TEST_P(StandInTest, ASecondHostReportsTheTakenConnectionAndLeavesTheFirstAlone) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  const fs::path transcript = root_ / "second.transcript";
  ChildProcess second({std::string(FEWN_BUILD_DIR) + "/bin/server_second_host", transcript.string()},
                      {"FEWN_BUFFER_DIR=" + (root_ / "second-buffer").string()}, root_ / "second.log");
  ASSERT_TRUE(second.WaitForOutput("status ")) << second.Output();
  EXPECT_NE(second.Output().find("status 1"), std::string::npos) << second.Output();
  std::ifstream in(transcript);
  const std::string boxes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(boxes.find("Another modelling tool is already connected to Smalltalk"), std::string::npos)
      << boxes;

  auto long_answer_arrives = [&] {
    EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Long1001")}), Variant(Utf8ToU16(kComment1001)));
    EXPECT_EQ(Status(), kStatusOk);
  };
  long_answer_arrives();
  second.WriteLine("quit");
  ASSERT_TRUE(second.WaitForExit(10s));
  long_answer_arrives();
  const std::string log = smalltalk_->Output();
  EXPECT_EQ(log.find("buffer file: /"), log.rfind("buffer file: /")) << log;  // announced once
}

// The descriptor table full and a connection waiting to be accepted: the
// DDE thread does not spin on the accept that fails, and the conversation
// there is goes on being served. (Connections that never say hello are
// closed after the handshake timeout: see the DDE layer's tests.)
TEST_P(StandInTest, AFullDescriptorTableNeitherSpinsTheServerNorStopsIt) {
  // A Smalltalk side in this process would share the full table.
  if (GetParam() == PeerKind::kInProcess) GTEST_SKIP() << "needs Smalltalk in a process of its own";
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  ASSERT_NO_FATAL_FAILURE(Connect());
  const fs::path socket_path = rendezvous_ / "FEWN_Rose";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free + 48);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Fill the table, then free one slot for a connection that the server
  // then cannot accept: it waits in the backlog, and the listener stays
  // readable.
  std::vector<int> idle;
  for (int fd = ::dup(2); fd >= 0; fd = ::dup(2)) idle.push_back(fd);
  ASSERT_FALSE(idle.empty());
  ::close(idle.back());
  idle.pop_back();
  const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(waiting, 0);
  idle.push_back(waiting);
  ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  auto cpu = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto before = cpu();
  std::this_thread::sleep_for(1000ms);
  const auto spent = cpu() - before;
  // (The sanitizers' checks of virtual calls need descriptors of their own,
  // so the test makes its request once the table has room again.)
  for (int fd : idle) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Circle")}), Variant(u"Object"));
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_LT(spent, 300ms) << "the process used "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()
                          << " ms of CPU in one idle second";
}

// The buffer file goes with the last StInterface, the file of a host that
// was killed goes at the next start, and fewn-smalltalk does not make the
// file of a host that has left again.
TEST_P(StandInTest, TheBufferFileDoesNotOutliveItsHost) {
  ASSERT_NO_FATAL_FAILURE(StartSmalltalk());
  const pid_t dead = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  std::filesystem::create_directories(buffer_dir_);
  std::filesystem::permissions(buffer_dir_, std::filesystem::perms::owner_all);
  const fs::path stale = buffer_dir_ / ("fwb" + std::to_string(dead) + ".Xk3p9q");
  std::ofstream(stale) << "left by a killed host";
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_FALSE(fs::exists(stale));

  const std::string path = CurrentRequestPath()->BufferPath();
  ASSERT_TRUE(fs::exists(path));
  server_.reset();  // the last StInterface, without waiting for its thread
  EXPECT_FALSE(fs::exists(path));
  JoinEndedDDEThreads();

  ASSERT_TRUE(smalltalk_->WaitForOutput("host went away")) << smalltalk_->Output();
  smalltalk_->WriteLine("EXPORTCLASSES " + std::string(1200, 'C') + " Shapes \"\" \"\"");
  ASSERT_TRUE(smalltalk_->WaitForOutput("could not deliver the command")) << smalltalk_->Output();
  EXPECT_FALSE(fs::exists(path));
}

TEST_P(StandInTest, ACommandFromSmalltalkReachesTheAddInOnTheMainThread) {
  automation::DispatchRef add_in;
  ASSERT_NO_FATAL_FAILURE(StartWithTestAddIn(add_in));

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

size_t ThreadsOfThisProcess() {
  size_t threads = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

// A flood of commands while the host's main thread is busy: they wait in
// one bounded queue, served by one thread, instead of one thread each. What
// the queue cannot take is refused, and the sender says so in its log;
// what it took reaches the add-in, every one, in the order sent.
TEST_P(StandInTest, AFloodOfCommandsIsQueuedInOrderUpToALimitAndTheRestIsRefused) {
  automation::DispatchRef add_in;
  ASSERT_NO_FATAL_FAILURE(StartWithTestAddIn(add_in));
  add_in->Call(kQuitLoopAfterHandler, {Variant(false)});

  // The main thread does not serve while the commands come.
  const size_t threads_before = ThreadsOfThisProcess();
  size_t threads_most = threads_before;
  constexpr int kCommands = 300;
  for (int i = 0; i < kCommands; ++i) smalltalk_->WriteLine("CMD" + std::to_string(i));
  std::vector<std::u16string> taken;
  int refused = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    threads_most = std::max(threads_most, ThreadsOfThisProcess());
    const std::string log = smalltalk_->Output();
    taken.clear();
    refused = 0;
    for (size_t at = log.find("sent command CMD"); at != std::string::npos; at = log.find("sent command CMD", at + 1))
      taken.push_back(Utf8ToU16(log.substr(at + 13, log.find_first_of(" \n", at + 13) - at - 13)));
    for (size_t at = log.find("could not deliver the command CMD"); at != std::string::npos;
         at = log.find("could not deliver the command CMD", at + 1))
      ++refused;
    if (static_cast<int>(taken.size()) + refused == kCommands) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(static_cast<int>(taken.size()) + refused, kCommands) << smalltalk_->Output();
  // One waits on the main thread, the queue holds the next ones.
  EXPECT_EQ(taken.size(), kCommandQueueCapacity + 1);
  EXPECT_THAT(smalltalk_->Output(), ::testing::HasSubstr("could not deliver the command CMD299"));
  EXPECT_LE(threads_most, threads_before + 2);

  while (std::chrono::steady_clock::now() < until &&
         add_in->Call(kHandlerCalls).ToInt32() < static_cast<int32_t>(taken.size()))
    main_thread::RunLoop(50ms);
  EXPECT_EQ(add_in->Call(kFirstEntries).ToTextArray(), taken);

  add_in->Call(kReset);
  add_in.reset();
  StopServer();
  EXPECT_TRUE(WaitForNotifiers(20s));
  main_thread::ProcessPending();
  main_thread::Detach();
}

INSTANTIATE_TEST_SUITE_P(Peers, StandInTest, ::testing::Values(PeerKind::kProcess, PeerKind::kInProcess),
                         [](const ::testing::TestParamInfo<PeerKind>& info) { return PeerName(info.param); });

}  // namespace
}  // namespace fewn::server::testing
