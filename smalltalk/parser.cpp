/*
 * Turns the text of one chunk into expression trees by recursive descent, or refuses it at the
 * first fault, which the lexer's FailAt() reports with its position. Doit() and Method() are the
 * entry points. Both go through Expression() to KeywordSend(), BinarySends() and UnarySends(),
 * which bind ever tighter, down to Primary(), which calls Expression() again inside parentheses,
 * blocks and braces. These methods share the lexer's position and its one token of lookahead, the
 * count of open nestings, and the `method_` flag, which Method() sets and nothing clears, so a
 * parser that has read a method keeps the stricter method rules.
 */
#include "smalltalk/parser.h"

#include <algorithm>
#include <map>
#include <set>

namespace fewn::smalltalk::filein {

// Wording for messages about a value. Byte arrays come out as "an array" like literal arrays,
// since both have the type kArray.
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
  // Reached only for a type outside the enumerators above. As the switch has no default label, a
  // compiler can warn when a new enumerator is left out.
  return "a value";
}

// True when the number literal `text` is an integer from 0 to 255.
bool IsByte(std::string_view text) {
  // A radix prefix replaces the default of 10 and is cut off before the digits are read. "16rFF"
  // gives radix 16 and digits "FF", so 15 * 16 + 15 = 255, which is a byte; "16r100" gives 256,
  // which is not.
  int radix = 10;
  if (const std::size_t r = text.find('r'); r != std::string_view::npos) {
    radix = 0;
    for (char c : text.substr(0, r)) radix = radix * 10 + (c - '0');
    text.remove_prefix(r + 1);
  }
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    // A character that is neither a decimal digit nor a capital letter gets the radix itself as
    // its digit, so the next test refuses it. That is how "1.5" and "2e2" fail.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : radix;
    if (digit >= radix) return false;
    value = value * radix + digit;
    // Leaving at the first value over 255 keeps a long run of digits from growing the number
    // further.
    if (value > 255) return false;
  }
  return true;
}

// The comparison is exact, so "Self" is an ordinary name. Method() uses this for argument names
// and Expression() for assignment targets; Primary() makes literals of nil, true and false only
// and leaves the other three as variables.
bool IsReserved(std::string_view name) {
  return name == "self" || name == "super" || name == "nil" || name == "true" || name == "false" ||
         name == "thisContext";
}

