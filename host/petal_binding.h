// The binding between a model's files in the tool's format and the host's
// model, shared by the reader (petal_read.cpp: the tree into the model) and
// the writer (petal_write.cpp: the model's changes into the tree).
//
// The binding keeps every file's tree and ties each model element to the
// object it was read from or written to. The helpers below are the parts of
// the format both directions agree on: names, levels, tool properties and
// property sets.
//
// Thread-safety: none; used with its model on the host's main thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/model.h"
#include "host/petal_tree.h"

namespace fewn::host {

// One file of the tool's format behind a model: the model file or a unit.
struct PetalFile {
  std::filesystem::path path;  // where it was read from, or last written to
  std::string file_name;       // a unit: its name as the referring object gives it
  std::string_view original;   // the text read (kept in the binding's store) or last written (`saved`)
  std::string saved;
  petal::Document doc;
  bool write_protected = false;
  NodeRef category;                   // a unit: its category
  petal::Value* reference = nullptr;  // a unit: the object that refers to it
  const PetalFile* parent = nullptr;  // a unit: the file that refers to it
  int max_tag = -1;                   // the highest view tag (@N) in use; -1 until counted
};

struct Bound {
  petal::Value* object = nullptr;  // for a unit, the unit file's category object
  int level = 0;                   // the indentation level of the object's first line
  std::string read_name;  // when last written: a class's or category's qualified name, an operation's name
};

// The model elements tied to the tree: each element bound to the object it
// was read from or written to (its Bound), and each object that stands for
// an element tied to it (a unit's category has two: the reference and the
// unit's own object). An element finds its entry through the number it keeps
// (Node::petal_entry), an object its element through its own
// (petal::Value::entry): neither direction searches. Entries are not reused;
// those of deleted elements are emptied by DropDeleted.
class BoundElements {
 public:
  // The element's binding, or null when it has none.
  Bound* Find(const Node* node) {
    Entry* e = EntryOf(node);
    return e && e->is_bound ? &e->bound : nullptr;
  }
  const Bound* Find(const Node* node) const { return const_cast<BoundElements*>(this)->Find(node); }
  bool contains(const Node* node) const { return Find(node) != nullptr; }
  // The element's binding; std::out_of_range when it has none.
  Bound& at(const Node* node) {
    if (Bound* b = Find(node)) return *b;
    throw std::out_of_range("a model element without its object in the tree");
  }
  // Binds `node` to `bound` (what it had goes) and ties `bound.object` to it.
  Bound& Set(const NodeRef& node, Bound bound) { return Set(Make(node).node.get(), std::move(bound)); }
  // The same for an element tied to an object already (found by NodeOf).
  Bound& Set(const Node* tied, Bound bound) {
    Entry* e = EntryOf(tied);
    if (!e) throw std::out_of_range("a model element tied to no object in the tree");
    e->bound = std::move(bound);
    e->is_bound = true;
    if (e->bound.object) e->bound.object->entry = e->number;
    return e->bound;
  }
  // Ties `value` to `node`, bound or not.
  void Tie(petal::Value* value, const NodeRef& node) { value->entry = Make(node).number; }
  // The element `value` stands for, or null.
  Node* NodeOf(const petal::Value* value) const {
    return value->entry > 0 && value->entry < count_ ? At(value->entry).node.get() : nullptr;
  }
  // Calls fn(Node&, Bound&) for every bound element, in the order they were
  // first tied.
  template <class Fn>
  void ForEach(Fn&& fn) {
    for (size_t n = 1; n < count_; ++n)
      if (Entry& e = At(n); e.node && e.is_bound) fn(*e.node, e.bound);
  }
  // Forgets every deleted element: its binding and the objects tied to it.
  void DropDeleted() {
    for (size_t n = 1; n < count_; ++n)
      if (Entry& e = At(n); e.node && e.node->deleted) e = Entry{};
  }

