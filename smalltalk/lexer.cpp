/*
 * Turns one chunk's text into tokens, keeping a single token read ahead in tok_. Next skips blanks
 * and comments, picks the token's kind from its first character, and leaves numbers and "#" forms
 * to Number and Hash. All of them move the shared index i_ past what they take, so the next call
 * starts right behind the token. Malformed text leaves through FailAt, which does not return.
 */
#include "smalltalk/lexer.h"

namespace fewn::smalltalk::filein {

// Past the end this gives character 0 with length 0. Where the decoder reports no length, one byte
// is counted, so a length of 0 means the end of the text and nothing else.
char32_t Lexer::At(std::size_t i, std::size_t* len) const {
  if (i >= s_.size()) {
    if (len) *len = 0;
    return 0;
  }
  char32_t c = 0;
  std::size_t n = DecodeUtf8(s_, i, c);
  if (len) *len = n ? n : 1;
  return c;
}

void Lexer::SkipBlanksAndComments() {
  for (;;) {
    while (i_ < s_.size() && IsBlank(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ >= s_.size() || s_[i_] != '"') return;
    const std::size_t start = i_;
    const std::size_t close = s_.find('"', i_ + 1);
    if (close == std::string::npos)
      FailAt(start, "unterminated comment (a double quote opens it, none closes it)");
    // The loop then looks again, so a doubled quote inside a comment simply ends one comment and
    // starts the next: "a""b" is skipped as two.
    i_ = close + 1;
  }
}

// Moves the caller's index past the word. A leading digit would be accepted too, so callers first
// check that a letter stands at i.
std::string Lexer::Word(std::size_t& i) const {
  std::size_t start = i, len = 0;
  while (i < s_.size()) {
    char32_t c = At(i, &len);
    if (!IsLetter(c) && !IsDigit(c)) break;
    i += len;
  }
  return std::string(s_.substr(start, i - start));
}

std::string Lexer::StringBody(std::size_t& i) const {
  const std::size_t start = i;
  std::string out;
  // Copying byte by byte keeps UTF-8 intact, because an apostrophe's byte never occurs inside a
  // multi-byte character. The index ends just behind the closing apostrophe.
  for (++i;; ++i) {
    if (i >= s_.size())
      FailAt(
          start,
          "unterminated string (an apostrophe opens it, none closes it before the \"!\" ending the chunk)");
    if (s_[i] == '\'') {
      // Two apostrophes stand for one: 'it''s' yields it's.
      if (i + 1 < s_.size() && s_[i + 1] == '\'') {
        out.push_back('\'');
        ++i;
        continue;
      }
      ++i;
      return out;
    }
    out.push_back(s_[i]);
  }
}

void Lexer::Next() {
  // Taken before blanks are skipped, while next_start_ is taken after, so Adjacent sees equal
  // values only when nothing lay between. For "-1" both are 1 once the "-" is taken; for "- 1"
  // they are 1 and 2. A comment separates like a blank.
  tok_end_ = i_;
  SkipBlanksAndComments();
  next_start_ = i_;
  tok_ = Token{};
  tok_.pos = i_;
  // The fresh token already has kind kEnd, and i_ does not move, so further calls give kEnd again.
  if (i_ >= s_.size()) return;
  std::size_t len = 0;
  const char32_t c = At(i_, &len);
  if (c == '_') {
    // "_" opening a token is the assignment arrow of older sources ("x _ 3");
    // inside a name ("my_name") it is a letter.
    tok_.kind = Tok::kAssign;
    ++i_;
    return;
  }
  if (IsLetter(c)) {
    tok_.text = Word(i_);
    // A colon belongs to the name unless "=" follows: "at:3" starts with the keyword at:, but
    // "x:=3" gives the identifier x and then an assignment.
    if (i_ < s_.size() && s_[i_] == ':' && !(i_ + 1 < s_.size() && s_[i_ + 1] == '=')) {
      ++i_;
      tok_.kind = Tok::kKeyword;
      tok_.text += ':';
    } else {
      tok_.kind = Tok::kIdentifier;
    }
    return;
  }
  if (IsDigit(c)) {
    tok_.kind = Tok::kNumber;
    tok_.text = Number();
    return;
  }
  switch (c) {
    case '\'':
      tok_.kind = Tok::kString;
      tok_.text = StringBody(i_);
      return;
    case '$': {
      std::size_t n = 0;
      // The character after "$" is taken whatever it is, so a quote or blank here opens or
      // separates nothing.
      At(i_ + 1, &n);
      if (n == 0) FailAt(i_, "a character literal \"$\" without its character");
      tok_.kind = Tok::kCharacter;
      tok_.text = std::string(s_.substr(i_ + 1, n));
      i_ += 1 + n;
      return;
    }
    case '#':
      Hash();
      return;
    case ':':
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '=') {
        tok_.kind = Tok::kAssign;
        i_ += 2;
      } else {
        tok_.kind = Tok::kColon;
        ++i_;
      }
      return;
    case '(':
      tok_.kind = Tok::kLParen;
      ++i_;
      return;
    case ')':
      tok_.kind = Tok::kRParen;
      ++i_;
      return;
    case '[':
      tok_.kind = Tok::kLBracket;
      ++i_;
      return;
    case ']':
      tok_.kind = Tok::kRBracket;
      ++i_;
      return;
    case '{':
      tok_.kind = Tok::kLBrace;
      ++i_;
      return;
    case '}':
      tok_.kind = Tok::kRBrace;
      ++i_;
      return;
    case '.':
      tok_.kind = Tok::kPeriod;
      ++i_;
      return;
    case ';':
      tok_.kind = Tok::kSemicolon;
      ++i_;
      return;
    case '^':
      tok_.kind = Tok::kCaret;
      ++i_;
      return;
    default:
      break;
  }
  if (IsBinaryChar(c)) {
    std::size_t start = i_;
    while (i_ < s_.size() && IsBinaryChar(static_cast<unsigned char>(s_[i_]))) ++i_;
    tok_.kind = Tok::kBinary;
    tok_.text = std::string(s_.substr(start, i_ - start));
    return;
  }
  FailAt(i_, "unexpected character " + Quoted(s_.substr(i_, len)));
}

// Returns the number's text as written and computes no value. A sign in front is not read here.
std::string Lexer::Number() {
  const std::size_t start = i_;
  auto digits = [&](bool radix) {
    std::size_t from = i_;
    while (i_ < s_.size() &&
           (IsDigit(static_cast<unsigned char>(s_[i_])) || (radix && s_[i_] >= 'A' && s_[i_] <= 'Z')))
      ++i_;
    return i_ > from;
  };
  digits(false);
  bool radix = false;
  // The digits of "BASErDIGITS" are 0-9 and A-Z, each below the base.
  auto check_radix_digits = [&](std::size_t from, int base) {
    for (std::size_t k = from; k < i_; ++k) {
      const char d = s_[k];
      const int value = d <= '9' ? d - '0' : d - 'A' + 10;
      if (value >= base)
        FailAt(k,
               "the digit " + Quoted(std::string(1, d)) + " is not a digit of base " + std::to_string(base));
    }
  };
  int base = 10;
  if (i_ + 1 < s_.size() && s_[i_] == 'r') {
    base = 0;
    // Stopping once the base exceeds 36 keeps a long run of digits from overflowing: the largest
    // value reached is 36 * 10 + 9 = 369. For "16r1F" the base goes 1, 16.
    for (std::size_t k = start; k < i_ && base <= 36; ++k) base = base * 10 + (s_[k] - '0');
    if (base < 2 || base > 36) FailAt(start, "the base of a radix number is from 2 to 36");
    ++i_;
    radix = true;
    const std::size_t from = i_;
    if (!digits(true)) FailAt(start, "a radix number without digits after \"r\"");
    check_radix_digits(from, base);
  }
  // A period is a fraction only with a digit behind it; in "x := 3." it stays for the next token
  // and ends the statement.
  if (i_ + 1 < s_.size() && s_[i_] == '.' &&
      (IsDigit(static_cast<unsigned char>(s_[i_ + 1])) ||
       (radix && s_[i_ + 1] >= 'A' && s_[i_ + 1] <= 'Z'))) {
    ++i_;
    const std::size_t from = i_;
    digits(radix);
    if (radix) check_radix_digits(from, base);
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'd' || s_[i_] == 'q')) {
    // Going back to the letter also drops a "-" already passed, and "3even" then fails at the
    // letter check below.
    std::size_t save = i_++;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (!digits(false)) i_ = save;  // "3 even" is not an exponent
  }
  if (i_ < s_.size() && s_[i_] == 's') {
    ++i_;
    // The digits are optional: "3.14s2" and "3.14s" both pass.
    digits(false);
  }
  if (i_ < s_.size() && IsLetter(At(i_)))
    FailAt(i_, "a letter directly after the number " + Quoted(s_.substr(start, i_ - start)));
  return std::string(s_.substr(start, i_ - start));
}

