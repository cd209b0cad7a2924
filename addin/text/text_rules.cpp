/*
 * Turns text typed by a user or taken from Smalltalk into names and selectors. Class and variable
 * names go through MakeIdentifier, which filters and recases characters, and OrDefault puts a
 * fixed name where nothing was left. Selectors go through ParseSelector, which trims the text and
 * then pulls tokens from NextToken, the two sharing a position that only moves forward;
 * SelectorRule joins the keywords it returns. ParseSmalltalkPattern reads binary patterns itself
 * and hands the others to ParseSelector. Illegal input comes back as an Illegal result or an empty
 * text, while an excessive length or keyword limit raises.
 */
#include "addin/text/text_rules.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "addin/text/letter_case_table.h"
#include "platform/automation/error.h"

namespace fewn::addin::text_rules {
namespace {

// The largest signed 16-bit value: a text of exactly 32767 characters passes, one of 32768 raises.
constexpr size_t kLongestText = 32767;

void RequireCountableLength(std::u16string_view text) {
  if (text.size() > kLongestText)
    automation::Raise(automation::kErrOverflow,
                      u"The text is too long: names and selectors may have at most 32767 characters.");
}

// The case of a letter: ASCII directly, the other letters the rules accept
// from the table generated from the Unicode character database (simple
// mappings), so that the result does not depend on the machine's locale.
char16_t MapCase(char16_t c, const letter_case::CasePair* first, const letter_case::CasePair* last) {
  // The binary search needs each table sorted by ascending `letter`. It stops at the first entry
  // not below c, so the match must still be checked; a letter with no entry keeps its case.
  const auto* found = std::lower_bound(
      first, last, c,
      [](const letter_case::CasePair& pair, char16_t letter) { return pair.letter < letter; });
  return found != last && found->letter == c ? found->mapped : c;
}

char16_t ToUpperChar(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  return MapCase(c, std::begin(letter_case::kToUpper), std::end(letter_case::kToUpper));
}

char16_t ToLowerChar(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
  return MapCase(c, std::begin(letter_case::kToLower), std::end(letter_case::kToLower));
}

bool IsLetterOrDigit(char16_t c) { return IsLetterChar(c) || IsDigitChar(c); }

// DefaultIfEmpty of a text made for it, moved instead of copied.
std::u16string OrDefault(std::u16string&& text, std::u16string_view fallback) {
  if (text.empty()) return std::u16string(fallback);
  return std::move(text);
}

}  // namespace

bool IsBlankChar(char16_t c) { return c == u' ' || c == 9 || c == 10 || c == 13 || c == 2; }

bool IsLetterChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_') return true;
  if (c >= 0x00C0 && c <= 0x024F) return c != 0x00D7 && c != 0x00F7;
  return c >= 0x1E00 && c <= 0x1EFF;
}

