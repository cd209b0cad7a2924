// The host's model as plain data, shared by the object model, the model file
// and the host's own operations.
//
// Every model element is a Node of some Kind, owned by its container through
// a shared pointer (categories own classes, sub-categories and diagrams;
// classes own operations, attributes, has-relationships and inheritance
// relations; operations own parameters; the model owns the root category and
// every association, each of which owns its two roles). A node taken out of
// the model is marked deleted and dropped by its container; whoever still
// holds it keeps a valid node, and the object model refuses to use it.
//
// References between elements that the modeller types as names (the class at
// a role's end, the supplier of a has-relationship or of an inheritance
// relation, a link class) are ClassRefs: the name as given plus the class it
// named when it was resolved. A reference whose class is deleted or never
// existed is resolved again by name when read, so a class added later under
// that name is found, as in the real tool.
//
// Thread-safety: none; used on the host's main thread only (the log is the
// exception, see ModelState).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/automation/dispatch.h"

namespace fewn::host {

enum class Kind {
  Model,
  Category,
  Class,
  Operation,
  Parameter,
  Attribute,
  Association,
  Role,
  Has,
  Inheritance,
  Diagram
};

// The kind's key in property-set files ("has", "inheritance", ...); empty for
// diagrams, which carry no tool properties.
std::string_view PropertyKindKey(Kind kind);
// The kind in words, for messages ("class", "has-relationship", ...).
std::string_view KindWords(Kind kind);

// tool -> property name -> value
using ToolProperties = std::map<std::string, std::map<std::string, std::string>>;

struct Node;
using NodeRef = std::shared_ptr<Node>;

struct ClassRef {
  std::string name;            // as given; a path "A::B::C" or a plain name
  std::weak_ptr<Node> target;  // the class it was resolved to, if any
};

// A class's dependency on another class: it uses the supplier, or it
// realizes the supplier (an interface). Kept as the model file holds it; the
// object model offers no way to change it.
struct Dependency {
  enum class Kind { Uses, Realize };
  Kind kind = Kind::Uses;
  std::string name;        // may be empty
  std::string stereotype;  // the relation's own ("needs more"); may be empty
  ClassRef supplier;
};

// Export control values, as the object model reports them.
inline constexpr int kPublic = 0;
inline constexpr int kProtected = 1;
inline constexpr int kPrivate = 2;
inline constexpr int kImplementation = 3;
// Class kinds; kUtilityClass puts every member on the class side.
inline constexpr int kNormalClass = 0;
inline constexpr int kUtilityClass = 3;
inline constexpr int kMaxClassKind = 4;
// What a class is in UML. The kind is carried by the class's stereotype as
// the modelling tool spells it: "Interface", "enumeration", "datatype" (and
// "primitive", a data type that XMI writes as a primitive type), matched
// without regard to ASCII letter case; any other stereotype ("Actor") or
// none is a plain class. So a model keeps its kinds in every format without
// a field of its own, and the tool's files and the JSON format stay as they
// are. An enumeration's literals are its attributes that have no type and
// are neither static nor derived, as the tool keeps them.
enum class ClassifierKind { Class, Interface, Enumeration, DataType };
ClassifierKind KindOfStereotype(std::string_view stereotype);
ClassifierKind KindOf(const Node& cls);
// "class", "interface", "enumeration", "data type".
std::string_view ClassifierKindWords(ClassifierKind kind);
bool IsEnumerationLiteral(const Node& cls, const Node& attribute);
// How deep categories may nest below the root; deeper trees are refused so
// that the recursive walks stay far from the stack's limits.
inline constexpr int kMaxCategoryDepth = 200;

struct Node {
  explicit Node(Kind k) : kind(k) {}

  const Kind kind;
  // Where the node's tie to the tree of a model file in the tool's format is
  // kept (host/petal_binding.h); 0 when none. In the padding after `kind`.
  std::uint32_t petal_entry = 0;
  std::string uid;
  std::string name;
  std::string documentation;
  ToolProperties overrides;
  // The container: the category of a category, class or diagram; the class
  // of an operation, attribute, has or inheritance relation; the operation of
  // a parameter; the association of a role; the model of the root category
  // and of an association.
  std::weak_ptr<Node> parent;

  // Category.
  std::vector<NodeRef> classes, categories, diagrams;
  // A category kept in a unit of the modelling tool's format that could not
  // be read: the unit's file name as the model names it. Such a category is
  // write-protected and empty.
  std::string unloaded_unit;
  // Class.
  std::vector<NodeRef> attributes, operations, has, inheritance;
  // Class: its stereotype ("Interface", "Actor"; empty when none), which
  // also gives its kind (KindOf), and its dependencies, in the order the
  // model file gives them.
  std::string stereotype;
  std::vector<Dependency> dependencies;
  // Operation.
  std::string return_type, protocol;
  std::vector<NodeRef> parameters;
  // Parameter and attribute: type and initial value (a parameter's default).
  std::string type, initial_value;
  // Association: its two roles and its link class.
  std::vector<NodeRef> roles;
  ClassRef link_class;
  // Role: the class at its end; role and has: cardinality.
  ClassRef end_class;
  std::string cardinality;
  // Has-relationship and inheritance relation: the supplier class.
  ClassRef supplier;
  // Diagram: what it shows.
  // Weak: a diagram may show the category that owns it.
  std::vector<std::weak_ptr<Node>> shown_classes, shown_categories;
  // The element a search by name on what the diagram shows found last (the
  // element the add-in looks for before it opens the diagram); marked when
  // the diagram opens, then forgotten. Not saved.
  std::weak_ptr<Node> looked_up;

