/*
 * Turns a model file's JSON text into a linked tree of nodes and writes such a tree back as JSON,
 * with property sets handled either inline or as files of their own. Reader wraps the parsed
 * document and turns bad input into a ModelFileError that names the place; ModelReader uses it to
 * build nodes top down. References between elements are names in the file, so they are held until
 * root and associations are in the state and then resolved by Finish, which must run last. The
 * writers mirror the readers key by key and leave out defaults, so a key or default changed on one
 * side has to change on the other.
 */
#include "host/model_file.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/host_common.h"
#include "host/petal_model.h"
#include "platform/base/atomic_file.h"
#include "platform/base/json_reader.h"

namespace fewn::host {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Both format words are compared exactly on reading and written back unchanged, so altering one
// makes files already saved unreadable.
constexpr std::string_view kModelFormat = "fewn-model";
constexpr std::string_view kPropertySetFormat = "fewn-property-set";
constexpr int kVersion = 1;
// Room for the deepest categories the model allows (two levels each: the
// category and its list), shallow enough for the recursive readers below.
constexpr int kMaxJsonDepth = 2 * kMaxCategoryDepth + 16;

// The position of a word is the number kept in the node: Word returns the index on reading and the
// writers index the same table. The order must therefore match the constants such as kPublic;
// swapping two words would silently change the meaning of loaded models.
const char* const kExportWords[] = {"public", "protected", "private", "implementation"};
const char* const kClassKindWords[] = {"normal", "parameterized", "instantiated", "utility", "metaclass"};
// Cast straight to Dependency::Kind by index, with "uses" at 0 as the reader's fallback and the
// kind the writer leaves out.
const char* const kDependencyKinds[] = {"uses", "realize"};
// Serves both as the list of kinds accepted on reading and as the order in which PropertySetJson
// writes them. A new kind also needs adding to the message in ReadPropertySet, which spells the
// names out by hand.
const char* const kPropertyKinds[] = {"model",     "role", "category",    "class",       "operation",
                                      "attribute", "has",  "association", "inheritance", "parameter"};

// Reads JSON values for one file, raising ModelFileError with the origin,
// the line and column, and the element path of the value at fault.
class Reader {
 public:
  // A Reader exists only for text that parsed; a syntax error or too deep a nesting leaves through
  // the exception, so the other methods can rely on root().
  Reader(std::string_view text, std::string origin) {
    if (Status read = doc_.Read(text, std::move(origin), kMaxJsonDepth); !read.ok())
      throw ModelFileError(read.message());
  }

  const json& root() const { return doc_.root(); }

  // The message names the place of `at` when given, else of the element
  // that `where` names.
  [[noreturn]] void Fail(const std::string& where, const std::string& what, const json* at = nullptr) const {
    // Without `at`, the last element recorded under `where` gives the position, which suits a
    // missing key because there is no value to point to. An unrecorded path falls back to the
    // document's root, so the message still has a position, if a coarse one.
    if (!at) {
      auto it = elements_.find(where);
      at = it != elements_.end() ? it->second : &doc_.root();
    }
    // The result reads as place, path, problem, for instance: <place>: root.classes[2]: missing
    // "name". For the document itself `where` is empty and the path part drops out.
    throw ModelFileError(doc_.Locate(*at) + ": " + (where.empty() ? std::string() : where + ": ") + what);
  }

  // The element that `where` names, once checked by Object().
  const json* At(const std::string& where) const {
    auto it = elements_.find(where);
    return it == elements_.end() ? nullptr : it->second;
  }

  const json& Object(const json& value, const std::string& where,
                     std::initializer_list<std::string_view> allowed) const {
    // Recorded before the type check so that the Fail on the next line, and later ones for the
    // same path, can find the element's position.
    elements_[where] = &value;
    // Must come before the member lookups on this value: the callers read keys through Member only
    // after this check has passed.
    if (!value.is_object()) Fail(where, "expected an object");
    // Unknown keys are errors, not ignored, so a misspelt optional key such as "clasKind" is
    // reported instead of quietly becoming the default. A new key in the format has to be added to
    // the caller's list as well as to its reading code.
    for (const auto& [key, member] : value.items())
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
        throw ModelFileError(doc_.LocateName(member) + ": " + (where.empty() ? std::string() : where + ": ") +
                             "unknown key \"" + key + "\"");
    return value;
  }

