// StInterface over the real DDE thread, against a scripted Smalltalk side in
// this process (FakeSmalltalk), where the exact bytes on the wire and the
// timing of answers matter. What both kinds of Smalltalk side answer is the
// request-conversation suite (standin_test.cpp), run against each.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "contracts/add_in.h"
#include "contracts/message_format.h"
#include "contracts/st_interface.h"
#include "platform/automation/create.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "server/status.h"
#include "server/tests/server_fixture.h"

namespace fewn::server::testing {

namespace wire = contracts::wire;
namespace {

using automation::Variant;
using namespace std::chrono_literals;

using ConversationTest = PeerFixture;

// The scripted side connects to "FEWN_Rose" with the topic "FEWN": any topic
// is accepted and answered by connecting back.
TEST_F(ConversationTest, ConnectingAnnouncesAPrivateBufferFile) {
  StartPeer();
  Connect();
  // The announcement has to be the very first message, so the front of the list is compared, not
  // the last one received.
  const std::string first = peer_->Received().front();
  const std::string path = peer_->BufferPath();
  EXPECT_EQ(first, wire::TransactionData(Fields({"EXECUTE", "SETBUFFERPATH", path})));
  EXPECT_EQ(std::filesystem::path(path).parent_path(), buffer_dir_);
}

// A request made the moment the server starts may reach the DDE thread
// before its connection is set up; the buffer file is still announced first,
// so that Smalltalk knows where a long answer goes.
TEST_F(ConversationTest, TheBufferFileIsAnnouncedBeforeARequestMadeAtStart) {
  // The peer and its one scripted answer serve all the rounds; only the server is started and
  // stopped in each.
  StartPeer();
  Answer(Fields({"REQUEST", "QUERYEXISTENCECLASS", "Point"}),
         "REPLY\x02"
         "TRUE");
  // The order depends on how two threads happen to run, so a single pass could succeed by luck.
  // Twenty fresh starts make a wrong order likely to show.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The peer keeps the messages of earlier rounds. With 4 messages already there, entry 4 must
    // be this round's announcement and entry 5 its query.
    const size_t before = peer_->Received().size();
    // Connect is left out here on purpose: waiting for the connection would remove the race that
    // this test is about.
    StartServer();
    EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Point")}), Variant(true));
    ASSERT_TRUE(peer_->WaitForReceived(before + 2));
    const auto received = peer_->Received();
    // The path differs from round to round. The empty last field ends the expected prefix where
    // the path begins, so only the part before it is compared.
    EXPECT_TRUE(received[before].starts_with(Fields({"EXECUTE", "SETBUFFERPATH", ""}))) << received[before];
    StopServer();
  }
}

// The way a member talks to Smalltalk. It decides whether the message starts with REQUEST or
// EXECUTE, what answer is scripted and how the result is read: a truth value, a text, or a count
// whose entries are fetched afterwards.
enum class Kind { Query, Text, List, Command };

// One row for each exchanging member. The arguments are held twice because the wire form can have
// more fields than the call: RequestClassMethodComment called with C and s sends C, class, s.
struct MemberCase {
  // Compared with the ID found by name and then used for the call itself, so a wrong number in a
  // row fails the lookup first.
  automation::DispId id;
  std::u16string name;
  Kind kind;
  // The second field of the message, straight after REQUEST or EXECUTE.
  std::string key;
  // The field after REPLY in text and list answers. It stays empty for queries, whose answer is
  // only TRUE or something else, and for commands, which get no answer.
  std::string answer_key;
  std::vector<std::u16string> args;
  std::vector<std::string> wire_args;  // as they must appear after the key
};

// Builds each expected message by hand from the row, so that the server's own encoding is not used
// to check itself. The 45 rows and the seven members in the next test together cover all 52
// dispatch IDs.
TEST_F(ConversationTest, EveryExchangingMemberSendsItsKeyAndArgumentsAndReadsItsAnswer) {
  StartPeer();
  Connect();
  // Where the class side and the instance side share a key, a "class" or "instance" field tells
  // them apart. The two visibility requests have a key for each side and so send only class and
  // selector. The variable type requests answer with a list although they ask about one variable.
  const std::vector<MemberCase> cases = {
      {2, u"QueryExistenceClass", Kind::Query, "QUERYEXISTENCECLASS", "", {u"C"}, {"C"}},
      {3, u"QueryExistencePackage", Kind::Query, "QUERYEXISTENCEPACKAGE", "", {u"P"}, {"P"}},
      {4, u"BrowseClass", Kind::Command, "BROWSECLASS", "", {u"C"}, {"C"}},
      {5, u"LoadCode", Kind::Command, "LOADCODE", "", {u"/tmp/x.st"}, {"/tmp/x.st"}},
      {6, u"RequestClassType", Kind::Text, "REQUESTCLASSTYPE", "TYPE", {u"C"}, {"C"}},
      {7, u"BrowseCategory", Kind::Command, "BROWSECATEGORY", "", {u"P"}, {"P"}},
      {8,
       u"QueryExistenceClassMethod",
       Kind::Query,
       "QUERYEXISTENCECLASSMETHOD",
       "",
       {u"C", u"s"},
       {"C", "s"}},
      {9,
       u"QueryExistenceInstanceMethod",
       Kind::Query,
       "QUERYEXISTENCEINSTANCEMETHOD",
       "",
       {u"C", u"s"},
       {"C", "s"}},
      {10, u"RequestClassComment", Kind::Text, "REQUESTCLASSCOMMENT", "COMMENT", {u"C"}, {"C"}},
      {11,
       u"RequestClassMethodComment",
       Kind::Text,
       "REQUESTMETHODCOMMENT",
       "METHODCOMMENT",
       {u"C", u"s"},
       {"C", "class", "s"}},
      {12,
       u"RequestInstanceMethodComment",
       Kind::Text,
       "REQUESTMETHODCOMMENT",
       "METHODCOMMENT",
       {u"C", u"s"},
       {"C", "instance", "s"}},
      {13,
       u"RequestInstanceMethodSource",
       Kind::Text,
       "REQUESTMETHODSOURCE",
       "METHODSOURCE",
       {u"Point", u"x"},
       {"Point", "instance", "x"}},
      {14,
       u"RequestClassMethodSource",
       Kind::Text,
       "REQUESTMETHODSOURCE",
       "METHODSOURCE",
       {u"C", u"s"},
       {"C", "class", "s"}},
      {15, u"RequestClassPackage", Kind::Text, "REQUESTCLASSPACKAGE", "PACKAGE", {u"C"}, {"C"}},
      {16,
       u"RequestInstanceMethodProtocol",
       Kind::Text,
       "REQUESTMETHODPROTOCOL",
       "METHODPROTOCOL",
       {u"C", u"s"},
       {"C", "instance", "s"}},
      {17,
       u"RequestClassMethodProtocol",
       Kind::Text,
       "REQUESTMETHODPROTOCOL",
       "METHODPROTOCOL",
       {u"C", u"s"},
       {"C", "class", "s"}},
      {18,
       u"RequestInstanceMethodSignature",
       Kind::Text,
       "REQUESTMETHODSIGNATURE",
       "METHODSIGNATURE",
       {u"C", u"s"},
       {"C", "instance", "s"}},
      {19,
       u"RequestClassMethodSignature",
       Kind::Text,
       "REQUESTMETHODSIGNATURE",
       "METHODSIGNATURE",
       {u"C", u"s"},
       {"C", "class", "s"}},
      {20, u"RequestSuperClass", Kind::Text, "REQUESTSUPERCLASS", "SUPERCLASS", {u"C"}, {"C"}},
      {21,
       u"RequestClassMethodSelectors",
       Kind::List,
       "REQUESTCLASSMETHODSELECTORS",
       "CLASSMETHODSELECTORS",
       {u"C"},
       {"C"}},
      {22, u"RequestClassVariables", Kind::List, "REQUESTCLASSVARIABLES", "CLASSVARIABLES", {u"C"}, {"C"}},
      {23,
       u"RequestInstanceMethodSelectors",
       Kind::List,
       "REQUESTINSTANCEMETHODSELECTORS",
       "INSTANCEMETHODSELECTORS",
       {u"C"},
       {"C"}},
      {24,
       u"RequestInstanceVariables",
       Kind::List,
       "REQUESTINSTANCEVARIABLES",
       "INSTANCEVARIABLES",
       {u"C"},
       {"C"}},
      {26,
       u"QueryExistenceInstanceVariable",
       Kind::Query,
       "QUERYEXISTENCEINSTANCEVARIABLE",
       "",
       {u"C", u"v"},
       {"C", "v"}},
      {27,
       u"QueryExistenceClassVariable",
       Kind::Query,
       "QUERYEXISTENCECLASSVARIABLE",
       "",
       {u"C", u"v"},
       {"C", "v"}},
      {28, u"RequestPackages", Kind::List, "REQUESTPACKAGES", "PACKAGES", {u"P"}, {"P"}},
      {29, u"RequestClasses", Kind::List, "REQUESTCLASSES", "CLASSES", {u"P"}, {"P"}},
      {30, u"RequestPackageComment", Kind::Text, "REQUESTPACKAGECOMMENT", "PACKAGECOMMENT", {u"P"}, {"P"}},
      {31,
       u"RequestInstanceMethodVisibility",
       Kind::Text,
       "REQUESTINSTANCEMETHODVISIBILITY",
       "INSTANCEMETHODVISIBILITY",
       {u"C", u"s"},
       {"C", "s"}},
      {32,
       u"RequestClassMethodVisibility",
       Kind::Text,
       "REQUESTCLASSMETHODVISIBILITY",
       "CLASSMETHODVISIBILITY",
       {u"C", u"s"},
       {"C", "s"}},
      {33, u"RequestCodeEnvironmentName", Kind::Text, "REQUESTCODEENVNAME", "CODEENVNAME", {}, {}},
      {34, u"RequestCodeEnvironmentVersion", Kind::Text, "REQUESTCODEENVVERSION", "CODEENVVERSION", {}, {}},
      {38, u"RequestPackagePackage", Kind::Text, "REQUESTPACKAGEPACKAGE", "PACKAGEPACKAGE", {u"P"}, {"P"}},
      {39,
       u"RequestInstMethodBodyComment",
       Kind::Text,
       "REQUESTMETHODBODYCOMMENT",
       "METHODBODYCOMMENT",
       {u"C", u"s"},
       {"C", "instance", "s"}},
      {40,
       u"RequestClassMethodBodyComment",
       Kind::Text,
       "REQUESTMETHODBODYCOMMENT",
       "METHODBODYCOMMENT",
       {u"C", u"s"},
       {"C", "class", "s"}},
      {41, u"RequestExtendedClasses", Kind::List, "REQUESTEXTENDEDCLASSES", "EXTENDEDCLASSES", {u"P"}, {"P"}},
      {42,
       u"RequestClassMethodSelsInApp",
       Kind::List,
       "REQUESTCLASSMETHODSELECTORSINPACK",
       "CLASSMETHODSELECTORSINPACK",
       {u"C", u"P"},
       {"C", "P"}},
      {43,
       u"RequestInstanceMethodSelsInApp",
       Kind::List,
       "REQUESTINSTANCEMETHODSELECTORSINPACK",
       "INSTANCEMETHODSELECTORSINPACK",
       {u"C", u"P"},
       {"C", "P"}},
      {44, u"BrowseClassInPackage", Kind::Command, "BROWSECLASSINPACK", "", {u"C", u"P"}, {"C", "P"}},
      {45,
       u"QueryExistenceClassInPackage",
       Kind::Query,
       "QUERYEXISTENCECLASSINPACK",
       "",
       {u"C", u"P"},
       {"C", "P"}},
      {46, u"QueryIsClassExtended", Kind::Query, "QUERYEXTENDEDCLASSINPACK", "", {u"C", u"P"}, {"C", "P"}},
      {47, u"QueryIsClassDefined", Kind::Query, "QUERYDEFINEDCLASSINPACK", "", {u"C", u"P"}, {"C", "P"}},
      {48,
       u"RequestInstanceVariableType",
       Kind::List,
       "REQUESTINSTANCEVARIABLETYPE",
       "INSTANCEVARIABLETYPE",
       {u"C", u"v"},
       {"C", "v"}},
      {49,
       u"RequestClassVariableType",
       Kind::List,
       "REQUESTCLASSVARIABLETYPE",
       "CLASSVARIABLETYPE",
       {u"C", u"v"},
       {"C", "v"}},
      {50, u"QueryIsClassPrivate", Kind::Query, "QUERYISCLASSPRIVATE", "", {u"C"}, {"C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U16ToUtf8(c.name));
    const std::string kind = c.kind == Kind::Command ? "EXECUTE" : "REQUEST";
    // Fields are joined by the byte 2 with none at the end. Row 13 gives REQUEST,
    // REQUESTMETHODSOURCE, Point, instance, x; a member without arguments, such as row 33, ends
    // right after its key.
    std::string message = kind + '\x02' + c.key;
    for (const auto& a : c.wire_args) message += '\x02' + a;
    switch (c.kind) {
      case Kind::Query:
        Answer(message, "REPLY\x02TRUE");
        break;
      case Kind::Text:
        Answer(message, "REPLY\x02" + c.answer_key + "\x02text of " + c.key);
        break;
      case Kind::List:
        // The literals are split because a hex escape takes in every hex digit that follows, so
        // "\x02a" would be read as one character. The answer holds three entries, the middle one
        // empty.
        Answer(message, "REPLY\x02" + c.answer_key +
                            "\x02"
                            "a\x02\x02"
                            "b");
        break;
      // No answer is scripted, so a command has to succeed on its delivery alone, without waiting
      // for a reply.
      case Kind::Command:
        break;
    }
    // Names are found without regard to case.
    std::u16string lower = c.name;
    for (auto& ch : lower) ch = AsciiLower(ch);
    ASSERT_EQ(server_->GetIdOfName(lower), c.id);

    // Each text becomes a Variant of its own; a row without arguments gives an empty list.
    std::vector<Variant> args(c.args.begin(), c.args.end());
    const Variant result = server_->Invoke(c.id, automation::InvokeKind::Method, args);
    // The peer answers only the exact message it was scripted for, so a wrong key or argument
    // would also spoil the result. Comparing the bytes here shows what was really sent.
    EXPECT_EQ(LastReceived(), wire::TransactionData(message));
    EXPECT_EQ(Status(), kStatusOk);
    switch (c.kind) {
      case Kind::Query:
      case Kind::Command:
        EXPECT_EQ(result, Variant(true));
        break;
      case Kind::Text:
        EXPECT_EQ(result, Variant(Utf8ToU16("text of " + c.key)));
        break;
      case Kind::List:
        // The empty middle entry counts, which makes three and not two.
        EXPECT_EQ(result, Variant(int32_t{3}));
        EXPECT_EQ(Call(u"RequestNextEntry"), Variant(u"a"));
        // An empty entry and the end of the list both come out as an empty text. A caller can tell
        // them apart only by the count, so it has to fetch that many entries and not stop at the
        // first empty one.
        EXPECT_EQ(Call(u"RequestNextEntry"), Variant(u""));
        EXPECT_EQ(Call(u"RequestNextEntry"), Variant(u"b"));
        EXPECT_EQ(Call(u"RequestNextEntry"), Variant(u""));
        break;
    }
    // A wrong argument count is a caller's error, not an exchange.
    std::vector<Variant> too_many = args;
    // One argument beyond the right number, which also covers the members that take none.
    too_many.emplace_back(u"extra");
    try {
      server_->Invoke(c.id, automation::InvokeKind::Method, too_many);
      ADD_FAILURE() << "no error for a wrong argument count";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.number(), automation::kErrBadParamCount);
    }
  }
}

// Covers the members that the table above leaves out because they do not follow its pattern of one
// message and one answer.
TEST_F(ConversationTest, ServerMembersVersionStatusTimeoutsAndTheirIds) {
  StartPeer();
  Connect();
  const std::pair<automation::DispId, std::u16string_view> ids[] = {
      {1, u"version"},    {25, u"REQUESTNEXTENTRY"}, {35, u"RequestNextCommandEntry"},
      {36, u"getstatus"}, {37, u"ResetStatus"},      {51, u"SetSTTimeouts"},
      {52, u"start"}};
  // The names are spelled in mixed, upper and lower case, since the lookup has to ignore case for
  // these members too.
  for (const auto& [id, name] : ids) EXPECT_EQ(server_->GetIdOfName(name), id) << U16ToUtf8(name);

  EXPECT_EQ(server_->Get(1), Variant(int32_t{2}));
  // The version can be written as well as read: it starts at 2, and a later read gives back what
  // was put.
  server_->Put(1, Variant(int32_t{7}));
  EXPECT_EQ(server_->Get(1), Variant(int32_t{7}));

  // Counted just before the call, so that the two messages it sends can be found after those of
  // the connection.
  const size_t before = peer_->Received().size();
  EXPECT_EQ(Call(u"SetSTTimeouts"), Variant(true));
  const auto received = peer_->Received();
  // Stops the test if a message is missing, because the two lines below index the list without
  // checking.
  ASSERT_EQ(received.size(), before + 2);
  EXPECT_EQ(received[before], wire::TransactionData(Fields({"EXECUTE", "SETCLIENTTIMEOUT", "10000"})));
  EXPECT_EQ(received[before + 1],
            wire::TransactionData(Fields({"EXECUTE", "SETREPLYCLIENTTIMEOUT", "10000"})));

  // Smalltalk has sent no command here, and an empty command list gives an empty text and not an
  // error.
  EXPECT_EQ(Call(u"RequestNextCommandEntry"), Variant(u""));
}

// Smalltalk takes longer than the transaction timeout to acknowledge: the
// send fails (status 1) after that timeout, without waiting for an answer,
// and the late acknowledgement is not taken for the next send's.
TEST_F(ConversationTest, AnAcknowledgementThatComesTooLateIsASendFailure) {
  const std::string slow = Fields({"REQUEST", "REQUESTCLASSCOMMENT", "Slow"});
  const std::string fast = Fields({"REQUEST", "REQUESTCLASSCOMMENT", "Fast"});
  // This peer is built by hand because its handler must be able to delay. The two messages are
  // captured by copy, since the fixture's peer outlives these local variables.
  peer_ = std::make_unique<FakeSmalltalk>(rendezvous_, [slow, fast](const std::string& message) {
    if (message == slow) std::this_thread::sleep_for(1500ms);  // holds back the acknowledgement
    if (message == fast) return std::vector<FakeAnswer>{{Fields({"REPLY", "COMMENT", "quick"})}};
    return std::vector<FakeAnswer>{};
  });
  Connect();
  // The first value is the request timeout and the second the transaction timeout. They lie far
  // apart so that the time taken shows which of the two ended the call.
  StartWithTimeouts(40000, 1000);
  const auto start = std::chrono::steady_clock::now();
  // The acknowledgement is held back for 1500 ms but the send gives up after 1000 ms, so the call
  // has to return before it arrives. Going on to wait for an answer would take up to 40 seconds
  // more.
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Slow")}), Variant(u""));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Status(), kStatusSendFailure);
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 2000ms);  // twice the transaction timeout, far below the request timeout

  // The two messages are the announcement of the buffer file and the slow request.
  ASSERT_TRUE(peer_->WaitForReceived(2));
  // The acknowledgement comes about 500 ms after the failed call returned, so this pause outlasts
  // it by roughly as much again.
  std::this_thread::sleep_for(1000ms);  // the slow acknowledgement has come and gone
  // If the stale acknowledgement were still counted, this exchange could be paired with the wrong
  // one.
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Fast")}), Variant(u"quick"));
  EXPECT_EQ(Status(), kStatusOk);
}

// A peer that names no request in its answers: answers are matched by key
// and shape.
TEST_F(ConversationTest, WithoutRequestIdsLateAnswersAreRecognisedByTheirKeyAndShape) {
  StartPeer(/*name_requests=*/false);
  Connect();
  // The request timeout is the short one here, so that unanswered requests give up after a second,
  // while 3000 ms leaves the sends ample time to succeed.
  StartWithTimeouts(1000, 3000);
  // Nothing is scripted for this class. The send succeeds and only the answer is missing, which
  // gives a timeout and not a send failure.
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Never")}), Variant(u""));
  EXPECT_EQ(Status(), kStatusTimeout);

  // The comment's answer comes only just before the answer to the next
  // request, while that request waits.
  Answer(Fields({"REQUEST", "REQUESTCLASSPACKAGE", "Point"}),
         {Fields({"REPLY", "COMMENT", "late"}), Fields({"REPLY", "PACKAGE", "Kernel"})});
  // The COMMENT answer does not fit a request for PACKAGE. Because an earlier request is still
  // unanswered, it is passed over and the wait goes on until Kernel arrives.
  EXPECT_EQ(Call(u"RequestClassPackage", {Variant(u"Point")}), Variant(u"Kernel"));
  EXPECT_EQ(Status(), kStatusOk);

  // A late TRUE that arrives between two requests is not the next one's.
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Slow")}), Variant(false));
  // A false result alone could also mean a real FALSE, so the status is what shows that no answer
  // came.
  EXPECT_EQ(Status(), kStatusTimeout);
  peer_->Send(Fields({"REPLY", "TRUE"}));
  // A query's answer has no key, so a late TRUE looks just like the right one and only its time of
  // arrival gives it away. It must be delivered before the next query starts, or it would arrive
  // during that query's wait.
  ASSERT_TRUE(peer_->WaitForSent());
  Answer(Fields({"REQUEST", "QUERYEXISTENCECLASS", "Point"}), Fields({"REPLY", "FALSE"}));
  // The true answer is FALSE, so taking the late TRUE by mistake would show. The status below
  // rules out a false that comes from a failure.
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Point")}), Variant(false));
  EXPECT_EQ(Status(), kStatusOk);
}

TEST_F(ConversationTest, DestroyingTheServerEndsTheThreadAndDeletesTheBufferFile) {
  StartPeer();
  Connect();
  const std::string path = peer_->BufferPath();
  // Checks the file and the thread while the server lives, so that their absence at the end proves
  // something.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(DDEThreadRunning());
  StopServer();
  EXPECT_FALSE(DDEThreadRunning());
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Starts each test with a connected peer, so that the effect of Start can be seen from both sides:
// in the timeouts the server uses itself and in those it sends to Smalltalk.
class StartTest : public PeerFixture {
 protected:
  // The base class goes first, since the peer and the connection are built on what it sets up.
  void SetUp() override {
    PeerFixture::SetUp();
    StartPeer();
    Connect();
  }
  // Calls Start as the host would, with an empty first argument and the add-in object second. The
  // flag is handed to that object and selects its failing behaviour.
  bool Start(bool failing_add_in = false) {
    auto add_in = std::make_shared<KeyedAddIn>();
    add_in->fail = failing_add_in;
    return Call(u"Start", {Variant(), Variant(automation::DispatchRef(add_in))}).ToBool();
  }
  // The two values that SetSTTimeouts sends.
  std::pair<std::string, std::string> SentSmalltalkTimeouts() {
    // SetSTTimeouts sends two commands, so their values are read from the two messages that follow
    // this count. Any other number gives a pair of empty texts, which fails the caller's
    // comparison without reading past the list.
    const size_t before = peer_->Received().size();
    EXPECT_EQ(Call(u"SetSTTimeouts"), Variant(true));
    const auto received = peer_->Received();
    if (received.size() != before + 2) return {};
    auto value = [](std::string data) {
      // The terminator is cut off first, or it would stay attached to the value. The value is then
      // what follows the last separator: EXECUTE, SETCLIENTTIMEOUT, 10000 gives "10000".
      data = std::string(wire::UpToTerminator(data));
      return data.substr(data.rfind('\x02') + 1);
    };
    return {value(received[before]), value(received[before + 1])};
  }
  // Opens the fixture's own registry root, the place where the tests prepare and inspect the
  // server's settings.
  registry::Store Store() const { return registry::Store(registry_root_); }
};

TEST_F(StartTest, WithoutTheKeyTheDefaultsApplyAndNothingIsCreated) {
  // A failing add-in must make no difference: Start still succeeds with the same defaults. The
  // second round also runs after a first Start that must have left nothing behind.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    EXPECT_TRUE(Start(failing));
    EXPECT_EQ(CurrentRequestPath()->RequestTimeout(), 40000ms);
    EXPECT_EQ(CurrentRequestPath()->TransactionTimeout(), 3000ms);
    EXPECT_EQ(SentSmalltalkTimeouts(), std::make_pair(std::string("10000"), std::string("10000")));
    registry::Key key;
    // The open has to fail, which shows that Start reads the settings without creating a missing
    // key.
    EXPECT_FALSE(Store().Open("SOFTWARE\\Corvane\\Ferrowen", key).ok());
  }
}

TEST_F(StartTest, MissingValuesAreWrittenWithTheirDefaultsAndSmallTimeoutsRaisedTo1000) {
  registry::Key key;
  ASSERT_TRUE(Store().Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
  // Each setting starts in a different state: 200 is too small, 2500 is usable, the third is a
  // text and not a number, and RoseTransactionTimeout is missing. They end up as 1000, 2500, 10000
  // and 3000.
  ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", 200).ok());
  ASSERT_TRUE(key.WriteDword("STClientTimeout", 2500).ok());
  ASSERT_TRUE(key.WriteText("STReplyClientTimeout", "not a number").ok());

  EXPECT_TRUE(Start());
  // The minimum applies to the value in use only; the stored 200 is checked again at the end.
  EXPECT_EQ(CurrentRequestPath()->RequestTimeout(), 1000ms);
  EXPECT_EQ(CurrentRequestPath()->TransactionTimeout(), 3000ms);
  EXPECT_EQ(SentSmalltalkTimeouts(), std::make_pair(std::string("2500"), std::string("10000")));

  uint32_t value = 0;
  // This value was absent before Start, so reading it back shows that the default was written.
  ASSERT_TRUE(key.ReadDword("RoseTransactionTimeout", value).ok());
  EXPECT_EQ(value, 3000u);
  ASSERT_TRUE(key.ReadDword("STReplyClientTimeout", value).ok());  // replaced by a DWORD
  EXPECT_EQ(value, 10000u);
  ASSERT_TRUE(key.ReadDword("RoseRequestTimeout", value).ok());  // kept as it was
  EXPECT_EQ(value, 200u);
}

// libquillon as the add-in reaches it: by its ProgID in the build-tree class
// registry, loaded into this process (its own copy of the server, with its
// own DDE thread, in the fixture's private rendezvous directory).
TEST_F(ServerFixture, TheModuleIsRegisteredInTheBuildTreeAndServesStInterface) {
  const automation::ClassRegistry build_registry(std::filesystem::path(FEWN_BUILD_DIR) / "registry");
  const auto entry = build_registry.Find("quillon.stinterface");
  // Stops here if nothing is registered, because the lines below read through the entry.
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->class_id, contracts::st_interface::kClassId);
  EXPECT_EQ(entry->prog_id, contracts::st_interface::kProgId);
  // Main fits the rule that the object is called from the host's main thread.
  EXPECT_EQ(entry->threading, automation::Threading::Main);
  EXPECT_EQ(entry->path.filename(), "libquillon.so");

  // The object is made through the registry entry, so this also tests that the module loads and
  // creates its object, which the other tests do not need.
  auto server = automation::CreateObject(build_registry, fewn::contracts::st_interface::kProgIdWide);
  EXPECT_EQ(server->GetIdOfName(u"requestclasses"), 29);
  EXPECT_EQ(server->Get(1), Variant(int32_t{2}));
  // With no Smalltalk running the query returns false and raises nothing; only the status below
  // tells this from a class that does not exist.
  EXPECT_EQ(server->CallByName(u"QueryExistenceClass", {Variant(u"Point")}), Variant(false));
  EXPECT_EQ(server->CallByName(u"GetStatus"), Variant(int32_t{kStatusSendFailure}));  // no Smalltalk
  server.reset();
}

}  // namespace
}  // namespace fewn::server::testing