std::vector<ExprPtr> Parser::Doit() {
  std::vector<ExprPtr> out;
  // One period may end the last expression, because the loop tests for the end again after taking
  // it. A second period in a row is read as the start of an expression and fails in Primary().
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

Parser::MethodSyntax Parser::Method() {
  // Must be set before the body is read: Statements() and LiteralArray() consult it to apply the
  // method rules.
  method_ = true;
  MethodSyntax method;
  method.pos = Peek().pos;
  std::set<std::string> names;
  // Takes one argument name, records it with its place, and returns its text so that the caller
  // can build the pattern. `names` lasts for the whole message pattern, so "at: x put: x" is
  // refused at the second x.
  auto argument = [&] {
    if (Peek().kind != Tok::kIdentifier) Expected("an argument name");
    Token t = lex_.Take();
    if (IsReserved(t.text)) lex_.FailAt(t.pos, Quoted(t.text) + " cannot be an argument name");
    if (!names.insert(t.text).second)
      lex_.FailAt(t.pos, "the argument " + Quoted(t.text) + " is named twice");
    method.arguments.push_back({t.text, t.pos});
    return t.text;
  };
  if (Peek().kind == Tok::kIdentifier) {
    // A pseudo-variable's name is a selector like any other ("x self" sends
    // #self): the getter of a class variable Self is named so.
    method.selector = method.pattern = lex_.Take().text;
  } else if (Peek().kind == Tok::kBinary) {
    method.selector = lex_.Take().text;
    method.pattern = method.selector + " " + argument();
  } else if (Peek().kind == Tok::kKeyword) {
    // Each round adds one keyword and its argument. "at: index put: value" gives the selector
    // "at:put:" and the pattern "at: index put: value", with single spaces whatever the spacing in
    // the source.
    while (Peek().kind == Tok::kKeyword) {
      std::string keyword = lex_.Take().text;
      method.selector += keyword;
      if (!method.pattern.empty()) method.pattern += ' ';
      method.pattern += keyword + " " + argument();
    }
  } else {
    Expected("a method's message pattern (a selector and its arguments)");
  }
  // Primitives and pragmas come before or after the temporaries.
  int primitives = 0;
  // Called on both sides of the temporaries with the same `primitives` counter, so one primitive
  // before them and another after them still count as two.
  auto pragmas = [&] {
    while (Peek().kind == Tok::kBinary && Peek().text == "<") {
      lex_.Take();
      Pragma(primitives);
    }
  };
  pragmas();
  if (Peek().kind == Tok::kBinary && (Peek().text == "|" || Peek().text == "||")) {
    method.temporaries = Temporaries();
    pragmas();
  }
  method.statements = Statements(Tok::kEnd);
  return method;
}

void Parser::Pragma(int& primitives) {
  if (Peek().kind == Tok::kKeyword) {
    // The first keyword decides for the whole bracket: after "primitive:" each keyword must be
    // followed by plain decimal digits, so a radix number such as "16r3C" is refused.
    const bool primitive = Peek().text == "primitive:";
    if (primitive && ++primitives > 1) lex_.FailAt(Peek().pos, "a method has one primitive, not two");
    while (Peek().kind == Tok::kKeyword) {
      lex_.Take();
      if (primitive) {
        const Token& n = Peek();
        if (n.kind != Tok::kNumber || n.text.find_first_not_of("0123456789") != std::string::npos)
          Expected("the primitive's number (a non-negative integer)");
        lex_.Take();
        continue;
      }
      // The argument is checked for syntax and then dropped. Reading it with Expression() would
      // take the closing ">" for a binary operator.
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

// Children are finished before their parent, so looking at the direct ones is enough. In "3 + 4"
// the literals have depth 1 and the send 2. This also limits chains that UnarySends() and
// BinarySends() build in a loop without nesting: a variable followed by 255 unary messages reaches
// 256 and passes, one more is refused.
ExprPtr Parser::Deepen(ExprPtr e) {
  int below = e->receiver ? e->receiver->depth : 0;
  for (const auto& a : e->args) below = std::max(below, a->depth);
  e->depth = below + 1;
  if (e->depth > kMaxDepth)
    lex_.FailAt(e->pos, "the expression is nested more than " + std::to_string(kMaxDepth) + " levels deep");
  return e;
}

void Parser::Expected(const std::string& what) const {
  const Token& t = Peek();
  // The description is refined in steps: the token's text, then a string's own wording, then the
  // fixed spelling for punctuation, which is chosen by kind and so does not depend on the token's
  // text.
  std::string found = t.kind == Tok::kEnd ? "the end of the chunk" : Quoted(t.text.empty() ? "?" : t.text);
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

// Takes nothing when no bar follows, so callers may try it anywhere a list could stand. Repeated
// or reserved names are not refused here; each name keeps its place in the chunk for a later
// check.
std::vector<Name> Parser::Temporaries() {
  std::vector<Name> names;
  if (!(Peek().kind == Tok::kBinary && Peek().text == "|")) {
    if (Peek().kind == Tok::kBinary && Peek().text == "||") lex_.Take();  // no temporaries
    return names;
  }
  lex_.Take();
  while (Peek().kind == Tok::kIdentifier) {
    Token t = lex_.Take();
    names.push_back({t.text, t.pos});
  }
  if (!(Peek().kind == Tok::kBinary && Peek().text == "|")) Expected("a temporary name or \"|\"");
  lex_.Take();
  return names;
}

std::vector<ExprPtr> Parser::Statements(Tok end) {
  std::vector<ExprPtr> out;
  while (Peek().kind != end) {
    // The caret leaves no mark in the tree. It only forbids a further statement: "^ a." is
    // accepted, "^ a. b" is not.
    bool is_return = false;
    if (Peek().kind == Tok::kCaret) {
      lex_.Take();
      is_return = true;
    }
    out.push_back(Expression());
    if (Peek().kind == Tok::kPeriod) {
      lex_.Take();
      // Methods take one period between statements (and one at the end).
      if (!method_)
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

// Assignment nests to the right, as the value is read by another call: "a := b := 3" becomes an
// assignment to a whose value is the assignment to b.
ExprPtr Parser::Expression() {
  if (Peek().kind == Tok::kIdentifier) {
    // An assignment looks ahead one token.
    Lexer save = lex_;
    Token name = lex_.Take();
    if (Peek().kind == Tok::kAssign) {
      lex_.Take();
      if (IsReserved(name.text)) lex_.FailAt(name.pos, "cannot assign to " + Quoted(name.text));
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kAssign;
      e->pos = name.pos;
      e->name = name.text;
      e->args.push_back(Expression());
      return Deepen(std::move(e));
    }
    // The name was no assignment target, so the lexer goes back to it and Primary() reads it as
    // the start of an ordinary expression.
    lex_ = save;
  }
  ExprPtr first = KeywordSend(Primary());
  if (Peek().kind != Tok::kSemicolon) return first;
  if (first->kind != Expr::Kind::kSend) lex_.FailAt(Peek().pos, "a cascade (\";\") must follow a message");
  auto cascade = std::make_unique<Expr>();
  cascade->kind = Expr::Kind::kCascade;
  cascade->pos = first->pos;
  // The receiver of the cascade is the receiver of its first message's
  // innermost part: "(OrderedCollection new) add: 'a'; yourself".
  cascade->receiver = std::move(first->receiver);
  // The first message stays as a part without a receiver, like the parts after it. For "x add: 1;
  // yourself" the cascade holds x, and its parts are add: and yourself.
  cascade->args.push_back(std::move(first));
  while (Peek().kind == Tok::kSemicolon) {
    lex_.Take();
    // This test guarantees that KeywordSend(nullptr) finds at least one message and returns a
    // node. Without it a null part could reach Deepen(), which reads the depth of each part.
    if (Peek().kind != Tok::kIdentifier && Peek().kind != Tok::kBinary && Peek().kind != Tok::kKeyword)
      Expected("a message after \";\"");
    cascade->args.push_back(KeywordSend(nullptr));
  }
  return Deepen(std::move(cascade));
}

ExprPtr Parser::Send(ExprPtr receiver, std::string selector, std::size_t pos, std::vector<ExprPtr> args) {
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::kSend;
  e->pos = pos;
  e->receiver = std::move(receiver);
  e->selector = std::move(selector);
  e->args = std::move(args);
  return Deepen(std::move(e));
}

ExprPtr Parser::UnarySends(ExprPtr receiver, bool* sent) {
  while (Peek().kind == Tok::kIdentifier) {
    Token t = lex_.Take();
    receiver = Send(std::move(receiver), t.text, t.pos);
    if (sent) *sent = true;
  }
  return receiver;
}

// Operators have no precedence among themselves and group from the left: "3 + 4 * 2" is (3 + 4) *
// 2. Unary messages bind tighter on both sides, so "a + b size" adds the size of b.
ExprPtr Parser::BinarySends(ExprPtr receiver, bool* sent) {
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

// All keywords at one level form a single selector: "a at: 1 + 2 put: b size" sends at:put: with
// the arguments 1 + 2 and b size. Arguments stop before the next keyword, so a keyword message
// used as an argument needs parentheses. The node's place is that of the first keyword.
ExprPtr Parser::KeywordSend(ExprPtr receiver) {
  bool sent = receiver != nullptr;
  receiver = BinarySends(std::move(receiver), &sent);
  if (Peek().kind != Tok::kKeyword) return receiver;
  std::string selector;
  std::vector<ExprPtr> args;
  const std::size_t pos = Peek().pos;
  while (Peek().kind == Tok::kKeyword) {
    selector += lex_.Take().text;
    args.push_back(BinarySends(Primary()));
  }
  return Send(std::move(receiver), selector, pos, std::move(args));
}

// The depth stays 1 even for nested literal arrays, since Deepen() does not look inside values;
// LiteralArray() limits their nesting itself.
ExprPtr Parser::Literal(Value v, std::size_t pos) {
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::kLiteral;
  e->pos = pos;
  e->literal = std::move(v);
  return e;
}

// Inner arrays may be written with or without "#": in a doit, "#(1 (2 3) foo)" holds a number, an
// array of two numbers and the symbol foo. In a method the bare foo is a fault. `open` is the
// place of the opening token, where a missing ")" is reported.
Value Parser::LiteralArray(std::size_t open) {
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
      case Tok::kIdentifier: {
        // Copied before Take(), because `t` refers to the lexer's lookahead rather than to a token
        // of its own.
        const std::size_t at = t.pos;
        std::string w = lex_.Take().text;
        if (w == "nil")
          array.elements.push_back({Value::Type::kNil});
        else if (w == "true")
          array.elements.push_back({Value::Type::kTrue});
        else if (w == "false")
          array.elements.push_back({Value::Type::kFalse});
        else if (method_)
          lex_.FailAt(at, "a literal array in a method holds literals: write the symbol #" + w +
                              ", not the bare name " + Quoted(w));
        else
          array.elements.push_back({Value::Type::kSymbol, w});
        break;
      }
      case Tok::kKeyword:
      case Tok::kBinary:
        if (method_)
          lex_.FailAt(t.pos, "a literal array in a method holds literals: write the symbol #" + t.text +
                                 ", not the bare selector " + Quoted(t.text));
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

// Elements keep their source text, so 16rFF stays "16rFF" and is not converted. Byte arrays do not
// nest, so no Nesting guard is needed.
Value Parser::ByteArray(std::size_t open) {
  Value array{Value::Type::kArray};
  while (Peek().kind == Tok::kNumber) {
    // A byte is an integer from 0 to 255, in any radix.
    const Token& t = Peek();
    if (!IsByte(t.text)) lex_.FailAt(t.pos, "a byte array holds integers from 0 to 255, not " + t.text);
    array.elements.push_back({Value::Type::kNumber, lex_.Take().text});
  }
  if (Peek().kind == Tok::kEnd) lex_.FailAt(open, "unterminated byte array (\"#[\" without its \"]\")");
  if (Peek().kind != Tok::kRBracket) Expected("a number or \"]\" in the byte array");
  lex_.Take();
  return array;
}

ExprPtr Parser::Primary() {
  const Token& t = Peek();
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
      // A minus is a sign only where an operand is expected and the number is adjacent to it,
      // giving the literal "-5". After an operand, BinarySends() has already taken it as an
      // operator.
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
      // Parentheses add no node to the tree, so Deepen() cannot see them; this guard is what
      // limits "((((x))))".
      Nesting nesting(*this, pos);
      lex_.Take();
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
        Token t = lex_.Take();
        block->parameters.push_back({t.text, t.pos});
        parameters = true;
      }
      bool temporaries_read = false;
      if (parameters) {
        if (Peek().kind == Tok::kBinary && Peek().text == "||") {
          lex_.Take();  // "[:x || t | ...]": the bar and the temporaries' opening bar
          while (Peek().kind == Tok::kIdentifier) {
            Token t = lex_.Take();
            block->temporaries.push_back({t.text, t.pos});
          }
          if (!(Peek().kind == Tok::kBinary && Peek().text == "|")) Expected("\"|\" closing the temporaries");
          lex_.Take();
          // Keeps Temporaries() from looking for a second list. In "[:x | | t | ...]" the bars are
          // separate tokens, so the flag stays false and Temporaries() reads the list.
          temporaries_read = true;
        } else if (Peek().kind == Tok::kBinary && Peek().text == "|") {
          lex_.Take();
        } else if (Peek().kind != Tok::kRBracket) {
          Expected("\"|\" after the block parameters");
        }
      }
      if (!temporaries_read) block->temporaries = Temporaries();
      // A chunk that ends here is reported at the opening bracket; one that ends after a statement
      // is reported by Statements() where it stops.
      if (Peek().kind == Tok::kEnd) lex_.FailAt(pos, "unbalanced bracket: \"[\" without its \"]\"");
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
      // "{}" gives no elements, and a period before "}" is allowed, because the loop tests for the
      // brace again after each period.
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
  // Cases that leave the switch with break have taken no token, so `t` still describes the one
  // that cannot start an expression.
  if (t.kind == Tok::kRParen) lex_.FailAt(pos, "unbalanced parenthesis: \")\" without its \"(\"");
  Expected("an expression");
}

}  // namespace fewn::smalltalk::filein
