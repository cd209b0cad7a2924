#include "smalltalk/method_compiler.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "smalltalk/parser.h"

namespace fewn::smalltalk::filein {
namespace {

// The instance variables of a class seen as an object (its behaviour, its
// description, its class): a class-side method may use them like its own.
constexpr std::string_view kClassSideVariables[] = {
    "superClass", "methodDictionary", "instanceSpec",   "subClasses",  "instanceVariables", "name", "comment",
    "category",   "environment",      "classVariables", "sharedPools", "pragmaHandlers"};

class Compiler {
 public:
  Compiler(const Chunk& chunk, const Image& image, const Class& cls, bool instance_side)
      : chunk_(chunk), image_(image), class_(cls), instance_side_(instance_side) {}

  CompiledMethod Run() {
    Parser parser(chunk_);
    Parser::MethodSyntax method = parser.Method();
    selector_ = method.selector;
    // The parser has checked the arguments (no pseudo-variable, none twice).
    Scope& scope = scopes_.emplace_back();
    for (const Name& a : method.arguments) scope.emplace(a.text, Kind::kArgument);
    Declare(method.temporaries, Kind::kTemporary);
    for (const auto& statement : method.statements) Visit(*statement);
    return {method.selector, method.pattern};
  }

 private:
  enum class Kind { kArgument, kTemporary };
  using Scope = std::map<std::string, Kind, std::less<>>;  // a method's or a block's names

  [[noreturn]] void FailAt(std::size_t pos, std::string message) const {
    Fail(chunk_.Offset(pos), std::move(message));
  }

  // Adds `names` to the innermost scope, which must not hold them yet.
  void Declare(const std::vector<Name>& names, Kind kind) {
    const bool block = scopes_.size() > 1;
    auto what = [&](Kind k) {
      return k == Kind::kTemporary ? "temporary" : block ? "block parameter" : "argument";
    };
    Scope& scope = scopes_.back();
    for (const Name& n : names) {
      if (IsReserved(n.text)) FailAt(n.pos, Quoted(n.text) + " cannot be a " + what(kind) + " name");
      if (auto same = scope.find(n.text); same != scope.end()) {
        const std::string earlier = what(same->second);
        FailAt(n.pos, std::string("the ") + what(kind) + " " + Quoted(n.text) +
                          " is declared twice (it is already " + (earlier == "argument" ? "an " : "a ") +
                          earlier + " here)");
      }
      scope.emplace(n.text, kind);
    }
  }

  // What the innermost scope that declares `name` declares it as.
  const Kind* Local(const std::string& name) const {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
      if (auto found = s->find(name); found != s->end()) return &found->second;
    return nullptr;
  }

  // True when `name` is a variable of the class (or a superclass) on the
  // method's side, or a global.
  bool Known(const std::string& name) const {
    if (name == "self" || name == "super" || name == "thisContext") return true;
    const Class* c = &class_;
    for (std::size_t guard = 0; c && guard <= image_.classes.size(); ++guard) {
      if (instance_side_ && c->FindVariable(name, true)) return true;
      if (c->FindVariable(name, false)) return true;
      c = c->superclass.empty() ? nullptr : image_.FindClass(c->superclass);
    }
    if (!instance_side_ && std::find(std::begin(kClassSideVariables), std::end(kClassSideVariables), name) !=
                               std::end(kClassSideVariables))
      return true;
    if (image_.FindClass(name)) return true;
    // A capitalised name is a global bound when the method runs.
    return name[0] >= 'A' && name[0] <= 'Z';
  }

  void Use(const std::string& name, std::size_t pos) const {
    if (Local(name) || Known(name)) return;
    FailAt(pos, "undeclared variable " + Quoted(name) + " in " + class_.name +
                    (instance_side_ ? "" : " class") + ">>" + selector_ +
                    ": it is no temporary or argument, no instance or class variable of the class or its "
                    "superclasses, and no global");
  }

  void Visit(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::kLiteral:
        return;
      case Expr::Kind::kVariable:
        Use(e.name, e.pos);
        return;
      case Expr::Kind::kAssign:
        if (const Kind* kind = Local(e.name); kind && *kind == Kind::kArgument)
          FailAt(e.pos, "cannot assign to the argument " + Quoted(e.name) + ": arguments are read-only");
        Use(e.name, e.pos);
        Visit(*e.args[0]);
        return;
      case Expr::Kind::kSend:
      case Expr::Kind::kCascade:
        if (e.receiver) Visit(*e.receiver);
        for (const auto& a : e.args) Visit(*a);
        return;
      case Expr::Kind::kBrace:
        for (const auto& a : e.args) Visit(*a);
        return;
      case Expr::Kind::kBlock: {
        scopes_.emplace_back();
        Declare(e.parameters, Kind::kArgument);
        Declare(e.temporaries, Kind::kTemporary);
        for (const auto& a : e.args) Visit(*a);
        scopes_.pop_back();
        return;
      }
    }
  }

  const Chunk& chunk_;
  const Image& image_;
  const Class& class_;
  const bool instance_side_;
  std::string selector_;
  std::vector<Scope> scopes_;  // the method's, then one per block around the place being read
};

}  // namespace

CompiledMethod CompileMethod(const Chunk& chunk, const Image& image, const Class& cls, bool instance_side) {
  return Compiler(chunk, image, cls, instance_side).Run();
}

}  // namespace fewn::smalltalk::filein
