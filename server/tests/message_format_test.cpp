/*
 * Pins down the wire format in both directions: building a message and its terminated transaction
 * data, cutting received data at the terminator, and taking, splitting, joining and counting
 * fields. Most cases concern empty fields, which must survive.
 */
#include "contracts/message_format.h"

#include <gtest/gtest.h>

namespace fewn::contracts::wire {
namespace {

TEST(MessageTest, FieldsAreSeparatedByTwoAndTheTransactionEndsWithTwoZeros) {
  const std::string message = BuildMessage(kRequest, "REQUESTMETHODSOURCE", {"Point", "instance", "x"});
  EXPECT_EQ(message, "REQUEST\x02REQUESTMETHODSOURCE\x02Point\x02instance\x02x");
  const std::string data = TransactionData(message);
  EXPECT_EQ(data.size(), message.size() + 2);
  EXPECT_EQ(data.substr(data.size() - 2), std::string(2, '\0'));
  EXPECT_EQ(BuildMessage(kRequest, "REQUESTCODEENVNAME", {}), "REQUEST\x02REQUESTCODEENVNAME");
  // One empty argument still adds its separator, unlike the empty argument list above.
  EXPECT_EQ(BuildMessage(kExecute, "LOADCODE", {""}), "EXECUTE\x02LOADCODE\x02");
}

TEST(MessageTest, IncomingDataEndsAtItsFirstZero) {
  // The length 15 is explicit because a plain literal would end at the zero: 10 bytes of message,
  // the zero, then 4 of junk.
  EXPECT_EQ(UpToTerminator(std::string_view("REPLY\x02TRUE\0junk", 15)), "REPLY\x02TRUE");
  EXPECT_EQ(UpToTerminator("REPLY"), "REPLY");
  EXPECT_EQ(UpToTerminator(std::string_view("\0", 1)), "");
}

TEST(MessageTest, TakingFieldsKeepsEmptyOnesAndEndsWithEmptyTexts) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  };
  // Each row ends with one extra empty text, expected once the input is used up.
  const Case cases[] = {
      {"", {"", ""}},
      {"A", {"A", ""}},
      {"A\x02\x02"
       "B",
       {"A", "", "B", ""}},
      {"\x02", {"", "", ""}},
      {"A\x02", {"A", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    for (const auto& expected : c.fields) EXPECT_EQ(TakeFirstField(text), expected);
  }
}

TEST(MessageTest, SplittingAndJoiningKeepEmptyFields) {
  EXPECT_EQ(Split(""), std::vector<std::string>{""});
  EXPECT_EQ(Split("A\x02\x02"
                  "B\x02"),
            (std::vector<std::string>{"A", "", "B", ""}));
  EXPECT_EQ(Join({"A", "", "B", ""}),
            "A\x02\x02"
            "B\x02");
}

TEST(MessageTest, ListCountsAreOnePlusTheSeparators) {
  // Empty text counts as no entries, although Split returns one empty field for it.
  EXPECT_EQ(CountEntries(""), 0);
  EXPECT_EQ(CountEntries("A"), 1);
  EXPECT_EQ(CountEntries("A\x02\x02"
                         "B"),
            3);
  EXPECT_EQ(CountEntries("\x02"), 2);
}

}  // namespace
}  // namespace fewn::contracts::wire
