/*
 * Answers requests about a Smalltalk image with a list of strings. AnswerRequest looks the key up
 * in the filtered request table, checks the argument count, and passes the request to Answer,
 * which compares the key with one known request after another. Existence queries reply TRUE or
 * FALSE; the other requests reply with the spec's answer key followed by the data, or with FALSE
 * when the thing asked about is not found. The image is only read.
 */
#include "smalltalk/answers.h"

#include <optional>

namespace fewn::smalltalk {
namespace {

namespace key = contracts::key;

using Fields = std::vector<std::string>;

// Shared by unknown requests, wrong argument counts and failed lookups, so a caller cannot tell
// these apart from a query whose answer is no.
const Fields kFalse{"FALSE"};

Fields Bool(bool b) { return {b ? "TRUE" : "FALSE"}; }

Fields TextAnswer(std::string_view key, std::string text) { return {std::string(key), std::move(text)}; }

// An empty list still yields the answer key alone, which keeps "found, but has none" distinct from
// FALSE.
Fields ListAnswer(std::string_view key, const std::vector<std::string>& entries) {
  Fields out{std::string(key)};
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

// "instance" or "class" as the server writes the side word.
std::optional<bool> Side(const std::string& word) {
  // The match is exact, so "Instance" gives nullopt; an unknown word is thereby not mistaken for
  // the class side.
  if (word == "instance") return true;
  if (word == "class") return false;
  return std::nullopt;
}

// A null package means no filter. Otherwise the method's own package decides, not the class's, so
// a method that another package adds to the class is listed under that other package.
std::vector<std::string> Selectors(const Class& c, bool instance_side, const std::string* package) {
  std::vector<std::string> out;
  for (const auto& m : c.methods)
    if (m.instance_side == instance_side && (!package || m.package == *package)) out.push_back(m.selector);
  return out;
}

std::vector<std::string> VariableNames(const std::vector<Variable>& variables) {
  std::vector<std::string> out;
  for (const auto& v : variables) out.push_back(v.name);
  return out;
}

std::vector<std::string> Names(const std::vector<const Class*>& classes) {
  std::vector<std::string> out;
  for (const Class* c : classes) out.push_back(c->name);
  return out;
}

// The variable-type answer: multiplicity code, type (or "class" and the
// class name), documentation.
Fields VariableType(std::string_view key, const Variable& v) {
  // The reply has four fields, or five for a class type: multiplicity 1 and class Foo give the
  // key, "1", "class", "Foo" and the comment. A reader has to check the third field before taking
  // it as the type.
  Fields out{std::string(key), std::to_string(v.multiplicity)};
  if (v.type_is_class) out.emplace_back("class");
  out.push_back(v.type);
  out.push_back(v.comment);
  return out;
}

// The requests the Smalltalk side answers: every request key that is not a
// command, in the order of the one list both sides read.
const std::vector<RequestSpec> kRequests = [] {
  std::vector<RequestSpec> out;
  for (const RequestSpec& r : contracts::kRequests)
    if (r.kind != contracts::AnswerKind::Command) out.push_back(r);
  return out;
}();

// Relies on AnswerRequest having matched the argument count to the spec: a[1] and a[2] are indexed
// without a check, so a spec's wire_arguments must cover every index its branch uses.
Fields Answer(const Image& image, const RequestSpec& spec, const std::vector<std::string>& a) {
  // This variable does not hide the namespace alias in key::kQueryExistenceClass, because lookup
  // of a name before :: ignores variables.
  const std::string_view key = spec.key;
  const std::string_view ak = spec.answer_key;
  const Class* c = a.empty() ? nullptr : image.FindClass(a[0]);
  const Package* p = a.empty() ? nullptr : image.FindPackage(a[0]);

  // Queries: a missing class or package is simply "FALSE".
  if (key == key::kQueryExistenceClass) return Bool(c);
  if (key == key::kQueryExistencePackage) return Bool(p);
  // The flag passed to FindMethod and FindVariable is true for the instance side and false for the
  // class side.
  if (key == key::kQueryExistenceClassMethod) return Bool(c && c->FindMethod(a[1], false));
  if (key == key::kQueryExistenceInstanceMethod) return Bool(c && c->FindMethod(a[1], true));
  if (key == key::kQueryExistenceInstanceVariable) return Bool(c && c->FindVariable(a[1], true));
  if (key == key::kQueryExistenceClassVariable) return Bool(c && c->FindVariable(a[1], false));
  // True for the defining package as well as an extending one; the next two queries test each half
  // separately.
  if (key == key::kQueryExistenceClassInPack) return Bool(c && (c->package == a[1] || c->IsExtendedIn(a[1])));
  if (key == key::kQueryExtendedClassInPack) return Bool(c && c->IsExtendedIn(a[1]));
  if (key == key::kQueryDefinedClassInPack) return Bool(c && c->package == a[1]);
  if (key == key::kQueryIsClassPrivate) return Bool(c && c->is_private);

  if (key == key::kRequestCodeEnvName) return TextAnswer(ak, image.environment_name);
  if (key == key::kRequestCodeEnvVersion) return TextAnswer(ak, image.environment_version);

  // Package requests; the empty name stands for the top of the package tree.
  if (key == key::kRequestPackages) {
    // Must come before the use of p, which would look for a package whose name is empty.
    if (a[0].empty()) {
      std::vector<std::string> top;
      for (const auto& pkg : image.packages)
        if (pkg.parent.empty()) top.push_back(pkg.name);
      return ListAnswer(ak, top);
    }
    return p ? ListAnswer(ak, p->subpackages) : kFalse;
  }
  if (key == key::kRequestClasses) return p ? ListAnswer(ak, Names(image.ClassesDefinedIn(p->name))) : kFalse;
  if (key == key::kRequestExtendedClasses)
    return p ? ListAnswer(ak, Names(image.ClassesExtendedIn(p->name))) : kFalse;
  if (key == key::kRequestPackageComment) return p ? TextAnswer(ak, p->comment) : kFalse;
  // A top-level package has an empty parent, so the reply is the key with an empty text, not
  // FALSE.
  if (key == key::kRequestPackagePackage) return p ? TextAnswer(ak, p->parent) : kFalse;

  // Everything else is about a class.
  if (!c) return kFalse;
  // From here on c is not null, so the branches below use it freely.
  if (key == key::kRequestClassType) return TextAnswer(ak, c->type);
  if (key == key::kRequestClassComment) return TextAnswer(ak, c->comment);
  if (key == key::kRequestClassPackage) return TextAnswer(ak, c->package);
  if (key == key::kRequestSuperClass) return TextAnswer(ak, c->superclass);
  if (key == key::kRequestClassMethodSelectors) return ListAnswer(ak, Selectors(*c, false, nullptr));
  if (key == key::kRequestInstanceMethodSelectors) return ListAnswer(ak, Selectors(*c, true, nullptr));
  if (key == key::kRequestClassVariables) return ListAnswer(ak, VariableNames(c->class_variables));
  if (key == key::kRequestInstanceVariables) return ListAnswer(ak, VariableNames(c->instance_variables));
  if (key == key::kRequestClassMethodSelectorsInPack) return ListAnswer(ak, Selectors(*c, false, &a[1]));
  if (key == key::kRequestInstanceMethodSelectorsInPack) return ListAnswer(ak, Selectors(*c, true, &a[1]));
  if (key == key::kRequestInstanceVariableType || key == key::kRequestClassVariableType) {
    // One branch serves both sides: the comparison itself yields the instance-side flag.
    const Variable* v = c->FindVariable(a[1], key == key::kRequestInstanceVariableType);
    return v ? VariableType(ak, *v) : kFalse;
  }
  if (key == key::kRequestInstanceMethodVisibility || key == key::kRequestClassMethodVisibility) {
    const Method* m = c->FindMethod(a[1], key == key::kRequestInstanceMethodVisibility);
    return m ? TextAnswer(ak, m->visibility) : kFalse;
  }
  // The four method texts: class, side word, selector.
  std::optional<bool> instance_side = Side(a[1]);
  // An unknown side word leaves m null and ends in FALSE without a lookup.
  const Method* m = instance_side ? c->FindMethod(a[2], *instance_side) : nullptr;
  if (!m) return kFalse;
  if (key == key::kRequestMethodComment) return TextAnswer(ak, m->comment);
  if (key == key::kRequestMethodSource) return TextAnswer(ak, m->source);
  if (key == key::kRequestMethodProtocol) return TextAnswer(ak, m->protocol);
  if (key == key::kRequestMethodSignature) return TextAnswer(ak, m->signature);
  if (key == key::kRequestMethodBodyComment) return TextAnswer(ak, m->body_comment);
  return kFalse;
}

}  // namespace

const std::vector<RequestSpec>& AllRequests() { return kRequests; }

// The pointer refers into the constant table, so it stays valid after the call; null means the key
// is unknown or names a command.
const RequestSpec* FindRequest(std::string_view key) {
  for (const auto& spec : kRequests)
    if (spec.key == key) return &spec;
  return nullptr;
}

std::vector<std::string> AnswerRequest(const Image& image, std::string_view key,
                                       const std::vector<std::string>& arguments) {
  const RequestSpec* spec = FindRequest(key);
  // The count must match exactly: a request with two wire arguments gets FALSE when sent one or
  // three, before Answer indexes anything.
  if (!spec || arguments.size() != static_cast<std::size_t>(spec->wire_arguments)) return kFalse;
  return Answer(image, *spec, arguments);
}

}  // namespace fewn::smalltalk