void Lexer::Hash() {
  const std::size_t start = i_++;
  if (i_ >= s_.size()) FailAt(start, "\"#\" without a symbol or literal array after it");
  const char c = s_[i_];
  if (c == '(') {
    ++i_;
    tok_.kind = Tok::kArrayStart;
    return;
  }
  if (c == '[') {
    ++i_;
    tok_.kind = Tok::kBytesStart;
    return;
  }
  if (c == '\'') {
    tok_.kind = Tok::kSymbol;
    tok_.text = StringBody(i_);
    return;
  }
  if (IsLetter(At(i_))) {
    // A unary or keyword selector: "radius", "at:put:".
    std::string symbol = Word(i_);
    // For "at:put:" this adds ":" and "put", then ":", and stops as no further colon follows.
    while (i_ < s_.size() && s_[i_] == ':') {
      symbol += ':';
      ++i_;
      if (i_ < s_.size() && IsLetter(At(i_))) symbol += Word(i_);
    }
    tok_.kind = Tok::kSymbol;
    tok_.text = symbol;
    return;
  }
  if (IsBinaryChar(static_cast<unsigned char>(c))) {
    std::size_t from = i_;
    while (i_ < s_.size() && IsBinaryChar(static_cast<unsigned char>(s_[i_]))) ++i_;
    tok_.kind = Tok::kSymbol;
    tok_.text = std::string(s_.substr(from, i_ - from));
    return;
  }
  FailAt(start, "\"#\" without a symbol or literal array after it");
}

}  // namespace fewn::smalltalk::filein
