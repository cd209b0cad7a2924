/*
 * Exercises the message encoding in memory, without a server process or a channel. Round trips
 * fill a Writer and hand its bytes to the matching read function, while hand-built byte strings
 * supply input that must be refused. The tests also check that notices and one-way failures, which
 * arrive between answers, are not read as answers.
 */
#include "platform/automation/local_server_wire.h"

#include <gtest/gtest.h>

namespace fewn::automation::wire {
namespace {

// Takes ints so that a value such as 0xff can be listed without a narrowing error, and appends
// byte by byte so that zeros are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(LocalServerWireTest, ValuesThatDoNotFitTheirMessageAreRefused) {
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"nothing at all", ""},
      {"unknown value tag", Bytes({7})},
      {"dispatch reference", Bytes({5})},
      {"Boolean other than 0 or 1", Bytes({1, 2})},
      {"truncated 32-bit integer", Bytes({3, 1, 2})},
      {"text longer than the message", Bytes({4, 10, 0, 0, 0, 'a'})},
      {"text array count beyond the message", Bytes({6, 0xff, 0xff, 0xff, 0x7f})},
      {"bytes left over", Bytes({2, 1, 0, 9})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Either call may throw. In the last case 2, 1, 0 is a complete value, so the 9 is left for
    // ExpectEnd to refuse.
    EXPECT_THROW(
        {
          Reader r(c.payload);
          r.Value();
          r.ExpectEnd();
        },
        MalformedMessage);
  }
  EXPECT_THROW(Reader(Bytes({'X'})).Type(), MalformedMessage);
}

TEST(LocalServerWireTest, AnAnswerNoticeCarriesItsMemberAndValueAndNothingElseReadsAsOne) {
  Writer w(MessageType::AnswerNotice);
  WriteAnswerNotice(w, 0x60030006, Variant(true));
  ASSERT_TRUE(IsAnswerNotice(w.bytes()));
  const AnswerNotice notice = ReadAnswerNotice(w.bytes());
  EXPECT_EQ(notice.id, 0x60030006);
  EXPECT_TRUE(notice.value.ToBool());
  // Notices come between answers: an answer is never taken for one.
  EXPECT_THROW(ReadValueAnswer(w.bytes()), MalformedMessage);
  EXPECT_FALSE(IsAnswerNotice(Bytes({'V', 0})));
  EXPECT_FALSE(IsAnswerNotice(""));
  // In order: an ID cut to three bytes, an ID without a value, a byte after a complete value, and
  // a sound body under the wrong type byte.
  for (const std::string& bad :
       {Bytes({'A', 6, 0, 3}), Bytes({'A', 6, 0, 3, 0x60}), Bytes({'A', 6, 0, 3, 0x60, 1, 1, 0}),
        Bytes({'V', 6, 0, 3, 0x60, 1, 1})}) {
    EXPECT_THROW(ReadAnswerNotice(bad), MalformedMessage);
  }
}

TEST(LocalServerWireTest, AOneWayInvokeIsAMethodCallAndItsFailureIsNoAnswer) {
  Writer w(MessageType::OneWayInvoke);
  const Variant args[] = {Variant(u"Writing class Circle")};
  WriteOneWayInvoke(w, 0x60030004, args);
  const Request request = ReadRequest(w.bytes());
  EXPECT_EQ(request.type, MessageType::OneWayInvoke);
  EXPECT_EQ(request.id, 0x60030004);
  EXPECT_EQ(request.kind, InvokeKind::Method);
  ASSERT_EQ(request.args.size(), 1u);
  EXPECT_EQ(request.args[0].ToText(), u"Writing class Circle");
  // Only a method goes one way: a property put needs its answer.
  EXPECT_THROW(ReadRequest(Bytes({'O', 4, 0, 3, 0x60, 2, 0, 0, 0, 0})), MalformedMessage);

  // Reuses the Writer that held the invoke; the checks below need the failure to replace those
  // bytes, not follow them.
  WriteOneWayFailure(w, 6, u"Overflow", 12);
  ASSERT_TRUE(IsOneWayFailure(w.bytes()));
  EXPECT_FALSE(IsAnswerNotice(w.bytes()));
  const Error failure = ReadOneWayFailure(w.bytes());
  EXPECT_EQ(failure.number(), 6);
  EXPECT_EQ(failure.description(), u"Overflow");
  EXPECT_EQ(failure.line(), 12);
  // It comes between answers: never taken for the answer of a call that waits.
  EXPECT_THROW(ReadValueAnswer(w.bytes()), MalformedMessage);
  EXPECT_FALSE(IsOneWayFailure(Bytes({'E', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_THROW(ReadOneWayFailure(Bytes({'F', 6, 0, 0, 0, 0, 0})), MalformedMessage);
}

TEST(LocalServerWireTest, ObjectReferencesAreRefusedWithTheDispatchTypeMismatch) {
  Writer w(MessageType::Invoke);
  // Caught by hand because EXPECT_THROW would not check the error number. The reference is null,
  // so its type alone causes the refusal.
  try {
    w.Value(Variant(DispatchRef()));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrDispTypeMismatch);
  }
}

}  // namespace
}  // namespace fewn::automation::wire