bool IsDigitChar(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsBinarySelectorChar(char16_t c) {
  return std::u16string_view(u"+/\\*~<>=@%|&?!").find(c) != std::u16string_view::npos;
}

std::u16string TrimBlanks(std::u16string_view text) {
  RequireCountableLength(text);
  size_t first = 0;
  while (first < text.size() && IsBlankChar(text[first])) ++first;
  // A text of blanks only ends here, which also guarantees that the backward scan below meets a
  // non-blank character and needs no bounds check.
  if (first == text.size()) return {};
  size_t last = text.size() - 1;
  while (IsBlankChar(text[last])) --last;
  return std::u16string(text.substr(first, last - first + 1));
}

std::u16string DefaultIfEmpty(std::u16string_view text, std::u16string_view fallback) {
  return std::u16string(text.empty() ? fallback : text);
}

// Only the first character changes: "URL" becomes "uRL".
std::u16string LowerFirst(std::u16string_view text) {
  std::u16string result(text);
  if (!result.empty()) result[0] = ToLowerChar(result[0]);
  return result;
}

std::u16string UpperFirst(std::u16string_view text) {
  std::u16string result(text);
  if (!result.empty()) result[0] = ToUpperChar(result[0]);
  return result;
}

// Works in one pass and then cuts the front. "2nd item" is first collected as "2NdItem", loses its
// leading digit to give "NdItem", and becomes "ndItem" when `capitalize` is false.
std::u16string MakeIdentifier(std::u16string_view text, bool capitalize) {
  RequireCountableLength(text);
  std::u16string kept;
  kept.reserve(text.size());
  bool after_letter = false;
  for (char16_t c : text) {
    const bool letter = IsLetterChar(c);
    if (letter) {
      // A digit ends a run of letters just as a blank does, so "a2b" gives "A2B". The underscore
      // counts as a letter, so "my_name" gives "My_name".
      kept.push_back(after_letter ? c : ToUpperChar(c));
    } else if (IsDigitChar(c)) {
      kept.push_back(c);
    }
    after_letter = letter;
  }
  const auto first_letter = std::find_if(kept.begin(), kept.end(), IsLetterChar);
  // Returning here keeps kept[0] below valid, since at least one letter remains after the erase.
  if (first_letter == kept.end()) return {};
  kept.erase(kept.begin(), first_letter);
  if (!capitalize) kept[0] = ToLowerChar(kept[0]);
  return kept;
}

std::u16string WithArticle(std::u16string_view name) {
  // The empty name takes "an", as a search for the empty first character
  // always succeeds in the original rule.
  const bool vowel =
      name.empty() || std::u16string_view(u"aAeEiIoO").find(name[0]) != std::u16string_view::npos;
  // No blank is put between article and name: "Box" gives "aBox" and "Order" gives "anOrder".
  std::u16string result(vowel ? u"an" : u"a");
  result += name;
  return result;
}

std::u16string ColonsToUnderscores(std::u16string_view text) {
  std::u16string result(text);
  std::replace(result.begin(), result.end(), u':', u'_');
  return result;
}

Token NextToken(std::u16string_view text, size_t& position) {
  while (position < text.size() && IsBlankChar(text[position])) ++position;
  if (position >= text.size()) return {};
  const size_t start = position;
  const char16_t c = text[position];
  if (IsBinarySelectorChar(c)) {
    ++position;
    // A binary token takes at most two characters, so "<=>" is read as "<=" and then ">".
    if (position < text.size() && IsBinarySelectorChar(text[position])) ++position;
    return {TokenKind::Binary, std::u16string(text.substr(start, position - start))};
  }
  if (IsLetterChar(c)) {
    while (position < text.size() && IsLetterOrDigit(text[position])) ++position;
    TokenKind kind = TokenKind::Identifier;
    // The colon must follow the letters directly; in "at :" the identifier "at" is read first and
    // the colon alone is then Other.
    if (position < text.size() && text[position] == u':') {
      ++position;
      kind = TokenKind::Keyword;
    }
    return {kind, std::u16string(text.substr(start, position - start))};
  }
  // The position has not moved past the character, so a caller that loops must stop on Other or it
  // would read the same place forever.
  return {};
}

ParsedSelector ParseSelector(std::u16string_view text, int16_t largest_count) {
  if (largest_count < 1 || largest_count > kMaxSelectorKeywords)
    automation::Raise(
        automation::kErrSubscript,
        u"A selector can have between 1 and 20 keywords; another largest keyword count was asked for.");
  // Trimming the end matters as much as the start: at_end compares raw positions, so a trailing
  // blank in "size " would otherwise make the selector illegal.
  const std::u16string trimmed = TrimBlanks(text);
  const ParsedSelector illegal;
  if (trimmed.empty()) return illegal;

  ParsedSelector parsed;
  size_t position = 0;
  const auto at_end = [&] { return position >= trimmed.size(); };
  Token first = NextToken(trimmed, position);
  switch (first.kind) {
    case TokenKind::Other:
      return illegal;
    case TokenKind::Identifier:
      if (!at_end()) return illegal;
      parsed.kind = SelectorKind::Unary;
      parsed.keywords.push_back(std::move(first.text));
      // An empty name is added so that both vectors keep the same length even where no argument
      // was written.
      parsed.argument_names.emplace_back();
      return parsed;
    case TokenKind::Binary: {
      parsed.kind = SelectorKind::Binary;
      parsed.keywords.push_back(std::move(first.text));
      if (at_end()) {
        parsed.argument_names.emplace_back();
        return parsed;
      }
      Token argument = NextToken(trimmed, position);
      // Exactly one identifier may follow the operator: "+ a" is legal, "+ a b" and "+ 3" are not.
      if (argument.kind != TokenKind::Identifier || !at_end()) return illegal;
      parsed.argument_names.push_back(std::move(argument.text));
      return parsed;
    }
    case TokenKind::Keyword:
      break;
  }

  parsed.kind = SelectorKind::Keyword;
  parsed.keywords.push_back(std::move(first.text));
  parsed.argument_names.emplace_back();
  while (!at_end()) {
    Token token = NextToken(trimmed, position);
    if (token.kind == TokenKind::Identifier) {
      // The last slot belongs to the latest keyword. If it is already filled, two names stand in a
      // row, as in "at: i j".
      if (!parsed.argument_names.back().empty()) return illegal;
      // Slots still empty cannot match, as an identifier token has at least one character. The
      // comparison is case-sensitive: "at: i put: i" is illegal, "at: i put: I" is legal.
      const bool repeated = std::find(parsed.argument_names.begin(), parsed.argument_names.end(),
                                      token.text) != parsed.argument_names.end();
      if (repeated) return illegal;
      parsed.argument_names.back() = std::move(token.text);
    } else if (token.kind == TokenKind::Keyword) {
      // Checked before the keyword is added, so with a limit of 1 "at: x" passes and "at: x put:
      // y" is illegal. The first keyword needs no check because the limit is at least 1.
      if (parsed.keyword_count() >= largest_count) return illegal;
      parsed.keywords.push_back(std::move(token.text));
      parsed.argument_names.emplace_back();
    } else {
      return illegal;
    }
  }
  return parsed;
}

std::u16string ClassNameRule(std::u16string_view name) {
  return OrDefault(MakeIdentifier(name, true), kDefaultClassName);
}

std::u16string InstanceVariableRule(std::u16string_view name) {
  return OrDefault(MakeIdentifier(name, false), kDefaultInstanceVariableName);
}

std::u16string ClassVariableRule(std::u16string_view name) {
  return OrDefault(MakeIdentifier(name, true), kDefaultClassVariableName);
}

std::u16string VariableNameRule(std::u16string_view name, bool instance_side) {
  return instance_side ? InstanceVariableRule(name) : ClassVariableRule(name);
}

// Blanks inside the text stay; only those around it are removed before the default is considered.
std::u16string ProtocolRule(std::u16string_view text) {
  return OrDefault(TrimBlanks(text), kDefaultProtocol);
}

std::u16string SelectorRule(std::u16string_view name) {
  const ParsedSelector parsed = ParseSelector(name, kMaxSelectorKeywords);
  std::u16string selector;
  if (parsed.kind == SelectorKind::Illegal) return selector;
  // Argument names are dropped: "At: i Put: v" gives "at:put:". Binary tokens pass through
  // unchanged.
  for (const auto& keyword : parsed.keywords) selector += LowerFirst(keyword);
  return selector;
}

// Holds all the characters of IsBinarySelectorChar plus "-" and ",", which NextToken reports as
// Other.
bool IsSmalltalkBinaryChar(char16_t c) {
  return std::u16string_view(u"!%&*+,-/<=>?@\\~|").find(c) != std::u16string_view::npos;
}

std::u16string SelectorForMatching(std::u16string_view name) {
  std::u16string selector = SelectorRule(name);
  if (selector.empty()) return TrimBlanks(name);
  return selector;
}

ParsedSelector ParseSmalltalkPattern(std::u16string_view pattern) {
  const std::u16string trimmed = TrimBlanks(pattern);
  // The empty test comes first so that trimmed[0] is read only when it exists; ParseSelector then
  // reports an empty pattern as Illegal.
  if (trimmed.empty() || !IsSmalltalkBinaryChar(trimmed[0])) return ParseSelector(trimmed, kMaxSelectorKeywords);
  size_t end = 0;
  while (end < trimmed.size() && IsSmalltalkBinaryChar(trimmed[end])) ++end;
  ParsedSelector parsed;
  parsed.kind = SelectorKind::Binary;
  parsed.keywords.push_back(trimmed.substr(0, end));
  // The view is made before substr so that `rest` points into `trimmed`; substr on the string
  // itself would return a temporary and leave the view dangling.
  std::u16string_view rest = std::u16string_view(trimmed).substr(end);
  while (!rest.empty() && IsBlankChar(rest.front())) rest.remove_prefix(1);
  // Unlike in ParseSelector, a malformed argument does not make the pattern illegal: "- aNumber"
  // yields the name "aNumber", while "- a b" is still binary, with an empty name.
  const bool identifier = !rest.empty() && IsLetterChar(rest.front()) &&
                          std::all_of(rest.begin(), rest.end(), IsLetterOrDigit);
  parsed.argument_names.emplace_back(identifier ? rest : std::u16string_view());
  return parsed;
}

}  // namespace fewn::addin::text_rules
