// Text rules: the character-level machinery under the add-in's naming.
//
// Trimming, identifier building, articles, the selector tokenizer and parser,
// and the name rules that turn one plain text into a class name, a variable
// name, a method category or a selector. Every function here is pure: it reads
// neither the model nor the code environment, keeps no state and writes no
// message, so forward and reverse engineering can pass a Smalltalk name and a
// model name through the same rule and compare the results exactly.
//
// Texts are std::u16string with one char16_t per character, as the add-in
// counts them. Lengths are 16-bit counts: a text longer than 32767 characters
// given to TrimBlanks, MakeIdentifier or ParseSelector (and so to every rule
// built on them) raises automation::Error with the overflow number (6).
//
// Letters. A "letter" is an ASCII letter, the underscore, or a Latin letter
// with or without accents (U+00C0..U+024F without the signs U+00D7 and U+00F7,
// and U+1E00..U+1EFF); other scripts (Greek, Cyrillic, ...) are not letters.
// That is the set a locale-aware comparison with "A" and "Z" admits, made
// independent of the machine's locale. Case changes (LowerFirst, UpperFirst,
// MakeIdentifier) map every such letter by its simple Unicode case mapping
// (letter_case_table.h, generated from the Unicode character database), except
// where the mapped letter would not be a letter by the rule above (as for
// U+0181, whose small form U+0253 lies outside the Latin blocks): that letter
// keeps its case, so that every name a rule makes is again a name the rules
// accept. Every other character is left as it is.
//
// Thread-safety: every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fewn::addin::text_rules {

// Fixed texts of the name rules.
inline constexpr std::u16string_view kDefaultClassName = u"NameOfClass";
inline constexpr std::u16string_view kDefaultInstanceVariableName = u"instVarName";
inline constexpr std::u16string_view kDefaultClassVariableName = u"ClassVarName";
// Two spaces between "yet" and "unclassified", as the environments expect.
inline constexpr std::u16string_view kDefaultProtocol = u"As yet  unclassified";

// The largest keyword count a selector may have (operation names); accessor
// overrides are parsed with a largest count of 1.
inline constexpr int16_t kMaxSelectorKeywords = 20;

// Character classes.
bool IsBlankChar(char16_t c);           // space, tab, LF, CR and code 2
bool IsLetterChar(char16_t c);          // see "Letters" above; includes '_'
bool IsDigitChar(char16_t c);           // '0'..'9'
bool IsBinarySelectorChar(char16_t c);  // one of + / \ * ~ < > = @ % | & ? !

std::u16string TrimBlanks(std::u16string_view text);
std::u16string DefaultIfEmpty(std::u16string_view text, std::u16string_view fallback);
std::u16string LowerFirst(std::u16string_view text);
std::u16string UpperFirst(std::u16string_view text);
// Upper-cases each letter that follows a non-letter (or stands first), keeps
// only letters and digits, drops everything before the first letter, and
// lower-cases the first character unless `capitalize`. Empty when no letter.
std::u16string MakeIdentifier(std::u16string_view text, bool capitalize);
// "an" + name when the name starts with a, A, e, E, i, I, o or O (and for the
// empty name), "a" + name otherwise.
std::u16string WithArticle(std::u16string_view name);
std::u16string ColonsToUnderscores(std::u16string_view text);

// The selector tokenizer.
enum class TokenKind : int16_t { Binary = 1, Identifier = 2, Keyword = 3, Other = 4 };
struct Token {
  TokenKind kind = TokenKind::Other;
  std::u16string text;  // empty for Other
};
// Skips blanks from `position`, then reads one token and moves `position`
// past it; for Other the position stays on the offending character (or at the
// end of the text).
Token NextToken(std::u16string_view text, size_t& position);

enum class SelectorKind : int16_t { Illegal = 1, Unary = 2, Binary = 3, Keyword = 4 };
struct ParsedSelector {
  SelectorKind kind = SelectorKind::Illegal;
  // keywords[i] is keyword i+1 (with its colon; or the unary identifier, or
  // the binary token); argumentNames[i] is the name written after it, empty
  // where none was written. Both hold keywordCount() entries; both are empty
  // for an illegal selector.
  std::vector<std::u16string> keywords;
  std::vector<std::u16string> argument_names;

  int16_t keyword_count() const { return static_cast<int16_t>(keywords.size()); }
};
// Parses a selector with at most `largestCount` keywords (1..20; any other
// count raises the subscript error, 9).
ParsedSelector ParseSelector(std::u16string_view text, int16_t largest_count);

// Name rules on plain texts.
std::u16string ClassNameRule(std::u16string_view name);
std::u16string InstanceVariableRule(std::u16string_view name);
std::u16string ClassVariableRule(std::u16string_view name);
std::u16string VariableNameRule(std::u16string_view name, bool instance_side);
std::u16string ProtocolRule(std::u16string_view text);
// The selector of an operation name (keywords only, each with its first
// character lower-cased), or the empty text when the name is no legal method
// name.
std::u16string SelectorRule(std::u16string_view name);

// ---- Selectors as a Smalltalk holds them ----
//
// The rules above are for names typed into the model. A selector that comes
// from Smalltalk is a selector by definition, and real dialects allow binary
// selectors the rules do not know: any run of the characters below ("-" and
// "," among them, as in "->", "," or "\\"), of any length.

// One of ! % & * + , - / < = > ? @ \ ~ |
bool IsSmalltalkBinaryChar(char16_t c);

// The selector a name stands for when a Smalltalk selector and a model
// operation's name are compared: SelectorRule of the name, or, when the rules
// find the name illegal, the name itself without blanks around it (so "->"
// from Smalltalk and an operation named "->" compare equal, and no two
// illegal names do unless they are the same text).
std::u16string SelectorForMatching(std::u16string_view name);

// Parses a message pattern as Smalltalk writes it ("- aNumber", "at: i put:
// v", "size"): a pattern that starts with a binary character is binary, its
// keyword the whole run of binary characters and its argument the identifier
// after it; any other pattern is parsed by ParseSelector with the largest
// count of 20.
ParsedSelector ParseSmalltalkPattern(std::u16string_view pattern);

}  // namespace fewn::addin::text_rules
