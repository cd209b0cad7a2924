#include "smalltalk/answers.h"

#include <optional>

namespace fewn::smalltalk {
namespace {

using Fields = std::vector<std::string>;

const Fields kFalse{"FALSE"};

Fields Bool(bool b) { return {b ? "TRUE" : "FALSE"}; }

Fields TextAnswer(std::string_view key, std::string text) { return {std::string(key), std::move(text)}; }

Fields ListAnswer(std::string_view key, const std::vector<std::string>& entries) {
  Fields out{std::string(key)};
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

// "instance" or "class" as the server writes the side word.
std::optional<bool> Side(const std::string& word) {
  if (word == "instance") return true;
  if (word == "class") return false;
  return std::nullopt;
}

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
  Fields out{std::string(key), std::to_string(v.multiplicity)};
  if (v.type_is_class) out.emplace_back("class");
  out.push_back(v.type);
  out.push_back(v.comment);
  return out;
}

const std::vector<RequestSpec> kRequests = {
    {"QUERYEXISTENCECLASS", 1, AnswerKind::kQuery, ""},
    {"QUERYEXISTENCEPACKAGE", 1, AnswerKind::kQuery, ""},
    {"REQUESTCLASSTYPE", 1, AnswerKind::kText, "TYPE"},
    {"QUERYEXISTENCECLASSMETHOD", 2, AnswerKind::kQuery, ""},
    {"QUERYEXISTENCEINSTANCEMETHOD", 2, AnswerKind::kQuery, ""},
    {"REQUESTCLASSCOMMENT", 1, AnswerKind::kText, "COMMENT"},
    {"REQUESTMETHODCOMMENT", 3, AnswerKind::kText, "METHODCOMMENT"},
    {"REQUESTMETHODSOURCE", 3, AnswerKind::kText, "METHODSOURCE"},
    {"REQUESTCLASSPACKAGE", 1, AnswerKind::kText, "PACKAGE"},
    {"REQUESTMETHODPROTOCOL", 3, AnswerKind::kText, "METHODPROTOCOL"},
    {"REQUESTMETHODSIGNATURE", 3, AnswerKind::kText, "METHODSIGNATURE"},
    {"REQUESTSUPERCLASS", 1, AnswerKind::kText, "SUPERCLASS"},
    {"REQUESTCLASSMETHODSELECTORS", 1, AnswerKind::kList, "CLASSMETHODSELECTORS"},
    {"REQUESTCLASSVARIABLES", 1, AnswerKind::kList, "CLASSVARIABLES"},
    {"REQUESTINSTANCEMETHODSELECTORS", 1, AnswerKind::kList, "INSTANCEMETHODSELECTORS"},
    {"REQUESTINSTANCEVARIABLES", 1, AnswerKind::kList, "INSTANCEVARIABLES"},
    {"QUERYEXISTENCEINSTANCEVARIABLE", 2, AnswerKind::kQuery, ""},
    {"QUERYEXISTENCECLASSVARIABLE", 2, AnswerKind::kQuery, ""},
    {"REQUESTPACKAGES", 1, AnswerKind::kList, "PACKAGES"},
    {"REQUESTCLASSES", 1, AnswerKind::kList, "CLASSES"},
    {"REQUESTPACKAGECOMMENT", 1, AnswerKind::kText, "PACKAGECOMMENT"},
    {"REQUESTINSTANCEMETHODVISIBILITY", 2, AnswerKind::kText, "INSTANCEMETHODVISIBILITY"},
    {"REQUESTCLASSMETHODVISIBILITY", 2, AnswerKind::kText, "CLASSMETHODVISIBILITY"},
    {"REQUESTCODEENVNAME", 0, AnswerKind::kText, "CODEENVNAME"},
    {"REQUESTCODEENVVERSION", 0, AnswerKind::kText, "CODEENVVERSION"},
    {"REQUESTPACKAGEPACKAGE", 1, AnswerKind::kText, "PACKAGEPACKAGE"},
    {"REQUESTMETHODBODYCOMMENT", 3, AnswerKind::kText, "METHODBODYCOMMENT"},
    {"REQUESTEXTENDEDCLASSES", 1, AnswerKind::kList, "EXTENDEDCLASSES"},
    {"REQUESTCLASSMETHODSELECTORSINPACK", 2, AnswerKind::kList, "CLASSMETHODSELECTORSINPACK"},
    {"REQUESTINSTANCEMETHODSELECTORSINPACK", 2, AnswerKind::kList, "INSTANCEMETHODSELECTORSINPACK"},
    {"QUERYEXISTENCECLASSINPACK", 2, AnswerKind::kQuery, ""},
    {"QUERYEXTENDEDCLASSINPACK", 2, AnswerKind::kQuery, ""},
    {"QUERYDEFINEDCLASSINPACK", 2, AnswerKind::kQuery, ""},
    {"REQUESTINSTANCEVARIABLETYPE", 2, AnswerKind::kList, "INSTANCEVARIABLETYPE"},
    {"REQUESTCLASSVARIABLETYPE", 2, AnswerKind::kList, "CLASSVARIABLETYPE"},
    {"QUERYISCLASSPRIVATE", 1, AnswerKind::kQuery, ""},
};

Fields Answer(const Image& image, const RequestSpec& spec, const std::vector<std::string>& a) {
  const std::string_view key = spec.key;
  const std::string_view ak = spec.answer_key;
  const Class* c = a.empty() ? nullptr : image.FindClass(a[0]);
  const Package* p = a.empty() ? nullptr : image.FindPackage(a[0]);

  // Queries: a missing class or package is simply "FALSE".
  if (key == "QUERYEXISTENCECLASS") return Bool(c);
  if (key == "QUERYEXISTENCEPACKAGE") return Bool(p);
  if (key == "QUERYEXISTENCECLASSMETHOD") return Bool(c && c->FindMethod(a[1], false));
  if (key == "QUERYEXISTENCEINSTANCEMETHOD") return Bool(c && c->FindMethod(a[1], true));
  if (key == "QUERYEXISTENCEINSTANCEVARIABLE") return Bool(c && c->FindVariable(a[1], true));
  if (key == "QUERYEXISTENCECLASSVARIABLE") return Bool(c && c->FindVariable(a[1], false));
  if (key == "QUERYEXISTENCECLASSINPACK") return Bool(c && (c->package == a[1] || c->IsExtendedIn(a[1])));
  if (key == "QUERYEXTENDEDCLASSINPACK") return Bool(c && c->IsExtendedIn(a[1]));
  if (key == "QUERYDEFINEDCLASSINPACK") return Bool(c && c->package == a[1]);
  if (key == "QUERYISCLASSPRIVATE") return Bool(c && c->is_private);

  if (key == "REQUESTCODEENVNAME") return TextAnswer(ak, image.environment_name);
  if (key == "REQUESTCODEENVVERSION") return TextAnswer(ak, image.environment_version);

  // Package requests; the empty name stands for the top of the package tree.
  if (key == "REQUESTPACKAGES") {
    if (a[0].empty()) {
      std::vector<std::string> top;
      for (const auto& pkg : image.packages)
        if (pkg.parent.empty()) top.push_back(pkg.name);
      return ListAnswer(ak, top);
    }
    return p ? ListAnswer(ak, p->subpackages) : kFalse;
  }
  if (key == "REQUESTCLASSES") return p ? ListAnswer(ak, Names(image.ClassesDefinedIn(p->name))) : kFalse;
  if (key == "REQUESTEXTENDEDCLASSES") return p ? ListAnswer(ak, Names(image.ClassesExtendedIn(p->name))) : kFalse;
  if (key == "REQUESTPACKAGECOMMENT") return p ? TextAnswer(ak, p->comment) : kFalse;
  if (key == "REQUESTPACKAGEPACKAGE") return p ? TextAnswer(ak, p->parent) : kFalse;

  // Everything else is about a class.
  if (!c) return kFalse;
  if (key == "REQUESTCLASSTYPE") return TextAnswer(ak, c->type);
  if (key == "REQUESTCLASSCOMMENT") return TextAnswer(ak, c->comment);
  if (key == "REQUESTCLASSPACKAGE") return TextAnswer(ak, c->package);
  if (key == "REQUESTSUPERCLASS") return TextAnswer(ak, c->superclass);
  if (key == "REQUESTCLASSMETHODSELECTORS") return ListAnswer(ak, Selectors(*c, false, nullptr));
  if (key == "REQUESTINSTANCEMETHODSELECTORS") return ListAnswer(ak, Selectors(*c, true, nullptr));
  if (key == "REQUESTCLASSVARIABLES") return ListAnswer(ak, VariableNames(c->class_variables));
  if (key == "REQUESTINSTANCEVARIABLES") return ListAnswer(ak, VariableNames(c->instance_variables));
  if (key == "REQUESTCLASSMETHODSELECTORSINPACK") return ListAnswer(ak, Selectors(*c, false, &a[1]));
  if (key == "REQUESTINSTANCEMETHODSELECTORSINPACK") return ListAnswer(ak, Selectors(*c, true, &a[1]));
  if (key == "REQUESTINSTANCEVARIABLETYPE" || key == "REQUESTCLASSVARIABLETYPE") {
    const Variable* v = c->FindVariable(a[1], key == "REQUESTINSTANCEVARIABLETYPE");
    return v ? VariableType(ak, *v) : kFalse;
  }
  if (key == "REQUESTINSTANCEMETHODVISIBILITY" || key == "REQUESTCLASSMETHODVISIBILITY") {
    const Method* m = c->FindMethod(a[1], key == "REQUESTINSTANCEMETHODVISIBILITY");
    return m ? TextAnswer(ak, m->visibility) : kFalse;
  }
  // The four method texts: class, side word, selector.
  std::optional<bool> instance_side = Side(a[1]);
  const Method* m = instance_side ? c->FindMethod(a[2], *instance_side) : nullptr;
  if (!m) return kFalse;
  if (key == "REQUESTMETHODCOMMENT") return TextAnswer(ak, m->comment);
  if (key == "REQUESTMETHODSOURCE") return TextAnswer(ak, m->source);
  if (key == "REQUESTMETHODPROTOCOL") return TextAnswer(ak, m->protocol);
  if (key == "REQUESTMETHODSIGNATURE") return TextAnswer(ak, m->signature);
  if (key == "REQUESTMETHODBODYCOMMENT") return TextAnswer(ak, m->body_comment);
  return kFalse;
}

}  // namespace

const std::vector<RequestSpec>& AllRequests() { return kRequests; }

const RequestSpec* FindRequest(std::string_view key) {
  for (const auto& spec : kRequests)
    if (spec.key == key) return &spec;
  return nullptr;
}

std::vector<std::string> AnswerRequest(const Image& image, std::string_view key,
                                       const std::vector<std::string>& arguments) {
  const RequestSpec* spec = FindRequest(key);
  if (!spec || arguments.size() != static_cast<std::size_t>(spec->arguments)) return kFalse;
  return Answer(image, *spec, arguments);
}

}  // namespace fewn::smalltalk
