// The syntax of Smalltalk source in a file-in: literals, expressions,
// statements and method definitions, parsed from one chunk (chunk_reader.h,
// lexer.h).
//
// The parser builds the expression tree that the evaluator of the
// generator's messages walks (evaluator.h). A syntax error is a Fault at the
// token where it is found; a tree nested deeper than kMaxDepth is refused, so
// that a hostile file cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smalltalk/chunk_reader.h"
#include "smalltalk/lexer.h"

namespace fewn::smalltalk::filein {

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
  Value(Type t, std::string s = {}, bool is_meta = false) : type(t), text(std::move(s)), meta(is_meta) {}

  Type type = Type::kNil;
  std::string text;                     // string, symbol, character, number; class name
  bool meta = false;                    // kClass, kSection: the class side
  std::string visibility;               // kSection: "public" or "private"
  std::optional<std::string> protocol;  // kSection opened by methodsFor:
  std::vector<Value> elements;          // kArray, kCollection
};

std::string Describe(const Value& v);  // "the string 'x'", "an array", ...

// ---------------------------------------------------------------------------
// Expressions.

// A name declared in the source (an argument, a temporary), with its place.
struct Name {
  std::string text;
  std::size_t pos = 0;  // index into the chunk's text
};

struct Expr {
  enum class Kind { kLiteral, kVariable, kSend, kCascade, kAssign, kBlock, kBrace };
  Kind kind = Kind::kLiteral;
  std::size_t pos = 0;
  int depth = 1;                   // of the tree below, this node included
  Value literal;                   // kLiteral
  std::string name;                // kVariable, kAssign (target)
  std::string selector;            // kSend
  std::unique_ptr<Expr> receiver;  // kSend (null inside a cascade: the cascade's receiver), kCascade
  std::vector<std::unique_ptr<Expr>>
      args;                       // kSend arguments, kCascade parts, kAssign value, kBlock/kBrace statements
  std::vector<Name> parameters;   // kBlock: [:x :y | ...]
  std::vector<Name> temporaries;  // kBlock: [ | t | ...]
};
using ExprPtr = std::unique_ptr<Expr>;

// The pseudo-variables, which are no names of anything else.
bool IsReserved(std::string_view name);

// Deeper expressions are refused, so that a hostile file cannot exhaust the
// stack of the parser or of the evaluation.
constexpr int kMaxDepth = 256;

// A recursive-descent parser for Smalltalk-80 expressions, statements and
// method definitions.
class Parser {
 public:
  explicit Parser(const Chunk& chunk) : lex_(chunk) {}

  // Statements of a doit: expressions separated by periods.
  std::vector<ExprPtr> Doit();

  struct MethodSyntax {
    std::string selector;
    std::string pattern;  // "at: index put: value"
    std::size_t pos = 0;
    std::vector<Name> arguments;
    std::vector<Name> temporaries;
    std::vector<ExprPtr> statements;
  };

  // A method definition: message pattern, then primitives or pragmas
  // ("<primitive: 60>") and temporaries in either order, then statements.
  // Method source is read as GNU Smalltalk 3.2 reads it: "_" alone is an
  // assignment, a literal array holds only literals (no bare names but nil,
  // true and false), statements are separated by single periods.
  MethodSyntax Method();

 private:
  const Token& Peek() const { return lex_.Peek(); }

  // Counts the brackets, parentheses and literal arrays open around the
  // parser while it goes down into them.
  class Nesting {
   public:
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
  ExprPtr Deepen(ExprPtr e);
  [[noreturn]] void Expected(const std::string& what) const;
  // "| a b |", or nothing; "||" is an empty list.
  std::vector<Name> Temporaries();
  // "<primitive: 60>" or a pragma "<name>", "<key: literal ...>", after the
  // "<"; `primitives` counts the primitives of the method.
  void Pragma(int& primitives);
  // Statements up to `end` (not taken): [^] expression, separated by periods.
  std::vector<ExprPtr> Statements(Tok end);
  ExprPtr Expression();
  ExprPtr Send(ExprPtr receiver, std::string selector, std::size_t pos, std::vector<ExprPtr> args = {});
  // `receiver` may be null: the first message of a cascade part.
  ExprPtr UnarySends(ExprPtr receiver, bool* sent = nullptr);
  ExprPtr BinarySends(ExprPtr receiver, bool* sent = nullptr);
  ExprPtr KeywordSend(ExprPtr receiver);
  ExprPtr Literal(Value v, std::size_t pos);
  // The elements of a literal array, after "#(" up to ")".
  Value LiteralArray(std::size_t open);
  Value ByteArray(std::size_t open);
  ExprPtr Primary();

  Lexer lex_;
  int nesting_ = 0;
  bool method_ = false;  // reading a method definition (see Method)
};

}  // namespace fewn::smalltalk::filein