  // The small fields, together at the end so that the node carries no
  // padding between its strings and vectors (a model holds one node per
  // element, a parameter as much as a class).
  // Class kind (a class); export control (class, operation, attribute, role,
  // has).
  int class_kind = kNormalClass;
  int export_control = kPublic;
  bool deleted = false;
  bool write_protected = false;  // a category
  // Attribute, role, has: the static flag; attribute, association: derived.
  bool is_static = false;
  bool derived = false;
  bool navigable = true;  // a role
  bool open = false;      // a diagram opened in this session; not saved
};

struct PropertyDecl {
  std::string name;
  std::string default_value;
  std::optional<std::vector<std::string>> choices;
  bool operator==(const PropertyDecl&) const = default;
};

// The defaults of one tool's properties, per element kind (PropertyKindKey).
struct PropertySet {
  std::string tool;
  std::map<std::string, std::vector<PropertyDecl>> kinds;
  // The file the model references the set by ("" when stored in the model);
  // cleared when the set changes, so that it is then stored in the model.
  std::string referenced_file;

  const PropertyDecl* Find(std::string_view kind_key, std::string_view name) const;
  // Takes every declaration of `other` (same tool), replacing those of the
  // same kind and name.
  void Merge(const PropertySet& other);
};

// The model files the host reads and writes: its own JSON format, the
// modelling tool's text format (host/petal_model.h) and XMI (host/xmi_model.h).
enum class ModelFormat { Json, Petal, Xmi };

// The tool-format trees a model was read from (host/petal_binding.h).
struct PetalBinding;
// The XMI document a model was read from (host/xmi_model.cpp).
struct XmiBinding;

// Everything one open model holds. Owned jointly by the Host and every
// dispatch object of the model.
struct ModelState {
  NodeRef model;  // Kind::Model; name, uid, documentation, model overrides
  NodeRef root;   // the root category
  std::vector<NodeRef> associations;
  std::map<std::string, PropertySet> property_sets;  // by tool
  std::vector<NodeRef> selected_classes, selected_categories;

  std::filesystem::path path;              // the model file
  ModelFormat format = ModelFormat::Json;  // what Save writes
  // The tool-format files behind the model, kept so that saving writes back
  // every field it does not map; made when the model is first written so.
  mutable std::shared_ptr<PetalBinding> petal;
  // The XMI document behind the model, kept likewise.
  mutable std::shared_ptr<XmiBinding> xmi;
  std::map<std::string, std::string> path_map;  // symbol without "$" -> dir
  bool dirty = false;
  bool specifications_open = true;
  bool diagrams_in_front = false;
  // Where pictures of opened diagrams are written; none when empty.
  std::filesystem::path picture_dir;

  std::unordered_set<std::string> uids;
  std::unordered_map<const Node*, std::weak_ptr<automation::Dispatch>> objects;
  // The size of `objects` after its last sweep of expired entries; the next
  // sweep waits until it has doubled, so sweeping costs O(1) per object made.
  size_t objects_after_sweep = 0;

  // The log window and the host's events; guarded so tests may read them
  // from another thread.
  mutable std::mutex log_mutex;
  std::vector<std::string> log_lines;
  std::vector<std::string> event_lines;
  std::ostream* echo = nullptr;

  void Touch() { dirty = true; }
  void Log(std::string line);
  void Event(std::string line);
  // Writes what the host shows (a specification, a diagram) on the echo
  // stream, when there is one.
  void Echo(const std::string& text);

  // A unique identifier not used in this model yet.
  std::string NewUid();
  // Makes a node of `kind` with a fresh identifier.
  NodeRef NewNode(Kind kind, std::string name);
};

// The property's value on `node`: its override, else the default of the
// model's set for `tool`, else "".
std::string ReadToolProperty(const ModelState& state, const Node& node, std::string_view tool,
                             std::string_view name);

// Walks (pre-order: a category's classes, then its sub-categories).
std::vector<NodeRef> AllCategories(const ModelState& state);
std::vector<NodeRef> AllClasses(const ModelState& state);

// "Shapes::Round::Circle": the names below the root category; the root
// category itself is named by its own name.
std::string QualifiedName(const ModelState& state, const Node& node);
// "class Shapes::Circle", "operation Shapes::Circle.area", for messages.
std::string Describe(const ModelState& state, const Node& node);

// The class `name` designates: a qualified name below the root (optionally
// starting with the root category's name), else the first class with that
// plain name in walk order. Null when none.
NodeRef FindClass(const ModelState& state, std::string_view name);
NodeRef FindCategory(const ModelState& state, std::string_view name);
// The class a reference designates now (see the header comment).
NodeRef Resolve(const ModelState& state, const ClassRef& ref);
// A reference to `cls` (its qualified name, and the class itself).
ClassRef RefTo(const ModelState& state, const NodeRef& cls);
// A reference to the class named `name`; when the model has none, a
// reference that keeps the name alone.
ClassRef RefToNamed(const ModelState& state, const std::string& name);

// Marks `node` and everything it owns deleted, drops it from its container
// and from the selection and, for a class, deletes the associations that
// have a role at it.
void DeleteNode(ModelState& state, const NodeRef& node);

// The nodes of `refs` that still exist and are not deleted.
std::vector<NodeRef> LiveNodes(const std::vector<std::weak_ptr<Node>>& refs);

// The absolute directory of a model file (what $FEWN_PATH maps to).
std::filesystem::path ModelDirectory(const std::filesystem::path& model_file);

}  // namespace fewn::host
