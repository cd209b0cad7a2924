#include "host/petal_binding.h"

#include <algorithm>

#include "host/host_common.h"

namespace fewn::host::petal_io {

using petal::Field;
using petal::Item;
using petal::TextOf;
using petal::Value;
using petal::ValueKind;
using petal::ValuePtr;

int ClassKindOf(std::string_view type) {
  for (int i = 0; i <= kMaxClassKind; ++i)
    if (type == kClassTypes[i]) return i;
  return -1;
}

// The indentation level of the last line of `space`: four columns a level,
// a tab eight columns.
int LevelOf(std::string_view space) {
  size_t nl = space.rfind('\n');
  if (nl == std::string_view::npos) return 0;
  int columns = 0;
  for (char c : space.substr(nl + 1)) columns = c == '\t' ? (columns / 8 + 1) * 8 : columns + 1;
  return columns / 4;
}

bool IsTrue(const Value* v) { return v && v->kind == ValueKind::Atom && v->text == "TRUE"; }

std::string DisplayName(std::string name) { return name.starts_with(kUnnamed) ? std::string() : name; }

// Where a unit's file is: a leading $SYMBOL stands for the directory the
// path map gives it, or for the model's directory when the map does not name
// it; a name without a symbol is relative to the directory of the file that
// refers to it. Backslashes separate directories.
std::filesystem::path UnitFile(const std::string& file_name, const std::filesystem::path& model_dir,
                               const std::filesystem::path& referring_dir,
                               const std::map<std::string, std::string>& path_map) {
  std::string name = file_name;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::filesystem::path dir = referring_dir;
  if (!name.empty() && name[0] == '$') {
    const size_t slash = name.find('/');
    const std::string symbol = name.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    auto it = path_map.find(symbol);
    dir = it != path_map.end() ? std::filesystem::path(it->second) : model_dir;
    name = slash == std::string::npos ? std::string() : name.substr(slash + 1);
  }
  return (dir / name).lexically_normal();
}

[[noreturn]] void FailAt(const PetalFile& file, const Value* at, const std::string& what) {
  std::string where = file.path.string();
  if (at && at->line > 0) where += ":" + std::to_string(at->line) + ":" + std::to_string(at->column);
  throw ModelFileError(where + ": " + what);
}

std::vector<AttributeEntry> Entries(Value* list) {
  std::vector<AttributeEntry> out;
  if (!list || list->kind != ValueKind::List) return out;
  for (auto& item : list->items()) {
    Value* obj = item.value.get();
    if (!obj->IsObject("Attribute")) continue;
    const Value* tool = obj->FieldValue("tool");
    const Value* name = obj->FieldValue("name");
    out.push_back({tool ? TextOf(*tool) : std::string(), name ? TextOf(*name) : std::string(),
                   obj->FieldValue("value"), obj});
  }
  return out;
}

Enums EnumsOf(const std::vector<AttributeEntry>& entries) {
  Enums out;
  for (const auto& e : entries) {
    if (!e.value || e.value->kind != ValueKind::List) continue;
    auto& literals = out[e.name];
    for (const auto& lit : Entries(e.value))
      literals.emplace_back(lit.name, lit.value ? TextOf(*lit.value) : "");
  }
  return out;
}

// A property value as text: ("Kind" 2) names the literal numbered 2 of the
// enumeration Kind.
std::string PropertyText(const Value* v, const Enums& enums,
                         std::optional<std::vector<std::string>>* choices) {
  if (!v) return {};
  if (v->kind == ValueKind::Tuple && v->items().size() == 2 &&
      v->items()[0].value->kind == ValueKind::String) {
    const std::string number = TextOf(*v->items()[1].value);
    auto e = enums.find(TextOf(*v->items()[0].value));
    if (e == enums.end()) return number;
    std::optional<std::string> found;
    std::vector<std::string> names;
    for (const auto& [lit, n] : e->second) {
      names.push_back(lit);
      if (n == number) found = lit;
    }
    // A number that no literal has is not one of the choices.
    if (!found) return number;
    if (choices) *choices = names;
    return *found;
  }
  return TextOf(*v);
}

const char* SetKindName(std::string_view kind_key) {
  for (const auto& [key, name] : kSetKinds)
    if (kind_key == key) return name;
  return nullptr;
}

const char* SetKindKey(std::string_view name) {
  for (const auto& [key, n] : kSetKinds)
    if (name == n) return key;
  return nullptr;
}

// The property sets a list of tool properties declares (default__KIND
// entries); other entries are not sets.
std::map<std::string, PropertySet> SetsOf(Value* list) {
  std::map<std::string, PropertySet> sets;
  for (const auto& entry : Entries(list)) {
    if (!entry.name.starts_with(kDefaultPrefix) || !entry.value || entry.value->kind != ValueKind::List)
      continue;
    const char* kind = SetKindKey(std::string_view(entry.name).substr(kDefaultPrefix.size()));
    if (!kind || entry.tool.empty()) continue;
    auto decls = Entries(entry.value);
    const Enums enums = EnumsOf(decls);
    // A set, and a kind in it, exist once they declare something.
    std::vector<PropertyDecl> none;
    auto known = sets.find(entry.tool);
    auto& list_of_kind =
        known != sets.end() && known->second.kinds.count(kind) ? known->second.kinds[kind] : none;
    for (const auto& d : decls) {
      if (d.value && d.value->kind == ValueKind::List) continue;  // an enumeration
      if (d.name.empty()) continue;                               // nothing can ask for it
      if (std::any_of(list_of_kind.begin(), list_of_kind.end(),
                      [&](const PropertyDecl& p) { return p.name == d.name; }))
        continue;
      PropertyDecl decl;
      decl.name = d.name;
      decl.default_value = PropertyText(d.value, enums, &decl.choices);
      list_of_kind.push_back(std::move(decl));
    }
    if (!none.empty()) {
      PropertySet& set = sets[entry.tool];
      set.tool = entry.tool;
      set.kinds[kind] = std::move(none);
    }
  }
  return sets;
}

// The name the format gives a class or category: its path from the root
// category, the root's name first.
std::string FileName(const ModelState& state, const Node& node) {
  if (&node == state.root.get()) return node.name;
  return state.root->name + "::" + QualifiedName(state, node);
}

}  // namespace fewn::host::petal_io
