/*
 * Carries out the statements and method chunks of a file-in on its own copy of an image. Eval
 * walks an expression tree and hands each message to Send, which picks the handler by the
 * receiver's type; the handlers change the copy or answer a value, such as the section that
 * AddMethod later needs to place a method. Two pieces of state outlive a statement: the packages
 * suggested for classes and the part interface that is open. Changes and remarks are gathered as
 * lines of text, and once the input is used up, CheckEnd and then Finish close the work and give
 * up the result.
 */
#include "smalltalk/evaluator.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "smalltalk/method_compiler.h"

namespace fewn::smalltalk::filein {

// Holds the state and the logic behind Evaluator, whose methods only forward to it. The image is
// copied in, so the caller's image stays as it was whatever happens here. The line index is kept
// by reference and must outlive this object.
class Evaluator::Impl {
 public:
  Impl(const Image& image, const LineIndex& lines) : image_(image), lines_(lines) { image_.Index(); }

  // An interface left open can only be noticed when the input is over. The error is placed at the
  // end of the input and names the spot where the interface was begun.
  void CheckEnd(std::size_t end) const {
    if (interface_)
      Fail(end, "the file ends inside the interface of " + interface_->class_name + " begun at " +
                    Where(interface_->at) + ": endInterfaceGenerationIn: is missing");
  }

  // Moves the image and both lists out, so it must be the last call on this object: a later
  // Evaluate would work on a moved-from image.
  FileInResult Finish() {
    FileInResult result;
    result.image = std::move(image_);
    result.image.Index();
    result.loaded = std::move(loaded_);
    result.notes = std::move(notes_);
    return result;
  }

  std::string Where(std::size_t offset) const { return lines_.Where(offset); }

  void Note(std::size_t offset, const std::string& text) { notes_.push_back(Where(offset) + ": " + text); }
  void Loaded(std::string text) { loaded_.push_back(std::move(text)); }

  // --- evaluation ---------------------------------------------------------