  const json* Member(const json& object, std::string_view key) const {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  std::string Text(const json& object, std::string_view key, const std::string& where, bool required = false,
                   std::string fallback = {}) const {
    // Only an absent key yields the fallback. A key that is present with another type, null
    // included, is an error even when the text is optional. `required` asks for the key alone: an
    // empty text still passes, and NonEmptyText is the stricter form.
    const json* value = Member(object, key);
    if (!value) {
      if (required) Fail(where, "missing \"" + std::string(key) + "\"");
      return fallback;
    }
    if (!value->is_string()) Fail(where, "\"" + std::string(key) + "\" must be a text", value);
    return value->get<std::string>();
  }

  std::string NonEmptyText(const json& object, std::string_view key, const std::string& where) const {
    std::string text = Text(object, key, where, true);
    // Text has already failed if the key is absent, so Member cannot return null here and the
    // message points at the empty value itself.
    if (text.empty()) Fail(where, "\"" + std::string(key) + "\" must not be empty", Member(object, key));
    return text;
  }

  bool Bool(const json& object, std::string_view key, const std::string& where, bool fallback) const {
    const json* value = Member(object, key);
    if (!value) return fallback;
    if (!value->is_boolean()) Fail(where, "\"" + std::string(key) + "\" must be true or false", value);
    return value->get<bool>();
  }

  template <size_t N>
  int Word(const json& object, std::string_view key, const std::string& where, const char* const (&words)[N],
           int fallback) const {
    const json* value = Member(object, key);
    if (!value) return fallback;
    // A value that is no string and a string that matches no word both fall through to the same
    // message. Matching is exact, so "Public" is not accepted for "public".
    if (value->is_string())
      for (size_t i = 0; i < N; ++i)
        if (value->get<std::string>() == words[i]) return static_cast<int>(i);
    std::string list;
    // Builds the choices for the message; for kDependencyKinds and the key "kind" it reads: "kind"
    // must be one of "uses", "realize".
    for (size_t i = 0; i < N; ++i) list += (i ? ", " : "") + std::string("\"") + words[i] + "\"";
    // Fail does not return, which is why the function can end here without a value.
    Fail(where, "\"" + std::string(key) + "\" must be one of " + list, value);
  }

  const json* Array(const json& object, std::string_view key, const std::string& where) const {
    // Null means that the key is absent, which callers treat as an empty list; a present value is
    // certain to be an array.
    const json* value = Member(object, key);
    if (value && !value->is_array()) Fail(where, "\"" + std::string(key) + "\" must be a list", value);
    return value;
  }

  std::vector<std::string> Texts(const json& object, std::string_view key, const std::string& where) const {
    std::vector<std::string> out;
    // An absent list and an empty one both give an empty vector. A caller that must tell them
    // apart has to ask Member first, as ReadPropertySet does for "choices".
    if (const json* list = Array(object, key, where))
      for (size_t i = 0; i < list->size(); ++i) {
        if (!(*list)[i].is_string())
          Fail(where + "." + std::string(key) + "[" + std::to_string(i) + "]", "expected a text",
               &(*list)[i]);
        out.push_back((*list)[i].get<std::string>());
      }
    return out;
  }

  ToolProperties Properties(const json& object, const std::string& where) const {
    ToolProperties out;
    // Tool and property names are free here and are not checked against the declared property
    // sets. Just the shape is enforced: an object of objects of texts.
    const json* props = Member(object, "properties");
    if (!props) return out;
    std::string at = where + ".properties";
    if (!props->is_object()) Fail(at, "expected an object of tools", props);
    for (const auto& [tool, values] : props->items()) {
      if (!values.is_object())
        Fail(at + "." + tool, "expected an object of property names and values", &values);
      for (const auto& [name, value] : values.items()) {
        if (!value.is_string()) Fail(at + "." + tool, "the value of \"" + name + "\" must be a text", &value);
        // The tool's entry comes into being with its first value, so "properties": {"X": {}}
        // yields an empty result with no entry for X.
        out[tool][name] = value.get<std::string>();
      }
    }
    return out;
  }

 private:
  // The pointers in elements_ point into this document, which is not changed after the
  // constructor; they are good for as long as the Reader lives.
  JsonDocument doc_;
  // Every element checked so far, by its path.
  mutable std::unordered_map<std::string, const json*> elements_;
};

// Index("root", "classes", 2) gives root.classes[2], and Index("", "associations", 0) gives
// associations[0] with no leading dot. Reader finds elements by this exact text, so a path built
// in another way would lose its position in messages.
std::string Index(const std::string& where, std::string_view key, size_t i) {
  return (where.empty() ? std::string() : where + ".") + std::string(key) + "[" + std::to_string(i) + "]";
}

// Works for a set inside a model file, where `where` is a path such as propertySets[0], and for a
// file that is itself a property set, where it is empty. Every failure throws, so a returned set
// is complete.
PropertySet ReadPropertySet(const Reader& r, const json& value, const std::string& where) {
  r.Object(value, where, {"format", "version", "tool", "kinds"});
  if (r.Text(value, "format", where, true) != kPropertySetFormat)
    r.Fail(where, "\"format\" must be \"" + std::string(kPropertySetFormat) + "\"");
  const json* version = r.Member(value, "version");
  if (!version) r.Fail(where, "missing \"version\"");
  // The type is tested before get<int>(), since nlohmann would throw its own exception for a
  // string, and callers expect ModelFileError. A value of 1.0 is refused too, because it is parsed
  // as a floating-point number.
  if (!version->is_number_integer() || version->get<int>() != kVersion)
    r.Fail(where, "\"version\" must be " + std::to_string(kVersion), version);
  PropertySet set;
  set.tool = r.NonEmptyText(value, "tool", where);
  const json* kinds = r.Member(value, "kinds");
  if (!kinds) r.Fail(where, "missing \"kinds\"");
  // Avoids a leading dot for a standalone file: the second class declaration is kinds.class[1]
  // there and propertySets[0].kinds.class[1] inside a model.
  std::string kinds_at = where.empty() ? "kinds" : where + ".kinds";
  if (!kinds->is_object()) r.Fail(kinds_at, "expected an object of element kinds", kinds);
  for (const auto& [kind, decls] : kinds->items()) {
    if (std::find(std::begin(kPropertyKinds), std::end(kPropertyKinds), kind) == std::end(kPropertyKinds))
      r.Fail(kinds_at,
             "unknown element kind \"" + kind +
                 "\" (known: model, category, class, operation, attribute, role, has, association, "
                 "inheritance, parameter)",
             &decls);
    std::string at = kinds_at + "." + kind;
    if (!decls.is_array()) r.Fail(at, "expected a list of property declarations", &decls);
    // Creates the entry even when the declaration list is empty, so a kind given as [] is kept and
    // written back as [].
    auto& list = set.kinds[kind];
    for (size_t i = 0; i < decls.size(); ++i) {
      std::string decl_at = at + "[" + std::to_string(i) + "]";
      const json& d = r.Object(decls[i], decl_at, {"name", "default", "choices"});
      PropertyDecl decl;
      decl.name = r.NonEmptyText(d, "name", decl_at);
      decl.default_value = r.Text(d, "default", decl_at, true);
      // Absent choices stay unset while an empty list is stored as set but empty; PropertySetJson
      // keeps the same distinction when it writes.
      if (r.Member(d, "choices")) decl.choices = r.Texts(d, "choices", decl_at);
      // Names need to be unique within one kind only; the same name may be declared for both class
      // and operation. The check runs before the push, or a declaration would collide with itself.
      if (std::any_of(list.begin(), list.end(), [&](const PropertyDecl& x) { return x.name == decl.name; }))
        r.Fail(decl_at, "the property \"" + decl.name + "\" is declared twice for " + kind, &decls[i]);
      list.push_back(std::move(decl));
    }
  }
  return set;
}

// Writes the set in full and takes no notice of referenced_file; choosing between a reference and
// the content is up to SerializeModel.
ordered PropertySetJson(const PropertySet& set) {
  ordered out;
  out["format"] = kPropertySetFormat;
  out["version"] = kVersion;
  out["tool"] = set.tool;
  ordered kinds = ordered::object();
  // Walks the table rather than the set, so the output order does not depend on the container: a
  // set holding class and role is written with role first. A kind that is not in the table is not
  // written.
  for (const char* kind : kPropertyKinds) {
    auto it = set.kinds.find(kind);
    if (it == set.kinds.end()) continue;
    ordered list = ordered::array();
    for (const auto& decl : it->second) {
      ordered d;
      d["name"] = decl.name;
      // Written even when empty, because ReadPropertySet requires "default".
      d["default"] = decl.default_value;
      if (decl.choices) d["choices"] = *decl.choices;
      list.push_back(std::move(d));
    }
    kinds[kind] = std::move(list);
  }
  out["kinds"] = std::move(kinds);
  return out;
}

// Builds the model tree. References by name are kept as names and resolved
// once the whole tree exists.
class ModelReader {
 public:
  ModelReader(const Reader& r, ModelState& state) : r_(r), state_(state) {}

