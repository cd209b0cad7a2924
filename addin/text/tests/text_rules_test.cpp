/*
 * Checks the text rules that turn free text into class names, variable names, protocols and
 * selectors, and that read tokens and message patterns. The tests climb from character classes
 * through trimming, letter case and identifiers to tokens, parsed selectors and the rules that
 * join them. Two grammars are kept apart: a strict one for typed names, and a wider one for
 * selectors that come from Smalltalk, which accepts binary characters the first refuses. Most
 * tests walk a table and trace each row by its input, so that a failure names its row. They share
 * small helpers but no mutable state, so they can run in any order.
 */
#include "addin/text/text_rules.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/automation/error.h"
#include "platform/base/text.h"

namespace fewn::addin::text_rules {
namespace {

// Traces need narrow text, so UTF-16 inputs go through UTF-8 to keep accented letters readable in
// a failure message.
std::string Show(std::u16string_view text) { return U16ToUtf8(text); }

TEST(CharacterClasses, BlankLetterDigitBinary) {
  for (char16_t c : std::u16string(u" \t\n\r\x02")) EXPECT_TRUE(IsBlankChar(c)) << int(c);
  // Form feed, vertical tab and no-break space are not blanks, though other libraries often class
  // them as white space. TrimBlanks must therefore leave them in place.
  for (char16_t c : std::u16string(u"\x0c\x0b\xa0x")) EXPECT_FALSE(IsBlankChar(c)) << int(c);

  // The underscore counts as a letter, which later decides where MakeIdentifier puts capitals.
  // Accented letters are taken from several Latin blocks, up to U+1EBF.
  for (char16_t c : std::u16string(u"azAZ_\u00e9\u00c0\u00ff\u0148\u017e\u1ebf"))
    EXPECT_TRUE(IsLetterChar(c)) << int(c);
  // The ASCII characters are direct neighbours of the ranges 0-9, A-Z and a-z, so a bound that is
  // off by one fails here. U+00D7 and U+00F7 are the multiplication and division signs, which sit
  // in the middle of the accented Latin-1 letters and need an exception of their own.
  for (char16_t c : std::u16string(u"09@[`{\u00d7\u00f7\u03b1\u0416:"))
    EXPECT_FALSE(IsLetterChar(c)) << int(c);

  for (char16_t c : std::u16string(u"0123456789")) EXPECT_TRUE(IsDigitChar(c));
  // Slash and colon border the range 0-9. The last two are digits zero of other scripts
  // (Arabic-Indic and full-width), which a Unicode-aware digit test would wrongly let in.
  for (char16_t c : std::u16string(u"a/:\u0660\uff10")) EXPECT_FALSE(IsDigitChar(c)) << int(c);

  for (char16_t c : std::u16string(u"+/\\*~<>=@%|&?!")) EXPECT_TRUE(IsBinarySelectorChar(c)) << int(c);
  // Hyphen and comma are refused here but accepted by IsSmalltalkBinaryChar. The two sets must not
  // be merged, or "->" would become a legal typed name.
  for (char16_t c : std::u16string(u"-,:;.#^a")) EXPECT_FALSE(IsBinarySelectorChar(c)) << int(c);
}

// One input and the one text expected from it. Tests that check several results per row declare a
// local Case instead.
struct TextCase {
  std::u16string input;
  std::u16string expected;
};

TEST(TrimBlanks, RemovesEveryBlankKindOnBothSidesOnly) {
  const std::vector<TextCase> cases = {
      {u"", u""},           {u" \t\r\n\x02", u""}, {u"  a b  ", u"a b"},
      {u"\x02x\x02", u"x"}, {u"\x0cx", u"\x0cx"},  // form feed is not a blank
      {u"x", u"x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.input));
    EXPECT_EQ(TrimBlanks(c.input), c.expected);
  }
}

// Case changes cover every letter the rules accept, by the Unicode simple
// mappings and whatever the locale, and never make a letter a non-letter.
TEST(LetterCase, EveryAcceptedLatinLetterChangesCase) {
  const std::vector<TextCase> upper = {
      {u"\u0219", u"\u0218"},  // s with comma below
      {u"\u021b", u"\u021a"},  // t with comma below
      {u"\u01a1", u"\u01a0"},  // o with horn
      {u"\u01b0", u"\u01af"},  // u with horn
      {u"\u01ce", u"\u01cd"},  // a with caron
      {u"\u01c6", u"\u01c4"},  // dz with caron, and its title-case form
      {u"\u01c5", u"\u01c4"},
      {u"\u0180", u"\u0243"},
      {u"\u00ff", u"\u0178"},
      {u"\u0131", u"I"},
      {u"\u017f", u"S"},
      {u"\u1e9b", u"\u1e60"},
      {u"\u1ef3", u"\u1ef2"},
      // Kept: no simple upper case, or one outside the accepted letters.
      {u"\u00df", u"\u00df"},
      {u"\u023f", u"\u023f"},
      {u"\u03b1", u"\u03b1"},
  };
  for (const auto& c : upper) {
    SCOPED_TRACE(Show(c.input));
    EXPECT_EQ(UpperFirst(c.input), c.expected);
  }
  // Lowering is not the inverse of raising: U+1E9E goes down to U+00DF, while U+00DF stays put
  // when raised. U+0181 is kept because its lower case, U+0253, lies outside the accepted letters.
  const std::vector<TextCase> lower = {
      {u"\u0218", u"\u0219"}, {u"\u01a0", u"\u01a1"}, {u"\u01c4", u"\u01c6"},
      {u"\u01c5", u"\u01c6"}, {u"\u0130", u"i"},      {u"\u1e9e", u"\u00df"},
      {u"\u0220", u"\u019e"}, {u"\u0181", u"\u0181"}, {u"\u0391", u"\u0391"},
  };
  for (const auto& c : lower) {
    SCOPED_TRACE(Show(c.input));
    EXPECT_EQ(LowerFirst(c.input), c.expected);
  }

  EXPECT_EQ(ClassNameRule(u"\u0219coal\u0103"), u"\u0218coal\u0103");
  // Only word starts change case: the first word is lowered, the second raised, and the rest of
  // each word is kept.
  EXPECT_EQ(InstanceVariableRule(u"\u021aar\u0103 nou\u0103"), u"\u021bar\u0103Nou\u0103");

  // The counter is wider than char16_t on purpose: a 16-bit counter would wrap from 0xFFFF to 0
  // and the loop would never end.
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    const auto letter = static_cast<char16_t>(c);
    if (!IsLetterChar(letter)) continue;
    const std::u16string text(1, letter);
    EXPECT_TRUE(IsLetterChar(UpperFirst(text)[0])) << std::hex << int(c);
    EXPECT_TRUE(IsLetterChar(LowerFirst(text)[0])) << std::hex << int(c);
  }
}

TEST(SmallRules, DefaultCaseArticleAndColons) {
  EXPECT_EQ(DefaultIfEmpty(u"", u"dflt"), u"dflt");
  // Only a text of length zero counts as empty, so a caller that wants blanks replaced has to trim
  // first.
  EXPECT_EQ(DefaultIfEmpty(u" ", u"dflt"), u" ");  // no trimming

  EXPECT_EQ(LowerFirst(u"AtPut"), u"atPut");
  EXPECT_EQ(UpperFirst(u"atPut"), u"AtPut");
  EXPECT_EQ(UpperFirst(u"\u00e9t\u00e9"), u"\u00c9t\u00e9");
  EXPECT_EQ(LowerFirst(u"\u0160koda"), u"\u0161koda");
  EXPECT_EQ(LowerFirst(u""), u"");
  EXPECT_EQ(UpperFirst(u"1a"), u"1a");

  // The article depends on the first character alone, and the name's own case is kept. U takes
  // "a", an accented E is not treated as a vowel, and an empty name still gives "an".
  const std::vector<TextCase> articles = {
      {u"Object", u"anObject"},      {u"item", u"anitem"},
      {u"Undefined", u"aUndefined"}, {u"", u"an"},
      {u"Number", u"aNumber"},       {u"\u00c9cole", u"a\u00c9cole"},
  };
  for (const auto& c : articles) {
    SCOPED_TRACE(Show(c.input));
    EXPECT_EQ(WithArticle(c.input), c.expected);
  }

  EXPECT_EQ(ColonsToUnderscores(u"at:put:"), u"at_put_");
}

TEST(MakeIdentifier, CapitalisesWordsKeepsLettersAndDigits) {
  struct Case {
    std::u16string input;
    std::u16string capitalized;
    std::u16string lowered;
  };
  // The flag governs only the first letter of the result; later words start with a capital either
  // way. For "2nd item" the 2 is dropped, n opens the name, the blank ends the word and i is
  // raised, giving NdItem or ndItem. In "_tmp value" the underscore is that first letter and has
  // no case, so both results agree.
  const std::vector<Case> cases = {
      {u"my class name", u"MyClassName", u"myClassName"},
      {u"order-line", u"OrderLine", u"orderLine"},
      {u"2nd item", u"NdItem", u"ndItem"},  // digits before the first letter go
      {u"_tmp value", u"_tmpValue", u"_tmpValue"},
      {u"a_b", u"A_b", u"a_b"},  // the underscore is a letter: no capital after it
      {u"x2y", u"X2Y", u"x2Y"},  // a letter after a digit is capitalised
      {u"123", u"", u""},
      {u"", u"", u""},
      {u"+-* !", u"", u""},
      {u"caf\u00e9 cr\u00e8me", u"Caf\u00e9Cr\u00e8me", u"caf\u00e9Cr\u00e8me"},
      {u"\u00e9l\u00e8ve", u"\u00c9l\u00e8ve", u"\u00e9l\u00e8ve"},
      {u"\u03b1\u03b2 x", u"X", u"x"},  // Greek is no letter here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.input));
    EXPECT_EQ(MakeIdentifier(c.input, true), c.capitalized);
    EXPECT_EQ(MakeIdentifier(c.input, false), c.lowered);
  }
}

// When nothing usable is left of the input, each rule returns its own fixed default instead of an
// empty name. The flag of VariableNameRule picks the instance variable rule when true and the
// class variable rule when false, defaults included.
TEST(NameRules, FallBackToFixedDefaults) {
  EXPECT_EQ(ClassNameRule(u"123"), u"NameOfClass");
  EXPECT_EQ(ClassNameRule(u"order line"), u"OrderLine");
  EXPECT_EQ(InstanceVariableRule(u"  "), u"instVarName");
  EXPECT_EQ(InstanceVariableRule(u"Total Price"), u"totalPrice");
  EXPECT_EQ(ClassVariableRule(u"-"), u"ClassVarName");
  EXPECT_EQ(ClassVariableRule(u"default size"), u"DefaultSize");
  EXPECT_EQ(VariableNameRule(u"my var", true), u"myVar");
  EXPECT_EQ(VariableNameRule(u"my var", false), u"MyVar");
  EXPECT_EQ(VariableNameRule(u"", true), u"instVarName");
  EXPECT_EQ(VariableNameRule(u"", false), u"ClassVarName");

  // The default is compared exactly, with its two blanks after "yet", so changing the spacing
  // breaks this test.
  EXPECT_EQ(ProtocolRule(u" \t "), u"As yet  unclassified");
  EXPECT_EQ(ProtocolRule(u""), u"As yet  unclassified");
  EXPECT_EQ(ProtocolRule(u"  accessing "), u"accessing");
}

TEST(NextToken, KindsAndPositions) {
  struct Case {
    std::u16string text;
    TokenKind kind;
    std::u16string token;
    size_t end;
  };
  // The end column is the position after the call. For "  foo bar" two blanks are skipped and
  // three letters read, giving 5; a keyword includes its colon. Kind Other skips blanks but
  // consumes nothing more, so a loop over tokens must stop on it or it would spin. End of text is
  // also Other, told apart by a position equal to the length.
  const std::vector<Case> cases = {
      {u"  foo bar", TokenKind::Identifier, u"foo", 5},
      {u"at: x", TokenKind::Keyword, u"at:", 3},
      {u"a1b2:", TokenKind::Keyword, u"a1b2:", 5},
      {u"<=>", TokenKind::Binary, u"<=", 2},  // at most two characters
      {u"+a", TokenKind::Binary, u"+", 1},
      {u" -x", TokenKind::Other, u"", 1},  // stays on the offending character
      {u"   ", TokenKind::Other, u"", 3},
      {u"9a", TokenKind::Other, u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    size_t position = 0;
    const Token token = NextToken(c.text, position);
    EXPECT_EQ(token.kind, c.kind);
    EXPECT_EQ(token.text, c.token);
    EXPECT_EQ(position, c.end);
  }
}

// Builds a pattern with the given number of distinct keywords and no argument names: 2 gives "k1:
// k2: ". It serves to probe the keyword limit.
std::u16string Keywords(int count) {
  std::u16string text;
  for (int i = 1; i <= count; ++i) text += u"k" + Utf8ToU16(std::to_string(i)) + u": ";
  return text;
}

TEST(ParseSelector, KindsKeywordsAndArgumentNames) {
  struct Case {
    std::u16string text;
    SelectorKind kind;
    std::vector<std::u16string> keywords;
    std::vector<std::u16string> arguments;
  };
  using K = SelectorKind;
  // Keywords and argument names run in parallel: a legal result has one argument entry per
  // keyword, empty where no name was given, and this holds even for a unary selector. An illegal
  // text leaves both lists empty, so no partial result leaks out.
  const std::vector<Case> cases = {
      {u"foo", K::Unary, {u"foo"}, {u""}},
      {u"  Foo\t", K::Unary, {u"Foo"}, {u""}},
      {u"foo bar", K::Illegal, {}, {}},  // two identifiers
      {u"+", K::Binary, {u"+"}, {u""}},
      {u"+ aNumber", K::Binary, {u"+"}, {u"aNumber"}},
      {u"<= other", K::Binary, {u"<="}, {u"other"}},
      {u"+ 1", K::Illegal, {}, {}},
      {u"+ a b", K::Illegal, {}, {}},
      {u"+ a:", K::Illegal, {}, {}},
      {u"->", K::Illegal, {}, {}},  // "-" is not a binary character
      {u"-", K::Illegal, {}, {}},
      {u"", K::Illegal, {}, {}},
      {u" \x02 ", K::Illegal, {}, {}},
      {u"1abc", K::Illegal, {}, {}},
      {u"at:put:", K::Keyword, {u"at:", u"put:"}, {u"", u""}},
      {u"At: index Put: value", K::Keyword, {u"At:", u"Put:"}, {u"index", u"value"}},
      {u"at: x x: y", K::Keyword, {u"at:", u"x:"}, {u"x", u"y"}},
      {u"at: x put:", K::Keyword, {u"at:", u"put:"}, {u"x", u""}},
      {u"at: x at: x", K::Illegal, {}, {}},                          // repeated argument name
      {u"at: x at: X", K::Keyword, {u"at:", u"at:"}, {u"x", u"X"}},  // case-sensitive
      {u"at: x y", K::Illegal, {}, {}},                              // two argument names
      {u"at: 1", K::Illegal, {}, {}},
      {u"at: + x", K::Illegal, {}, {}},
      {u"at:x", K::Keyword, {u"at:"}, {u"x"}},
      {u"caf\u00e9: cr\u00e8me", K::Keyword, {u"caf\u00e9:"}, {u"cr\u00e8me"}},
      {u"foo :", K::Illegal, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    const ParsedSelector parsed = ParseSelector(c.text, kMaxSelectorKeywords);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.keywords, c.keywords);
    EXPECT_EQ(parsed.argument_names, c.arguments);
    EXPECT_EQ(parsed.keyword_count(), static_cast<int16_t>(c.keywords.size()));
  }
}

TEST(ParseSelector, LargestKeywordCountIsHonoured) {
  // Twenty keywords pass and twenty-one do not. Too many keywords for a valid limit is an ordinary
  // Illegal result, not an error.
  EXPECT_EQ(ParseSelector(Keywords(20), 20).kind, SelectorKind::Keyword);
  EXPECT_EQ(ParseSelector(Keywords(20), 20).keyword_count(), 20);
  EXPECT_EQ(ParseSelector(Keywords(21), 20).kind, SelectorKind::Illegal);
  EXPECT_EQ(ParseSelector(u"setAll:", 1).kind, SelectorKind::Keyword);
  EXPECT_EQ(ParseSelector(u"a:b:", 1).kind, SelectorKind::Illegal);
  // The limit itself must lie in 1..20. The text "a:" has a single keyword, so the subscript error
  // can come only from the limit.
  for (int16_t count : {int16_t{0}, int16_t{21}, int16_t{-1}}) {
    SCOPED_TRACE(count);
    try {
      ParseSelector(u"a:", count);
      // Reached only if the call returned normally. It records a failure without leaving the loop,
      // so the remaining limits are still tried.
      ADD_FAILURE() << "no error";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.number(), automation::kErrSubscript);
    }
  }
}

TEST(SelectorRule, JoinsLowerFirstKeywords) {
  // "At: index Put: value" parses to At: and Put:, each is lowered at its first letter, and the
  // argument names are dropped. Illegal texts, the 21-keyword one included, give an empty text
  // rather than an error, so callers must test for it.
  const std::vector<TextCase> cases = {
      {u"At: index Put: value", u"at:put:"},
      {u"Foo", u"foo"},
      {u"+ aNumber", u"+"},
      {u"at: x x: y", u"at:x:"},
      {u"at: x at: x", u""},
      {u"foo bar", u""},
      {Keywords(20), u"k1:k2:k3:k4:k5:k6:k7:k8:k9:k10:k11:k12:k13:k14:k15:k16:k17:k18:k19:k20:"},
      {Keywords(21), u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.input));
    EXPECT_EQ(SelectorRule(c.input), c.expected);
  }
}

// Selectors from Smalltalk: the typed-name rules stay as they are ("->" is
// illegal there), and matching lets such a selector stand for itself.
TEST(SmalltalkSelectors, IllegalForTypedNamesYetEachMatchesOnlyItself) {
  // This is the typed-name set plus comma and hyphen.
  for (char16_t c : std::u16string(u"!%&*+,-/<=>?@\\~|")) EXPECT_TRUE(IsSmalltalkBinaryChar(c)) << int(c);
  for (char16_t c : std::u16string(u":;.#^$'a_ ")) EXPECT_FALSE(IsSmalltalkBinaryChar(c)) << int(c);

  const std::vector<TextCase> cases = {
      {u"->", u"->"},      {u",", u","},     {u"-", u"-"},   {u"\\\\", u"\\\\"},
      {u"==>", u"==>"},    {u" -> ", u"->"}, {u"~=", u"~="}, {u"@", u"@"},
      {u"At:put:", u"at:put:"},  // a legal name still goes through the rule
      {u"DoIt", u"doIt"},        {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.input));
    EXPECT_EQ(SelectorForMatching(c.input), c.expected);
  }
  EXPECT_EQ(SelectorRule(u"->"), u"");
  // SelectorRule turns "->" into an empty text, so comparing its results would make different
  // illegal selectors look the same. Matching has to keep them distinct.
  EXPECT_NE(SelectorForMatching(u"->"), SelectorForMatching(u","));
}

