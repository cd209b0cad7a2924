/*
 * Loads a Smalltalk file-in into a copy of the image and reports what changed, or the first fault
 * with its line and column. SplitChunks cuts the text at its exclamation marks, Parser reads a
 * chunk through Lexer into Expr trees or a method header, and Load evaluates the trees or stores
 * the method. Load keeps state between chunks, namely the open method section, the open interface
 * and the packages suggested for classes, so their order matters. A thrown Fault ends the load,
 * and the caller's image stays as it was.
 */
#include "smalltalk/file_in.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace fewn::smalltalk {
namespace {

// ---------------------------------------------------------------------------
// Faults. Everything below reports a fault by throwing `Fault` with the file
// offset it concerns; LoadFileIn turns it into line and column. Nothing else
// is thrown for bad input.

struct Fault {
  // An offset into the whole file, not into a chunk; code that works on a chunk converts its index
  // with Chunk::Offset first.
  std::size_t offset;
  std::string message;
};

[[noreturn]] void Fail(std::size_t offset, std::string message) { throw Fault{offset, std::move(message)}; }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// ---------------------------------------------------------------------------
// Characters.

// Decodes the UTF-8 sequence at `i`; returns its length, or 0 when it is not
// a well-formed sequence (overlong forms, surrogates and values above
// U+10FFFF are refused).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  // C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so these give
  // 0. F5 to FF fall into the three-byte case and are refused by the test on the next line.
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || (c >= 0xF5) || i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte, then adds six bits per continuation byte. For C3 A9:
  // 0xC3 & 0x1F is 3, and 3 shifted by six with 0x29 added gives 0xE9.
  char32_t v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // A value that would have fitted a shorter sequence is overlong. Two-byte sequences need no test
  // here, since the lead byte is at least C2.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  out = v;
  return n;
}

// The letters of names, as the add-in's name rules know them: ASCII letters,
// the underscore and the Latin letters of U+00C0..U+024F and U+1E00..U+1EFF.
bool IsLetter(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  // The multiplication and division signs lie in the middle of the Latin letters and are left out.
  if (c >= 0x00C0 && c <= 0x024F) return c != 0x00D7 && c != 0x00F7;
  return c >= 0x1E00 && c <= 0x1EFF;
}
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsBinaryChar(char32_t c) {
  // The range test must come first: the cast to char keeps the low byte, so U+012B would otherwise
  // pass as "+", which is 0x2B.
  return c < 0x80 && std::string_view("+-/\\*~<>=@%|&?!,").find(char(c)) != std::string_view::npos;
}

// Also true for the empty text, which makes "!!"-free neighbours such as "! !" and a chunk of no
// characters count alike as empty chunks.
bool IsBlankText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsBlank(static_cast<unsigned char>(c)); });
}

// ---------------------------------------------------------------------------
// Chunks.

struct Chunk {
  std::string text;  // "!!" decoded, CRLF kept as LF
  std::vector<std::uint32_t>
      at;                   // file offset of each byte of `text`, and of the end (files stay below 4 GiB)
  bool terminated = false;  // ended by "!" (not by the end of the file)

  // `at` has one entry more than `text` has bytes, the last being the offset where the chunk ends.
  // An index at or past the end is clamped to that entry, so a fault found at the end of a chunk
  // still gets a position. `at` must not be empty, which SplitChunks ensures.
  std::size_t Offset(std::size_t i) const { return at[std::min(i, at.size() - 1)]; }
};

// A single "!" ends a chunk and a doubled one stands for the character itself. For "a!!b! !" the
// first chunk has the text "a!b" with the offsets 0, 1, 3 and, for its end, 4; the second has one
// blank at 5 and ends at 6. Empty chunks are kept, because they open and close method sections.
std::vector<Chunk> SplitChunks(std::string_view file) {
  std::vector<Chunk> chunks;
  Chunk chunk;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const char c = file[i];
    if (c == '!') {
      if (i + 1 < file.size() && file[i + 1] == '!') {
        chunk.text.push_back('!');
        // Records the first of the two marks and steps over the second, so text and offsets stay
        // the same length.
        chunk.at.push_back(static_cast<std::uint32_t>(i++));
        continue;
      }
      chunk.at.push_back(static_cast<std::uint32_t>(i));
      chunk.terminated = true;
      chunks.push_back(std::move(chunk));
      chunk = Chunk{};
      continue;
    }
    // Drops the CR of a CRLF pair; the LF follows in the next round with its own file offset. A CR
    // standing alone is kept.
    if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    chunk.text.push_back(c);
    chunk.at.push_back(static_cast<std::uint32_t>(i));
  }
  chunk.at.push_back(static_cast<std::uint32_t>(file.size()));
  // Text after the last "!" becomes an unterminated chunk, which Load::Run can then report. Blank
  // text there is the normal end of a file and is dropped.
  if (!IsBlankText(chunk.text)) chunks.push_back(std::move(chunk));
  return chunks;
}

// Lines the code generator writes in place of a piece that its dialect does
// not have yet.
constexpr std::string_view kPlaceholders[] = {"TX to be done", "QRV to be done", "QRV To be done"};

// ---------------------------------------------------------------------------
// Tokens.

enum class Tok {
  kEnd,
  kIdentifier,  // radius
  kKeyword,     // at:
  kBinary,      // + - , and the like (also "|")
  kString,      // 'text'
  kSymbol,      // #radius #at:put: #+ #'text'
  kCharacter,   // $a
  kNumber,      // 3 16r1F 2.5e3 -1
  kArrayStart,  // #(
  kBytesStart,  // #[
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kPeriod,
  kSemicolon,
  kCaret,
  kAssign,
  kColon,
};

// For punctuation `text` stays empty and `kind` says everything, which is why Parser::Expected
// needs a table of its own to name such a token.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;     // the name, selector, decoded string or symbol, number text
  std::size_t pos = 0;  // index into the chunk's text
};

// Splits a chunk into tokens, holding one token of lookahead in `tok_`. It refers to the chunk
// without owning it, so the chunk must outlive it. Its whole state is a position and that token,
// so a copy of the object is a bookmark that Parser::Expression can return to.
class Lexer {
 public:
  explicit Lexer(const Chunk& chunk) : c_(&chunk), s_(chunk.text) { Next(); }

  const Token& Peek() const { return tok_; }
  // Reads the following token before returning, so a lexical fault behind the token being taken
  // surfaces here.
  Token Take() {
    Token t = std::move(tok_);
    Next();
    return t;
  }
  // True when the next token follows the current one without a blank between
  // (a "-" directly before a number makes a negative literal).
  bool Adjacent() const { return tok_end_ == next_start_; }
  std::size_t Offset(std::size_t pos) const { return c_->Offset(pos); }
  [[noreturn]] void FailAt(std::size_t pos, std::string message) const {
    Fail(Offset(pos), std::move(message));
  }

 private:
  // Past the end it gives 0 with length 0, which is how callers tell the end from a character. A
  // malformed sequence counts as length 1 so that a scan still advances, although Load::CheckText
  // has refused such text before.
  char32_t At(std::size_t i, std::size_t* len = nullptr) const {
    if (i >= s_.size()) {
      if (len) *len = 0;
      return 0;
    }
    char32_t c = 0;
    std::size_t n = DecodeUtf8(s_, i, c);
    if (len) *len = n ? n : 1;
    return c;
  }