  // Fills what all node kinds share. The caller must have passed `value` through Object first,
  // since that check guards the key lookups and records the position that Fail uses.
  void Common(Node& node, const json& value, const std::string& where, bool name_required) {
    node.name = name_required ? r_.Text(value, "name", where, true) : r_.Text(value, "name", where);
    node.documentation = r_.Text(value, "documentation", where);
    node.overrides = r_.Properties(value, where);
    std::string uid = r_.Text(value, "uid", where);
    if (uid.empty()) {
      // An empty "uid" counts as absent. The new identifier waits for Finish, when state_.uids
      // holds the identifiers of the whole file; drawing one now would ignore those that come
      // later in the text.
      missing_uid_.push_back(&node);
    } else {
      // One set covers all kinds of node, so a class and an attribute may not share an identifier
      // either.
      if (!state_.uids.insert(uid).second)
        r_.Fail(where, "the unique identifier \"" + uid + "\" is used twice");
      node.uid = uid;
    }
  }

  NodeRef Category(const json& value, const std::string& where, const NodeRef& parent, int depth = 0) {
    // The root is depth 0 and a category at depth kMaxCategoryDepth still passes; the next level
    // down fails. This also bounds the recursion here. The limit belongs together with
    // kMaxJsonDepth, which is derived from the same constant.
    if (depth > kMaxCategoryDepth)
      r_.Fail(where, "categories are nested more than " + std::to_string(kMaxCategoryDepth) + " levels deep");
    r_.Object(value, where,
              {"name", "uid", "documentation", "properties", "writeProtected", "unloadedUnit", "classes",
               "categories", "diagrams"});
    auto node = std::make_shared<Node>(Kind::Category);
    // The name key is required but may be empty for a category, unlike for a class.
    Common(*node, value, where, true);
    CheckPathName(node->name, where);
    node->parent = parent;
    node->write_protected = r_.Bool(value, "writeProtected", where, false);
    node->unloaded_unit = r_.Text(value, "unloadedUnit", where);
    // An unloaded unit forces write protection, even if the file says "writeProtected": false. The
    // writer then emits "writeProtected": true, so such a file changes when it is saved.
    if (!node->unloaded_unit.empty()) node->write_protected = true;
    Children(value, "classes", where, [&](const json& v, const std::string& at) {
      auto cls = Class(v, at, node);
      // Compared before the push, since the class would otherwise match itself. Classes and
      // categories are checked as separate groups, so a category may hold a class and a
      // subcategory of the same name.
      Unique(node->classes, *cls, at, "class");
      node->classes.push_back(cls);
    });
    Children(value, "categories", where, [&](const json& v, const std::string& at) {
      auto sub = Category(v, at, node, depth + 1);
      Unique(node->categories, *sub, at, "category");
      node->categories.push_back(sub);
    });
    Children(value, "diagrams", where, [&](const json& v, const std::string& at) {
      r_.Object(v, at, {"name", "uid", "documentation", "properties", "classes", "categories"});
      auto diagram = std::make_shared<Node>(Kind::Diagram);
      Common(*diagram, v, at, true);
      diagram->parent = node;
      // The names stay text for now: a diagram can show a class from a category that has not been
      // read yet. The path is kept so that Finish can still report the position of a bad entry.
      pending_diagrams_.push_back({diagram, r_.Texts(v, "classes", at), r_.Texts(v, "categories", at), at});
      node->diagrams.push_back(diagram);
    });
    return node;
  }

