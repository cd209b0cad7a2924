/*
 * Implements the operations on the model tree that the host's other layers build on: naming
 * elements, finding them by name or path, following references, reading tool properties, deleting,
 * and keeping the log. Lookups start at state.root and go depth first, so where names repeat the
 * first match in that order counts. A deleted element is unhooked from its owner and flagged
 * rather than destroyed, and Resolve and LiveNodes test that flag so that old references do not
 * bring it back. The log functions take a mutex; the tree functions take none.
 */
#include "host/model.h"

#include <algorithm>
#include <random>

namespace fewn::host {

// These words are the keys of PropertySet::kinds, and ReadToolProperty finds defaults through
// them. Changing one would cut off the defaults stored under the old word. KindWords is separate
// because it serves messages: Has is "has" here and "has-relationship" there.
std::string_view PropertyKindKey(Kind kind) {
  switch (kind) {
    case Kind::Model:
      return "model";
    case Kind::Category:
      return "category";
    case Kind::Class:
      return "class";
    case Kind::Operation:
      return "operation";
    case Kind::Parameter:
      return "parameter";
    case Kind::Attribute:
      return "attribute";
    case Kind::Association:
      return "association";
    case Kind::Role:
      return "role";
    case Kind::Has:
      return "has";
    case Kind::Inheritance:
      return "inheritance";
    case Kind::Diagram:
      return "";
  }
  // Reached only for a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new Kind is not handled.
  return "";
}

ClassifierKind KindOfStereotype(std::string_view stereotype) {
  std::string folded(stereotype);
  // Folds ASCII letters by hand, so the result does not depend on the locale: "Interface" and
  // "INTERFACE" are the same. A stereotype that is unknown or empty means an ordinary class.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded == "interface") return ClassifierKind::Interface;
  if (folded == "enumeration") return ClassifierKind::Enumeration;
  if (folded == "datatype" || folded == "primitive") return ClassifierKind::DataType;
  return ClassifierKind::Class;
}

ClassifierKind KindOf(const Node& cls) { return KindOfStereotype(cls.stereotype); }

std::string_view ClassifierKindWords(ClassifierKind kind) {
  switch (kind) {
    case ClassifierKind::Class:
      return "class";
    case ClassifierKind::Interface:
      return "interface";
    case ClassifierKind::Enumeration:
      return "enumeration";
    case ClassifierKind::DataType:
      return "data type";
  }
  return "class";
}

bool IsEnumerationLiteral(const Node& cls, const Node& attribute) {
  // All four conditions must hold. In an enumeration, "Red" without a type is a literal, while
  // "count : int" or a static member remains an attribute.
  return KindOf(cls) == ClassifierKind::Enumeration && attribute.type.empty() && !attribute.is_static &&
         !attribute.derived;
}

std::string_view KindWords(Kind kind) {
  switch (kind) {
    case Kind::Model:
      return "model";
    case Kind::Category:
      return "category";
    case Kind::Class:
      return "class";
    case Kind::Operation:
      return "operation";
    case Kind::Parameter:
      return "parameter";
    case Kind::Attribute:
      return "attribute";
    case Kind::Association:
      return "association";
    case Kind::Role:
      return "role";
    case Kind::Has:
      return "has-relationship";
    case Kind::Inheritance:
      return "inheritance relation";
    case Kind::Diagram:
      return "class diagram";
  }
  return "element";
}

// The result points into the set's own list, so it must not be kept across a Merge, which may
// replace the entry or make the list reallocate.
const PropertyDecl* PropertySet::Find(std::string_view kind_key, std::string_view name) const {
  auto kind = kinds.find(std::string(kind_key));
  if (kind == kinds.end()) return nullptr;
  for (const auto& decl : kind->second)
    if (decl.name == name) return &decl;
  return nullptr;
}

// Nothing is removed, and a replaced declaration keeps its position. Merging {B=3, C=4} into {A=1,
// B=2} gives {A=1, B=3, C=4}.
void PropertySet::Merge(const PropertySet& other) {
  for (const auto& [kind, decls] : other.kinds) {
    auto& mine = kinds[kind];
    for (const auto& decl : decls) {
      auto same =
          std::find_if(mine.begin(), mine.end(), [&](const PropertyDecl& d) { return d.name == decl.name; });
      if (same != mine.end())
        *same = decl;
      else
        mine.push_back(decl);
    }
  }
  // After a merge the contents no longer come from that one file, so the reference to it is
  // dropped; the summary then prints no "(from ...)" for the set.
  referenced_file.clear();
}

void ModelState::Log(std::string line) {
  // One lock covers both the echo and the append, so the stream and log_lines show the lines in
  // the same order. The echo comes first because the line is moved away afterwards.
  std::lock_guard lock(log_mutex);
  if (echo) *echo << "[log] " << line << std::endl;
  log_lines.push_back(std::move(line));
}

void ModelState::Event(std::string line) {
  // Shares the mutex with Log, so log and event lines do not mix within a line on the echo stream.
  std::lock_guard lock(log_mutex);
  if (echo) *echo << "[host] " << line << std::endl;
  event_lines.push_back(std::move(line));
}

void ModelState::Echo(const std::string& text) {
  std::lock_guard lock(log_mutex);
  // This text is shown but not recorded, and no line end is added; the flush makes it appear at
  // once.
  if (echo) *echo << text << std::flush;
}

std::string ModelState::NewUid() {
  // One generator per thread, seeded on first use, so drawing numbers needs no lock. The set of
  // used identifiers belongs to the state and is not guarded here.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static const char kHex[] = "0123456789ABCDEF";
  for (;;) {
    uint64_t bits = random();
    std::string uid;
    // Takes the low 48 bits, four at a time and lowest first, so bits ending in hexadecimal 2F
    // give an identifier that begins with "F2".
    for (int i = 0; i < 12; ++i, bits >>= 4) uid.push_back(kHex[bits & 0xF]);
    // The insert fails when the identifier is already taken, and the loop then draws again.
    if (uids.insert(uid).second) return uid;
  }
}

// The node is not yet part of the tree. The caller sets its parent and puts it in the owner's
// list, as NewModel does for the root.
NodeRef ModelState::NewNode(Kind kind, std::string name) {
  auto node = std::make_shared<Node>(kind);
  node->uid = NewUid();
  node->name = std::move(name);
  return node;
}

std::string ReadToolProperty(const ModelState& state, const Node& node, std::string_view tool,
                             std::string_view name) {
  // An override on the element wins even when its value is empty; only a missing entry falls
  // through to the tool's default.
  if (auto t = node.overrides.find(std::string(tool)); t != node.overrides.end())
    if (auto p = t->second.find(std::string(name)); p != t->second.end()) return p->second;
  auto set = state.property_sets.find(std::string(tool));
  // A tool without a set and a property without a declaration both give an empty string, which the
  // caller cannot tell from a property whose value is empty.
  if (set == state.property_sets.end()) return {};
  const PropertyDecl* decl = set->second.Find(PropertyKindKey(node.kind), name);
  return decl ? decl->default_value : std::string();
}

namespace {

// Visits a category before its subcategories and starts with the one it is given, so AllCategories
// lists the root first. A null output pointer means that this sort of element is not wanted.
void WalkCategory(const NodeRef& category, std::vector<NodeRef>* categories, std::vector<NodeRef>* classes) {
  if (categories) categories->push_back(category);
  if (classes) classes->insert(classes->end(), category->classes.begin(), category->classes.end());
  for (const auto& sub : category->categories) WalkCategory(sub, categories, classes);
}

// The class (or category) that `path`, steps joined by "::", names below
// `at`. A name may begin or end with ':' ("Drafts:"), so "Drafts:::Note"
// could be "Drafts:" / "Note" or "Drafts" / ":Note": every reading is tried
// against the names that exist, in the order of the categories. A step may
// be empty: "Logical View::" names a category without a name.
NodeRef MatchPath(const NodeRef& at, std::string_view path, bool want_class) {
  // The whole remaining path is first compared with the names at this level, so a name that itself
  // contains "::" can match here.
  for (const auto& node : want_class ? at->classes : at->categories)
    if (node->name == path) return node;
  for (const auto& sub : at->categories) {
    const std::string& step = sub->name;
    // The size test keeps both substr calls in range. For "Shapes::Circle" and the category
    // "Shapes", 6 + 2 characters are dropped and "Circle" is looked up below it. A failed branch
    // does not end the search; the loop goes on to the next category.
    if (path.size() >= step.size() + 2 && path.starts_with(step) && path.substr(step.size(), 2) == "::")
      if (NodeRef found = MatchPath(sub, path.substr(step.size() + 2), want_class)) return found;
  }
  return nullptr;
}

// A path from the root, which may start with the root category's own name.
NodeRef FindByPath(const ModelState& state, std::string_view path, bool want_class) {
  // The path is tried below the root first, so a category there that has the root's own name is
  // preferred. Otherwise "Logical View::Shapes" loses its first 14 characters and "Shapes" is
  // looked up.
  if (NodeRef found = MatchPath(state.root, path, want_class)) return found;
  const std::string& root = state.root->name;
  if (path.size() >= root.size() + 2 && path.starts_with(root) && path.substr(root.size(), 2) == "::")
    return MatchPath(state.root, path.substr(root.size() + 2), want_class);
  return nullptr;
}

}  // namespace

std::vector<NodeRef> AllCategories(const ModelState& state) {
  std::vector<NodeRef> out;
  WalkCategory(state.root, &out, nullptr);
  return out;
}

std::vector<NodeRef> AllClasses(const ModelState& state) {
  std::vector<NodeRef> out;
  WalkCategory(state.root, nullptr, &out);
  return out;
}

std::string QualifiedName(const ModelState& state, const Node& node) {
  if (&node == state.root.get()) return node.name;
  std::string path = node.name;
  // Climbs until the root or a parent that is not a category, and puts each name in front: Circle
  // in Shapes gives "Shapes::Circle", and a class directly in the root gives just its name.
  // DeleteNode leaves the parent link alone, so a deleted element can still be named while its
  // parent exists.
  for (auto up = node.parent.lock(); up && up.get() != state.root.get() && up->kind == Kind::Category;
       up = up->parent.lock())
    path = up->name + "::" + path;
  return path;
}

std::string Describe(const ModelState& state, const Node& node) {
  std::string words(KindWords(node.kind));
  auto owner = node.parent.lock();
  switch (node.kind) {
    case Kind::Category:
    case Kind::Class:
      return words + " " + QualifiedName(state, node);
    case Kind::Operation:
    case Kind::Attribute:
    case Kind::Has:
    case Kind::Inheritance:
      // The owner's path is joined with a dot, as in "attribute Shapes::Circle.radius"; without an
      // owner only the name follows.
      return words + " " + (owner ? QualifiedName(state, *owner) + "." : std::string()) + node.name;
    case Kind::Parameter:
      // Calls itself for the owning operation, giving for example "parameter factor of operation
      // Shapes::Circle.Scale".
      return words + " " + node.name + (owner ? " of " + Describe(state, *owner) : std::string());
    case Kind::Diagram:
      return words + " " + (owner ? owner->name + " / " : std::string()) + node.name;
    default:
      return words + " \"" + node.name + "\"";
  }
}

// The first class named `name` in walk order (the order of AllClasses),
// without gathering the classes first: the walk stops at the match.
NodeRef FirstClassNamed(const NodeRef& category, std::string_view name) {
  for (const auto& cls : category->classes)
    if (cls->name == name) return cls;
  for (const auto& sub : category->categories)
    if (NodeRef found = FirstClassNamed(sub, name)) return found;
  return nullptr;
}

NodeRef FindClass(const ModelState& state, std::string_view name) {
  if (name.find("::") != std::string_view::npos) return FindByPath(state, name, true);
  // The qualified name of a class in the root has no "::" and arrives here. The root's classes are
  // searched before its subcategories, so that class is found ahead of a namesake deeper down.
  return FirstClassNamed(state.root, name);
}

NodeRef FindCategory(const ModelState& state, std::string_view name) {
  if (name.find("::") != std::string_view::npos) return FindByPath(state, name, false);
  // A plain name is first a path of one step (so that a qualified name of a
  // category right below the root always designates that category).
  for (const auto& category : state.root->categories)
    if (category->name == name) return category;
  // This list includes the root, so the root's own name is found here unless a category right
  // below it has the same name.
  for (const auto& category : AllCategories(state))
    if (category->name == name) return category;
  return nullptr;
}

NodeRef Resolve(const ModelState& state, const ClassRef& ref) {
  // A live target is preferred to the stored name, so a reference survives renaming its class.
  // When the target is deleted or gone, the name is looked up, and a new class of that name then
  // takes its place.
  if (auto target = ref.target.lock(); target && !target->deleted) return target;
  if (ref.name.empty()) return nullptr;
  return FindClass(state, ref.name);
}

ClassRef RefTo(const ModelState& state, const NodeRef& cls) {
  if (!cls) return {};
  // The name is a copy taken now and serves as the fallback when the target is lost; it does not
  // follow later renames.
  return {QualifiedName(state, *cls), cls};
}

ClassRef RefToNamed(const ModelState& state, const std::string& name) {
  const NodeRef target = FindClass(state, name);
  // An unknown name is kept without a target, so that Resolve can still find the class if one of
  // that name is added later.
  return target ? RefTo(state, target) : ClassRef{name, {}};
}

namespace {

// A deleted element keeps its identifier, and no new element is given it.
void MarkDeleted(ModelState& state, Node& node) {
  node.deleted = true;
  // The children stay in their lists and are only flagged, so whoever holds one sees that it is
  // deleted. A new child list in Node has to be named here too, or its elements would still look
  // alive after their owner was deleted.
  for (auto* list : {&node.classes, &node.categories, &node.diagrams, &node.attributes, &node.operations,
                     &node.has, &node.inheritance, &node.parameters, &node.roles})
    for (const auto& child : *list) MarkDeleted(state, *child);
}

void Drop(std::vector<NodeRef>& list, const Node* node) {
  // Compares identity rather than names, so a namesake in the same list stays.
  std::erase_if(list, [&](const NodeRef& n) { return n.get() == node; });
}

}  // namespace

void DeleteNode(ModelState& state, const NodeRef& node) {
  // A null or already deleted node, the root and the model are ignored without counting as a
  // change. The caller should pass a reference of its own, not the entry in the owner's list,
  // because erasing that entry would alter node while it is still in use.
  if (!node || node->deleted || node == state.root || node == state.model) return;
  if (auto owner = node->parent.lock()) {
    for (auto* list : {&owner->classes, &owner->categories, &owner->diagrams, &owner->attributes,
                       &owner->operations, &owner->has, &owner->inheritance, &owner->parameters})
      Drop(*list, node.get());
  }
  if (node->kind == Kind::Association) Drop(state.associations, node.get());
  // Classes going away take their associations with them.
  std::vector<NodeRef> gone_classes;
  if (node->kind == Kind::Class) gone_classes.push_back(node);
  if (node->kind == Kind::Category) {
    std::vector<NodeRef> inside;
    // Collects the classes of nested categories as well, so associations that end deep inside the
    // deleted category are found too.
    WalkCategory(node, nullptr, &inside);
    gone_classes = inside;
  }
  MarkDeleted(state, *node);
  if (!gone_classes.empty()) {
    // Matches are collected first because dropping them from state.associations inside the loop
    // would upset the iteration. The break lists an association once even when both its ends are
    // going. An end without a target, known by name only, does not count.
    std::vector<NodeRef> doomed;
    for (const auto& assoc : state.associations)
      for (const auto& role : assoc->roles)
        if (auto end = role->end_class.target.lock();
            end && std::find(gone_classes.begin(), gone_classes.end(), end) != gone_classes.end()) {
          doomed.push_back(assoc);
          break;
        }
    for (const auto& assoc : doomed) {
      // The doomed list still owns the association after this, so it can be marked on the next
      // line.
      Drop(state.associations, assoc.get());
      MarkDeleted(state, *assoc);
    }
  }
  // Goes by the deleted flag, so it must follow the marking; this also removes selected elements
  // that lay inside a deleted category.
  std::erase_if(state.selected_classes, [](const NodeRef& n) { return n->deleted; });
  std::erase_if(state.selected_categories, [](const NodeRef& n) { return n->deleted; });
  state.Touch();
}

// Keeps the order of the references, and the returned list keeps its elements alive while the
// caller works with them.
std::vector<NodeRef> LiveNodes(const std::vector<std::weak_ptr<Node>>& refs) {
  std::vector<NodeRef> out;
  for (const auto& ref : refs)
    if (auto node = ref.lock(); node && !node->deleted) out.push_back(node);
  return out;
}

std::filesystem::path ModelDirectory(const std::filesystem::path& model_file) {
  std::error_code ec;
  // Made absolute before the parent is taken, so a bare "a.mdl" opened from /work gives /work
  // rather than an empty path. If that fails, the path is used as given.
  std::filesystem::path full = std::filesystem::absolute(model_file, ec);
  if (ec) full = model_file;
  // Normalizing works on the text alone: "/work/x/../a.mdl" gives "/work" without looking at the
  // disk or following links.
  return full.lexically_normal().parent_path();
}

}  // namespace fewn::host
