#include "platform/automation/local_server_wire.h"

#include <gtest/gtest.h>

namespace fewn::automation::wire {
namespace {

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
  for (const std::string& bad :
       {Bytes({'A', 6, 0, 3}), Bytes({'A', 6, 0, 3, 0x60}), Bytes({'A', 6, 0, 3, 0x60, 1, 1, 0}),
        Bytes({'V', 6, 0, 3, 0x60, 1, 1})}) {
    EXPECT_THROW(ReadAnswerNotice(bad), MalformedMessage);
  }
}

TEST(LocalServerWireTest, ObjectReferencesAreRefusedWithTheDispatchTypeMismatch) {
  Writer w(MessageType::Invoke);
  try {
    w.Value(Variant(DispatchRef()));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kErrDispTypeMismatch);
  }
}

}  // namespace
}  // namespace fewn::automation::wire