  // Does not attach the new class to its category; the caller does so after checking the name.
  // Supplier names are stored without a lookup, because the class they name may come later in the
  // file.
  NodeRef Class(const json& value, const std::string& where, const NodeRef& parent) {
    r_.Object(value, where,
              {"name", "uid", "documentation", "properties", "exportControl", "classKind", "attributes",
               "operations", "has", "inheritance", "stereotype", "dependencies"});
    auto node = std::make_shared<Node>(Kind::Class);
    Common(*node, value, where, true);
    if (node->name.empty()) r_.Fail(where, "\"name\" must not be empty");
    CheckPathName(node->name, where);
    node->parent = parent;
    node->export_control = r_.Word(value, "exportControl", where, kExportWords, kPublic);
    node->class_kind = r_.Word(value, "classKind", where, kClassKindWords, kNormalClass);
    Children(value, "attributes", where, [&](const json& v, const std::string& at) {
      r_.Object(v, at,
                {"name", "uid", "documentation", "properties", "type", "initialValue", "static",
                 "exportControl", "derived"});
      auto attr = Member(Kind::Attribute, v, at, node);
      attr->type = r_.Text(v, "type", at);
      attr->initial_value = r_.Text(v, "initialValue", at);
      attr->is_static = r_.Bool(v, "static", at, false);
      attr->export_control = r_.Word(v, "exportControl", at, kExportWords, kPublic);
      attr->derived = r_.Bool(v, "derived", at, false);
      node->attributes.push_back(attr);
    });
    Children(value, "operations", where, [&](const json& v, const std::string& at) {
      r_.Object(v, at,
                {"name", "uid", "documentation", "properties", "returnType", "exportControl", "protocol",
                 "parameters"});
      auto op = Member(Kind::Operation, v, at, node);
      op->return_type = r_.Text(v, "returnType", at);
      op->export_control = r_.Word(v, "exportControl", at, kExportWords, kPublic);
      op->protocol = r_.Text(v, "protocol", at);
      Children(v, "parameters", at, [&](const json& pv, const std::string& pat) {
        r_.Object(pv, pat, {"name", "uid", "documentation", "properties", "type", "default"});
        auto param = Member(Kind::Parameter, pv, pat, op);
        param->type = r_.Text(pv, "type", pat);
        // A parameter's default shares the field that holds an attribute's initial value, but its
        // key is "default" rather than "initialValue".
        param->initial_value = r_.Text(pv, "default", pat);
        op->parameters.push_back(param);
      });
      node->operations.push_back(op);
    });
    Children(value, "has", where, [&](const json& v, const std::string& at) {
      r_.Object(v, at,
                {"name", "uid", "documentation", "properties", "supplier", "cardinality", "static",
                 "exportControl"});
      auto has = Member(Kind::Has, v, at, node);
      has->supplier.name = r_.Text(v, "supplier", at);
      has->cardinality = r_.Text(v, "cardinality", at);
      has->is_static = r_.Bool(v, "static", at, false);
      has->export_control = r_.Word(v, "exportControl", at, kExportWords, kPublic);
      node->has.push_back(has);
    });
    Children(value, "inheritance", where, [&](const json& v, const std::string& at) {
      r_.Object(v, at, {"name", "uid", "documentation", "properties", "supplier"});
      auto rel = Member(Kind::Inheritance, v, at, node);
      rel->supplier.name = r_.Text(v, "supplier", at);
      node->inheritance.push_back(rel);
    });
    node->stereotype = r_.Text(value, "stereotype", where);
    Children(value, "dependencies", where, [&](const json& v, const std::string& at) {
      // A dependency is a plain value and not a Node, so it has no uid, documentation or
      // properties, and these keys are refused.
      r_.Object(v, at, {"kind", "name", "stereotype", "supplier"});
      Dependency d;
      d.kind = static_cast<Dependency::Kind>(r_.Word(v, "kind", at, kDependencyKinds, 0));
      d.name = r_.Text(v, "name", at);
      d.stereotype = r_.Text(v, "stereotype", at);
      d.supplier.name = r_.Text(v, "supplier", at);
      node->dependencies.push_back(std::move(d));
    });
    return node;
  }

