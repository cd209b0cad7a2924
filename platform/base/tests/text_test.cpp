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
  EXPECT_EQ(Utf8ToU16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(Utf8ToU16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(U16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextTest, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase(u"Example1.AddIn", u"example1.addin"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"É", u"é"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase(std::string("EXAMPLE.INTERFACE"), std::string("Example.Interface")));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"abc", u"abcd"));
}

}  // namespace
}  // namespace fewn
