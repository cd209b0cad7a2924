/*
 * Checks that a parsed document reports line and column for its values and member names, and that
 * refused text yields a message with the place. Values are passed as references into root(), not
 * as copies, since the document finds their places by address.
 */
#include "platform/base/json_reader.h"

#include <gtest/gtest.h>

namespace fewn {
namespace {

using nlohmann::json;

std::pair<int, int> At(TextPlace p) { return {p.line, p.column}; }

TEST(JsonDocumentTest, EveryValueAndMemberNameHasItsPlace) {
  JsonDocument doc;
  // Columns count characters: "é" is two bytes, one column.
  const std::string text = "{\"a\": [1, {\"é\": true}],\n  \"b\" :\t\"x\",\n\"n\": -2.5e3, \"e\": {}}";
  ASSERT_TRUE(doc.Read(text, "t.json").ok());
  const json& root = doc.root();
  EXPECT_EQ(At(doc.PlaceOf(root)), std::make_pair(1, 1));
  EXPECT_EQ(At(doc.PlaceOf(root["a"])), std::make_pair(1, 7));
  EXPECT_EQ(At(doc.PlaceOfName(root["a"])), std::make_pair(1, 2));
  EXPECT_EQ(At(doc.PlaceOf(root["a"][0])), std::make_pair(1, 8));
  // Counted in characters, the outer brace is 1, the array 7, the inner brace 11 and é 13, so true
  // starts at 17; in bytes it would be 18.
  EXPECT_EQ(At(doc.PlaceOf(root["a"][1]["é"])), std::make_pair(1, 17));
  // The tab counts as one column: the name takes 3 to 5, the colon is at 7, the tab at 8 and the
  // value at 9.
  EXPECT_EQ(At(doc.PlaceOf(root["b"])), std::make_pair(2, 9));
  EXPECT_EQ(At(doc.PlaceOfName(root["b"])), std::make_pair(2, 3));
  EXPECT_EQ(At(doc.PlaceOf(root["n"])), std::make_pair(3, 6));
  EXPECT_EQ(At(doc.PlaceOf(root["e"])), std::make_pair(3, 19));
  EXPECT_EQ(doc.Locate(root["b"]), "t.json:2:9");
  const json outside = 1;
  EXPECT_EQ(At(doc.PlaceOf(outside)), std::make_pair(1, 1));
}

TEST(JsonDocumentTest, AMemberGivenTwiceKeepsTheLastValueAndItsPlace) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Read(R"({"a": {"x": 1}, "a": [2]})", "t.json").ok());
  EXPECT_EQ(doc.root()["a"], json::array({2}));
  // The second array opens at column 22, so its 2 stands at 23.
  EXPECT_EQ(At(doc.PlaceOf(doc.root()["a"][0])), std::make_pair(1, 23));
}

TEST(JsonDocumentTest, FailuresNameThePlaceAndNeverRaise) {
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"syntax", "{\n  \"a\" 1}", "t.json:2:7: not valid JSON: syntax error while parsing object separator"},
      {"number beyond a double", "[1,\n 1e999]",
       "t.json:2:2: not valid JSON: number overflow parsing '1e999'"},
      {"too deep", "[[[[1]]]]", "t.json:1:4: nested more than 3 levels deep"},
      {"empty", "", "t.json:1:1: not valid JSON: syntax error while parsing value"},
      {"text after the value", "{} x", "t.json:1:4: not valid JSON: syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JsonDocument doc;
    // With a limit of 3, the fourth bracket of the "too deep" case, at column 4, is the first one
    // refused.
    const Status read = doc.Read(c.text, "t.json", 3);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.message().substr(0, c.message.size()), c.message) << read.message();
  }
}

}  // namespace
}  // namespace fewn
