/*
 * Pins down the UTF-8 and UTF-16 conversions and the ASCII-only case comparison. Valid text must
 * survive a round trip, while malformed input must turn into U+FFFD without disturbing its
 * neighbours. The append cases also aim at the boundaries of the four-unit fast path.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace fewn {
namespace {

TEST(TextTest, RoundTripsAsciiAccentsAndAstralCharacters) {
  for (std::u16string s : {std::u16string(u""), std::u16string(u"Circle"), std::u16string(u"Größe é"),
                           std::u16string(u"\U0001F600x")}) {
    EXPECT_EQ(Utf8ToU16(U16ToUtf8(s)), s);
  }
  EXPECT_EQ(Utf8ToU16("\xC3\xA9"), u"\u00E9");
}

TEST(TextTest, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToU16("a\xFFz"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToU16("a\xC3"), u"a\uFFFD");                    // truncated at the end
  // 0xC0 0xAF would decode to 0x2F, below the two-byte minimum of 0x80. Decoding then moves on by
  // one byte only, and the lone 0xAF is replaced too.
  EXPECT_EQ(Utf8ToU16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  // These bytes decode to 0xD800, a surrogate, so each of the three is replaced in turn.
  EXPECT_EQ(Utf8ToU16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(U16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextTest, AppendsUtf8AfterWhatIsThere) {
  struct Case {
    const char* what;
    std::string before;
    std::u16string text;
    std::string after;
  };
  // "Shapes::Circle" has 14 units: three whole words and a tail of two. The surrogate pair is
  // sized at 6 bytes but takes 4, so the surplus must be cut off.
  const Case cases[] = {
      {"nothing", "ab", u"", "ab"},
      {"ASCII", "ab", u"cd", "abcd"},
      {"ASCII longer than a word of four", "", u"Shapes::Circle", "Shapes::Circle"},
      {"non-ASCII inside the second word", "", u"abcde\u00E9fg",
       "abcde\xC3\xA9"
       "fg"},
      {"non-ASCII after whole words", "", u"abcdefgh\u00E9", "abcdefgh\xC3\xA9"},
      {"two-byte form", "", u"x\u00E9", "x\xC3\xA9"},
      {"three-byte form", "p", u"\u20AC1",
       "p\xE2\x82\xAC"
       "1"},
      {"surrogate pair", "", u"a\U0001F600b",
       "a\xF0\x9F\x98\x80"
       "b"},
      {"lone low surrogate", "", std::u16string(u"a") + char16_t(0xDC00), "a\xEF\xBF\xBD"},
      {"high surrogate before a letter", "", std::u16string(1, char16_t(0xD800)) + u"z", "\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = c.before;
    AppendUtf8(out, c.text);
    EXPECT_EQ(out, c.after);
    EXPECT_EQ(U16ToUtf8(c.text), c.after.substr(c.before.size()));
  }
}

TEST(TextTest, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase(u"Example1.AddIn", u"example1.addin"));
  // Only A to Z are folded, so accented letters must match exactly.
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"É", u"é"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase(std::string("EXAMPLE.INTERFACE"), std::string("Example.Interface")));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"abc", u"abcd"));
}

}  // namespace
}  // namespace fewn