  NodeRef Association(const json& value, const std::string& where) {
    r_.Object(value, where, {"name", "uid", "documentation", "properties", "derived", "linkClass", "roles"});
    auto node = std::make_shared<Node>(Kind::Association);
    Common(*node, value, where, false);
    // Needs state_.model to be set already, so ParseModel creates the model node before it reads
    // associations.
    node->parent = state_.model;
    node->derived = r_.Bool(value, "derived", where, false);
    node->link_class.name = r_.Text(value, "linkClass", where);
    const json* roles = r_.Array(value, "roles", where);
    // An absent list fails as well as one of the wrong length, so an association read from a file
    // has both ends.
    if (!roles || roles->size() != 2) r_.Fail(where, "\"roles\" must list exactly two roles");
    for (size_t i = 0; i < 2; ++i) {
      std::string at = Index(where, "roles", i);
      const json& v = (*roles)[i];
      r_.Object(v, at,
                {"name", "uid", "documentation", "properties", "class", "static", "navigable", "cardinality",
                 "exportControl"});
      auto role = Member(Kind::Role, v, at, node);
      role->end_class.name = r_.Text(v, "class", at, true);
      role->is_static = r_.Bool(v, "static", at, false);
      // The one flag here whose default is true; the writer accordingly emits it only when it is
      // false.
      role->navigable = r_.Bool(v, "navigable", at, true);
      role->cardinality = r_.Text(v, "cardinality", at);
      role->export_control = r_.Word(v, "exportControl", at, kExportWords, kPublic);
      node->roles.push_back(role);
    }
    return node;
  }

  // Resolves what refers to other elements, then gives identifiers to the
  // elements that had none in the file.
  void Finish(const json& selection) {
    // Lookups go through state_, so root and associations must already be stored there. A diagram
    // entry without a match is an error, whereas an unmatched supplier further down is tolerated.
    for (const auto& d : pending_diagrams_) {
      for (size_t i = 0; i < d.classes.size(); ++i) {
        NodeRef cls = FindClass(state_, d.classes[i]);
        if (!cls)
          r_.Fail(Index(d.where, "classes", i), "no class named \"" + d.classes[i] + "\" in the model",
                  Entry(d.where, "classes", i));
        d.diagram->shown_classes.push_back(cls);
      }
      for (size_t i = 0; i < d.categories.size(); ++i) {
        NodeRef cat = FindCategory(state_, d.categories[i]);
        if (!cat)
          r_.Fail(Index(d.where, "categories", i),
                  "no category named \"" + d.categories[i] + "\" in the model",
                  Entry(d.where, "categories", i));
        d.diagram->shown_categories.push_back(cat);
      }
    }
    // Null stands for no selection, whether the key is absent or is given as null.
    if (!selection.is_null()) {
      // Besides checking the keys, this records the path "selection", which Entry needs to locate
      // a bad name.
      r_.Object(selection, "selection", {"classes", "categories"});
      auto classes = r_.Texts(selection, "classes", "selection");
      for (size_t i = 0; i < classes.size(); ++i) {
        NodeRef cls = FindClass(state_, classes[i]);
        if (!cls)
          r_.Fail(Index("selection", "classes", i), "no class named \"" + classes[i] + "\" in the model",
                  Entry("selection", "classes", i));
        state_.selected_classes.push_back(cls);
      }
      auto categories = r_.Texts(selection, "categories", "selection");
      for (size_t i = 0; i < categories.size(); ++i) {
        NodeRef cat = FindCategory(state_, categories[i]);
        if (!cat)
          r_.Fail(Index("selection", "categories", i),
                  "no category named \"" + categories[i] + "\" in the model",
                  Entry("selection", "categories", i));
        state_.selected_categories.push_back(cat);
      }
    }
    // A name that matches no class is not an error: the target stays empty and the name is kept,
    // so RefText can write it back unchanged. Models may thus refer to classes they do not
    // contain.
    auto bind = [&](ClassRef& ref) {
      if (auto cls = FindClass(state_, ref.name)) ref.target = cls;
    };
    for (const auto& cls : AllClasses(state_)) {
      for (const auto& has : cls->has) bind(has->supplier);
      for (const auto& rel : cls->inheritance) bind(rel->supplier);
      for (auto& d : cls->dependencies) bind(d.supplier);
    }
    for (const auto& assoc : state_.associations) {
      bind(assoc->link_class);
      for (const auto& role : assoc->roles) bind(role->end_class);
    }
    // Comes last, once the file's own identifiers have all been registered by Common.
    for (Node* node : missing_uid_) node->uid = state_.NewUid();
  }

 private:
  // Entry `i` of the list `key` of the element at `where`.
  const json* Entry(const std::string& where, const char* key, size_t i) const {
    // The key and index must exist, because the const operator[] of nlohmann does not create
    // missing members. Callers meet this by passing only positions that Texts has just returned
    // for the same list.
    const json* element = r_.At(where);
    return element ? &(*element)[key][i] : nullptr;
  }

  // "::" separates the steps of a path, so no class or category name has it.
  void CheckPathName(const std::string& name, const std::string& where) {
    if (name.find("::") != std::string::npos)
      r_.Fail(where, "the name \"" + name + "\" must not contain \"::\"");
  }