TEST(SmalltalkSelectors, PatternsOfEveryBinaryRunGiveTheirArgument) {
  struct Case {
    std::u16string pattern;
    SelectorKind kind;
    std::vector<std::u16string> keywords, arguments;
  };
  // A binary run is taken whole here, so "==>" stays one selector where NextToken stops after two
  // characters, and it ends at the first other character even without a blank. An unreadable
  // argument is also tolerated: "- 1" stays Binary with an empty name, whereas ParseSelector finds
  // "+ 1" illegal.
  const std::vector<Case> cases = {
      {u"-> anObject", SelectorKind::Binary, {u"->"}, {u"anObject"}},
      {u", aCollection", SelectorKind::Binary, {u","}, {u"aCollection"}},
      {u"\\\\ aNumber", SelectorKind::Binary, {u"\\\\"}, {u"aNumber"}},
      {u"==>aBlock", SelectorKind::Binary, {u"==>"}, {u"aBlock"}},
      {u"- 1", SelectorKind::Binary, {u"-"}, {u""}},  // no argument name to take
      {u"at: i put: v", SelectorKind::Keyword, {u"at:", u"put:"}, {u"i", u"v"}},
      {u"size", SelectorKind::Unary, {u"size"}, {u""}},
      {u"", SelectorKind::Illegal, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.pattern));
    const ParsedSelector parsed = ParseSmalltalkPattern(c.pattern);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.keywords, c.keywords);
    EXPECT_EQ(parsed.argument_names, c.arguments);
  }
}