  // `cascade` is the receiver of the cascade being evaluated, for its
  // messages (which have no receiver of their own).
  Value Eval(const Expr& e, const Chunk& chunk, Value* cascade) {
    // Positions in an expression count from its chunk; Offset turns them into the offsets that
    // Fail and Where work with.
    const std::size_t at = chunk.Offset(e.pos);
    switch (e.kind) {
      case Expr::Kind::kLiteral:
        return e.literal;
      case Expr::Kind::kVariable:
        return Global(e.name, at);
      case Expr::Kind::kAssign:
        // No break follows, because Fail does not return. The lookups and checks further down rely
        // on this too: what stands after a failed test would otherwise use a null pointer or a
        // value of the wrong type.
        Fail(at, "an assignment is not taken in a file-in expression");
      case Expr::Kind::kBlock:
        Fail(at, "a block is not taken in a file-in expression");
      case Expr::Kind::kBrace:
        Fail(at, "a brace array is not taken in a file-in expression");
      case Expr::Kind::kCascade: {
        // The receiver is evaluated once and kept in a local that the messages reach by pointer,
        // so they act on the same value in turn. In `OrderedCollection new add: 'a'; add: 'b';
        // yourself` both strings land in one collection, and yourself answers it. Without the
        // yourself the cascade would answer 'b', since add: answers its argument.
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
          // An argument is an expression of its own, so it gets no cascade and cannot reach the
          // receiver of the cascade around it.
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

  // The three built-in names are tested first and so win over a class of the same name in the
  // image. A class is answered as its name, not as a pointer; handlers look it up again when they
  // need the record, so the value stays usable while the image changes.
  Value Global(const std::string& name, std::size_t at) {
    if (name == "RoseCodeGeneratorInterface") return {Value::Type::kInterface};
    if (name == "Array") return {Value::Type::kArrayClass};
    if (name == "OrderedCollection") return {Value::Type::kCollectionClass};
    if (IsReserved(name)) Fail(at, Quoted(name) + " is not taken in a file-in expression");
    if (image_.FindClass(name)) return {Value::Type::kClass, name};
    Fail(at, "unknown name " + Quoted(name) + ": there is no class of this name in the image");
  }

  Value Send(Value& receiver, const std::string& selector, const std::vector<Value>& args, std::size_t at,
             const std::vector<std::size_t>& arg_at) {
    using T = Value::Type;
    // Answers a copy of the receiver as it stands, with the elements added so far. The interface
    // is left out, so yourself sent to it ends in the error of Interface.
    if (selector == "yourself" && receiver.type != T::kInterface) return receiver;
    switch (receiver.type) {
      case T::kInterface:
        return Interface(selector, args, at, arg_at);
      case T::kArrayClass:
        // Takes a selector made of nothing but with: parts, one for each argument. For two
        // arguments, `with:with:` must have 5 * 2 = 10 characters, and the loop then compares the
        // pieces at 0 and 5.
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
          // The receiver is a reference, so in a cascade this fills the value that the next
          // message sees. Outside a cascade it fills a temporary of Eval, which is dropped after
          // the statement.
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
    if (v.type != Value::Type::kString)
      Fail(arg_at[k], keyword + " takes a string in apostrophes, not " + Describe(v));
    return v.text;
  }

  // A name argument: not empty, no field separator.
  std::string NameArg(const std::vector<Value>& args, const std::vector<std::size_t>& arg_at, std::size_t k,
                      const std::string& keyword, bool allow_empty = false) {
    std::string s = Text(args, arg_at, k, keyword);
    // The empty string passes only for callers that give it a meaning, which is that no package is
    // named.
    if (s.empty() && !allow_empty) Fail(arg_at[k], keyword + " takes a name, not the empty string");
    if (s.find('\x02') != std::string::npos)
      Fail(arg_at[k], keyword + " takes a name without the character 0x02");
    return s;
  }

  // The offset is only for the error. Callers pass the place of the argument that held the name,
  // or that of the message when the class is its receiver.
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

  // The class, `name` or one of its superclasses, that has a class-side
  // method "class"; empty when none has.
  std::string ClassSideClassMethod(std::string name) const {
    // The guard ends the walk even if the superclasses in the image form a loop: with 3 classes
    // there are at most 4 rounds. A superclass that is not in the image ends the search as well.
    for (std::size_t guard = 0; !name.empty() && guard <= image_.classes.size(); ++guard) {
      const Class* c = image_.FindClass(name);
      if (!c) break;
      if (c->FindMethod("class", false)) return c->name;
      name = c->superclass;
    }
    return {};
  }

  // True when `name` is `of` or one of its superclasses.
  bool InheritsFrom(std::string name, const std::string& of) {
    for (std::size_t guard = 0; !name.empty() && guard <= image_.classes.size(); ++guard) {
      // The names are compared before the lookup, so a class that is not in the image can still
      // match. If A names a missing class B as its superclass, `A subclass: #B` is found to close
      // a loop and is refused.
      if (name == of) return true;
      const Class* c = image_.FindClass(name);
      if (!c) return false;
      name = c->superclass;
    }
    return false;
  }

  // The link between packages is kept on both sides: the child holds its parent's name and the
  // parent lists the child. A parent that is not empty must already exist, because the pointer
  // found for it is used untested; Interface checks this first, and DefineClass passes an empty
  // parent.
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
    // Messages that succeed answer the interface itself, so another message can be sent to the
    // result. In the branches below, `a` holds the arguments and `aa` their offsets under the same
    // index, which lets an error point at the argument that caused it.
    const Value kDone{Value::Type::kInterface};
    if (selector == "generatePackage:" || selector == "generatePackage:asChildOf:") {
      std::string name = NameArg(a, aa, 0, "generatePackage:");
      std::string parent = a.size() > 1 ? NameArg(a, aa, 1, "asChildOf:") : std::string();
      if (!parent.empty()) ExistingPackage(parent, aa[1]);
      // A package that exists is never moved, even when the message names another parent; the
      // difference only shows in the note. The check for an identifier comes after this, so it
      // applies to new packages alone.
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
      // Read with Text and not NameArg, because a comment may be empty, which clears the old one.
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
      // The class need not exist yet, since this message comes before the definition of a new
      // class. The entry stays in force for later definitions and methods of the class until
      // another suggestion replaces it.
      owner_[class_name] = package;
      return kDone;
    }
    if (selector == "generateSuper:couldBeInPackage:") {
      std::string super = NameArg(a, aa, 0, "generateSuper:");
      std::string package = NameArg(a, aa, 1, "couldBeInPackage:", true);
      // Only tests that the superclass is there and changes nothing. The package is used for the
      // wording of the error and may be empty.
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
      // The old name is copied before c.package is overwritten, as the loop and the report need
      // it. Only methods that lived in the class's own package move along: for a class in Base
      // with methods in Base and Tools, a move to Shapes takes the Base methods and leaves those
      // in Tools.
      const std::string old = c.package;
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
      // Only a real change is reported; setting the value the class already has adds no line.
      if (c.is_private != is_private)
        Loaded("class " + c.name + " made " + (is_private ? "private" : "public"));
      c.is_private = is_private;
      return kDone;
    }
    if (selector == "setSuperClassFor:to:") {
      Class& c = ExistingClass(NameArg(a, aa, 0, "setSuperClassFor:"), aa[0]);
      std::string super = NameArg(a, aa, 1, "to:");
      ExistingClass(super, aa[1]);
      // Tested before the assignment, so that this message cannot close a loop in the superclass
      // chain. If Circle inherits from Shape, giving Shape the superclass Circle is refused, and
      // so is giving Circle itself.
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
      const bool instance = selector[3] == 'I';
      std::string name = NameArg(a, aa, 0, instance ? "addInstanceVariable:" : "addClassVariable:");
      if (!IsIdentifier(name) || IsReserved(name)) Fail(aa[0], Quoted(name) + " is not a variable name");
      Class& c = ExistingClass(NameArg(a, aa, 1, "toClass:"), aa[1]);
      auto& list = instance ? c.instance_variables : c.class_variables;
      // A variable that is already there keeps its type and comment and gives a note instead of an
      // error, so a file that adds it can be loaded again.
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
      // The comment is stored in the record of the method, so the method must be in the image or
      // have been added earlier in the same file.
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
      // Interfaces do not nest: one must be ended before the next begins, because there is a
      // single set of counters.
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
      // The first part of the selector, up to and including its colon, such as "addActionSpec:".
      // It serves in the errors and picks the counter below.
      const std::string keyword = selector.substr(0, selector.find(':') + 1);
      if (!interface_)
        Fail(at, keyword + " outside an interface: startInterfaceGenerationFor: must come first");
      // The specs are checked for their form and counted, but nothing of them is stored in the
      // image. The arguments must be strings, except the third one of an action or event, which
      // lists the parameters.
      for (std::size_t k = 0; k < a.size(); ++k) {
        const bool parms = selector.find("withParms:") != std::string::npos && k == 2;
        if (!parms) {
          Text(a, aa, k, k == 0 ? keyword : "the argument " + std::to_string(k + 1) + " of " + keyword);
          continue;
        }
        if (a[k].type != Value::Type::kArray)
          Fail(aa[k], "withParms: takes a literal array #( ... ), not " + Describe(a[k]));
        // `#( #('x' 'Integer') )` passes and so does the empty `#()`, but `#('x' 'Integer')` fails
        // because its elements are strings and not pairs.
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
      // The package may be left empty; if one is given it must exist, but the image is not changed
      // by it.
      if (!package.empty()) ExistingPackage(package, aa[0]);
      Loaded("interface of " + interface_->class_name + ": " + std::to_string(interface_->attributes) +
             " attribute(s), " + std::to_string(interface_->actions) + " action(s), " +
             std::to_string(interface_->events) + " event(s)");
      // Clearing the record allows the next start and keeps CheckEnd from reporting this
      // interface.
      interface_.reset();
      return kDone;
    }
    Fail(at, "RoseCodeGeneratorInterface does not understand #" + selector);
  }

  // Gives "Circle>>area" for the instance side and "Circle class>>area" for the class side.
  static std::string MethodName(const std::string& class_name, bool instance, const std::string& selector) {
    return class_name + (instance ? "" : " class") + ">>" + selector;
  }

  // --- messages to classes ----------------------------------------------------

  Value ClassMessage(Value& receiver, const std::string& selector, const std::vector<Value>& a,
                     std::size_t at, const std::vector<std::size_t>& aa) {
    using T = Value::Type;
    // The `meta` flag stands for the class side, and the text stays the plain class name. A second
    // `class` sent to the class side matches no branch and ends in the error at the bottom.
    if (selector == "class" && !receiver.meta) {
      // A class-side method "class" (the class's own or inherited) answers
      // in place of the metaclass, so the class side is out of reach.
      if (const std::string owner = ClassSideClassMethod(receiver.text); !owner.empty())
        Fail(at, receiver.text + " class answers what the class method " + owner +
                     " class>>class answers, not the class side of " + receiver.text +
                     ": a class method named \"class\" hides it");
      return {T::kClass, receiver.text, true};
    }
    // A section records the class, the side and the visibility under which AddMethod files a
    // method. These two selectors leave the protocol unset, so a method that is recompiled keeps
    // the one it had, while methodsFor: sets it.
    if (selector == "publicMethods" || selector == "privateMethods") {
      Value section{T::kSection, receiver.text, receiver.meta};
      section.visibility = selector == "publicMethods" ? "public" : "private";
      return section;
    }
    if (selector == "methodsFor:") {
      Value section{T::kSection, receiver.text, receiver.meta};
      section.visibility = "public";
      section.protocol = NameArg(a, aa, 0, "methodsFor:");
      return section;
    }
    if (selector == "categorizeSelectors:in:") {
      const Value& selectors = a[0];
      if (selectors.type != T::kArray)
        Fail(aa[0], "categorizeSelectors: takes an array of selectors, not " + Describe(selectors));
      const Value& categories = a[1];
      // Both types are taken because the names may come from an array or from a collection filled
      // by a cascade of add: messages.
      if (categories.type != T::kCollection && categories.type != T::kArray)
        Fail(aa[1], "in: takes a collection of protocol names, not " + Describe(categories));
      if (categories.elements.size() != 1 || categories.elements[0].type != T::kString ||
          categories.elements[0].text.empty())
        Fail(aa[1], "in: takes exactly one protocol name (a method has one protocol in this image)");
      const std::string& protocol = categories.elements[0].text;
      Class& c = ExistingClass(receiver.text, at);
      for (const Value& s : selectors.elements) {
        if (s.type != T::kSymbol) Fail(aa[0], "categorizeSelectors: takes symbols, not " + Describe(s));
        // FindMethod is asked for the instance side with true, hence the negated `meta`. The same
        // symbol can name one method on each side, and only the side of the receiver is changed.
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
      // Reached when only blanks were left, so trailing blanks do not add an empty name. An empty
      // or blank text gives an empty list, which declares no variables.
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
    // Old variables that are not named again are dropped. With radius (a Float) and center in
    // `old`, the names "center color" give center with its record and a new color of type Object,
    // and radius is gone. A new class passes an empty `old`, so its variables all start as Object.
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

  // Serves both new classes and redefinitions, with or without a category. The superclass is the
  // receiver, which Global has already found in the image; the arguments follow the order of the
  // selector, so a fifth one is the category.
  Value DefineClass(const Value& super, const std::vector<Value>& a, std::size_t at,
                    const std::vector<std::size_t>& aa) {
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
    if (a.size() > 4) {
      // The category of a definition names its package; a category that is
      // no package yet becomes one.
      package = Text(a, aa, 4, "category:");
      // Looser than generatePackage:, which wants an identifier for a new package: a category such
      // as 'Shape Tools' is taken here. A package made this way has no parent.
      if (package.empty() || package.find('\x02') != std::string::npos)
        Fail(aa[4], "category: takes a package name");
      if (!image_.FindPackage(package)) {
        AddPackage(package, "");
        Loaded("new package " + package + " (the category of " + name + ")");
      }
    }
    if (InheritsFrom(super.text, name))
      Fail(at, "the class " + name + " cannot inherit from " + super.text +
                   ", which is itself or inherits from it");
    // A redefinition replaces the superclass and the variable lists and leaves the methods, the
    // comment and the package alone. Another category only gives a note; moveClass:toPackage: is
    // the message that changes the package.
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
      // Only a new class without a category needs the suggestion made earlier. If there is a
      // category, it decides the package of the class.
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
    // Built from the arguments, because `c` has been moved from by now.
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

  void AddMethod(const Value& section, std::size_t section_at, const Chunk& chunk) {
    const Chunk* c = &chunk;
    Class& cls = ExistingClass(section.text, section_at);
    const bool instance = !section.meta;
    // Compiling comes before any change to the class, so an error raised there leaves the class as
    // it was. The result supplies the selector to look up and the pattern that becomes the
    // signature.
    const CompiledMethod header = CompileMethod(chunk, image_, cls, instance);
    // The owner named for the class decides where the method goes; without
    // one it goes to the class's own package.
    std::string package = cls.package;
    if (auto owner = owner_.find(cls.name); owner != owner_.end()) package = owner->second;
    // A method filed in a package other than the class's own makes the class extended there, and
    // the package is listed once however many methods follow. With Circle in Base and the owner
    // Shapes, Circle stays in Base and its methods go to Shapes.
    if (package != cls.package && !cls.IsExtendedIn(package)) cls.extension_packages.push_back(package);
    // The source as written, without the blank lines around it.
    std::string_view text = c->text;
    // `b` and `e` close in on the text from both ends, so blanks and line breaks inside the method
    // stay. The bounds keep a text of nothing but blanks at length zero.
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
    // The selector and the side together identify a method, so the same selector on the other side
    // is left alone.
    Method* m = cls.FindMethod(header.selector, instance);
    const bool fresh = m == nullptr;
    if (fresh) {
      cls.methods.emplace_back();
      m = &cls.methods.back();
      m->selector = header.selector;
      m->instance_side = instance;
    }
    // Only the fields set here are replaced. A recompiled method keeps its comment and body
    // comment, and also its protocol if the section names none.
    m->package = package;
    m->visibility = section.visibility;
    if (section.protocol) m->protocol = *section.protocol;
    m->signature = header.pattern;
    m->source = std::string(text.substr(b, e - b));
    // Reads, for example, "new instance method Circle>>area (public, in Shapes)".
    Loaded(std::string(fresh ? "new " : "recompiled ") + (instance ? "instance" : "class") + " method " +
           MethodName(cls.name, instance, header.selector) + " (" + m->visibility + ", in " + package + ")");
  }

  // The interface begun and not yet ended: its class, the offset of its start for error messages,
  // and the counts that the closing line reports.
  struct PartInterface {
    std::string class_name;
    std::size_t at = 0;
    int attributes = 0;
    int actions = 0;
    int events = 0;
  };

  Image image_;
  const LineIndex& lines_;
  std::map<std::string, std::string> owner_;  // class name -> package of its next definitions
  std::optional<PartInterface> interface_;
  std::vector<std::string> loaded_;
  std::vector<std::string> notes_;
};

Evaluator::Evaluator(const Image& image, const LineIndex& lines)
    : impl_(std::make_unique<Impl>(image, lines)) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete type
// Impl.
Evaluator::~Evaluator() = default;

// A statement starts outside any cascade, hence the null pointer. The answer matters to the caller
// when it is a section, which is then passed to AddMethod.
Value Evaluator::Evaluate(const Expr& statement, const Chunk& chunk) {
  return impl_->Eval(statement, chunk, nullptr);
}
void Evaluator::AddMethod(const Value& section, std::size_t section_at, const Chunk& chunk) {
  impl_->AddMethod(section, section_at, chunk);
}
void Evaluator::Note(std::size_t offset, const std::string& text) { impl_->Note(offset, text); }
void Evaluator::CheckEnd(std::size_t end) const { impl_->CheckEnd(end); }
FileInResult Evaluator::Finish() { return impl_->Finish(); }
// A view of the working copy, which shows the changes made so far; it is of no use after Finish
// has moved the image out.
const Image& Evaluator::image() const { return impl_->image_; }

}  // namespace fewn::smalltalk::filein