  template <class Fn>
  void Children(const json& value, std::string_view key, const std::string& where, Fn&& each) {
    // An absent list means no calls. `each` runs in file order and gets the item with its path,
    // such as root.classes[0].operations[1].
    if (const json* list = r_.Array(value, key, where))
      for (size_t i = 0; i < list->size(); ++i) each((*list)[i], Index(where, key, i));
  }

  NodeRef Member(Kind kind, const json& value, const std::string& where, const NodeRef& parent) {
    auto node = std::make_shared<Node>(kind);
    // Has and inheritance relations may go without a name; for the other kinds the key must be
    // present, though its text may be empty. The caller runs Object beforehand and attaches the
    // returned node afterwards.
    Common(*node, value, where, kind != Kind::Has && kind != Kind::Inheritance);
    node->parent = parent;
    return node;
  }

  void Unique(const std::vector<NodeRef>& siblings, const Node& node, const std::string& where,
              const std::string& what) {
    // Siblings are compared by exact name, so names that differ only in case can stand side by
    // side.
    for (const auto& s : siblings)
      if (s->name == node.name)
        r_.Fail(where, "a second " + what + " named \"" + node.name + "\" in the same category");
  }

  struct PendingDiagram {
    NodeRef diagram;
    std::vector<std::string> classes, categories;
    std::string where;
  };