TEST(TextLimits, LongerThan32767CharactersOverflows) {
  // 32767 is the largest int16_t value, so this text has the greatest length allowed, and each
  // function here must still handle it in full.
  const std::u16string longest(32767, u'a');
  const std::u16string too_long(32768, u'a');
  EXPECT_EQ(TrimBlanks(longest).size(), 32767u);
  EXPECT_EQ(MakeIdentifier(longest, true).size(), 32767u);
  EXPECT_EQ(ParseSelector(longest, 20).kind, SelectorKind::Unary);

  // The lambdas hold too_long by reference and run inside this test, while it is still alive. The
  // rules built on the basic functions are listed too, so that the overflow error is seen to reach
  // their callers instead of turning into a default name or an empty selector.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"TrimBlanks", [&] { TrimBlanks(too_long); }},
      {"MakeIdentifier", [&] { MakeIdentifier(too_long, false); }},
      {"ParseSelector", [&] { ParseSelector(too_long, 20); }},
      {"ClassNameRule", [&] { ClassNameRule(too_long); }},
      {"ProtocolRule", [&] { ProtocolRule(too_long); }},
      {"SelectorRule", [&] { SelectorRule(too_long); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.number(), automation::kErrOverflow);
    }
  }
}

}  // namespace
}  // namespace fewn::addin::text_rules