  void SkipBlanksAndComments() {
    // Loops because blanks and comments can alternate. A doubled quote inside a comment needs no
    // special case: it ends one comment and at once begins the next.
    for (;;) {
      while (i_ < s_.size() && IsBlank(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ >= s_.size() || s_[i_] != '"') return;
      const std::size_t start = i_;
      const std::size_t close = s_.find('"', i_ + 1);
      if (close == std::string::npos)
        FailAt(start, "unterminated comment (a double quote opens it, none closes it)");
      i_ = close + 1;
    }
  }

  // Takes letters and digits from `i` and leaves `i` behind them. Digits are accepted in first
  // place too, so callers test for a letter before calling.
  std::string Word(std::size_t& i) const {
    std::size_t start = i, len = 0;
    while (i < s_.size()) {
      char32_t c = At(i, &len);
      if (!IsLetter(c) && !IsDigit(c)) break;
      i += len;
    }
    return std::string(s_.substr(start, i - start));
  }

  // Decodes a doubled apostrophe as one, so 'it''s' gives it's, and leaves `i` after the closing
  // quote. An unterminated string is reported at its opening quote, since the end of the chunk
  // would say little about where the mistake is.
  std::string StringBody(std::size_t& i) const {  // at the opening quote
    const std::size_t start = i;
    std::string out;
    for (++i;; ++i) {
      if (i >= s_.size())
        FailAt(
            start,
            "unterminated string (an apostrophe opens it, none closes it before the \"!\" ending the chunk)");
      if (s_[i] == '\'') {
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

  // Replaces `tok_` with the token that follows. At the end of the text the fresh Token keeps its
  // kind kEnd, so calling again there is harmless.
  void Next() {
    // `tok_end_` is where the token before ended and `next_start_` where the new one begins, after
    // blanks and comments. For "-1" both are 1 once "-" is taken; for "- 1" they are 1 and 2, and
    // Adjacent is false.
    tok_end_ = i_;
    SkipBlanksAndComments();
    next_start_ = i_;
    tok_ = Token{};
    tok_.pos = i_;
    if (i_ >= s_.size()) return;
    std::size_t len = 0;
    const char32_t c = At(i_, &len);
    if (IsLetter(c)) {
      tok_.text = Word(i_);
      // The colon joins the word only when no "=" follows: "at: x" begins with the keyword "at:",
      // but "x:=3" gives the identifier "x" and then an assignment.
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
      // The character after "$" is taken whatever it is, so a blank, a quote or an apostrophe
      // there does not begin anything. Its full UTF-8 length is used, which keeps a letter of two
      // bytes in one token.
      case '$': {
        std::size_t n = 0;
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
      // A run of operator characters forms one token. That is why "||" arrives as a single token
      // and the parser has to treat it apart from two bars.
      std::size_t start = i_;
      while (i_ < s_.size() && IsBinaryChar(static_cast<unsigned char>(s_[i_]))) ++i_;
      tok_.kind = Tok::kBinary;
      tok_.text = std::string(s_.substr(start, i_ - start));
      return;
    }
    FailAt(i_, "unexpected character " + Quoted(s_.substr(i_, len)));
  }

  // Digits, an optional radix ("16r1F"), fraction, exponent ("e", "d" or "q")
  // and scale ("s2").
  std::string Number() {
    // Returns the number as written, without computing a value. "16r1F" is read as the digits 16,
    // then "r", then 1F with capital letters allowed; "2.5e-3" as 2, a fraction 5 and the exponent
    // -3.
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
    if (i_ + 1 < s_.size() && s_[i_] == 'r') {
      ++i_;
      radix = true;
      if (!digits(true)) FailAt(start, "a radix number without digits after \"r\"");
    }
    // The period belongs to the number only when a digit follows, or a capital letter after a
    // radix. In "3. x" it is left alone and ends the statement.
    if (i_ + 1 < s_.size() && s_[i_] == '.' &&
        (IsDigit(static_cast<unsigned char>(s_[i_ + 1])) ||
         (radix && s_[i_ + 1] >= 'A' && s_[i_ + 1] <= 'Z'))) {
      ++i_;
      digits(radix);
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'd' || s_[i_] == 'q')) {
      // An exponent needs digits. In "3even" the position goes back to the "e", which the letter
      // test at the end of the method then refuses.
      std::size_t save = i_++;
      if (i_ < s_.size() && s_[i_] == '-') ++i_;
      if (!digits(false)) i_ = save;  // "3 even" is not an exponent
    }
    // The digits of the scale are optional, so "3s" is a number as well as "3.14s2".
    if (i_ < s_.size() && s_[i_] == 's') {
      ++i_;
      digits(false);
    }
    if (i_ < s_.size() && IsLetter(At(i_)))
      FailAt(i_, "a letter directly after the number " + Quoted(s_.substr(start, i_ - start)));
    return std::string(s_.substr(start, i_ - start));
  }

  // Reads what "#" introduces. For "#(" and "#[" just the opening is taken and the parser collects
  // the elements; a quoted, named or operator symbol is completed here, with `text` holding it
  // without the "#".
  void Hash() {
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
      // Joins the keyword parts of a selector: for "#at:put:" the word "at" is followed by ":",
      // then "put", then ":". When no letter follows a colon the symbol ends there.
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

  const Chunk* c_;
  std::string_view s_;
  std::size_t i_ = 0;
  Token tok_;
  std::size_t tok_end_ = 0;
  std::size_t next_start_ = 0;
};

// ---------------------------------------------------------------------------
// Values: the literals of the source and the objects a doit can reach.

struct Value {
  enum class Type {
    kNil,
    kTrue,
    kFalse,
    kString,
    kSymbol,
    kCharacter,
    kNumber,
    kArray,            // literals
    kInterface,        // RoseCodeGeneratorInterface
    kClass,            // a class of the image (`meta`: its class side)
    kArrayClass,       // Array
    kCollectionClass,  // OrderedCollection
    kCollection,       // an OrderedCollection being filled
    kSection,          // what "Circle publicMethods" answers
  };
  Value() = default;
  // Left implicit so that a braced list such as {Value::Type::kSymbol, w} turns into a Value where
  // one is returned or appended.
  Value(Type t, std::string s = {}, bool is_meta = false) : type(t), text(std::move(s)), meta(is_meta) {}

  Type type = Type::kNil;
  std::string text;                     // string, symbol, character, number; class name
  bool meta = false;                    // kClass, kSection: the class side
  std::string visibility;               // kSection: "public" or "private"
  // Unset for sections opened by publicMethods or privateMethods. CompileMethod then leaves the
  // protocol of an existing method alone.
  std::optional<std::string> protocol;  // kSection opened by methodsFor:
  std::vector<Value> elements;          // kArray, kCollection
};

// Words a value for fault messages, naming its kind and, where it has one, its text, as in "the
// class Circle class" for the class side.
std::string Describe(const Value& v) {
  switch (v.type) {
    case Value::Type::kNil:
      return "nil";
    case Value::Type::kTrue:
      return "true";
    case Value::Type::kFalse:
      return "false";
    case Value::Type::kString:
      return "the string '" + v.text + "'";
    case Value::Type::kSymbol:
      return "the symbol #" + v.text;
    case Value::Type::kCharacter:
      return "the character $" + v.text;
    case Value::Type::kNumber:
      return "the number " + v.text;
    case Value::Type::kArray:
      return "an array";
    case Value::Type::kInterface:
      return "RoseCodeGeneratorInterface";
    case Value::Type::kClass:
      return "the class " + v.text + (v.meta ? " class" : "");
    case Value::Type::kArrayClass:
      return "Array";
    case Value::Type::kCollectionClass:
      return "OrderedCollection";
    case Value::Type::kCollection:
      return "an OrderedCollection";
    case Value::Type::kSection:
      return "a method section";
  }
  return "a value";
}

// ---------------------------------------------------------------------------
// Expressions.

struct Expr {
  // Assignments, blocks and brace arrays are built for the sake of method bodies, whose syntax is
  // checked. In a doit Load::Eval refuses them.
  enum class Kind { kLiteral, kVariable, kSend, kCascade, kAssign, kBlock, kBrace };
  Kind kind = Kind::kLiteral;
  std::size_t pos = 0;
  // A leaf counts 1. Parser::Deepen sets the depth of a node that has children.
  int depth = 1;                   // of the tree below, this node included
  Value literal;                   // kLiteral
  std::string name;                // kVariable, kAssign (target)
  std::string selector;            // kSend
  std::unique_ptr<Expr> receiver;  // kSend (null inside a cascade: the cascade's receiver), kCascade
  std::vector<std::unique_ptr<Expr>>
      args;  // kSend arguments, kCascade parts, kAssign value, kBlock/kBrace statements
};
using ExprPtr = std::unique_ptr<Expr>;

// These names cannot be assigned to, declared as arguments or variables, or used as the name of a
// class or as a unary selector in a method header.
bool IsReserved(std::string_view name) {
  return name == "self" || name == "super" || name == "nil" || name == "true" || name == "false" ||
         name == "thisContext";
}

// Deeper expressions are refused, so that a hostile file cannot exhaust the
// stack of the parser or of the evaluation.
constexpr int kMaxDepth = 256;

// A recursive-descent parser for Smalltalk-80 expressions, statements and
// method definitions.
class Parser {
 public:
  // The parser works on the chunk in place and must not outlive it. One Parser reads one chunk, by
  // a single call of either Doit or Method.
  explicit Parser(const Chunk& chunk) : lex_(chunk) {}

  // Statements of a doit: expressions separated by periods.
  std::vector<ExprPtr> Doit() {
    // Parses the whole chunk before anything in it is evaluated. A period after the last statement
    // is accepted, but an empty statement between two periods is not, since Expression must find
    // something to read.
    std::vector<ExprPtr> out;
    while (Peek().kind != Tok::kEnd) {
      if (Peek().kind == Tok::kCaret)
        lex_.FailAt(Peek().pos, "\"^\" (return) is not taken in a file-in expression");
      out.push_back(Expression());
      if (Peek().kind == Tok::kPeriod) {
        lex_.Take();
        continue;
      }
      if (Peek().kind != Tok::kEnd) Expected("a period or the end of the chunk");
    }
    return out;
  }

  // `selector` is the key under which the image finds the method, while `pattern` includes the
  // argument names and becomes its signature.
  struct MethodHeader {
    std::string selector;
    std::string pattern;  // "at: index put: value"
    std::size_t pos = 0;
  };

  // A method definition: message pattern, optional primitive, temporaries,
  // statements. Only the header is kept; the body is checked for syntax.
  MethodHeader Method() {
    MethodHeader header;
    header.pos = Peek().pos;
    // Collects the argument names so that a repeated one is refused; the lambda below reads one
    // name, checks it and returns it for the pattern.
    std::set<std::string> names;
    auto argument = [&] {
      if (Peek().kind != Tok::kIdentifier) Expected("an argument name");
      Token t = lex_.Take();
      if (IsReserved(t.text)) lex_.FailAt(t.pos, Quoted(t.text) + " cannot be an argument name");
      if (!names.insert(t.text).second)
        lex_.FailAt(t.pos, "the argument " + Quoted(t.text) + " is named twice");
      return t.text;
    };
    if (Peek().kind == Tok::kIdentifier) {
      // A unary method has no arguments, so its pattern is the selector itself.
      header.selector = header.pattern = lex_.Take().text;
      if (IsReserved(header.selector))
        lex_.FailAt(header.pos, Quoted(header.selector) + " cannot be a selector");
    } else if (Peek().kind == Tok::kBinary) {
      header.selector = lex_.Take().text;
      header.pattern = header.selector + " " + argument();
    } else if (Peek().kind == Tok::kKeyword) {
      // Builds both forms in step. From "at: index put: value" the selector becomes "at:put:" and
      // the pattern "at: index put: value", with single blanks however the source is spaced.
      while (Peek().kind == Tok::kKeyword) {
        std::string keyword = lex_.Take().text;
        header.selector += keyword;
        if (!header.pattern.empty()) header.pattern += ' ';
        header.pattern += keyword + " " + argument();
      }
    } else {
      Expected("a method's message pattern (a selector and its arguments)");
    }
    // A primitive or pragma: "<primitive: 60>".
    while (Peek().kind == Tok::kBinary && Peek().text == "<") {
      lex_.Take();
      if (Peek().kind == Tok::kKeyword) {
        while (Peek().kind == Tok::kKeyword) {
          lex_.Take();
          // The argument is read as a primary and not as an expression, because the closing ">"
          // would otherwise be taken as a binary operator with something to follow.
          Primary();
        }
      } else if (Peek().kind == Tok::kIdentifier) {
        lex_.Take();
      } else {
        Expected("a primitive or pragma after \"<\"");
      }
      if (!(Peek().kind == Tok::kBinary && Peek().text == ">")) Expected("\">\" closing the primitive");
      lex_.Take();
    }
    Temporaries();
    // The trees are dropped; running through them proves that the body parses up to the end of the
    // chunk.
    Statements(Tok::kEnd);
    return header;
  }

 private:
  const Token& Peek() const { return lex_.Peek(); }

  // Counts the brackets, parentheses and literal arrays open around the
  // parser while it goes down into them.
  class Nesting {
   public:
    // Counts openings on the way down, before there is a tree to measure, so that the parser's own
    // recursion is bounded. The 257th level open at once is refused. The fault ends the parse, so
    // the counter is not needed after it.
    Nesting(Parser& parser, std::size_t pos) : parser_(parser) {
      if (++parser_.nesting_ > kMaxDepth) {
        parser_.nesting_ = 0;
        parser_.lex_.FailAt(
            pos, "the expression is nested more than " + std::to_string(kMaxDepth) + " levels deep");
      }
    }
    ~Nesting() { --parser_.nesting_; }

   private:
    Parser& parser_;
  };

  // Sets `e`'s depth from its children; refuses a tree that is too deep.
  ExprPtr Deepen(ExprPtr e) {
    // Complements Nesting: a chain such as "a b c d" is built in a loop without opening a bracket,
    // yet its tree gains a level with every message and Eval descends it by recursion. For "3 foo
    // bar" the literal has depth 1, foo 2 and bar 3.
    int below = e->receiver ? e->receiver->depth : 0;
    for (const auto& a : e->args) below = std::max(below, a->depth);
    e->depth = below + 1;
    if (e->depth > kMaxDepth)
      lex_.FailAt(e->pos, "the expression is nested more than " + std::to_string(kMaxDepth) + " levels deep");
    return e;
  }

  // Reports the lookahead token as the one that was not expected, at its own position.
  [[noreturn]] void Expected(const std::string& what) const {
    const Token& t = Peek();
    std::string found = t.kind == Tok::kEnd ? "the end of the chunk" : Quoted(t.text.empty() ? "?" : t.text);
    // Overrides the quoted form so that a string, even an empty one, is named as a string and
    // cannot be mistaken for an identifier.
    if (t.kind == Tok::kString) found = "the string '" + t.text + "'";
    static const std::map<Tok, const char*> kPunctuation = {
        {Tok::kLParen, "\"(\""},     {Tok::kRParen, "\")\""},    {Tok::kLBracket, "\"[\""},
        {Tok::kRBracket, "\"]\""},   {Tok::kLBrace, "\"{\""},    {Tok::kRBrace, "\"}\""},
        {Tok::kPeriod, "\".\""},     {Tok::kSemicolon, "\";\""}, {Tok::kCaret, "\"^\""},
        {Tok::kAssign, "\":=\""},    {Tok::kColon, "\":\""},     {Tok::kArrayStart, "\"#(\""},
        {Tok::kBytesStart, "\"#[\""}};
    if (auto it = kPunctuation.find(t.kind); it != kPunctuation.end()) found = it->second;
    lex_.FailAt(t.pos, "syntax error: expected " + what + ", found " + found);
  }

  void Temporaries() {
    // Temporaries are optional, so returning without taking anything is normal. Their names are
    // not recorded, since nothing in a method body is resolved.
    if (!(Peek().kind == Tok::kBinary && Peek().text == "|")) {
      if (Peek().kind == Tok::kBinary && Peek().text == "||") lex_.Take();  // no temporaries
      return;
    }
    lex_.Take();
    while (Peek().kind == Tok::kIdentifier) lex_.Take();
    if (!(Peek().kind == Tok::kBinary && Peek().text == "|")) Expected("a temporary name or \"|\"");
    lex_.Take();
  }

  // Statements up to `end` (not taken): [^] expression, separated by periods.
  std::vector<ExprPtr> Statements(Tok end) {
    // The closing token is left for the caller, which knows what it closes. Several periods in a
    // row are accepted here, unlike in a doit, and a returned expression must be the last one.
    std::vector<ExprPtr> out;
    while (Peek().kind != end) {
      bool is_return = false;
      if (Peek().kind == Tok::kCaret) {
        lex_.Take();
        is_return = true;
      }
      out.push_back(Expression());
      if (Peek().kind == Tok::kPeriod) {
        while (Peek().kind == Tok::kPeriod) lex_.Take();
        if (is_return && Peek().kind != end)
          Expected(end == Tok::kEnd ? "the end of the method after a return" : "\"]\" after a return");
        continue;
      }
      if (Peek().kind != end)
        Expected(end == Tok::kEnd ? "a period or the end of the method" : "a period or \"]\"");
    }
    return out;
  }

  ExprPtr Expression() {
    if (Peek().kind == Tok::kIdentifier) {
      // An assignment looks ahead one token.
      Lexer save = lex_;
      // Whether a name begins an assignment shows only in the token after it, so the name is taken
      // first and the saved lexer is put back when no ":=" follows.
      Token name = lex_.Take();
      if (Peek().kind == Tok::kAssign) {
        lex_.Take();
        if (IsReserved(name.text)) lex_.FailAt(name.pos, "cannot assign to " + Quoted(name.text));
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::kAssign;
        e->pos = name.pos;
        e->name = name.text;
        // The value is an expression again, so "a := b := 3" assigns from right to left.
        e->args.push_back(Expression());
        return Deepen(std::move(e));
      }
      lex_ = save;
    }
    ExprPtr first = KeywordSend(Primary());
    if (Peek().kind != Tok::kSemicolon) return first;
    // Needs a message because its receiver is what the later messages go to; after a bare name or
    // literal there is none to share.
    if (first->kind != Expr::Kind::kSend) lex_.FailAt(Peek().pos, "a cascade (\";\") must follow a message");
    auto cascade = std::make_unique<Expr>();
    cascade->kind = Expr::Kind::kCascade;
    cascade->pos = first->pos;
    // The receiver of the cascade is the receiver of its first message's
    // innermost part: "(OrderedCollection new) add: 'a'; yourself".
    cascade->receiver = std::move(first->receiver);
    // In "c add: 'a'; add: 'b'" the receiver c moves up into the cascade node, and both messages
    // become parts with a null receiver, which Eval fills in with the one value of c.
    cascade->args.push_back(std::move(first));
    while (Peek().kind == Tok::kSemicolon) {
      lex_.Take();
      if (Peek().kind != Tok::kIdentifier && Peek().kind != Tok::kBinary && Peek().kind != Tok::kKeyword)
        Expected("a message after \";\"");
      // A part may be a chain, as in "; foo bar". Then bar has foo as its receiver, and only foo,
      // the innermost message, has a null one.
      cascade->args.push_back(KeywordSend(nullptr));
    }
    return Deepen(std::move(cascade));
  }

  ExprPtr Send(ExprPtr receiver, std::string selector, std::size_t pos, std::vector<ExprPtr> args = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kSend;
    e->pos = pos;
    e->receiver = std::move(receiver);
    e->selector = std::move(selector);
    e->args = std::move(args);
    return Deepen(std::move(e));
  }

  // `receiver` may be null: the first message of a cascade part.
  ExprPtr UnarySends(ExprPtr receiver, bool* sent = nullptr) {
    // Wraps the receiver once per name, so the messages apply from left to right: "a b c" is c
    // sent to the result of "a b".
    while (Peek().kind == Tok::kIdentifier) {
      Token t = lex_.Take();
      receiver = Send(std::move(receiver), t.text, t.pos);
      if (sent) *sent = true;
    }
    return receiver;
  }

  ExprPtr BinarySends(ExprPtr receiver, bool* sent = nullptr) {
    // Unary messages bind tighter than binary ones, so they are taken first on both sides: "3 + 4
    // negated" adds the negated 4. Binary operators have no ranking among themselves; "1 + 2 * 3"
    // is read as 1 + 2, then times 3.
    receiver = UnarySends(std::move(receiver), sent);
    while (Peek().kind == Tok::kBinary) {
      Token op = lex_.Take();
      std::vector<ExprPtr> args;
      args.push_back(UnarySends(Primary()));
      receiver = Send(std::move(receiver), op.text, op.pos, std::move(args));
      if (sent) *sent = true;
    }
    return receiver;
  }

  ExprPtr KeywordSend(ExprPtr receiver) {
    bool sent = receiver != nullptr;
    receiver = BinarySends(std::move(receiver), &sent);
    if (Peek().kind != Tok::kKeyword) return receiver;
    std::string selector;
    std::vector<ExprPtr> args;
    const std::size_t pos = Peek().pos;
    // Consecutive keywords form one message: "d at: 1 put: 2 + 3" sends at:put: with the arguments
    // 1 and 2 + 3. Each keyword adds exactly one argument, and Load relies on that when it indexes
    // the arguments after comparing the selector.
    while (Peek().kind == Tok::kKeyword) {
      selector += lex_.Take().text;
      args.push_back(BinarySends(Primary()));
    }
    return Send(std::move(receiver), selector, pos, std::move(args));
  }

  ExprPtr Literal(Value v, std::size_t pos) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kLiteral;
    e->pos = pos;
    e->literal = std::move(v);
    return e;
  }

  // The elements of a literal array, after "#(" up to ")".
  Value LiteralArray(std::size_t open) {
    // The recursion for nested arrays passes through here, so the depth is counted on each level.
    Nesting nesting(*this, open);
    Value array{Value::Type::kArray};
    for (;;) {
      const Token& t = Peek();
      switch (t.kind) {
        case Tok::kRParen:
          lex_.Take();
          return array;
        case Tok::kEnd:
          lex_.FailAt(open, "unterminated literal array (\"#(\" without its \")\")");
        case Tok::kArrayStart:
        // Inside a literal array a plain "(" opens a nested array just as "#(" does.
        case Tok::kLParen: {
          std::size_t at = lex_.Take().pos;
          array.elements.push_back(LiteralArray(at));
          break;
        }
        case Tok::kString:
          array.elements.push_back({Value::Type::kString, lex_.Take().text});
          break;
        case Tok::kSymbol:
          array.elements.push_back({Value::Type::kSymbol, lex_.Take().text});
          break;
        case Tok::kCharacter:
          array.elements.push_back({Value::Type::kCharacter, lex_.Take().text});
          break;
        case Tok::kNumber:
          array.elements.push_back({Value::Type::kNumber, lex_.Take().text});
          break;
        // Bare words stand for symbols, except the three that name constants: #(area nil) holds
        // the symbol area and the value nil.
        case Tok::kIdentifier: {
          std::string w = lex_.Take().text;
          if (w == "nil")
            array.elements.push_back({Value::Type::kNil});
          else if (w == "true")
            array.elements.push_back({Value::Type::kTrue});
          else if (w == "false")
            array.elements.push_back({Value::Type::kFalse});
          else
            array.elements.push_back({Value::Type::kSymbol, w});
          break;
        }
        case Tok::kKeyword:
        case Tok::kBinary:
          array.elements.push_back({Value::Type::kSymbol, lex_.Take().text});
          break;
        case Tok::kBytesStart: {
          std::size_t at = lex_.Take().pos;
          array.elements.push_back(ByteArray(at));
          break;
        }
        default:
          Expected("a literal or \")\" in the literal array");
      }
    }
  }

  Value ByteArray(std::size_t open) {
    // Kept as an ordinary array of number literals, so later code makes no difference between the
    // two kinds.
    Value array{Value::Type::kArray};
    while (Peek().kind == Tok::kNumber) array.elements.push_back({Value::Type::kNumber, lex_.Take().text});
    if (Peek().kind == Tok::kEnd) lex_.FailAt(open, "unterminated byte array (\"#[\" without its \"]\")");
    if (Peek().kind != Tok::kRBracket) Expected("a number or \"]\" in the byte array");
    lex_.Take();
    return array;
  }

  ExprPtr Primary() {
    const Token& t = Peek();
    // `t` refers to the lexer's current token and changes with each Take, so the position is
    // copied beforehand. The uses of `t` after the switch are reached only when nothing was taken.
    const std::size_t pos = t.pos;
    switch (t.kind) {
      case Tok::kIdentifier: {
        std::string name = lex_.Take().text;
        if (name == "nil") return Literal({Value::Type::kNil}, pos);
        if (name == "true") return Literal({Value::Type::kTrue}, pos);
        if (name == "false") return Literal({Value::Type::kFalse}, pos);
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Kind::kVariable;
        e->pos = pos;
        e->name = name;
        return e;
      }
      case Tok::kString:
        return Literal({Value::Type::kString, lex_.Take().text}, pos);
      case Tok::kSymbol:
        return Literal({Value::Type::kSymbol, lex_.Take().text}, pos);
      case Tok::kCharacter:
        return Literal({Value::Type::kCharacter, lex_.Take().text}, pos);
      case Tok::kNumber:
        return Literal({Value::Type::kNumber, lex_.Take().text}, pos);
      case Tok::kBinary:
        // A minus directly before a digit makes a negative literal, so "-1" becomes the number
        // text "-1", while "- 1" is refused. Another operator cannot begin an expression and falls
        // through to the general message.
        if (t.text == "-") {
          lex_.Take();
          if (Peek().kind == Tok::kNumber && lex_.Adjacent())
            return Literal({Value::Type::kNumber, "-" + lex_.Take().text}, pos);
          lex_.FailAt(pos, "syntax error: expected an expression, found \"-\"");
        }
        break;
      case Tok::kArrayStart:
        lex_.Take();
        return Literal(LiteralArray(pos), pos);
      case Tok::kBytesStart:
        lex_.Take();
        return Literal(ByteArray(pos), pos);
      case Tok::kLParen: {
        Nesting nesting(*this, pos);
        lex_.Take();
        // Parentheses leave no node behind; they only decide how the tree inside is built.
        ExprPtr inner = Expression();
        if (Peek().kind != Tok::kRParen) {
          if (Peek().kind == Tok::kEnd) lex_.FailAt(pos, "unbalanced parenthesis: \"(\" without its \")\"");
          Expected("\")\"");
        }
        lex_.Take();
        return inner;
      }
      case Tok::kLBracket: {
        Nesting nesting(*this, pos);
        lex_.Take();
        auto block = std::make_unique<Expr>();
        block->kind = Expr::Kind::kBlock;
        block->pos = pos;
        bool parameters = false;
        while (Peek().kind == Tok::kColon) {
          lex_.Take();
          if (Peek().kind != Tok::kIdentifier) Expected("a block parameter name after \":\"");
          lex_.Take();
          parameters = true;
        }
        if (parameters) {
          // The lexer joins the bar that ends the parameters with the bar that opens the
          // temporaries, so this one token does the work of both, and Temporaries below finds
          // nothing more to read.
          if (Peek().kind == Tok::kBinary && Peek().text == "||") {
            lex_.Take();  // "[:x || t | ...]": the bar and the temporaries' opening bar
            while (Peek().kind == Tok::kIdentifier) lex_.Take();
            if (!(Peek().kind == Tok::kBinary && Peek().text == "|"))
              Expected("\"|\" closing the temporaries");
            lex_.Take();
          } else if (Peek().kind == Tok::kBinary && Peek().text == "|") {
            lex_.Take();
          } else if (Peek().kind != Tok::kRBracket) {
            Expected("\"|\" after the block parameters");
          }
        }
        Temporaries();
        if (Peek().kind == Tok::kEnd) lex_.FailAt(pos, "unbalanced bracket: \"[\" without its \"]\"");
        // Statements returns only when "]" is the next token, so the Take after it removes exactly
        // that.
        block->args = Statements(Tok::kRBracket);
        lex_.Take();
        return Deepen(std::move(block));
      }
      case Tok::kLBrace: {
        Nesting nesting(*this, pos);
        lex_.Take();
        auto brace = std::make_unique<Expr>();
        brace->kind = Expr::Kind::kBrace;
        brace->pos = pos;
        // A period before the closing brace is accepted, and "{}" gives a node without parts.
        while (Peek().kind != Tok::kRBrace) {
          if (Peek().kind == Tok::kEnd) lex_.FailAt(pos, "unbalanced brace: \"{\" without its \"}\"");
          brace->args.push_back(Expression());
          if (Peek().kind == Tok::kPeriod)
            lex_.Take();
          else if (Peek().kind != Tok::kRBrace)
            Expected("a period or \"}\"");
        }
        lex_.Take();
        return Deepen(std::move(brace));
      }
      default:
        break;
    }
    if (t.kind == Tok::kRParen) lex_.FailAt(pos, "unbalanced parenthesis: \")\" without its \"(\"");
    Expected("an expression");
  }

  Lexer lex_;
  int nesting_ = 0;
};

// ---------------------------------------------------------------------------
// Names as the image holds them.

bool IsIdentifier(std::string_view s) {
  // Tells whether a whole string is one name: at least one character, letters throughout, digits
  // from the second character on. "r2" passes and "2r" does not.
  if (s.empty()) return false;
  std::size_t i = 0, n = 0;
  char32_t c = 0;
  bool first = true;
  while (i < s.size()) {
    n = DecodeUtf8(s, i, c);
    if (n == 0 || !(IsLetter(c) || (!first && IsDigit(c)))) return false;
    first = false;
    i += n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The load: evaluates doits against a working copy of the image.

class Load {
 public:
  // Takes a copy of the image and changes only that. A fault halfway through a file therefore
  // leaves nothing half done in the caller's image.
  explicit Load(const Image& image) : image_(image) { image_.Index(); }

  // Decides for each chunk what it is. Outside a section an empty chunk announces a section
  // opening and another chunk is a doit; inside a section an empty chunk closes it and another
  // chunk is a method source. So "! Circle publicMethods ! area ^1 ! !" goes through empty,
  // opening, method and closing. SetFile must have been called, and the object serves for one run,
  // because the results are moved out of it.
  FileInResult Run(std::string_view file) {
    CheckText(file);
    const std::vector<Chunk> chunks = SplitChunks(file);
    bool after_empty = false;
    for (const Chunk& whole : chunks) {
      // The chunk without the placeholder lines that begin it.
      Chunk tail;
      const Chunk* chunk = &whole;
      if (std::size_t first = SkipPlaceholders(whole); first != 0) {
        tail.text = whole.text.substr(first);
        // The offsets are cut at the same index as the text, so positions in the shortened chunk
        // still point into the file.
        tail.at.assign(whole.at.begin() + static_cast<std::ptrdiff_t>(first), whole.at.end());
        tail.terminated = whole.terminated;
        chunk = &tail;
      }
      const bool empty = IsBlankText(chunk->text);
      if (!chunk->terminated) {
        // A blank remainder means the file ended after placeholder lines, which is a regular end;
        // SplitChunks has already dropped a chunk that was blank from the start.
        if (empty) break;
        const std::size_t at = chunk->Offset(chunk->text.find_first_not_of(" \t\n\r\f"));
        if (section_)
          Fail(at, "the file ends inside a method source: the method section opened at " +
                       Where(section_at_) +
                       " needs \"!\" after the method and an empty chunk (\"! !\") to close it");
        Fail(at, "the file ends inside a chunk: it has no closing \"!\" (is the file cut short?)");
      }
      if (section_) {
        // Inside a section the empty chunk is used up as the closing mark. The next section needs
        // an empty chunk of its own before its opening.
        if (empty) {
          section_.reset();  // "! !": the end of the section
          after_empty = false;
        } else {
          CompileMethod(*chunk);
        }
        continue;
      }
      if (empty) {
        // Several empty chunks in a row have the same effect as one.
        after_empty = true;
        continue;
      }
      std::vector<ExprPtr> statements = Parser(*chunk).Doit();
      for (const auto& statement : statements) {
        Value v = Eval(*statement, *chunk, nullptr);
        const std::size_t at = chunk->Offset(statement->pos);
        if (v.type == Value::Type::kSection) {
          // A section changes the meaning of every chunk up to its end, so its opening must stand
          // alone. Without this rule a doit that merely mentions publicMethods would turn the
          // following expressions into method sources.
          if (!after_empty || statements.size() != 1)
            Fail(at, "a method section opens only in a chunk of its own after an empty chunk, as in \"!" +
                         v.text + (v.meta ? " class" : "") + " publicMethods !\"");
          section_ = v;
          section_at_ = at;
        } else if (after_empty) {
          Fail(at,
               "after an empty chunk (a \"!\" of its own) comes the opening of a method section, as in "
               "\"!Circle publicMethods !\", not an expression");
        }
      }
      after_empty = false;
    }
    // A section or an interface still open at the end suggests a file cut short, so the load fails
    // and does not return a partial image.
    if (section_)
      Fail(file.size(), "the file ends inside the method section opened at " + Where(section_at_) +
                            ": an empty chunk (\"! !\") must close it");
    if (interface_)
      Fail(file.size(), "the file ends inside the interface of " + interface_->class_name + " begun at " +
                            Where(interface_->at) + ": endInterfaceGenerationIn: is missing");
    FileInResult result;
    result.image = std::move(image_);
    result.image.Index();
    result.loaded = std::move(loaded_);
    result.notes = std::move(notes_);
    return result;
  }

  void SetFile(std::string_view file) {
    file_ = file;
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < file.size(); ++i)
      if (file[i] == '\n') line_starts_.push_back(i + 1);
  }

  std::pair<int, int> LineColumn(std::size_t offset) const {
    offset = std::min(offset, file_.size());
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    const std::size_t start = *(it - 1);
    int column = 1;
    for (std::size_t i = start; i < offset; ++i)
      if ((static_cast<unsigned char>(file_[i]) & 0xC0) != 0x80) ++column;
    return {static_cast<int>(it - line_starts_.begin()), column};
  }

 private:
  std::string Where(std::size_t offset) const { return "line " + std::to_string(LineColumn(offset).first); }

  // Notes tell of things skipped or left as they were and carry their line; the entries made by
  // Loaded tell of changes and carry none.
  void Note(std::size_t offset, const std::string& text) { notes_.push_back(Where(offset) + ": " + text); }
  void Loaded(std::string text) { loaded_.push_back(std::move(text)); }

  // The file must be UTF-8 without 0x00: names and texts go on the wire.
  void CheckText(std::string_view file) {
    // Runs over the whole file before it is split, so the code after it can rely on well-formed
    // sequences.
    for (std::size_t i = 0; i < file.size();) {
      char32_t c = 0;
      std::size_t n = DecodeUtf8(file, i, c);
      if (n == 0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(file[i]));
        Fail(i, std::string("the text is not UTF-8 (byte ") + hex + ")");
      }
      if (c == 0) Fail(i, "the text contains a 0x00 byte");
      i += n;
    }
  }

  // The index of the chunk's text after the placeholder lines that begin it.
  std::size_t SkipPlaceholders(const Chunk& chunk) {
    // Returns 0 when the chunk begins with something else, which Run takes as nothing to cut. Each
    // recognised line moves `i` to its end, so several in a row are skipped, and the text after
    // them is handled like a chunk of its own.
    std::string_view s = chunk.text;
    std::size_t i = 0;
    for (;;) {
      const std::size_t p = s.find_first_not_of(" \t\n\r\f", i);
      if (p == std::string_view::npos) return i;
      std::size_t end = s.find('\n', p);
      if (end == std::string_view::npos) end = s.size();
      std::string_view line = s.substr(p, end - p);
      while (!line.empty() && IsBlank(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
      if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), line) == std::end(kPlaceholders))
        return i;
      Note(chunk.Offset(p),
           "skipped the line " + Quoted(line) + ", which stands for a piece this dialect does not have");
      i = end;
    }
  }

  // --- evaluation ---------------------------------------------------------

  // `cascade` is the receiver of the cascade being evaluated, for its
  // messages (which have no receiver of their own).
  Value Eval(const Expr& e, const Chunk& chunk, Value* cascade) {
    const std::size_t at = chunk.Offset(e.pos);
    switch (e.kind) {
      case Expr::Kind::kLiteral:
        return e.literal;
      case Expr::Kind::kVariable:
        return Global(e.name, at);
      case Expr::Kind::kAssign:
        Fail(at, "an assignment is not taken in a file-in expression");
      case Expr::Kind::kBlock:
        Fail(at, "a block is not taken in a file-in expression");
      case Expr::Kind::kBrace:
        Fail(at, "a brace array is not taken in a file-in expression");
      case Expr::Kind::kCascade: {
        // The receiver is evaluated once and its address is passed to every part, so the messages
        // act on one object. In "OrderedCollection new add: 'a'; yourself" the add: fills that
        // object, and yourself then answers it filled. The value of the cascade is that of its
        // last part.
        Value receiver = Eval(*e.receiver, chunk, cascade);
        Value last;
        for (const auto& part : e.args) last = Eval(*part, chunk, &receiver);
        return last;
      }
      case Expr::Kind::kSend: {
        Value receiver;
        if (e.receiver) receiver = Eval(*e.receiver, chunk, cascade);
        std::vector<Value> args;
        std::vector<std::size_t> arg_at;
        for (const auto& a : e.args) {
          // Arguments are expressions with receivers of their own, so the cascade's receiver is
          // not handed down to them.
          args.push_back(Eval(*a, chunk, nullptr));
          arg_at.push_back(chunk.Offset(a->pos));
        }
        // A cascade's messages go to its receiver itself, which they may fill.
        Value* target = e.receiver || !cascade ? &receiver : cascade;
        return Send(*target, e.selector, args, at, arg_at);
      }
    }
    Fail(at, "cannot evaluate this expression");
  }

  Value Global(const std::string& name, std::size_t at) {
    // These three names are matched before the image is asked, so they keep their meaning here
    // even if the image holds a class of the same name.
    if (name == "RoseCodeGeneratorInterface") return {Value::Type::kInterface};
    if (name == "Array") return {Value::Type::kArrayClass};
    if (name == "OrderedCollection") return {Value::Type::kCollectionClass};
    // Primary has already turned nil, true and false into literals, so what arrives here is self,
    // super or thisContext.
    if (IsReserved(name)) Fail(at, Quoted(name) + " is not taken in a file-in expression");
    if (image_.FindClass(name)) return {Value::Type::kClass, name};
    Fail(at, "unknown name " + Quoted(name) + ": there is no class of this name in the image");
  }

  Value Send(Value& receiver, const std::string& selector, const std::vector<Value>& args, std::size_t at,
             const std::vector<std::size_t>& arg_at) {
    using T = Value::Type;
    // Answered for every value apart from the interface object, which takes only the messages
    // listed in Interface.
    if (selector == "yourself" && receiver.type != T::kInterface) return receiver;
    switch (receiver.type) {
      case T::kInterface:
        return Interface(selector, args, at, arg_at);
      case T::kArrayClass:
        // Accepts with:, with:with: and so on for any number of arguments. Each part has five
        // characters, so two arguments need a selector of ten, and every piece of five is then
        // compared.
        if (selector.rfind("with:", 0) == 0 && selector.size() == 5 * args.size()) {
          bool all = true;
          for (std::size_t k = 0; k < args.size(); ++k) all = all && selector.compare(5 * k, 5, "with:") == 0;
          if (all) {
            Value array(T::kArray);
            array.elements = args;
            return array;
          }
        }
        if (selector == "new") return {T::kArray};
        break;
      case T::kCollectionClass:
        if (selector == "new") return {T::kCollection};
        break;
      case T::kCollection:
        if (selector == "add:") {
          // Answers the element and not the collection, as Smalltalk does; a file-in that wants
          // the collection ends the cascade with yourself.
          receiver.elements.push_back(args[0]);
          return args[0];
        }
        break;
      case T::kClass:
        return ClassMessage(receiver, selector, args, at, arg_at);
      default:
        break;
    }
    Fail(at, Describe(receiver) + " does not understand #" + selector);
  }

  // The argument `k` of a message, as text: a string (or symbol) literal.
  std::string Text(const std::vector<Value>& args, const std::vector<std::size_t>& arg_at, std::size_t k,
                   const std::string& keyword) {
    const Value& v = args[k];
    // Only a string literal passes; a symbol is refused like other values. The fault is placed at
    // the argument and not at the message.
    if (v.type != Value::Type::kString)
      Fail(arg_at[k], keyword + " takes a string in apostrophes, not " + Describe(v));
    return v.text;
  }

  // A name argument: not empty, no field separator.
  std::string NameArg(const std::vector<Value>& args, const std::vector<std::size_t>& arg_at, std::size_t k,
                      const std::string& keyword, bool allow_empty = false) {
    std::string s = Text(args, arg_at, k, keyword);
    if (s.empty() && !allow_empty) Fail(arg_at[k], keyword + " takes a name, not the empty string");
    if (s.find('\x02') != std::string::npos)
      Fail(arg_at[k], keyword + " takes a name without the character 0x02");
    return s;
  }

  Class& ExistingClass(const std::string& name, std::size_t at) {
    Class* c = MutableClass(name);
    if (!c) Fail(at, "there is no class " + Quoted(name) + " in the image");
    return *c;
  }
  Package& ExistingPackage(const std::string& name, std::size_t at) {
    Package* p = MutablePackage(name);
    if (!p) Fail(at, "there is no package " + Quoted(name) + " in the image");
    return *p;
  }
  Class* MutableClass(std::string_view name) { return image_.FindClass(name); }
  Package* MutablePackage(std::string_view name) { return image_.FindPackage(name); }

  // True when `name` is `of` or one of its superclasses.
  bool InheritsFrom(std::string name, const std::string& of) {
    // Walks up the superclass names. The guard allows no more steps than there are classes, so the
    // walk ends even if the image holds a cycle. A name missing from the image ends it with false.
    for (std::size_t guard = 0; !name.empty() && guard <= image_.classes.size(); ++guard) {
      if (name == of) return true;
      const Class* c = image_.FindClass(name);
      if (!c) return false;
      name = c->superclass;
    }
    return false;
  }

  // The parent must be in the image or be empty for a package at the top level; callers check this
  // first, because the pointer found for the parent is used without a test.
  void AddPackage(const std::string& name, const std::string& parent) {
    Package p;
    p.name = name;
    p.parent = parent;
    // Children come after their parents in the image's list.
    image_.AddPackage(std::move(p));
    if (!parent.empty()) MutablePackage(parent)->subpackages.push_back(name);
  }

  // --- RoseCodeGeneratorInterface -------------------------------------------

  Value Interface(const std::string& selector, const std::vector<Value>& a, std::size_t at,
                  const std::vector<std::size_t>& aa) {
    // Commands to the interface answer the interface itself. Selectors are compared as a whole,
    // and since the parser gives one argument per keyword, each branch knows how many arguments it
    // has.
    const Value kDone{Value::Type::kInterface};
    if (selector == "generatePackage:" || selector == "generatePackage:asChildOf:") {
      std::string name = NameArg(a, aa, 0, "generatePackage:");
      std::string parent = a.size() > 1 ? NameArg(a, aa, 1, "asChildOf:") : std::string();
      if (!parent.empty()) ExistingPackage(parent, aa[1]);
      // Generating a package again is not a fault, so a file-in can be loaded repeatedly. The
      // package stays with its present parent even when the command names another one, and the
      // note says so.
      if (const Package* p = image_.FindPackage(name)) {
        Note(at, "the package " + name + " is already in the image" +
                     (p->parent.empty() ? "" : " (in " + p->parent + ")") + "; kept where it is");
        return kDone;
      }
      if (!IsIdentifier(name)) Fail(aa[0], "generatePackage: " + Quoted(name) + " is not a package name");
      AddPackage(name, parent);
      Loaded("new package " + name + (parent.empty() ? "" : " in " + parent));
      return kDone;
    }
    if (selector == "generateComment:inPackage:") {
      std::string comment = Text(a, aa, 0, "generateComment:");
      Package& p = ExistingPackage(NameArg(a, aa, 1, "inPackage:"), aa[1]);
      p.comment = comment;
      Loaded("comment of package " + p.name);
      return kDone;
    }
    if (selector == "generateDefaultOwnerOf:suggest:") {
      std::string class_name = NameArg(a, aa, 0, "generateDefaultOwnerOf:");
      std::string package = NameArg(a, aa, 1, "suggest:");
      ExistingPackage(package, aa[1]);
      // Remembers a suggestion without changing the image, and the class need not exist yet.
      // DefineClass uses it for a new class without a category, and CompileMethod uses it for the
      // package of the methods. It stays in force until another suggestion for the same class
      // replaces it.
      owner_[class_name] = package;
      return kDone;
    }
    if (selector == "generateSuper:couldBeInPackage:") {
      std::string super = NameArg(a, aa, 0, "generateSuper:");
      std::string package = NameArg(a, aa, 1, "couldBeInPackage:", true);
      // This command and the next only test that the class is there; the package serves to make
      // the message more helpful.
      if (!image_.FindClass(super))
        Fail(aa[0],
             "the superclass " + Quoted(super) + " is not in the image" +
                 (package.empty() ? ""
                                  : " (it could be in the package " + package + ", which is not loaded)"));
      return kDone;
    }
    if (selector == "generateEnsureSuperIsVisible:") {
      ExistingClass(NameArg(a, aa, 0, "generateEnsureSuperIsVisible:"), aa[0]);
      return kDone;
    }
    if (selector == "moveClass:toPackage:") {
      Class& c = ExistingClass(NameArg(a, aa, 0, "moveClass:"), aa[0]);
      std::string package = NameArg(a, aa, 1, "toPackage:");
      ExistingPackage(package, aa[1]);
      if (c.package == package) return kDone;
      const std::string old = c.package;
      // Methods that other packages added stay in those packages. If Circle moves from Shapes to
      // Core, its methods in Shapes go along and those in Drawing do not.
      for (auto& m : c.methods)
        if (m.package == old) m.package = package;
      std::erase(c.extension_packages, package);  // its extension there becomes part of the definition
      c.package = package;
      Loaded("moved class " + c.name + " from " + old + " to " + package);
      return kDone;
    }
    if (selector == "setVisibilityToPrivate:ofClass:") {
      if (a[0].type != Value::Type::kTrue && a[0].type != Value::Type::kFalse)
        Fail(aa[0], "setVisibilityToPrivate: takes true or false, not " + Describe(a[0]));
      Class& c = ExistingClass(NameArg(a, aa, 1, "ofClass:"), aa[1]);
      bool is_private = a[0].type == Value::Type::kTrue;
      // The change is reported only when there is one, while the assignment below is made in
      // either case.
      if (c.is_private != is_private)
        Loaded("class " + c.name + " made " + (is_private ? "private" : "public"));
      c.is_private = is_private;
      return kDone;
    }
    if (selector == "setSuperClassFor:to:") {
      Class& c = ExistingClass(NameArg(a, aa, 0, "setSuperClassFor:"), aa[0]);
      std::string super = NameArg(a, aa, 1, "to:");
      ExistingClass(super, aa[1]);
      // Keeps the hierarchy free of cycles. When Circle is below Shape, setting Circle as the
      // superclass of Shape finds Shape on the way up from Circle and fails.
      if (InheritsFrom(super, c.name))
        Fail(aa[1], "the class " + c.name + " cannot inherit from " + super +
                        ", which is itself or inherits from it");
      if (c.superclass != super)
        Loaded("superclass of " + c.name + ": " + super + " (was " +
               (c.superclass.empty() ? "none" : c.superclass) + ")");
      c.superclass = super;
      return kDone;
    }
    if (selector == "addInstanceVariable:toClass:" || selector == "addClassVariable:toClass:") {
      // The fourth character tells the two selectors apart: "addInstanceVariable:" has "I" there
      // and "addClassVariable:" has "C".
      const bool instance = selector[3] == 'I';
      std::string name = NameArg(a, aa, 0, instance ? "addInstanceVariable:" : "addClassVariable:");
      if (!IsIdentifier(name) || IsReserved(name)) Fail(aa[0], Quoted(name) + " is not a variable name");
      Class& c = ExistingClass(NameArg(a, aa, 1, "toClass:"), aa[1]);
      auto& list = instance ? c.instance_variables : c.class_variables;
      // Adding a variable a second time leaves the existing record, with its type and comment, and
      // is noted instead of failing.
      if (c.FindVariable(name, instance)) {
        Note(at, "the class " + c.name + " already has the " + (instance ? "instance" : "class") +
                     " variable " + name);
        return kDone;
      }
      Variable v;
      v.name = name;
      v.type = "Object";
      list.push_back(v);
      Loaded(std::string(instance ? "instance" : "class") + " variable " + name + " of " + c.name);
      return kDone;
    }
    if (selector == "generateComment:inMethod:inClass:metaDomain:" ||
        selector == "generateBodyComment:inMethod:inClass:metaDomain:") {
      const bool body = selector.rfind("generateBody", 0) == 0;
      std::string comment = Text(a, aa, 0, body ? "generateBodyComment:" : "generateComment:");
      std::string selector_name = NameArg(a, aa, 1, "inMethod:");
      Class& c = ExistingClass(NameArg(a, aa, 2, "inClass:"), aa[2]);
      std::string domain = Text(a, aa, 3, "metaDomain:");
      if (domain != "instance" && domain != "class")
        Fail(aa[3], "metaDomain: takes 'instance' or 'class', not " + Quoted(domain));
      const bool instance = domain == "instance";
      // The comment is stored in the method record, so the method must have been compiled earlier
      // in the file or be in the image already.
      Method* m = c.FindMethod(selector_name, instance);
      if (!m)
        Fail(aa[1], "the class " + c.name + " has no " + domain + " method " + Quoted(selector_name) +
                        " to comment");
      (body ? m->body_comment : m->comment) = comment;
      Loaded(std::string(body ? "body comment" : "comment") + " of " +
             MethodName(c.name, instance, selector_name));
      return kDone;
    }
    if (selector == "startInterfaceGenerationFor:") {
      std::string name = NameArg(a, aa, 0, "startInterfaceGenerationFor:");
      // One interface is open at a time, because the spec commands below do not name the class
      // they belong to.
      if (interface_)
        Fail(at, "startInterfaceGenerationFor: '" + name + "' while the interface of " +
                     interface_->class_name + " begun at " + Where(interface_->at) + " is not ended");
      ExistingClass(name, aa[0]);
      interface_ = PartInterface{name, at};
      return kDone;
    }
    if (selector == "addAttributeSpec:withType:withGet:withSet:withChange:" ||
        selector == "addActionSpec:withSelector:withParms:" ||
        selector == "addEventSpec:withSymbol:withParms:") {
      // The first keyword identifies the kind of spec, for the messages and for the counter:
      // "addActionSpec:withSelector:withParms:" gives "addActionSpec:".
      const std::string keyword = selector.substr(0, selector.find(':') + 1);
      if (!interface_)
        Fail(at, keyword + " outside an interface: startInterfaceGenerationFor: must come first");
      // Checks the form of the arguments. They are strings, except withParms:, the third argument
      // of actions and events, which lists pairs such as #( #('index' 'Integer') ); an empty list
      // passes.
      for (std::size_t k = 0; k < a.size(); ++k) {
        const bool parms = selector.find("withParms:") != std::string::npos && k == 2;
        if (!parms) {
          Text(a, aa, k, k == 0 ? keyword : "the argument " + std::to_string(k + 1) + " of " + keyword);
          continue;
        }
        if (a[k].type != Value::Type::kArray)
          Fail(aa[k], "withParms: takes a literal array #( ... ), not " + Describe(a[k]));
        for (const Value& p : a[k].elements)
          if (p.type != Value::Type::kArray || p.elements.size() != 2 ||
              p.elements[0].type != Value::Type::kString || p.elements[1].type != Value::Type::kString)
            Fail(aa[k], "withParms: takes pairs of strings, #( #('name' 'Type') ... )");
      }
      (keyword == "addAttributeSpec:" ? interface_->attributes
       : keyword == "addActionSpec:"  ? interface_->actions
                                      : interface_->events)++;
      return kDone;
    }
    if (selector == "endInterfaceGenerationIn:") {
      std::string package = NameArg(a, aa, 0, "endInterfaceGenerationIn:", true);
      if (!interface_) Fail(at, "endInterfaceGenerationIn: without startInterfaceGenerationFor:");
      if (!package.empty()) ExistingPackage(package, aa[0]);
      Loaded("interface of " + interface_->class_name + ": " + std::to_string(interface_->attributes) +
             " attribute(s), " + std::to_string(interface_->actions) + " action(s), " +
             std::to_string(interface_->events) + " event(s)");
      interface_.reset();
      return kDone;
    }
    Fail(at, "RoseCodeGeneratorInterface does not understand #" + selector);
  }

  // Gives the usual notation, "Circle>>area" for the instance side and "Circle class>>new" for the
  // class side.
  static std::string MethodName(const std::string& class_name, bool instance, const std::string& selector) {
    return class_name + (instance ? "" : " class") + ">>" + selector;
  }

  // --- messages to classes ----------------------------------------------------

  Value ClassMessage(Value& receiver, const std::string& selector, const std::vector<Value>& a,
                     std::size_t at, const std::vector<std::size_t>& aa) {
    using T = Value::Type;
    // Switches to the class side by setting `meta`. A second "class" is not understood, since a
    // class side has no further side here.
    if (selector == "class" && !receiver.meta) return {T::kClass, receiver.text, true};
    if (selector == "publicMethods" || selector == "privateMethods") {
      // Only describes the section. Run opens it after checking where the expression stands, so
      // evaluating this has no effect on the image.
      Value section{T::kSection, receiver.text, receiver.meta};
      section.visibility = selector == "publicMethods" ? "public" : "private";
      return section;
    }
    if (selector == "methodsFor:") {
      Value section{T::kSection, receiver.text, receiver.meta};
      section.visibility = "public";
      // methodsFor: names a protocol and says nothing of visibility, so its methods count as
      // public.
      section.protocol = NameArg(a, aa, 0, "methodsFor:");
      return section;
    }
    if (selector == "categorizeSelectors:in:") {
      const Value& selectors = a[0];
      if (selectors.type != T::kArray)
        Fail(aa[0], "categorizeSelectors: takes an array of selectors, not " + Describe(selectors));
      const Value& categories = a[1];
      if (categories.type != T::kCollection && categories.type != T::kArray)
        Fail(aa[1], "in: takes a collection of protocol names, not " + Describe(categories));
      // The image has room for one protocol per method, so a collection of another size is refused
      // instead of picking an element.
      if (categories.elements.size() != 1 || categories.elements[0].type != T::kString ||
          categories.elements[0].text.empty())
        Fail(aa[1], "in: takes exactly one protocol name (a method has one protocol in this image)");
      const std::string& protocol = categories.elements[0].text;
      Class& c = ExistingClass(receiver.text, at);
      for (const Value& s : selectors.elements) {
        if (s.type != T::kSymbol) Fail(aa[0], "categorizeSelectors: takes symbols, not " + Describe(s));
        // The methods must exist by now, so this message comes after the section that compiles
        // them. The side follows the receiver: "Circle class categorizeSelectors: ..." looks at
        // class methods.
        Method* m = c.FindMethod(s.text, !receiver.meta);
        if (!m)
          Fail(aa[0], "the class " + c.name + " has no " + (receiver.meta ? "class" : "instance") +
                          " method " + Quoted(s.text) + " to categorize");
        m->protocol = protocol;
        Loaded(MethodName(c.name, !receiver.meta, s.text) + " in protocol " + protocol);
      }
      return receiver;
    }
    if (!receiver.meta && selector == "comment:") {
      Class& c = ExistingClass(receiver.text, at);
      c.comment = Text(a, aa, 0, "comment:");
      Loaded("comment of class " + c.name);
      return receiver;
    }
    if (!receiver.meta &&
        (selector == "subclass:instanceVariableNames:classVariableNames:poolDictionaries:" ||
         selector == "subclass:instanceVariableNames:classVariableNames:poolDictionaries:category:"))
      return DefineClass(receiver, a, at, aa);
    Fail(at, Describe(receiver) + " does not understand #" + selector);
  }

  // Splits the text at blanks, so 'radius  center' gives two names and an empty or blank text
  // gives none. A name that repeats or is reserved is a fault of the whole definition.
  std::vector<std::string> VariableNames(const std::vector<Value>& a, const std::vector<std::size_t>& aa,
                                         std::size_t k, const std::string& keyword) {
    std::string text = Text(a, aa, k, keyword);
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
      std::size_t start = i;
      while (i < text.size() && !IsBlank(static_cast<unsigned char>(text[i]))) ++i;
      if (start == i) break;
      std::string name = text.substr(start, i - start);
      if (!IsIdentifier(name) || IsReserved(name))
        Fail(aa[k], keyword + " " + Quoted(name) + " is not a variable name");
      if (!seen.insert(name).second) Fail(aa[k], keyword + " names " + Quoted(name) + " twice");
      names.push_back(name);
    }
    return names;
  }

  // Keeps the records of variables that stay (their types and comments), in
  // the order of the definition.
  static std::vector<Variable> Redeclare(const std::vector<Variable>& old,
                                         const std::vector<std::string>& names) {
    // The new list follows `names` alone. With old variables a and b and the names b and c, the
    // record of b is kept, c gets a fresh one of type Object, and a disappears.
    std::vector<Variable> out;
    for (const auto& name : names) {
      auto it = std::find_if(old.begin(), old.end(), [&](const Variable& v) { return v.name == name; });
      if (it != old.end()) {
        out.push_back(*it);
      } else {
        Variable v;
        v.name = name;
        v.type = "Object";
        out.push_back(v);
      }
    }
    return out;
  }

  Value DefineClass(const Value& super, const std::vector<Value>& a, std::size_t at,
                    const std::vector<std::size_t>& aa) {
    // Defines a new class or redefines an existing one in place. The arguments are checked in full
    // before the class itself is touched; only a package named by a category may have been added
    // by then.
    if (a[0].type != Value::Type::kSymbol)
      Fail(aa[0], "subclass: takes the class name as a symbol (#Circle), not " + Describe(a[0]));
    const std::string name = a[0].text;
    if (!IsIdentifier(name) || IsReserved(name)) Fail(aa[0], "subclass: #" + name + " is not a class name");
    std::vector<std::string> instance_names = VariableNames(a, aa, 1, "instanceVariableNames:");
    std::vector<std::string> class_names = VariableNames(a, aa, 2, "classVariableNames:");
    std::string pools = Text(a, aa, 3, "poolDictionaries:");
    if (!IsBlankText(pools))
      Fail(aa[3], "poolDictionaries: " + Quoted(pools) + ": this image holds no pool dictionaries");
    std::string package;
    // The five-part selector brings a fifth argument. With the four-part form `package` stays
    // empty and the owner suggestion decides further down.
    if (a.size() > 4) {
      // The category of a definition names its package; a category that is
      // no package yet becomes one.
      package = Text(a, aa, 4, "category:");
      if (package.empty() || package.find('\x02') != std::string::npos)
        Fail(aa[4], "category: takes a package name");
      if (!image_.FindPackage(package)) {
        AddPackage(package, "");
        Loaded("new package " + package + " (the category of " + name + ")");
      }
    }
    // Covers a class named as its own superclass as well as a redefinition below one of its own
    // subclasses.
    if (InheritsFrom(super.text, name))
      Fail(at, "the class " + name + " cannot inherit from " + super.text +
                   ", which is itself or inherits from it");
    // A redefinition replaces the superclass and the variables. Methods, comment and package stay,
    // and a different category is merely noted; moveClass:toPackage: is the command that moves a
    // class.
    if (Class* c = MutableClass(name)) {
      c->superclass = super.text;
      c->instance_variables = Redeclare(c->instance_variables, instance_names);
      c->class_variables = Redeclare(c->class_variables, class_names);
      if (!package.empty() && package != c->package)
        Note(at, "the class " + name + " stays in its package " + c->package + " (the definition names " +
                     package + ")");
      Loaded("redefined class " + name + " (" + super.text + " subclass, in " + c->package + ")");
      return {Value::Type::kClass, name};
    }
    if (package.empty()) {
      // A package from the category comes first, then the one suggested by
      // generateDefaultOwnerOf:suggest:. With neither there is nowhere to put a new class, so the
      // load stops.
      auto owner = owner_.find(name);
      if (owner == owner_.end())
        Fail(at, "the new class " + name + " has no package: generateDefaultOwnerOf: '" + name +
                     "' suggest: must come before its definition");
      package = owner->second;
    }
    Class c;
    c.name = name;
    c.package = package;
    c.superclass = super.text;
    c.instance_variables = Redeclare({}, instance_names);
    c.class_variables = Redeclare({}, class_names);
    image_.AddClass(std::move(c));
    Loaded("new class " + name + " (" + super.text + " subclass, in " + package + ")" +
           (instance_names.empty() ? "" : ", instance variables: " + Join(instance_names)) +
           (class_names.empty() ? "" : ", class variables: " + Join(class_names)));
    return {Value::Type::kClass, name};
  }

  static std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  }

  // --- methods ----------------------------------------------------------------

  void CompileMethod(const Chunk& chunk) {
    const Chunk* c = &chunk;
    Parser parser(*c);
    // Parses the full source to find the header, so a method whose body has a syntax fault is not
    // stored.
    Parser::MethodHeader header = parser.Method();
    Class& cls = ExistingClass(section_->text, section_at_);
    const bool instance = !section_->meta;
    // The owner named for the class decides where the method goes; without
    // one it goes to the class's own package.
    std::string package = cls.package;
    // A suggestion that differs from the class's own package makes the method an extension. With
    // Circle in Shapes and Drawing suggested, the method goes to Drawing, and Drawing is listed
    // once among the class's extension packages.
    if (auto owner = owner_.find(cls.name); owner != owner_.end()) package = owner->second;
    if (package != cls.package && !cls.IsExtendedIn(package)) cls.extension_packages.push_back(package);
    // The source as written, without the blank lines around it.
    std::string_view text = c->text;
    // Trimming moves only the ends; blanks and comments inside the source stay. The text has had
    // "!!" decoded, so it is the method as Smalltalk would show it.
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
    // Selector and side together identify a method. A match is updated in place, which keeps its
    // comment, body comment and, unless the section names one, its protocol.
    Method* m = cls.FindMethod(header.selector, instance);
    const bool fresh = m == nullptr;
    if (fresh) {
      cls.methods.emplace_back();
      m = &cls.methods.back();
      m->selector = header.selector;
      m->instance_side = instance;
    }
    m->package = package;
    m->visibility = section_->visibility;
    if (section_->protocol) m->protocol = *section_->protocol;
    m->signature = header.pattern;
    m->source = std::string(text.substr(b, e - b));
    Loaded(std::string(fresh ? "new " : "recompiled ") + (instance ? "instance" : "class") + " method " +
           MethodName(cls.name, instance, header.selector) + " (" + m->visibility + ", in " + package + ")");
  }

  // What is known of the interface being generated: its class, the file offset where it began, for
  // messages about a missing end, and the number of specs seen so far.
  struct PartInterface {
    std::string class_name;
    std::size_t at = 0;
    int attributes = 0;
    int actions = 0;
    int events = 0;
  };

  // The working copy that all commands change; Run moves it into the result when the file has
  // loaded completely.
  Image image_;
  std::string_view file_;
  std::vector<std::size_t> line_starts_;
  std::map<std::string, std::string> owner_;  // class name -> package of its next definitions
  // While this is set, chunks are read as method sources. It holds the class, the side, the
  // visibility and perhaps the protocol that its methods receive.
  std::optional<Value> section_;
  std::size_t section_at_ = 0;
  std::optional<PartInterface> interface_;
  std::vector<std::string> loaded_;
  std::vector<std::string> notes_;
};

}  // namespace

// Gives the form compilers use, such as "shapes.st:12:5: message", and an empty string after a
// successful load.
std::string FileInResult::ErrorText(std::string_view source) const {
  if (!error) return {};
  return std::string(source) + ":" + std::to_string(error->line) + ":" + std::to_string(error->column) +
         ": " + error->message;
}

FileInResult LoadFileIn(const Image& image, std::string_view text) {
  // Tested before SplitChunks stores offsets in 32 bits. The shift by 20 turns bytes into MiB for
  // the message.
  if (text.size() > kMaxFileInBytes) {
    FileInResult result;
    result.error =
        FileInError{1, 1, "the file-in is larger than " + std::to_string(kMaxFileInBytes >> 20) + " MiB"};
    return result;
  }
  // Constructed outside the try block because the handler still needs its table of line starts to
  // turn the offset into line and column.
  Load load(image);
  load.SetFile(text);
  try {
    return load.Run(text);
  } catch (const Fault& fault) {
    // A failed load returns a fresh result that carries the error alone; changes and notes
    // gathered before the fault are discarded with the working copy.
    FileInResult result;
    auto [line, column] = load.LineColumn(fault.offset);
    result.error = FileInError{line, column, fault.message};
    return result;
  }
}

}  // namespace fewn::smalltalk