  const Reader& r_;
  ModelState& state_;
  // Plain pointers that do not keep nodes alive: each node must stay attached to the tree until
  // Finish has given it an identifier.
  std::vector<Node*> missing_uid_;
  std::vector<PendingDiagram> pending_diagrams_;
};

// Writers: every field that differs from its default.
void PutCommon(ordered& out, const Node& node) {
  // Name and uid are written even when the name is empty, since most readers require the key.
  // Writing the uid lets identifiers generated on loading survive the next load, instead of being
  // drawn anew each time.
  out["name"] = node.name;
  out["uid"] = node.uid;
  if (!node.documentation.empty()) out["documentation"] = node.documentation;
  if (!node.overrides.empty()) {
    ordered props = ordered::object();
    for (const auto& [tool, values] : node.overrides) {
      ordered v = ordered::object();
      for (const auto& [name, value] : values) v[name] = value;
      props[tool] = std::move(v);
    }
    out["properties"] = std::move(props);
  }
}

void PutExport(ordered& out, int value) {
  // `value` indexes the table and has to lie between 0 and 3. Public is left out because it is
  // what the reader assumes when the key is absent.
  if (value != kPublic) out["exportControl"] = kExportWords[value];
}

void PutText(ordered& out, const char* key, const std::string& value) {
  // Leaving out an empty text loses nothing for optional keys, as Text returns "" for an absent
  // one. A key that the reader requires must be assigned directly instead.
  if (!value.empty()) out[key] = value;
}

std::string RefText(const ModelState& state, const ClassRef& ref) {
  // A live target wins over the stored name, so references follow a class that was moved: one read
  // as Shapes::Circle is written as Shapes::Round::Circle once the class sits there. An
  // unresolved, expired or deleted target falls back to the name in the reference.
  if (auto target = ref.target.lock(); target && !target->deleted) return QualifiedName(state, *target);
  return ref.name;
}

// Keys come out in the order they are set here, because ordered_json keeps insertion order; the
// reader accepts any order. Empty lists are left out.
ordered ClassJson(const ModelState& state, const Node& cls) {
  ordered out;
  PutCommon(out, cls);
  PutExport(out, cls.export_control);
  if (cls.class_kind != kNormalClass) out["classKind"] = kClassKindWords[cls.class_kind];
  PutText(out, "stereotype", cls.stereotype);
  if (!cls.attributes.empty()) {
    ordered list = ordered::array();
    for (const auto& a : cls.attributes) {
      ordered o;
      PutCommon(o, *a);
      PutText(o, "type", a->type);
      PutText(o, "initialValue", a->initial_value);
      if (a->is_static) o["static"] = true;
      PutExport(o, a->export_control);
      if (a->derived) o["derived"] = true;
      list.push_back(std::move(o));
    }
    out["attributes"] = std::move(list);
  }
  if (!cls.operations.empty()) {
    ordered list = ordered::array();
    for (const auto& op : cls.operations) {
      ordered o;
      PutCommon(o, *op);
      PutText(o, "returnType", op->return_type);
      PutExport(o, op->export_control);
      PutText(o, "protocol", op->protocol);
      if (!op->parameters.empty()) {
        ordered params = ordered::array();
        for (const auto& p : op->parameters) {
          ordered po;
          PutCommon(po, *p);
          PutText(po, "type", p->type);
          PutText(po, "default", p->initial_value);
          params.push_back(std::move(po));
        }
        o["parameters"] = std::move(params);
      }
      list.push_back(std::move(o));
    }
    out["operations"] = std::move(list);
  }
  if (!cls.has.empty()) {
    ordered list = ordered::array();
    for (const auto& h : cls.has) {
      ordered o;
      PutCommon(o, *h);
      PutText(o, "supplier", RefText(state, h->supplier));
      PutText(o, "cardinality", h->cardinality);
      if (h->is_static) o["static"] = true;
      PutExport(o, h->export_control);
      list.push_back(std::move(o));
    }
    out["has"] = std::move(list);
  }
  if (!cls.inheritance.empty()) {
    ordered list = ordered::array();
    for (const auto& rel : cls.inheritance) {
      ordered o;
      PutCommon(o, *rel);
      PutText(o, "supplier", RefText(state, rel->supplier));
      list.push_back(std::move(o));
    }
    out["inheritance"] = std::move(list);
  }
  if (!cls.dependencies.empty()) {
    ordered list = ordered::array();
    for (const auto& d : cls.dependencies) {
      // Starts as an object on purpose. A "uses" dependency with no texts sets no key at all, and
      // a default-constructed value would then be written as null, which the reader refuses.
      ordered o = ordered::object();
      if (d.kind != Dependency::Kind::Uses) o["kind"] = kDependencyKinds[static_cast<int>(d.kind)];
      PutText(o, "name", d.name);
      PutText(o, "stereotype", d.stereotype);
      PutText(o, "supplier", RefText(state, d.supplier));
      list.push_back(std::move(o));
    }
    out["dependencies"] = std::move(list);
  }
  return out;
}

// Recurses through the subcategories and mirrors ModelReader::Category; a key added here must also
// be in that method's list of allowed keys, or the saved file will not load.
ordered CategoryJson(const ModelState& state, const Node& cat) {
  ordered out;
  PutCommon(out, cat);
  if (cat.write_protected) out["writeProtected"] = true;
  PutText(out, "unloadedUnit", cat.unloaded_unit);
  if (!cat.classes.empty()) {
    ordered list = ordered::array();
    for (const auto& cls : cat.classes) list.push_back(ClassJson(state, *cls));
    out["classes"] = std::move(list);
  }
  if (!cat.categories.empty()) {
    ordered list = ordered::array();
    for (const auto& sub : cat.categories) list.push_back(CategoryJson(state, *sub));
    out["categories"] = std::move(list);
  }
  if (!cat.diagrams.empty()) {
    ordered list = ordered::array();
    for (const auto& d : cat.diagrams) {
      ordered o;
      PutCommon(o, *d);
      ordered classes = ordered::array(), categories = ordered::array();
      // Names are derived from the nodes at the time of writing. Finish refuses a diagram entry it
      // cannot find, so what is written here has to be resolvable on the next load.
      for (const auto& c : LiveNodes(d->shown_classes)) classes.push_back(QualifiedName(state, *c));
      for (const auto& c : LiveNodes(d->shown_categories)) categories.push_back(QualifiedName(state, *c));
      if (!classes.empty()) o["classes"] = std::move(classes);
      if (!categories.empty()) o["categories"] = std::move(categories);
      list.push_back(std::move(o));
    }
    out["diagrams"] = std::move(list);
  }
  return out;
}

}  // namespace

// Builds the state in a local pointer and throws ModelFileError on bad content, so a caller gets a
// whole model or none. The order matters: model node, property sets, root, associations, then
// Finish.
std::shared_ptr<ModelState> ParseModel(std::string_view text, const std::filesystem::path& path) {
  Reader r(text, path.string());
  const json& doc = r.root();
  r.Object(doc, "",
           {"format", "version", "name", "uid", "documentation", "properties", "propertySets", "root",
            "associations", "selection"});
  if (r.Text(doc, "format", "", true) != kModelFormat)
    r.Fail("", "\"format\" must be \"" + std::string(kModelFormat) + "\"");
  const json* version = r.Member(doc, "version");
  if (!version) r.Fail("", "missing \"version\"");
  // Tests the type first for the same reason as in ReadPropertySet: get<int>() on a string would
  // raise an exception of another type.
  if (!version->is_number_integer() || version->get<int>() != kVersion)
    r.Fail("", "\"version\" must be " + std::to_string(kVersion) + " (this host reads version 1 files)",
           version);

  auto state = std::make_shared<ModelState>();
  state->path = path;
  ModelReader reader(r, *state);
  state->model = std::make_shared<Node>(Kind::Model);
  reader.Common(*state->model, doc, "", true);

  if (const json* sets = r.Array(doc, "propertySets", "")) {
    for (size_t i = 0; i < sets->size(); ++i) {
      std::string at = Index("", "propertySets", i);
      const json& entry = (*sets)[i];
      PropertySet set;
      // The presence of "file" decides how the entry is read. Such an entry may hold nothing else,
      // so mixing a reference with inline kinds is an error.
      if (entry.is_object() && entry.contains("file")) {
        r.Object(entry, at, {"file"});
        std::string file = r.NonEmptyText(entry, "file", at);
        // A relative name is taken from the model's directory. If `file` is absolute, operator/ of
        // std::filesystem discards the left side and uses `file` alone.
        std::filesystem::path full = ModelDirectory(path) / file;
        std::string content;
        // A failed read is reported at the entry in the model file, while errors in the set's
        // content carry the path of the set's own file, passed as origin below.
        if (Status read = ReadPropertySetText(full, content); !read.ok())
          r.Fail(at, "cannot read the property set " + full.string() + ": " + read.message());
        set = ParsePropertySet(content, full.string());
        // Keeps the name as the model file gave it, not the full path, so that saving writes the
        // same reference back.
        set.referenced_file = file;
      } else {
        set = ReadPropertySet(r, entry, at);
      }
      // Sets are keyed by tool, so without this check a later set would silently replace an
      // earlier one, whether inline or from a file.
      if (state->property_sets.count(set.tool))
        r.Fail(at, "a second property set for the tool \"" + set.tool + "\"");
      // Using set.tool as the key here is sound: std::move is only a cast, and the contents move
      // in the assignment, after the key has been looked up.
      state->property_sets[set.tool] = std::move(set);
    }
  }

  const json* root = r.Member(doc, "root");
  if (!root) r.Fail("", "missing \"root\" (the root category)");
  state->root = reader.Category(*root, "root", state->model);

  if (const json* assocs = r.Array(doc, "associations", ""))
    for (size_t i = 0; i < assocs->size(); ++i)
      state->associations.push_back(reader.Association((*assocs)[i], Index("", "associations", i)));

  const json* selection = r.Member(doc, "selection");
  // The null json() stands in for an absent selection; Finish is called either way, because it
  // also binds references and hands out identifiers.
  reader.Finish(selection ? *selection : json());
  // Set from the path at each load and not written by SerializeModel, so it follows the file when
  // the model is moved.
  state->path_map["FEWN_PATH"] = ModelDirectory(path).string();
  return state;
}

// Requires both state.model and state.root to be set, as they are dereferenced without a check.
// ParseModel delivers both.
std::string SerializeModel(const ModelState& state) {
  ordered out;
  out["format"] = kModelFormat;
  out["version"] = kVersion;
  PutCommon(out, *state.model);
  if (!state.property_sets.empty()) {
    ordered sets = ordered::array();
    for (const auto& [tool, set] : state.property_sets) {
      // A set that came from a file is written as its reference alone; changes made to its
      // declarations in memory do not reach the model file.
      if (!set.referenced_file.empty())
        sets.push_back(ordered{{"file", set.referenced_file}});
      else
        sets.push_back(PropertySetJson(set));
    }
    out["propertySets"] = std::move(sets);
  }
  out["root"] = CategoryJson(state, *state.root);
  if (!state.associations.empty()) {
    ordered list = ordered::array();
    for (const auto& assoc : state.associations) {
      ordered o;
      PutCommon(o, *assoc);
      if (assoc->derived) o["derived"] = true;
      PutText(o, "linkClass", RefText(state, assoc->link_class));
      ordered roles = ordered::array();
      for (const auto& role : assoc->roles) {
        ordered ro;
        PutCommon(ro, *role);
        // Assigned directly rather than through PutText, because the reader requires "class" on a
        // role even if the text is empty.
        ro["class"] = RefText(state, role->end_class);
        if (role->is_static) ro["static"] = true;
        if (!role->navigable) ro["navigable"] = false;
        PutText(ro, "cardinality", role->cardinality);
        PutExport(ro, role->export_control);
        roles.push_back(std::move(ro));
      }
      o["roles"] = std::move(roles);
      list.push_back(std::move(o));
    }
    out["associations"] = std::move(list);
  }
  // The key is left out when nothing is selected, which Finish receives as null.
  if (!state.selected_classes.empty() || !state.selected_categories.empty()) {
    ordered sel = ordered::object();
    ordered classes = ordered::array(), categories = ordered::array();
    for (const auto& c : state.selected_classes) classes.push_back(QualifiedName(state, *c));
    for (const auto& c : state.selected_categories) categories.push_back(QualifiedName(state, *c));
    if (!classes.empty()) sel["classes"] = std::move(classes);
    if (!categories.empty()) sel["categories"] = std::move(categories);
    out["selection"] = std::move(sel);
  }
  return out.dump(2) + "\n";
}

// `content` is assigned only on success; on an error the caller's string is left as it was. The
// size limit applies before anything is parsed.
Status ReadPropertySetText(const std::filesystem::path& file, std::string& content) {
  std::string text;
  if (Status read = ReadWholeFile(file, text, kMaxPropertySetBytes); !read.ok()) return read;
  // Until the file shows itself a property set, nothing of it is quoted: the
  // path may name any file the user can read.
  if (LooksLikePetal(text)) {
    content = std::move(text);
    return Status::Ok();
  }
  JsonDocument doc;
  const json* format = nullptr;
  // A parse failure is not reported by its own message, which could quote the text; it leaves
  // `format` null and ends in the general error below. The pointer refers into `doc`, which must
  // outlive the comparison.
  if (doc.Read(text, file.string(), kMaxJsonDepth).ok() && doc.root().is_object())
    if (auto it = doc.root().find("format"); it != doc.root().end()) format = &*it;
  // A "format" of another type, such as a number, simply compares unequal, so no type check is
  // needed first.
  if (!format || *format != kPropertySetFormat)
    return Status::Error(file.string() + " is not a property set (a JSON object whose \"format\" is \"" +
                         std::string(kPropertySetFormat) + "\", or a petal attribute set)");
  content = std::move(text);
  return Status::Ok();
}

// The empty path makes messages start at the file's top level, as in kinds.class[0], with `origin`
// naming the file. Bad content throws ModelFileError rather than returning a Status.
PropertySet ParsePropertySet(std::string_view text, std::string_view origin) {
  Reader r(text, std::string(origin));
  return ReadPropertySet(r, r.root(), "");
}

// Gives the full content even for a set with a referenced_file, in the form that ParsePropertySet
// reads.
std::string SerializePropertySet(const PropertySet& set) { return PropertySetJson(set).dump(2) + "\n"; }

}  // namespace fewn::host