 private:
  struct Entry {
    NodeRef node;
    Bound bound;
    bool is_bound = false;
    std::uint32_t number = 0;
  };
  // Entries in blocks of a fixed size: found by their number at once, and
  // never moved as more are made.
  static constexpr size_t kBlock = 1024;
  Entry& At(size_t n) const { return blocks_[n / kBlock][n % kBlock]; }
  Entry* EntryOf(const Node* node) {
    const std::uint32_t n = node->petal_entry;
    if (n == 0 || n >= count_) return nullptr;
    Entry& e = At(n);
    return e.node.get() == node ? &e : nullptr;
  }
  Entry& Make(const NodeRef& node) {
    if (Entry* e = EntryOf(node.get())) return *e;
    if (count_ >= blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
    const auto number = static_cast<std::uint32_t>(count_++);
    Entry& e = At(number);
    e.node = node;
    e.number = number;
    node->petal_entry = number;
    return e;
  }
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  size_t count_ = 1;  // entry 0 stands for none
};

struct PetalBinding {
  petal::TextStore store;
  std::vector<std::unique_ptr<PetalFile>> files;  // the model file first
  BoundElements bound;
  std::map<std::string, std::string> path_map;
  int unnamed = 0;  // the highest $UNNAMED$N in use
  // Made for a model read from JSON and not written yet: its associations
  // are placed so that reading the file gives them in the model's order.
  bool new_tree = false;
  // Units that could not be read. Each category is there, empty and not to
  // be modified; the object that refers to the unit is written back as it
  // was (`text`), or the save is refused.
  struct UnloadedUnit {
    NodeRef category;
    const petal::Value* reference;
    std::string text;
  };
  std::vector<UnloadedUnit> unloaded;
  // The trees hold the model as it was when it was last clean (read, or
  // written in this format): with the model still clean, saving needs no
  // walk over its elements.
  bool in_sync = false;
  // Every file's tree gives the text kept for it (`original`): as read, or
  // as last saved, with nothing applied since.
  bool as_kept = false;
  // Elements whose identifier the file does not hold (they had none, or one
  // used before): it is given in memory only.
  std::unordered_set<const Node*> unwritten_uids;
};

namespace petal_io {

inline constexpr std::string_view kUnnamed = "$UNNAMED$";
inline constexpr const char* kExportWords[] = {"Public", "Protected", "Private", "Implementation"};
inline constexpr const char* kClassTypes[] = {"Class", "Parameterized_Class", "Instantiated_Class",
                                              "Class_Utility", "Metaclass"};
// Element kinds of property sets and the names of their default lists.
inline constexpr std::pair<const char*, const char*> kSetKinds[] = {
    {"model", "Project"},       {"category", "Category"}, {"class", "Class"}, {"operation", "Operation"},
    {"attribute", "Attribute"}, {"role", "Role"},         {"has", "Has"},     {"association", "Association"},
    {"inheritance", "Inherit"}, {"parameter", "Param"}};
inline constexpr std::string_view kDefaultPrefix = "default__";
// The key and list type under which has-relationships are kept.
inline constexpr std::string_view kHasKey = "has_relationships";

// The class kind (0 to kMaxClassKind) of an object type, or -1.
int ClassKindOf(std::string_view type);
// The indentation level of the last line of `space`.
int LevelOf(std::string_view space);
bool IsTrue(const petal::Value* v);
// A name as the model shows it: empty for one the format left unnamed.
std::string DisplayName(std::string name);
// Where a unit's file is (petal_binding.cpp tells how its name is read).
std::filesystem::path UnitFile(const std::string& file_name, const std::filesystem::path& model_dir,
                               const std::filesystem::path& referring_dir,
                               const std::map<std::string, std::string>& path_map);
// Raises ModelFileError naming `file` and the line and column of `at`.
[[noreturn]] void FailAt(const PetalFile& file, const petal::Value* at, const std::string& what);

// Tool properties: a list of (object Attribute tool "T" name "N" value V).
struct AttributeEntry {
  std::string tool, name;
  petal::Value* value;
  petal::Value* object;
};

std::vector<AttributeEntry> Entries(petal::Value* list);

// The enumerations a default list declares: name -> literals by number.
using Enums = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

Enums EnumsOf(const std::vector<AttributeEntry>& entries);
// A property value as text, the literal's name for an enumeration's number
// (with the enumeration's literals in `choices` when it is not null).
std::string PropertyText(const petal::Value* v, const Enums& enums,
                         std::optional<std::vector<std::string>>* choices);

// A property set's kind key ("class") to the name of its default list
// ("Class"), and back; null for one the format does not have.
const char* SetKindName(std::string_view kind_key);
const char* SetKindKey(std::string_view name);
// The property sets a list of tool properties declares.
std::map<std::string, PropertySet> SetsOf(petal::Value* list);

// The name the format gives a class or category: its path from the root
// category, the root's name first.
std::string FileName(const ModelState& state, const Node& node);

}  // namespace petal_io
}  // namespace fewn::host
