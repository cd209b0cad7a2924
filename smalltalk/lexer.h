// The tokens of Smalltalk source, read from one chunk of a file-in.
//
// The lexer reads a chunk's text (chunk_reader.h) and keeps every token's
// index into it, which the chunk maps back to the file for messages. A
// malformed token (an unterminated string or comment, a number with a letter
// stuck to it, a stray character) is a Fault at its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "smalltalk/chunk_reader.h"

namespace fewn::smalltalk::filein {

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

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;     // the name, selector, decoded string or symbol, number text
  std::size_t pos = 0;  // index into the chunk's text
};

class Lexer {
 public:
  explicit Lexer(const Chunk& chunk) : c_(&chunk), s_(chunk.text) { Next(); }

  const Token& Peek() const { return tok_; }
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
  char32_t At(std::size_t i, std::size_t* len = nullptr) const;
  void SkipBlanksAndComments();
  std::string Word(std::size_t& i) const;
  std::string StringBody(std::size_t& i) const;  // at the opening quote
  void Next();
  // Digits, an optional radix ("16r1F"), fraction, exponent ("e", "d" or "q")
  // and scale ("s2").
  std::string Number();
  void Hash();

  const Chunk* c_;
  std::string_view s_;
  std::size_t i_ = 0;
  Token tok_;
  std::size_t tok_end_ = 0;
  std::size_t next_start_ = 0;
};

}  // namespace fewn::smalltalk::filein
