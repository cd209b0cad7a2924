// Writing the host's model in the tool's format: the model's changes are
// applied to the tree the model was read from (petal_read.cpp), or to a new
// one, and the tree is written out.
#include "host/petal_model.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/host_common.h"
#include "host/petal_binding.h"
#include "host/petal_tree.h"

namespace fewn::host {

using petal::Field;
using petal::Item;
using petal::TextOf;
using petal::Value;
using petal::ValueKind;
using petal::ValuePtr;
using namespace petal_io;

namespace {

// Four columns make a level and eight columns make a tab, so level 3 is twelve columns: one tab
// and four spaces. A level must not be negative, since the counts are cast to size_t.
std::string Indent(int level) {
  const int columns = level * 4;
  return std::string(static_cast<size_t>(columns / 8), '\t') +
         std::string(static_cast<size_t>(columns % 8), ' ');
}

// Canonical field orders: a field added to an object goes after the last
// field present that comes before it here.
const std::vector<std::string_view>& FieldOrder(std::string_view type) {
  // Set() ranks a key by its index in these tables, so the order of the entries is the layout of
  // new fields. A key missing from its table ranks -1 and goes to the end of the object. The
  // tables only steer insertion: fields already in the tree are never reordered by them.
  static const std::vector<std::string_view> kCategory = {
      "attributes",    "is_unit", "is_loaded", "file_name", "quid",           "documentation",
      "exportControl", "global",  "subsystem", "quidu",     "logical_models", "logical_presentations"};
  static const std::vector<std::string_view> kClass = {
      "attributes", "quid",       "documentation",       "stereotype", "exportControl",    "superclasses",
      kHasKey,      "used_nodes", "realized_interfaces", "operations", "class_attributes", "language"};
  static const std::vector<std::string_view> kOperation = {
      "attributes", "quid",     "documentation", "stereotype",      "parameters",
      "result",     "protocol", "concurrency",   "opExportControl", "uid"};
  static const std::vector<std::string_view> kParameter = {"attributes", "quid", "documentation", "type",
                                                           "initv"};
  static const std::vector<std::string_view> kAttribute = {
      "attributes", "quid", "documentation", "type", "initv", "exportControl", "static", "derived"};
  static const std::vector<std::string_view> kAssociation = {
      "attributes", "quid", "documentation", "roles", "AssociationClass", "quidu", "derived"};
  static const std::vector<std::string_view> kRole = {
      "attributes",         "quid",        "documentation", "label",  "supplier",     "quidu",
      "client_cardinality", "Containment", "exportControl", "static", "is_navigable", "is_aggregate"};
  static const std::vector<std::string_view> kRelation = {
      "attributes",           "quid",          "documentation", "label", "supplier", "quidu",
      "supplier_cardinality", "exportControl", "static"};
  static const std::vector<std::string_view> kDiagram = {
      "attributes", "quid",      "documentation", "title",    "zoom",
      "max_height", "max_width", "origin_x",      "origin_y", "items"};
  // Types without a table (Attribute, Properties, Design, Uses_Relationship and others) get the
  // empty order. Each key then ranks -1, so Set() adds new fields to them at the end, in the order
  // of the calls.
  static const std::vector<std::string_view> kNone;
  if (type == "Class_Category") return kCategory;
  // All class types share one order, which is why the test goes through ClassKindOf() instead of
  // comparing a single name.
  if (ClassKindOf(type) >= 0) return kClass;
  if (type == "Operation") return kOperation;
  if (type == "Parameter") return kParameter;
  if (type == "ClassAttribute") return kAttribute;
  if (type == "Association") return kAssociation;
  if (type == "Role") return kRole;
  if (type == "Inheritance_Relationship" || type == "Has_Relationship") return kRelation;
  if (type == "ClassDiagram") return kDiagram;
  return kNone;
}

// Makes and edits tree values in the tool's layout.
class Edit {
 public:
  // The store is held by reference, and everything made here points into it. It must therefore
  // outlive the tree, while the Edit itself may go as soon as its work is done, as the one in
  // NewBinding() does.
  Edit(petal::TextStore& store, std::string newline) : store_(store), nl_(std::move(newline)) {}

  // Tree values hold string_views, so a text built on the spot must pass through here before it is
  // put in a field or item. Views of string literals, such as " ", need no such step.
  std::string_view Keep(std::string text) { return store_.Keep(std::move(text)); }
  // The spacing before a field, an item or a closing parenthesis that starts its own line: the
  // line end in use, then the indentation for `level`.
  std::string_view Line(int level) { return Keep(nl_ + Indent(level)); }
  const std::string& newline() const { return nl_; }
  // Affects only spacing and text blocks made from now on. SyncCategory() switches it on entering
  // a unit and puts the outer one back before it returns.
  void set_newline(std::string nl) { nl_ = std::move(nl); }

  ValuePtr NewValue(ValueKind kind) { return store_.NewValue(kind); }
  // `text` must already be in its written form, with quotes, escapes and code page applied: it
  // goes into the file as it stands. Str() and Block() do that encoding before they call this.
  ValuePtr Leaf(ValueKind kind, std::string text) {
    ValuePtr v = NewValue(kind);
    v->text = Keep(std::move(text));
    return v;
  }
  ValuePtr Str(std::string_view text) { return Leaf(ValueKind::String, petal::EncodeString(text)); }
  ValuePtr Atom(std::string text) { return Leaf(ValueKind::Atom, std::move(text)); }
  ValuePtr Bool(bool b) { return Atom(b ? "TRUE" : "FALSE"); }
  ValuePtr Block(std::string_view text) { return Leaf(ValueKind::TextBlock, petal::EncodeBlock(text, nl_)); }
  // A quoted string holds no line break.
  static bool OneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }
  // A text: quoted when it is one line, else a text block.
  ValuePtr Text(std::string_view text) { return OneLine(text) ? Str(text) : Block(text); }
  // (value TYPE "text"), or with a text block when `text` has several
  // lines: the block starts a line of its own and the ")" closes on the
  // next, at `level`.
  ValuePtr TextForm(std::string_view type, std::string_view text, int level) {
    // One line gives (value TYPE "text") on the field's own line. For several lines, the item's
    // spacing is a blank and a line break, so that the first "|" starts a line, and the form's
    // closing parenthesis gets a line of its own; on the last block line it would be read as part
    // of the text.
    if (OneLine(text)) return Form(type, Str(text));
    auto form = Form(type, Block(text));
    form->items().front().space = Keep(" " + nl_);
    form->close_space() = Line(level);
    return form;
  }
  // With no name the object gets no header string at all, which differs from passing an empty
  // name: that writes "". The object has no fields yet and is not in the tree until the caller
  // puts it there.
  ValuePtr Object(std::string_view type, std::optional<std::string_view> name = std::nullopt) {
    ValuePtr v = NewValue(ValueKind::Object);
    v->text_space() = " ";
    v->text = Keep(std::string(type));
    if (name) v->items().push_back({" ", Str(*name)});
    return v;
  }
  ValuePtr List(std::string_view type) {
    ValuePtr v = NewValue(ValueKind::List);
    v->text_space() = " ";
    v->text = Keep(std::string(type));
    return v;
  }
  // The form holds exactly the one item given. TextForm() relies on that when it changes the
  // spacing of the front item.
  ValuePtr Form(std::string_view type, ValuePtr item) {
    ValuePtr v = NewValue(ValueKind::Form);
    v->text_space() = " ";
    v->text = Keep(std::string(type));
    v->items().push_back({" ", std::move(item)});
    return v;
  }
  // The comma belongs to the spacing of the second item, as it does in a parsed point: 200 and 500
  // are written as "(200, 500)".
  ValuePtr Point(int x, int y) {
    ValuePtr v = NewValue(ValueKind::Tuple);
    v->items().push_back({"", Atom(std::to_string(x))});
    v->items().push_back({", ", Atom(std::to_string(y))});
    return v;
  }

  // The gap between a key and its value: the key padded to eleven columns,
  // then a tab; a text block starts on the next line.
  std::string_view Gap(std::string_view key, const Value& value) {
    // "quid" has four characters, so seven blanks and a tab follow it; "documentation", with
    // thirteen, gets one blank and a tab. A text block also needs the line break, because its "|"
    // must be the first character of a line.
    std::string gap(key.size() < 11 ? 11 - key.size() : 1, ' ');
    gap += '\t';
    if (value.kind == ValueKind::TextBlock) gap += nl_;
    return Keep(gap);
  }

  // Appends `key value` to a new object whose first line is at `level`.
  void Append(Value& obj, int level, std::string_view key, ValuePtr value) {
    // Unlike Set(), this neither looks for a field of the same key nor ranks the new one, so the
    // caller's order of calls is the order in the file. It suits objects whose fields are all
    // known when they are made, such as attributes and views.
    Field f;
    f.space = Line(level + 1);
    f.key = Keep(std::string(key));
    f.gap = Gap(key, *value);
    f.value = std::move(value);
    obj.fields().push_back(std::move(f));
    AfterBlock(obj, obj.fields().size() - 1, level);
  }

  // Sets the first field `key` of `obj` (its first line at `level`) to
  // `value`, adding the field at its canonical place when there is none.
  void Set(Value& obj, int level, std::string_view key, ValuePtr value) {
    // An existing field keeps its place and the whitespace before it. Its gap is made anew only
    // when the value changes between a text block and another kind, since only then must the line
    // break after the key come or go; otherwise the spacing of the file survives the edit.
    if (Field* f = obj.Find(key)) {
      const bool block = value->kind == ValueKind::TextBlock;
      const bool was_block = f->value->kind == ValueKind::TextBlock;
      if (block != was_block) f->gap = Gap(key, *value);
      f->value = std::move(value);
      // `f` points into the vector of fields, so its distance from the start is the index
      // AfterBlock() needs.
      AfterBlock(obj, static_cast<size_t>(f - obj.fields().data()), level);
      return;
    }
    const auto& order = FieldOrder(obj.text);
    auto rank = [&](std::string_view k) {
      auto it = std::find(order.begin(), order.end(), k);
      return it == order.end() ? -1 : static_cast<int>(it - order.begin());
    };
    const int mine = rank(key);
    size_t at = 0;
    // A key the order does not know, or an object type that has no order, goes to the end.
    if (mine < 0) {
      at = obj.fields().size();
    } else {
      // `at` ends up just behind the last field with a lower rank; fields unknown to the order are
      // passed over. Take a class with quid, documentation and operations, ranks 1, 2 and 9, that
      // gets a stereotype, rank 3: `at` becomes 1, then 2, and stays, so the field goes before
      // operations. With no lower-ranked field it goes first.
      for (size_t i = 0; i < obj.fields().size(); ++i) {
        const int r = rank(obj.fields()[i].key);
        if (r >= 0 && r < mine) at = i + 1;
      }
    }
    Field f;
    f.space = Line(level + 1);
    // After a text block that ended the object, the new last field takes
    // the line break that closed it.
    if (at == obj.fields().size() && at > 0 && obj.fields().back().value->kind == ValueKind::TextBlock &&
        obj.close_space().find('\n') != std::string_view::npos) {
      f.space = obj.close_space();
      // The break now stands before the new field, so the closing parenthesis follows that field
      // directly. If the new value is itself a text block, AfterBlock() gives the parenthesis a
      // line break again.
      obj.close_space() = {};
    }
    f.key = Keep(std::string(key));
    f.gap = Gap(key, *value);
    f.value = std::move(value);
    obj.fields().insert(obj.fields().begin() + static_cast<std::ptrdiff_t>(at), std::move(f));
    AfterBlock(obj, at, level);
  }

  void Remove(Value& obj, std::string_view key) {
    auto it =
        std::find_if(obj.fields().begin(), obj.fields().end(), [&](const Field& f) { return f.key == key; });
    if (it != obj.fields().end()) obj.fields().erase(it);
  }

  // The list in field `key` of `obj`, made empty when there is none.
  Value& ListField(Value& obj, int level, std::string_view key, std::string_view type) {
    // A field of this key that holds something other than a list is replaced by an empty list. The
    // reference returned is to a value in the store, so it stays valid when fields are added to
    // `obj` later; a Field pointer from Find() would not.
    Value* list = obj.FieldValue(key);
    if (list && list->kind == ValueKind::List) return *list;
    Set(obj, level, key, List(type));
    return *obj.FieldValue(key);
  }

  // Appends `item` to the list in field `key` of `obj`; its first line is
  // at the level of the field plus one, which is returned.
  int AppendItem(Value& obj, std::string_view key, ValuePtr item) {
    // The field must exist and hold a list: neither is checked, so callers go through ListField()
    // first. The level comes from the whitespace actually before the field, so new items line up
    // with the file's own indentation even where it differs from the level the caller works with.
    Field* f = obj.Find(key);
    const int level = LevelOf(f->space) + 1;
    f->value->items().push_back({Line(level), std::move(item)});
    return level;
  }

 private:
  // Text blocks run to the end of their line, so whatever follows one
  // starts on a new line.
  void AfterBlock(Value& obj, size_t index, int level) {
    // `index` is the field just written. What follows it is the next field's spacing or, for the
    // last field, the spacing before the closing parenthesis. Spacing that already has a line
    // break is left as it is, so that the file's layout is kept.
    if (obj.fields()[index].value->kind != ValueKind::TextBlock) return;
    std::string_view& next =
        index + 1 < obj.fields().size() ? obj.fields()[index + 1].space : obj.close_space();
    if (next.find('\n') == std::string_view::npos) next = Line(level + 1);
  }

  petal::TextStore& store_;
  std::string nl_;
};

// Accepts an optional minus sign, digits and at most one point: "-3", "1.5" and ".5" are numbers.
// "", "-", ".", "+1" and "1e3" are not, and PropertyValue() writes those as quoted strings.
bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      digits = true;
    else if (text[i] == '.' && !dot)
      dot = true;
    else
      return false;
  }
  return digits;
}

// The value for `text`, in the form of `old` where it allows; `level` is
// that of the line the value's field is on.
ValuePtr PropertyValue(Edit& edit, const std::string& text, const Value* old, const Enums& enums, int level) {
  // An enumeration tuple such as ("Kind" 2) names its enumeration first. If that one declares
  // `text` as a literal, the new tuple keeps the enumeration name and takes the literal's number.
  // If it does not, or the enumeration is unknown, control goes on to the forms below and the
  // value is written as a text.
  if (old && old->kind == ValueKind::Tuple && old->items().size() == 2 &&
      old->items()[0].value->kind == ValueKind::String) {
    auto e = enums.find(TextOf(*old->items()[0].value));
    if (e != enums.end())
      for (const auto& [lit, n] : e->second)
        if (lit == text) {
          ValuePtr v = edit.NewValue(ValueKind::Tuple);
          v->items().push_back({"", edit.Str(e->first)});
          v->items().push_back({" ", edit.Atom(n)});
          return v;
        }
  }
  // A bare word stays bare only for TRUE, FALSE and numbers. An atom that gets any other text
  // becomes a quoted string, or a text form when it has several lines.
  if (old && old->kind == ValueKind::Atom && (text == "TRUE" || text == "FALSE" || IsNumber(text)))
    return edit.Atom(text);
  if (!Edit::OneLine(text)) return edit.TextForm("Text", text, level);
  return edit.Str(text);
}

// `level` is that of the entry's first line, so its fields stand one level deeper. A multi-line
// `value` must have been laid out for that deeper level, which is why SyncOverrides() passes
// PropertyValue() item_level + 1.
ValuePtr NewAttribute(Edit& edit, int level, const std::string& tool, const std::string& name,
                      ValuePtr value) {
  auto obj = edit.Object("Attribute");
  edit.Append(*obj, level, "tool", edit.Text(tool));
  edit.Append(*obj, level, "name", edit.Text(name));
  edit.Append(*obj, level, "value", std::move(value));
  return obj;
}

// Only the kinds of the sets are compared; other members of a PropertySet do not count as a
// difference. Equal sizes, with each tool of `a` found in `b`, mean that both hold the same tools.
bool SameSets(const std::map<std::string, PropertySet>& a, const std::map<std::string, PropertySet>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [tool, set] : a) {
    auto other = b.find(tool);
    if (other == b.end() || other->second.kinds != set.kinds) return false;
  }
  return true;
}

// Applies a model's state to its tree.
class Writer {
 public:
  // The binding must hold its main file already, as the first of its files: that file's line end
  // is used until SyncCategory() enters a unit with another one.
  Writer(const ModelState& state, PetalBinding& binding)
      : state_(state), b_(binding), edit_(binding.store, std::string(binding.files.front()->doc.newline)) {}

  // The steps depend on each other. Detach() sets moved classes aside before any category is
  // written, so the category that takes one finds it whichever comes first. SyncCategory() makes
  // the objects of new associations, which SyncAssociation() then looks up and fills.
  // FollowRenames() compares names with those of the last read or save, so read_name is refreshed
  // only after it.
  void Run() {
    Value* design = b_.bound.at(state_.model.get()).object;
    // Found ahead of SyncModel() because overrides are synced first, and EnumsFor() looks up their
    // enumerations in this object. Without it an overridden enumeration value could not be written
    // as a tuple.
    if (Value* props = design->FieldValue("properties"); props && props->IsObject("Properties"))
      properties_ = props;
    // The identifiers are taken while deleted elements are still bound; DropDeleted() comes after
    // FollowRenames(), which needs them to find what referred to those elements.
    b_.bound.ForEach([&](const Node& node, const Bound&) {
      if (node.deleted) deleted_uids_.insert(node.uid);
    });
    const Bound& root = b_.bound.at(state_.root.get());
    Detach(*root.object, state_.root.get());
    // Only associations without an object yet need a home. SyncCategory() looks them up there and
    // adds each to the category chosen; those already in the tree stay where they are.
    for (const auto& assoc : state_.associations)
      if (!b_.bound.contains(assoc.get())) homes_[HomeOf(*assoc)].push_back(assoc);
    SyncCategory(state_.root, root.object, root.level);
    // A tree read from a file keeps its associations where the file has them. This runs before the
    // associations are synced because moving one changes the level at which its fields must be
    // laid out.
    if (b_.new_tree) KeepAssociationOrder();
    b_.new_tree = false;
    for (const auto& assoc : state_.associations) {
      const Bound& bound = b_.bound.at(assoc.get());
      SyncAssociation(*assoc, *bound.object, bound.level);
    }
    SyncModel();
    FollowRenames();
    b_.bound.DropDeleted();
    // From here on the tree holds the present names, so they become the ones the next save
    // compares with. Keeping the older names would make that save look for references that no
    // longer exist.
    b_.bound.ForEach([&](const Node& node, Bound& bound) {
      if (node.kind == Kind::Class || node.kind == Kind::Category)
        bound.read_name = FileName(state_, node);
      else if (node.kind == Kind::Operation)
        bound.read_name = node.name;
    });
    // The set holds plain pointers to nodes, so entries of deleted elements must not outlast this
    // run.
    std::erase_if(b_.unwritten_uids, [](const Node* node) { return node->deleted; });
  }

 private:
  // The category a new association goes to: that of its first role's class.
  const Node* HomeOf(const Node& assoc) {
    // Roles are tried in order. One whose class cannot be resolved, or whose class has no live
    // category, is passed over in favour of the next; when none is left, the association goes to
    // the root category.
    for (const auto& role : assoc.roles)
      if (NodeRef cls = Resolve(state_, role->end_class))
        if (NodeRef cat = cls->parent.lock(); cat && !cat->deleted) return cat.get();
    return state_.root.get();
  }

  // The associations in the order the reader meets them: walking each
  // category's logical_models, a sub-category's before the items after it.
  void AssociationsInFile(const Node* category, std::vector<const Node*>& out) {
    // A category without such a list adds nothing. Classes and items that stand for no element are
    // passed over, so `out` holds associations alone and can be compared with the model's order
    // directly.
    Value* list = ContentOf(category)->FieldValue("logical_models");
    if (!list || list->kind != ValueKind::List) return;
    for (const auto& item : list->items()) {
      const Node* n = NodeOf(item.value.get());
      if (n && n->kind == Kind::Category)
        AssociationsInFile(n, out);
      else if (n && n->kind == Kind::Association)
        out.push_back(n);
    }
  }

  // The logical_models list that holds the association `assoc`, and its place.
  std::pair<Value*, size_t> PlaceOf(const Node* category, const Node* assoc) {
    // Searches depth first, a sub-category when its item is reached. The pair is {nullptr, 0} when
    // nothing below `category` holds the association, so callers test the list and not the index.
    // The index holds only until the list is changed.
    Value* list = ContentOf(category)->FieldValue("logical_models");
    if (!list || list->kind != ValueKind::List) return {nullptr, 0};
    for (size_t i = 0; i < list->items().size(); ++i) {
      const Node* n = NodeOf(list->items()[i].value.get());
      if (n == assoc) return {list, i};
      if (n && n->kind == Kind::Category)
        if (auto found = PlaceOf(n, assoc); found.first) return found;
    }
    return {nullptr, 0};
  }

  // Each association stays in the category of its first role's class when
  // the order allows; otherwise it follows the association before it.
  void KeepAssociationOrder() {
    // Works through the wanted order one association at a time. After a step, the associations
    // placed so far read back from the tree in that order. Say the model has A, B, and the root
    // lists a sub-category holding B before A: the file reads B, A. A alone is in order; with B
    // added it is not, so B moves out of the sub-category to just behind A.
    std::vector<const Node*> want;
    for (const auto& assoc : state_.associations) want.push_back(assoc.get());
    std::vector<const Node*> now;
    AssociationsInFile(state_.root.get(), now);
    if (now == want) return;
    std::vector<const Node*> placed;
    for (size_t k = 0; k < want.size(); ++k) {
      placed.push_back(want[k]);
      now.clear();
      AssociationsInFile(state_.root.get(), now);
      // Associations not yet handled are left out of the comparison: they may still stand in
      // between and are dealt with on their own turn.
      std::erase_if(
          now, [&](const Node* n) { return std::find(placed.begin(), placed.end(), n) == placed.end(); });
      if (now == placed) continue;
      auto [list, at] = PlaceOf(state_.root.get(), want[k]);
      Value* root_list = ContentOf(state_.root.get())->FieldValue("logical_models");
      if (!list || (k == 0 && (!root_list || root_list->kind != ValueKind::List))) continue;
      Item item = std::move(list->items()[at]);
      // The item is taken out before its predecessor is looked up. If both are in the same list,
      // the index found then already allows for the gap.
      list->items().erase(list->items().begin() + static_cast<std::ptrdiff_t>(at));
      // The one before is placed already, so it is found.
      auto [before, before_at] =
          k > 0 ? PlaceOf(state_.root.get(), want[k - 1]) : std::pair<Value*, size_t>{root_list, 0};
      Value* into = before;
      const size_t index = k > 0 ? before_at + 1 : 0;
      // The item takes the indentation of the list it joins.
      const int level = into->items().empty() ? LevelOf(item.space) : LevelOf(into->items()[0].space);
      item.space = edit_.Line(level);
      // Run() passes this level to SyncAssociation() afterwards; a stale one would indent new
      // fields for the list the association has left.
      if (Bound* bound = b_.bound.Find(want[k])) bound->level = level;
      into->items().insert(into->items().begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    }
  }

  // Null means that the value stands for no model element. The sync methods leave such list items
  // alone, which is how content the host does not model survives a save.
  const Node* NodeOf(const Value* v) const { return b_.bound.NodeOf(v); }

  Value* ContentOf(const Node* category) { return b_.bound.at(category).object; }

  // Takes deleted elements out of the category lists and keeps classes
  // moved to another category aside until that category is written.
  void Detach(Value& obj, const Node* category) {
    // `category` is the element whose content `obj` is: a class in this list with a different
    // parent has been moved. The index advances only past items that stay, because an erase brings
    // the next item to the same place.
    Value* list = obj.FieldValue("logical_models");
    if (!list || list->kind != ValueKind::List) return;
    auto& items = list->items();
    for (size_t i = 0; i < items.size();) {
      const Node* n = NodeOf(items[i].value.get());
      if (!n) {
        ++i;
        continue;
      }
      if (n->kind == Kind::Category) {
        // Done before the test for deletion: a class may have been moved out of a category that
        // was then deleted, and its object must be in limbo_ before the category's item goes.
        Detach(*ContentOf(n), n);
        if (n->deleted) {
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
      } else if (n->deleted) {
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      } else if (n->kind == Kind::Class && n->parent.lock().get() != category) {
        // Only the value is kept, not the whitespace before it, since it gets new spacing in the
        // list it joins. Reusing the object carries over fields the host does not model. An
        // association whose class has moved is not treated this way; it stays in its list.
        limbo_[n] = std::move(items[i].value);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
    }
  }

  // True for objects this Writer made through Make(). Fields that are written once and then left
  // alone, such as quid, a diagram's size or a role's label, depend on this.
  bool Fresh(const Value& obj) const { return fresh_.count(&obj) > 0; }

  // Tying the object to its element lets NodeOf() recognise it at once: SyncMembers() finds the
  // elements of its rebuilt list that way. Its place and level are bound later, by SyncItem() or
  // SyncCategory().
  ValuePtr Make(const NodeRef& node, std::string_view type, std::optional<std::string_view> name) {
    auto obj = edit_.Object(type, name);
    fresh_.insert(obj.get());
    b_.bound.Tie(obj.get(), node);
    return obj;
  }

  // The counter belongs to the binding and not to this Writer, so numbering goes on from one save
  // to the next. With the counter at 7, the next name ends in 8.
  std::string NewUnnamed() { return std::string(kUnnamed) + std::to_string(++b_.unnamed); }

  // The header name; empty names of associations, roles and relations are
  // $UNNAMED$N in the file.
  void SyncName(Value& obj, const std::string& name, bool may_be_unnamed) {
    // The name is the first string among the header items; a tag is passed over. Views and other
    // objects may carry more strings, and those are not touched here.
    Item* header = nullptr;
    for (auto& item : obj.items())
      if (item.value->kind == ValueKind::String) {
        header = &item;
        break;
      }
    if (header && petal::TextIs(*header->value, name)) return;
    const std::string current = header ? petal::DecodeString(header->value->text) : std::string();
    // A nameless element keeps the $UNNAMED$ name it has, so saving does not renumber it. One with
    // no header string at all stays without. If a name has been cleared, the old one does not
    // start that way, and a new number is drawn below.
    if (current == name ||
        (may_be_unnamed && name.empty() && (current.empty() || current.starts_with(kUnnamed))))
      return;
    std::string text = name.empty() && may_be_unnamed ? NewUnnamed() : name;
    if (header)
      header->value = edit_.Str(text);
    else
      obj.items().insert(obj.items().begin(), {" ", edit_.Str(text)});
  }

  // A missing field and an empty text mean the same: clearing a text removes its field, and none
  // is added for an empty one. A field whose text is unchanged is not rewritten, whatever form it
  // is written in, so its bytes stay as they were.
  void SyncText(Value& obj, int level, std::string_view key, const std::string& want) {
    const Value* v = obj.FieldValue(key);
    if (v ? petal::TextIs(*v, want) : want.empty()) return;
    if (want.empty())
      edit_.Remove(obj, key);
    else
      edit_.Set(obj, level, key, edit_.Text(want));
  }

  // False is expressed by leaving the field out. A field that says FALSE already agrees and is
  // kept as written.
  void SyncBool(Value& obj, int level, std::string_view key, bool want) {
    const Value* v = obj.FieldValue(key);
    if (IsTrue(v) == want) return;
    if (!want)
      edit_.Remove(obj, key);
    else
      edit_.Set(obj, level, key, edit_.Bool(true));
  }

  // A missing field means public, so nothing is added for a public element. A field that is there
  // is set to "Public" and not removed. `want` indexes kExportWords and must be in its range.
  void SyncExport(Value& obj, int level, std::string_view key, int want) {
    const Value* v = obj.FieldValue(key);
    if (v ? petal::TextIs(*v, kExportWords[want]) : want == kPublic) return;
    edit_.Set(obj, level, key, edit_.Str(kExportWords[want]));
  }

  // Like SyncText(), but a new value is wrapped as (value cardinality "1..n"). The form stands on
  // the field's line, one level below the object, hence level + 1 for its closing parenthesis
  // should the text have several lines.
  void SyncCardinality(Value& obj, int level, std::string_view key, const std::string& want) {
    const Value* v = obj.FieldValue(key);
    if (v ? petal::TextIs(*v, want) : want.empty()) return;
    if (want.empty())
      edit_.Remove(obj, key);
    else
      edit_.Set(obj, level, key, edit_.TextForm("cardinality", want, level + 1));
  }

  // The identifier is written only into an object made in this run. An object from the file keeps
  // its quid as it stands.
  void SyncCommon(const Node& node, Value& obj, int level) {
    if (Fresh(obj)) edit_.Set(obj, level, "quid", edit_.Text(node.uid));
    SyncText(obj, level, "documentation", node.documentation);
    SyncOverrides(obj, level, "attributes", node.overrides, false);
  }

  // Tool property overrides in the list `key` of `obj`; with `skip_sets`,
  // the default__KIND entries of the list are left alone.
  void SyncOverrides(Value& obj, int level, std::string_view key, const ToolProperties& want,
                     bool skip_sets) {
    // Walks the entries in the file first: an entry whose value differs is updated in place, and
    // one the model no longer has, or a second one for the same tool and name, is marked for
    // removal. Whatever the model has beyond those is appended at the end. The order and layout of
    // untouched entries are thereby kept.
    Value* list = obj.FieldValue(key);
    auto entries = Entries(list);
    const Enums none;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<Value*> drop;
    for (const auto& e : entries) {
      if (skip_sets && e.name.starts_with(kDefaultPrefix)) continue;
      auto tool = want.find(e.tool);
      const std::string* value = nullptr;
      if (tool != want.end())
        if (auto p = tool->second.find(e.name); p != tool->second.end()) value = &p->second;
      if (!value || !seen.insert({e.tool, e.name}).second) {
        // An entry without a tool or a name cannot be matched with an override, so it is left in
        // the file and not taken for one that was deleted.
        if (!e.tool.empty() && !e.name.empty()) drop.push_back(e.object);
        continue;
      }
      if (PropertyText(e.value, none, nullptr) != *value) {
        // Measured from the field in the tree, as the entry may not be indented as `level`
        // suggests. The entry's own fields lie one level deeper, which is where a multi-line value
        // is laid out.
        const int at = LevelOf(obj.Find(key)->space) + 1;  // the entry's first line
        edit_.Set(*e.object, at, "value", PropertyValue(edit_, *value, e.value, EnumsFor(e.tool), at + 1));
      }
    }
    // Marked first and erased together, so the loop above works on a list that does not change
    // under it.
    if (list && !drop.empty())
      std::erase_if(list->items(), [&](const Item& i) {
        return std::find(drop.begin(), drop.end(), i.value.get()) != drop.end();
      });
    for (const auto& [tool, values] : want)
      for (const auto& [name, value] : values) {
        if (seen.count({tool, name})) continue;
        // Called only when there is something to add, so an object without overrides does not gain
        // an empty list. Later rounds find the list made by the first.
        edit_.ListField(obj, level, key, "Attribute_Set");
        const int item_level = LevelOf(obj.Find(key)->space) + 1;
        edit_.AppendItem(obj, key,
                         NewAttribute(edit_, item_level, tool, name,
                                      PropertyValue(edit_, value, nullptr, {}, item_level + 1)));
      }
  }

  // The enumerations the model's property sets of `tool` declare.
  Enums EnumsFor(const std::string& tool) {
    // Collects from all the default__ lists of the tool, because an override does not say which
    // one declares its enumeration. With no Properties object the result is empty, and
    // PropertyValue() then cannot write a tuple.
    Enums out;
    if (!properties_) return out;
    for (const auto& e : Entries(properties_->FieldValue("attributes")))
      if (e.tool == tool && e.name.starts_with(kDefaultPrefix) && e.value && e.value->kind == ValueKind::List)
        out.merge(EnumsOf(Entries(e.value)));
    return out;
  }

  // Brings the list `key` of `obj` in line with `want`: items of elements
  // no longer there go, the elements' items take the elements' order, new
  // elements get new items made by `make`; every element is then synced.
  void SyncMembers(Value& obj, int level, std::string_view key, std::string_view list_type,
                   const std::vector<NodeRef>& want, const std::function<ValuePtr(const NodeRef&)>& make,
                   const std::function<void(const Node&, Value&, int)>& sync) {
    // First checks whether the list already holds just the wanted elements in order, and if so
    // only syncs them. Otherwise it rebuilds the list: items of no element keep their positions,
    // the remaining positions are refilled in the wanted order, and new items are added behind the
    // last of them. An absent list with nothing wanted is not created.
    Value* list = obj.FieldValue(key);
    if (!list || list->kind != ValueKind::List) {
      if (want.empty()) return;
      list = &edit_.ListField(obj, level, key, list_type);
    }
    const int item_level = LevelOf(obj.Find(key)->space) + 1;
    // Most lists hold their elements already, in order: each is synced where
    // it is.
    size_t met = 0;
    bool in_place = true;
    for (const auto& item : list->items()) {
      const Node* n = NodeOf(item.value.get());
      if (!n) continue;
      // `met` counts the wanted elements matched so far. For a list A, C and wanted A, B, C, the
      // second element differs and the list is rebuilt.
      if (met == want.size() || want[met].get() != n) {
        in_place = false;
        break;
      }
      ++met;
    }
    // A list can match as far as it goes and still be too short: A, B against wanted A, B, C stops
    // at two of three, and C has to be added.
    if (in_place && met == want.size()) {
      for (auto& item : list->items())
        if (const Node* n = NodeOf(item.value.get())) SyncItem(*n, item, item_level, sync);
      return;
    }
    std::unordered_set<const Node*> wanted;
    for (const auto& n : want) wanted.insert(n.get());
    std::unordered_map<const Node*, Item> present;
    // The positions in `kept` that elements occupy. With items x, A, y, B, where x and y stand for
    // no element, and wanted B, C, A, `kept` is x, gap, y, gap and `slots` is 1 and 3. The gaps
    // take B and C, and A goes in behind them: x, B, y, C, A.
    std::vector<size_t> slots;
    std::vector<Item> kept;
    for (auto& item : list->items()) {
      const Node* n = NodeOf(item.value.get());
      if (!n) {
        kept.push_back(std::move(item));
        continue;
      }
      if (!wanted.count(n)) continue;  // removed
      slots.push_back(kept.size());
      kept.emplace_back();
      // The whole item moves, whitespace included, so an element that changes its place takes its
      // own spacing along.
      present.emplace(n, std::move(item));
    }
    std::vector<Item> ordered;
    for (const auto& n : want) {
      auto it = present.find(n.get());
      if (it != present.end())
        ordered.push_back(std::move(it->second));
      else
        ordered.push_back({edit_.Line(item_level), make(n)});
    }
    size_t next = 0;
    for (size_t s : slots) kept[s] = std::move(ordered[next++]);
    // With no element left in the list, new items go after everything else in it.
    size_t insert_at = slots.empty() ? kept.size() : slots.back() + 1;
    for (; next < ordered.size(); ++next, ++insert_at)
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(ordered[next]));
    list->items() = std::move(kept);
    for (auto& item : list->items())
      if (const Node* n = NodeOf(item.value.get()); n && wanted.count(n))
        SyncItem(*n, item, item_level, sync);
  }

  // Binds the element of a list's item to it and syncs it.
  void SyncItem(const Node& n, Item& item, int item_level,
                const std::function<void(const Node&, Value&, int)>& sync) {
    // The item's own indentation counts, so new fields line up with it. Zero means the item does
    // not start an indented line, as when it follows the list's opening words directly; the level
    // derived from the field is used then.
    const int at = LevelOf(item.space) ? LevelOf(item.space) : item_level;
    // The name last read must survive the new binding: FollowRenames() compares it with the
    // present one to find references to update.
    Bound* was = b_.bound.Find(&n);
    b_.bound.Set(&n, {item.value.get(), at, was ? was->read_name : std::string()});
    sync(n, *item.value, at);
  }

  // A reference that still designates its class is left as written, even
  // when it names it otherwise than by its full path.
  bool StillNames(const std::string& text, const Node& target) const {
    // Looked up as the reader would look it up. Text that finds no class, or finds another one,
    // must be replaced.
    NodeRef named = FindClass(state_, text);
    return named && named.get() == &target;
  }

  void SyncSupplier(Value& obj, int level, std::string_view key, const ClassRef& ref) {
    const Value* s = obj.FieldValue(key);
    const std::string current = s ? TextOf(*s) : std::string();
    // When the reference resolves, the name and the identifier in quidu are brought up to date
    // separately: a class that was only renamed keeps its identifier, so the quidu field is not
    // touched.
    if (NodeRef target = Resolve(state_, ref)) {
      if (!s || !StillNames(current, *target))
        edit_.Set(obj, level, key, edit_.Str(FileName(state_, *target)));
      // Identifiers the file does not hold are not referred to.
      if (b_.unwritten_uids.count(target.get())) return;
      const Value* q = obj.FieldValue("quidu");
      if (!q || !petal::TextIs(*q, target->uid)) edit_.Set(obj, level, "quidu", edit_.Text(target->uid));
      return;
    }
    // The reference designates no class of the model, so its name is kept as plain text. If that
    // text is unchanged the whole reference stays as it is, quidu included. If it has changed, the
    // old identifier belongs to the former target and goes.
    if (current == ref.name) return;
    if (ref.name.empty())
      edit_.Remove(obj, key);
    else
      edit_.Set(obj, level, key, edit_.Text(ref.name));
    edit_.Remove(obj, "quidu");
  }

  // Brings one category up to date, with what it holds. New and moved items must be in the list
  // and bound before the loops over classes and sub-categories look them up. `obj` is the object
  // with the category's content; for a category kept in a unit, that is not the reference in the
  // file above.
  void SyncCategory(const NodeRef& cat, Value* obj, int level) {
    SyncName(*obj, cat->name, false);
    // What is made inside a unit ends its lines as the unit's file does.
    const std::string outer_newline = edit_.newline();
    // A unit's category appears twice: as the reference in the referring file and as the object in
    // its own file. Both carry the name, so both are renamed.
    for (const auto& file : b_.files)
      if (file->category == cat && file->reference) {
        SyncName(*file->reference, cat->name, false);
        edit_.set_newline(std::string(file->doc.newline));
      }
    // Fresh here means that the tree is new while the model remembers a unit it could not load.
    // CheckWritable() has made sure that such a category holds no classes, sub-categories or
    // diagrams.
    if (Fresh(*obj) && !cat->unloaded_unit.empty()) {
      // A unit the model was read without: the reference again, and nothing
      // of what the unit holds.
      edit_.Set(*obj, level, "is_unit", edit_.Bool(true));
      edit_.Set(*obj, level, "is_loaded", edit_.Bool(false));
      edit_.Set(*obj, level, "file_name", edit_.Text(cat->unloaded_unit));
    }
    if (Fresh(*obj)) {
      edit_.Set(*obj, level, "quid", edit_.Text(cat->uid));
      edit_.Set(*obj, level, "exportControl", edit_.Str("Public"));
    }
    SyncText(*obj, level, "documentation", cat->documentation);
    SyncOverrides(*obj, level, "attributes", cat->overrides, false);

    // Classes, the associations kept here and sub-categories, in the tool's
    // order: the model then reads back with its associations in order.
    std::vector<NodeRef> incoming;
    // Elements still in this category's list need no new item. A class is added if it has no
    // object yet or if Detach() set its object aside; the second test is needed because a moved
    // class is still bound.
    for (const auto& cls : cat->classes)
      if (!b_.bound.contains(cls.get()) || limbo_.count(cls.get())) incoming.push_back(cls);
    if (auto home = homes_.find(cat.get()); home != homes_.end())
      incoming.insert(incoming.end(), home->second.begin(), home->second.end());
    for (const auto& sub : cat->categories)
      if (!b_.bound.contains(sub.get())) incoming.push_back(sub);
    if (!incoming.empty()) {
      edit_.ListField(*obj, level, "logical_models", "unit_reference_list");
      for (const auto& n : incoming) {
        ValuePtr item;
        // A moved class comes back with its own object; only elements that have none are made. The
        // entry is dropped from limbo_ so that the class is not taken for a moved one again.
        if (auto moved = limbo_.find(n.get()); moved != limbo_.end()) {
          item = std::move(moved->second);
          limbo_.erase(moved);
        } else if (n->kind == Kind::Class) {
          item = Make(n, kClassTypes[n->class_kind], n->name);
        } else if (n->kind == Kind::Category) {
          item = Make(n, "Class_Category", n->name);
        } else {
          item = Make(n, "Association", n->name.empty() ? NewUnnamed() : n->name);
        }
        Value* v = item.get();
        // AppendItem() reports the level the item landed on, and that is what must be bound: for a
        // moved class the old level belongs to the category it came from.
        const int at = edit_.AppendItem(*obj, "logical_models", std::move(item));
        Bound* was = b_.bound.Find(n.get());
        // An element made in this run has no earlier name and gets an empty one, which
        // FollowRenames() skips: nothing in the file can refer to it by an older name.
        b_.bound.Set(n, {v, at, was ? was->read_name : std::string()});
      }
    }
    for (const auto& cls : cat->classes) {
      const Bound& b = b_.bound.at(cls.get());
      SyncClass(*cls, *b.object, b.level);
    }
    // Sub-categories follow the classes and use the same rules. Each sets its own line end if it
    // is a unit and restores this one, so the diagrams below are still laid out for the current
    // file.
    for (const auto& sub : cat->categories) {
      const Bound& b = b_.bound.at(sub.get());
      SyncCategory(sub, b.object, b.level);
    }
    SyncMembers(
        *obj, level, "logical_presentations", "unit_reference_list", cat->diagrams,
        [&](const NodeRef& d) { return Make(d, "ClassDiagram", d->name); },
        [&](const Node& d, Value& v, int at) { SyncDiagram(d, v, at); });
    edit_.set_newline(outer_newline);
    // Keeps the reference as it was just made. SerializePetalModel() writes it again on later
    // saves and refuses if the text differs, which shows that someone has changed a category whose
    // content is not at hand.
    if (Fresh(*obj) && !cat->unloaded_unit.empty()) {
      std::string text;
      petal::WriteValue(*obj, text);
      b_.unloaded.push_back({cat, obj, std::move(text)});
    }
  }

  void SyncClass(const Node& cls, Value& obj, int level) {
    // The kind of a class is the type word of its object, so a changed kind is changed here and
    // the fields stay.
    if (obj.text != kClassTypes[cls.class_kind]) obj.text = kClassTypes[cls.class_kind];
    SyncName(obj, cls.name, false);
    SyncCommon(cls, obj, level);
    SyncExport(obj, level, "exportControl", cls.export_control);
    // The relation lists belong to the class that has them. The order of these calls does not
    // decide the layout: a new list goes to its place in FieldOrder().
    SyncMembers(
        obj, level, "superclasses", "inheritance_relationship_list", cls.inheritance,
        [&](const NodeRef& n) {
          return Make(n, "Inheritance_Relationship",
                      n->name.empty() ? std::nullopt : std::optional<std::string_view>(n->name));
        },
        [&](const Node& rel, Value& v, int at) {
          SyncRelationName(v, rel.name);
          SyncCommon(rel, v, at);
          SyncSupplier(v, at, "supplier", rel.supplier);
        });
    SyncMembers(
        obj, level, kHasKey, "has_relationship_list", cls.has,
        [&](const NodeRef& n) {
          return Make(n, "Has_Relationship",
                      n->name.empty() ? std::nullopt : std::optional<std::string_view>(n->name));
        },
        [&](const Node& has, Value& v, int at) {
          SyncRelationName(v, has.name);
          SyncCommon(has, v, at);
          SyncSupplier(v, at, "supplier", has.supplier);
          SyncCardinality(v, at, "supplier_cardinality", has.cardinality);
          SyncExport(v, at, "exportControl", has.export_control);
          SyncBool(v, at, "static", has.is_static);
        });
    if (Fresh(obj)) WriteStereotypeAndDependencies(cls, obj, level);
    SyncMembers(
        obj, level, "operations", "Operations", cls.operations,
        [&](const NodeRef& n) { return Make(n, "Operation", n->name); },
        [&](const Node& op, Value& v, int at) { SyncOperation(op, v, at); });
    SyncMembers(
        obj, level, "class_attributes", "class_attribute_list", cls.attributes,
        [&](const NodeRef& n) { return Make(n, "ClassAttribute", n->name); },
        [&](const Node& a, Value& v, int at) {
          SyncName(v, a.name, false);
          SyncCommon(a, v, at);
          SyncText(v, at, "type", a.type);
          SyncText(v, at, "initv", a.initial_value);
          SyncExport(v, at, "exportControl", a.export_control);
          SyncBool(v, at, "static", a.is_static);
          SyncBool(v, at, "derived", a.derived);
        });
  }

  // A class made anew takes its stereotype and dependencies. Nothing
  // changes them, so a class read from the file keeps them as they were.
  void WriteStereotypeAndDependencies(const Node& cls, Value& obj, int level) {
    if (!cls.stereotype.empty()) edit_.Set(obj, level, "stereotype", edit_.Text(cls.stereotype));
    for (const auto& d : cls.dependencies) {
      // Any kind other than Uses is written as a realize relation, into its own list with its own
      // object type.
      const bool uses = d.kind == Dependency::Kind::Uses;
      const std::string_view key = uses ? "used_nodes" : "realized_interfaces";
      edit_.ListField(obj, level, key, uses ? "uses_relationship_list" : "realize_rel_list");
      auto rel = edit_.Object(uses ? "Uses_Relationship" : "Realize_Relationship",
                              d.name.empty() ? std::nullopt : std::optional<std::string_view>(d.name));
      // Taken before the handle is passed on. The value itself lives in the store, so the
      // reference holds; the fields are added afterwards because only AppendItem() knows the level
      // they belong to.
      Value& v = *rel;
      const int at = edit_.AppendItem(obj, key, std::move(rel));
      if (!d.stereotype.empty()) edit_.Set(v, at, "stereotype", edit_.Text(d.stereotype));
      if (!d.name.empty()) edit_.Set(v, at, "label", edit_.Str(d.name));
      SyncSupplier(v, at, "supplier", d.supplier);
    }
  }

  // Relations carry a header name only when they are named.
  void SyncRelationName(Value& obj, const std::string& name) {
    // Compares the name as displayed, not as written, so a header that displays as the model's
    // name is left alone.
    auto names = obj.HeaderStrings();
    const std::string current = names.empty() ? std::string() : DisplayName(names[0]);
    if (current == name) return;
    if (name.empty()) {
      // Only strings go; a tag among the header items stays.
      std::erase_if(obj.items(), [](const Item& i) { return i.value->kind == ValueKind::String; });
      return;
    }
    SyncName(obj, name, false);
  }

  // The list of parameters is compared with the model's as a whole, so reordering parameters moves
  // their objects, along with any fields the host does not model.
  void SyncOperation(const Node& op, Value& obj, int level) {
    SyncName(obj, op.name, false);
    SyncCommon(op, obj, level);
    SyncMembers(
        obj, level, "parameters", "Parameters", op.parameters,
        [&](const NodeRef& n) { return Make(n, "Parameter", n->name); },
        [&](const Node& p, Value& v, int at) {
          SyncName(v, p.name, false);
          SyncCommon(p, v, at);
          SyncText(v, at, "type", p.type);
          SyncText(v, at, "initv", p.initial_value);
        });
    SyncText(obj, level, "result", op.return_type);
    SyncText(obj, level, "protocol", op.protocol);
    SyncExport(obj, level, "opExportControl", op.export_control);
  }

  void SyncAssociation(const Node& assoc, Value& obj, int level) {
    SyncName(obj, assoc.name, true);
    SyncCommon(assoc, obj, level);
    SyncMembers(
        obj, level, "roles", "role_list", assoc.roles,
        [&](const NodeRef& n) { return Make(n, "Role", n->name.empty() ? NewUnnamed() : n->name); },
        [&](const Node& role, Value& v, int at) {
          SyncName(v, role.name, true);
          SyncCommon(role, v, at);
          // The label repeats the role's name and is written only for a new role; renaming an
          // existing one changes its header here and not its label.
          if (Fresh(v) && !role.name.empty()) edit_.Set(v, at, "label", edit_.Str(role.name));
          SyncSupplier(v, at, "supplier", role.end_class);
          SyncCardinality(v, at, "client_cardinality", role.cardinality);
          SyncExport(v, at, "exportControl", role.export_control);
          SyncBool(v, at, "static", role.is_static);
          SyncBool(v, at, "is_navigable", role.navigable);
        });
    const Value* link = obj.FieldValue("AssociationClass");
    // Three cases: a link class that resolves is written by name unless the text still finds it; a
    // link cleared in the model is removed; a name that resolves to no class leaves the field as
    // the file has it.
    if (NodeRef cls = Resolve(state_, assoc.link_class)) {
      if (!link || !StillNames(TextOf(*link), *cls))
        edit_.Set(obj, level, "AssociationClass", edit_.Str(FileName(state_, *cls)));
    } else if (link && assoc.link_class.name.empty()) {
      edit_.Remove(obj, "AssociationClass");
    }
    SyncBool(obj, level, "derived", assoc.derived);
  }

  // Tags must be unique within a file. The first call per file walks it once for the highest, and
  // later calls count up: with "@12" the highest, new views get 13, 14 and so on. A negative
  // max_tag means not counted yet. diagram_owner_ must be set before, as it decides which file is
  // meant.
  int NextTag() {
    PetalFile& file = *FileOfDiagram();
    if (file.max_tag < 0) {
      file.max_tag = 0;
      std::function<void(const Value&)> walk = [&](const Value& v) {
        if (v.kind == ValueKind::Tag)
          file.max_tag = std::max(file.max_tag, std::atoi(std::string(v.text.substr(1)).c_str()));
        for (const auto& i : v.items()) walk(*i.value);
        for (const auto& f : v.fields()) walk(*f.value);
      };
      for (const auto& item : file.doc.top) walk(*item.value);
    }
    return ++file.max_tag;
  }

  // Climbs from the diagram's category to the nearest one that has a file of its own. If no
  // category on the way has one, the diagram is in the main file.
  PetalFile* FileOfDiagram() {
    for (const Node* at = diagram_owner_; at; at = at->parent.lock().get())
      for (const auto& file : b_.files)
        if (file->category.get() == at) return file.get();
    return b_.files.front().get();
  }

  ValuePtr View(const Node& shown, bool is_class, int level, int index) {
    const int tag = NextTag();
    const std::string tag_text = "@" + std::to_string(tag);
    auto view = edit_.Object(is_class ? "ClassView" : "CategoryView");
    if (is_class) view->items().push_back({" ", edit_.Str("Class")});
    view->items().push_back({" ", edit_.Str(FileName(state_, shown))});
    view->items().push_back({" ", edit_.Leaf(ValueKind::Tag, tag_text)});
    // New views fill a grid of four columns, 400 apart across and 300 apart down. Index 5 is the
    // second column of the second row: x = 200 + 400 = 600, y = 200 + 300 = 500.
    const int x = 200 + 400 * (index % 4), y = 200 + 300 * (index / 4);
    edit_.Append(*view, level, "location", edit_.Point(x, y));
    auto label = edit_.Object("ItemLabel");
    // The label points back to its view by the same tag that stands in the view's header, so both
    // must be made from one NextTag() call.
    edit_.Append(*label, level + 1, "Parent_View", edit_.Leaf(ValueKind::Tag, tag_text));
    edit_.Append(*label, level + 1, "location", edit_.Point(x - 100, y - 50));
    edit_.Append(*label, level + 1, "nlines", edit_.Atom("1"));
    edit_.Append(*label, level + 1, "max_width", edit_.Atom("300"));
    edit_.Append(*label, level + 1, "justify", edit_.Atom("0"));
    edit_.Append(*label, level + 1, "label", edit_.Str(shown.name));
    edit_.Append(*view, level, "label", std::move(label));
    edit_.Append(*view, level, "icon_style", edit_.Str("Icon"));
    edit_.Append(*view, level, "line_color", edit_.Atom("3342489"));
    edit_.Append(*view, level, "fill_color", edit_.Atom("13434879"));
    // The identifier is what SyncDiagram() recognises an existing view by, and what
    // FollowRenames() uses to remove the views of deleted elements.
    edit_.Append(*view, level, "quidu", edit_.Text(shown.uid));
    edit_.Append(*view, level, "width", edit_.Atom("300"));
    edit_.Append(*view, level, "height", edit_.Atom(is_class ? "150" : "180"));
    if (is_class) edit_.Append(*view, level, "autoResize", edit_.Bool(true));
    return view;
  }

  // Adds views for shown elements that have none and leaves existing ones where they are, so a
  // layout made by hand is kept. Size, zoom and title are given to a new diagram only.
  void SyncDiagram(const Node& d, Value& obj, int level) {
    SyncName(obj, d.name, false);
    SyncCommon(d, obj, level);
    if (Fresh(obj)) {
      edit_.Set(obj, level, "title", edit_.Str(d.name));
      edit_.Set(obj, level, "zoom", edit_.Atom("100"));
      edit_.Set(obj, level, "max_height", edit_.Atom("28350"));
      edit_.Set(obj, level, "max_width", edit_.Atom("21600"));
      edit_.Set(obj, level, "origin_x", edit_.Atom("0"));
      edit_.Set(obj, level, "origin_y", edit_.Atom("0"));
    }
    Value& items = edit_.ListField(obj, level, "items", "diagram_item_list");
    std::unordered_set<std::string> present;
    // Notes and other items without a quidu stand for no element and do not count as present.
    for (const auto& item : items.items())
      if (const Value* q = item.value->FieldValue("quidu")) present.insert(TextOf(*q));
    // Set before the first View() call, which needs it to find the file whose tags to continue.
    diagram_owner_ = d.parent.lock().get();
    // Existing items count too, so new views start further along the grid: with six items there,
    // the first new one takes the place of index 6. Existing positions are not examined.
    int index = static_cast<int>(items.items().size());
    const int item_level = LevelOf(obj.Find("items")->space) + 1;
    for (bool is_class : {true, false})
      for (const auto& shown : LiveNodes(is_class ? d.shown_classes : d.shown_categories)) {
        if (present.count(shown->uid)) continue;
        edit_.AppendItem(obj, "items", View(*shown, is_class, item_level, index++));
        // Guards against an element that is listed twice in the diagram.
        present.insert(shown->uid);
      }
  }

  // The model's tool properties and property sets, in the Properties object.
  void SyncModel() {
    Value* design = b_.bound.at(state_.model.get()).object;
    SyncText(*design, 0, "documentation", state_.model->documentation);
    Value* props = design->FieldValue("properties");
    if (!props || !props->IsObject("Properties")) {
      // With neither property sets nor overrides, the design does not get an empty Properties
      // object.
      if (CurrentSets().empty() && state_.model->overrides.empty()) return;
      edit_.Set(*design, 0, "properties", edit_.Object("Properties"));
      props = design->FieldValue("properties");
    }
    // The object may have been made just now; SyncOverrides() below looks up enumerations through
    // this member.
    properties_ = props;
    const int level = LevelOf(design->Find("properties")->space);
    // Sets and overrides share one "attributes" list. The sets go first, so that enumerations they
    // declare are there when overrides are written; the overrides then skip the default__ entries,
    // which they would otherwise take for removed ones.
    if (!SameSets(SetsOf(props->FieldValue("attributes")), CurrentSets())) SyncSets(*props, level);
    SyncOverrides(*props, level, "attributes", state_.model->overrides, true);
  }

  // The sets reduced to what the file can hold, so that the comparison in SyncModel() sees no
  // difference in parts that are never written: a kind with no declarations or no name in the
  // format is left out, and a tool with no kinds left goes with it.
  std::map<std::string, PropertySet> CurrentSets() const {
    std::map<std::string, PropertySet> out;
    for (const auto& [tool, set] : state_.property_sets) {
      PropertySet copy = set;
      copy.referenced_file.clear();
      std::erase_if(copy.kinds, [](const auto& k) { return k.second.empty() || !SetKindName(k.first); });
      if (!copy.kinds.empty()) out[tool] = std::move(copy);
    }
    return out;
  }

  // Keeps ASCII letters and digits only: "Line style 2" gives "Linestyle2Choices". Different
  // properties can give the same name; SyncDecl() sorts that out.
  static std::string EnumName(const std::string& property) {
    std::string out;
    for (char c : property)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    return out + "Choices";
  }

  // The file keeps one entry per tool and kind, named default__KIND, whose value is a list of
  // declarations. Missing entries are made empty here and filled by SyncDecl(), so the same path
  // serves a new list and an old one.
  void SyncSets(Value& props, int level) {
    edit_.ListField(props, level, "attributes", "Attribute_Set");
    const int entry_level = LevelOf(props.Find("attributes")->space) + 1;
    for (const auto& [tool, set] : CurrentSets()) {
      for (const auto& [kind, decls] : set.kinds) {
        const std::string list_name = std::string(kDefaultPrefix) + SetKindName(kind);
        Value* defaults = nullptr;
        for (const auto& e : Entries(props.FieldValue("attributes")))
          if (e.tool == tool && e.name == list_name && e.value && e.value->kind == ValueKind::List)
            defaults = e.object;
        if (!defaults) {
          auto entry = NewAttribute(edit_, entry_level, tool, list_name, edit_.List("Attribute_Set"));
          // Taken before the handle moves into the list; the object itself does not move, so the
          // pointer is good for the calls below.
          defaults = entry.get();
          edit_.AppendItem(props, "attributes", std::move(entry));
        }
        const int decl_level = LevelOf(defaults->Find("value")->space) + 1;
        for (const auto& decl : decls) SyncDecl(*defaults, decl_level, tool, decl);
      }
    }
  }

  // Writes one declaration with its default into the list of its tool and kind. A property with
  // choices takes two entries there: the enumeration, a list of literals with their numbers, and
  // the property itself, a tuple of the enumeration's name and the number of the default.
  void SyncDecl(Value& defaults, int level, const std::string& tool, const PropertyDecl& decl) {
    auto entries = Entries(defaults.FieldValue("value"));
    const Enums enums = EnumsOf(entries);
    const AttributeEntry* mine = nullptr;
    for (const auto& e : entries)
      if (e.name == decl.name && !(e.value && e.value->kind == ValueKind::List)) {
        mine = &e;
        break;
      }
    std::optional<std::vector<std::string>> choices;
    // Default and choices must both agree for the entry to stay untouched; the same default with
    // one more choice still has to be rewritten.
    if (mine && PropertyText(mine->value, enums, &choices) == decl.default_value && choices == decl.choices)
      return;
    ValuePtr value;
    // The tuple holds the number of a choice, so a default that is not among the choices cannot be
    // written as one and becomes a plain value.
    const bool enumerated = decl.choices && std::find(decl.choices->begin(), decl.choices->end(),
                                                      decl.default_value) != decl.choices->end();
    if (enumerated) {
      std::string enum_name = EnumName(decl.name);
      // The property stays with the enumeration it already refers to, under whatever name the file
      // gave it.
      if (mine && mine->value && mine->value->kind == ValueKind::Tuple && !mine->value->items().empty()) {
        enum_name = TextOf(*mine->value->items()[0].value);
      } else {
        // A new enumeration takes a name no entry of the list has ("a b" and
        // "ab" would both make "abChoices").
        auto taken = [&](const std::string& name) {
          return std::any_of(entries.begin(), entries.end(),
                             [&](const AttributeEntry& e) { return e.name == name; });
        };
        const std::string base = enum_name;
        // If "abChoices" is taken, "abChoices2" is tried, then "abChoices3", until one is free.
        for (int n = 2; taken(enum_name); ++n) enum_name = base + std::to_string(n);
      }
      Value* enum_entry = nullptr;
      for (const auto& e : entries)
        if (e.name == enum_name && e.value && e.value->kind == ValueKind::List) enum_entry = e.object;
      if (!enum_entry) {
        auto entry = NewAttribute(edit_, level, tool, enum_name, edit_.List("Attribute_Set"));
        enum_entry = entry.get();
        edit_.AppendItem(defaults, "value", std::move(entry));
      }
      Field* lits = enum_entry->Find("value");
      // The literals are written anew and numbered from 0 in the order of the choices. For Red,
      // Green, Blue with default Green the list gets 0, 1, 2 and the tuple holds 1. As the tuple
      // is made from this same numbering, the two agree whatever numbers the file had.
      lits->value->items().clear();
      const int lit_level = LevelOf(lits->space) + 1;
      size_t index = 0;
      for (size_t i = 0; i < decl.choices->size(); ++i) {
        lits->value->items().push_back(
            {edit_.Line(lit_level),
             NewAttribute(edit_, lit_level, tool, (*decl.choices)[i], edit_.Atom(std::to_string(i)))});
        if ((*decl.choices)[i] == decl.default_value) index = i;
      }
      ValuePtr tuple = edit_.NewValue(ValueKind::Tuple);
      tuple->items().push_back({"", edit_.Str(enum_name)});
      tuple->items().push_back({" ", edit_.Atom(std::to_string(index))});
      value = std::move(tuple);
    } else {
      value = PropertyValue(edit_, decl.default_value, mine ? mine->value : nullptr, enums, level + 1);
    }
    if (mine) {
      edit_.Set(*mine->object, level, "value", std::move(value));
    } else {
      edit_.AppendItem(defaults, "value", NewAttribute(edit_, level, tool, decl.name, std::move(value)));
    }
  }

  // References by qualified name outside the mapped fields (views, uses and
  // realize relations, use-case diagrams) follow renamed and moved classes
  // and categories; views of removed elements go.
  void FollowRenames() {
    // Maps old qualified names to new ones. A name is qualified by the categories above it, so
    // renaming or moving a category also changes the names of what is in it, and each of those
    // gets an entry of its own.
    std::unordered_map<std::string, std::string> renamed;
    b_.bound.ForEach([&](const Node& node, const Bound& bound) {
      if (!node.deleted && (node.kind == Kind::Class || node.kind == Kind::Category) &&
          !bound.read_name.empty()) {
        std::string now = FileName(state_, node);
        if (now != bound.read_name) renamed.emplace(bound.read_name, std::move(now));
      }
    });
    // Operations by identifier: the messages of interactions that call them
    // hold it (quidu) and are named after them.
    std::unordered_map<std::string, std::string> renamed_operations;
    b_.bound.ForEach([&](const Node& node, const Bound& bound) {
      if (!node.deleted && node.kind == Kind::Operation && bound.read_name != node.name)
        renamed_operations.emplace(node.uid, node.name);
    });
    if (renamed.empty() && deleted_uids_.empty() && renamed_operations.empty()) return;
    // Messages renamed with their operation, by the message's identifier:
    // their labels on diagrams follow (old name, new name).
    std::unordered_map<std::string, std::pair<std::string, std::string>> renamed_messages;
    // The mapped fields of the model's own objects are written already.
    std::function<void(Value&, std::string_view)> walk = [&](Value& v, std::string_view key) {
      // `key` tells where a string stands: the field it is in, "header" for a view's header
      // strings, "mapped" for a field of an element's own object, or "" for other items. Only
      // places known to hold a class or category name are rewritten, so a text that merely equals
      // an old name, such as a note, is left alone.
      if (v.kind == ValueKind::String) {
        if (renamed.empty() || key == "mapped") return;
        auto it = renamed.find(petal::DecodeString(v.text));
        if (it != renamed.end() &&
            (key == "supplier" || key == "AssociationClass" || key == "header" || key == "class"))
          v.text = edit_.Keep(petal::EncodeString(it->second));
        return;
      }
      if (v.kind == ValueKind::Object && !NodeOf(&v))
        FollowInInteraction(v, renamed_operations, renamed_messages);
      // Done before the walk goes down into the list, so no work is spent on views that are about
      // to go.
      if (v.kind == ValueKind::List && v.text == "diagram_item_list" && !deleted_uids_.empty())
        std::erase_if(v.items(), [&](const Item& i) {
          const Value* q = i.value->FieldValue("quidu");
          return i.value->kind == ValueKind::Object && q && deleted_uids_.count(TextOf(*q));
        });
      const bool view = v.kind == ValueKind::Object && v.text.ends_with("View");
      const bool mapped = NodeOf(&v) != nullptr;
      if (view && !renamed.empty() && !v.items().empty()) {
        // A view's label shows the element's own name.
        auto names = v.HeaderStrings();
        // The lookup needs the old name, and it is still in the header because the walk reaches
        // the header items only further down. Changing the label after them would find nothing.
        auto it = names.empty() ? renamed.end() : renamed.find(names.back());
        Value* label = v.FieldValue("label");
        Value* text = label && label->kind == ValueKind::Object ? label->FieldValue("label") : nullptr;
        if (it != renamed.end() && text && text->kind == ValueKind::String) {
          // "Logical View::Shop::Person" gives "Person"; a name without "::" is returned whole.
          auto last = [](const std::string& path) {
            const size_t sep = path.rfind("::");
            return sep == std::string::npos ? path : path.substr(sep + 2);
          };
          // A label that shows something other than the old name was set by hand and is kept.
          if (TextOf(*text) == last(it->first))
            text->text = edit_.Keep(petal::EncodeString(last(it->second)));
        }
      }
      for (auto& i : v.items()) walk(*i.value, view ? "header" : "");
      // Fields of an element's own object were written by the sync methods, so strings directly in
      // them are passed over. Objects nested below get their own keys again, so content that is
      // not mapped is still followed inside mapped objects.
      for (auto& f : v.fields()) walk(*f.value, mapped ? std::string_view("mapped") : f.key);
    };
    for (const auto& file : b_.files)
      for (auto& item : file->doc.top) walk(*item.value, "");
    if (renamed_messages.empty()) return;
    // The labels that show a renamed message, wherever they come in the files.
    std::function<void(Value&)> labels = [&](Value& v) {
      if (v.IsObject("SegLabel"))
        if (const Value* q = v.FieldValue("quidu"))
          if (auto it = renamed_messages.find(TextOf(*q)); it != renamed_messages.end())
            if (Value* text = v.FieldValue("label");
                text && text->kind == ValueKind::String && TextOf(*text) == it->second.first)
              text->text = edit_.Keep(petal::EncodeString(it->second.second));
      for (auto& i : v.items()) labels(*i.value);
      for (auto& f : v.fields()) labels(*f.value);
    };
    for (const auto& file : b_.files)
      for (auto& item : file->doc.top) labels(*item.value);
  }

  // An interaction's object of a removed class is of no class any more; a
  // message that calls a removed operation calls none, and one that calls a
  // renamed operation takes its name.
  void FollowInInteraction(
      Value& v, const std::unordered_map<std::string, std::string>& renamed_operations,
      std::unordered_map<std::string, std::pair<std::string, std::string>>& renamed_messages) {
    // Only these two types refer to a class or an operation by quidu. One that has no such field
    // refers to nothing and is left as it is.
    const bool object = v.text == "Object", message = v.text == "Message";
    if (!object && !message) return;
    const Value* q = v.FieldValue("quidu");
    if (!q) return;
    const std::string target = TextOf(*q);
    // Without the identifier the object or message remains in the interaction but designates
    // nothing. An object also names its class in "class", so that goes too.
    if (deleted_uids_.count(target)) {
      edit_.Remove(v, "quidu");
      if (object) edit_.Remove(v, "class");
      return;
    }
    auto op = message ? renamed_operations.find(target) : renamed_operations.end();
    if (op == renamed_operations.end()) return;
    auto names = v.HeaderStrings();
    const std::string old = names.empty() ? std::string() : names.front();
    if (old == op->second) return;
    SyncName(v, op->second, false);
    // Kept by the message's own identifier, because that is what a SegLabel's quidu refers to.
    if (const Value* quid = v.FieldValue("quid")) renamed_messages[TextOf(*quid)] = {old, op->second};
  }

  const ModelState& state_;
  PetalBinding& b_;
  Edit edit_;
  // Objects made in this run. It starts empty with each Writer, so an object made by one save
  // counts as an existing one in the next.
  std::unordered_set<const Value*> fresh_;
  // Objects of moved classes between Detach() and the SyncCategory() call of their new category.
  std::unordered_map<const Node*, ValuePtr> limbo_;
  // New associations by the category that will hold them, in the model's order. Run() fills it
  // before the categories are written.
  std::unordered_map<const Node*, std::vector<NodeRef>> homes_;
  std::unordered_set<std::string> deleted_uids_;
  // The design's Properties object, or null while there is none.
  Value* properties_ = nullptr;
  const Node* diagram_owner_ = nullptr;
};

// A new model's tree: the header, the design and its empty root category.
std::shared_ptr<PetalBinding> NewBinding(const ModelState& state, const std::filesystem::path& path) {
  // Parses a small skeleton and then binds the design and the root to it, so a new model goes
  // through the same Writer as one read from a file.
  auto b = std::make_shared<PetalBinding>();
  b->path_map = state.path_map;
  const std::string text =
      "\n(object Petal\n    version    \t50\n    _written   \t\"fewn-host\"\n    charSet    \t0)\n\n"
      "(object Design \"Logical View\"\n    is_unit    \tTRUE\n    is_loaded  \tTRUE\n    quid       \t\"\"\n"
      "    root_category \t(object Class_Category " +
      petal::EncodeString(state.root->name) + "\n\tquid       \t\"\"" +
      "\n\texportControl \t\"Public\"\n\tglobal     \tTRUE\n\tlogical_models \t(list unit_reference_list)\n"
      "\tlogical_presentations \t(list unit_reference_list)))\n";
  auto file = std::make_unique<PetalFile>();
  file->path = path;
  // Parse() keeps its own copy of the text in the binding's store, so `text` may go when this
  // function returns.
  file->doc = petal::Parse(text, path.string(), b->store);
  b->new_tree = true;
  // The skeleton's second form; the first is the header with the version.
  Value* design = file->doc.top[1].value.get();
  b->bound.Set(state.model, {design, 0, {}});
  // The root is bound at level 1: it starts on a line indented by four columns, and its fields,
  // behind one tab of eight, are at level 2.
  Value* root = design->FieldValue("root_category");
  // Identifiers may need a text block, which Edit lays out.
  Edit edit(b->store, "\n");
  edit.Set(*design, 0, "quid", edit.Text(state.model->uid));
  edit.Set(*root, 1, "quid", edit.Text(state.root->uid));
  b->bound.Set(state.root, {root, 1, {}});
  b->files.push_back(std::move(file));
  return b;
}

std::string UnloadedChanged(const Node& category) {
  return "The category \"" + category.name + "\" is kept in the unit " + category.unloaded_unit +
         ", which is not loaded, and was changed; the model was not saved (a unit that is not loaded cannot "
         "be "
         "changed).";
}

// Whether every text of `state` has a form in the file: each in the code
// page and without NUL, and the names, which the format keeps only as
// quoted strings in objects' headers, on one line. Raises
// ModelFileError naming the first text that has none, before anything is
// made or written.
// Why `text` has no form in the file, or empty when it has one.
std::string Unwritable(const std::string& text, bool one_line) {
  // Most texts are printable ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7F; })) return {};
  // Reached by texts with a control or non-ASCII character. Line breaks are tested ahead of the
  // code page because they have characters there and UnwritableAt() would not report them.
  if (text.find('\0') != std::string::npos) return "a NUL character, which the format cannot hold";
  if (one_line && !Edit::OneLine(text)) return "a line break, which the format cannot hold there";
  const size_t at = petal::UnwritableAt(text);
  if (at == std::string::npos) return {};
  // Steps over the continuation bytes so that the message shows the whole character: one of three
  // bytes found at offset 4 is cut from 4 to 7.
  size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return "\"" + text.substr(at, end - at) + "\", which the file's code page (Windows-1252) has no byte for";
}

// Runs before the binding is made or changed, so a refusal leaves the tree as it was. It walks the
// model's elements and then the property sets, which belong to no element.
void CheckWritable(const ModelState& state) {
  auto refuse = [](const std::string& what, const std::string& fault) {
    throw ModelFileError("The model cannot be written in the modelling tool's format: the " + what +
                         " holds " + fault + "; nothing was written.");
  };
  auto check = [&](const std::string& text, bool one_line, const Node& node, const char* what) {
    if (std::string fault = Unwritable(text, one_line); !fault.empty())
      refuse(std::string(what) + " of the " + Describe(state, node), fault);
  };
  std::function<void(const Node&)> walk = [&](const Node& n) {
    // The file would keep only the reference to such a unit, so anything put into the category
    // would be lost without a word.
    if (!n.unloaded_unit.empty() && (!n.classes.empty() || !n.categories.empty() || !n.diagrams.empty()))
      throw ModelFileError(UnloadedChanged(n));
    check(n.name, true, n, "name");
    check(n.uid, false, n, "identifier");
    check(n.documentation, false, n, "documentation");
    for (const auto& [tool, values] : n.overrides) {
      check(tool, false, n, "tool name of a property");
      for (const auto& [name, value] : values) {
        check(name, false, n, "name of a tool property");
        check(value, false, n, "value of a tool property");
      }
    }
    check(n.type, false, n, "type");
    check(n.initial_value, false, n, "initial value");
    check(n.return_type, false, n, "return type");
    check(n.protocol, false, n, "protocol");
    check(n.cardinality, false, n, "cardinality");
    check(n.stereotype, false, n, "stereotype");
    for (const auto& d : n.dependencies) {
      check(d.name, true, n, "name of a dependency");
      check(d.stereotype, false, n, "stereotype of a dependency");
      // An unresolved reference is written with the name it carries, so that name must be
      // writable. A resolved one is written as its class's name, which is tested where the class
      // itself is visited.
      if (std::string fault = Unwritable(d.supplier.name, false);
          !fault.empty() && !Resolve(state, d.supplier))
        refuse("class reference of a dependency of the " + Describe(state, n), fault);
    }
    // A reference that designates a class is written as that class's name.
    for (const ClassRef* ref : {&n.supplier, &n.end_class, &n.link_class})
      if (std::string fault = Unwritable(ref->name, false); !fault.empty() && !Resolve(state, *ref))
        refuse("class reference of the " + Describe(state, n), fault);
    for (const auto* list : {&n.classes, &n.categories, &n.diagrams, &n.attributes, &n.operations, &n.has,
                             &n.inheritance, &n.parameters, &n.roles})
      for (const auto& child : *list) walk(*child);
  };
  // The design, the root and the associations are walked separately: none of them is reached
  // through the child lists above.
  walk(*state.model);
  walk(*state.root);
  for (const auto& assoc : state.associations) walk(*assoc);
  for (const auto& [tool_name, set] : state.property_sets) {
    const std::string& tool = tool_name;  // for the lambda below
    if (std::string fault = Unwritable(tool, false); !fault.empty()) refuse("tool of a property set", fault);
    for (const auto& [kind, decls] : set.kinds)
      for (const auto& decl : decls) {
        auto property = [&](const char* what) {
          return what + (" of the " + tool + " property \"" + decl.name + "\"");
        };
        if (std::string fault = Unwritable(decl.name, false); !fault.empty()) refuse(property("name"), fault);
        if (std::string fault = Unwritable(decl.default_value, false); !fault.empty())
          refuse(property("default"), fault);
        if (decl.choices)
          for (const auto& choice : *decl.choices)
            if (std::string fault = Unwritable(choice, false); !fault.empty())
              refuse(property("choice"), fault);
      }
  }
}

}  // namespace

std::vector<PetalOutput> SerializePetalModel(const ModelState& state,
                                             const std::filesystem::path& model_path) {
  // A model not changed since its tree last took it in (it was read, or
  // written in this format, and nothing has touched it since) is that tree
  // already: the walk over every element that applies changes is skipped.
  // Saving it in another format in between leaves the tree behind, so the
  // model must also still be in this format.
  const bool in_tree =
      state.petal && state.petal->in_sync && !state.dirty && state.format == ModelFormat::Petal;
  if (!in_tree) {
    // The checks come first, as making a new tree already encodes the root's name, and
    // ToCodePage() would turn what it cannot hold into "?".
    CheckWritable(state);
    if (!state.petal) state.petal = NewBinding(state, model_path);
    PetalBinding& b = *state.petal;
    // Cleared before the tree is touched: if the Writer throws halfway, the next save applies the
    // model's state again and does not take a half-changed tree for a finished one.
    b.in_sync = false;
    // The texts kept for the files describe the tree before these changes, so they may not be
    // handed out for it any more.
    b.as_kept = false;
    Writer(state, b).Run();
    b.in_sync = true;
  }
  PetalBinding& b = *state.petal;
  // Also runs when the tree was in step already. The text of the reference is compared with the
  // one noted when it was made; a difference means that the unloaded category was changed.
  for (const auto& unit : b.unloaded) {
    if (unit.category->deleted) continue;
    std::string text;
    petal::WriteValue(*unit.reference, text);
    if (text != unit.text) throw ModelFileError(UnloadedChanged(*unit.category));
  }
  std::vector<PetalOutput> out;
  std::unordered_map<const PetalFile*, std::filesystem::path> written;  // where each file goes
  for (const auto& file : b.files) {
    // A unit whose category was deleted is not written. MarkPetalSaved() has to skip the same
    // files, as it pairs outputs with files by position.
    if (file->category && file->category->deleted) continue;
    PetalOutput o;
    // A tree as read or last saved is the text kept for it.
    o.as_kept = b.as_kept;
    o.text = o.as_kept ? std::string(file->original) : petal::Write(file->doc);
    if (file.get() == b.files.front().get()) {
      o.path = model_path;
    } else {
      // A unit named by a path-map symbol the host does not know, or by a
      // relative path, goes where the model (or its unit) is being written.
      auto parent = written.find(file->parent);
      const std::filesystem::path referring = parent == written.end() ? model_path : parent->second;
      o.path = UnitFile(file->file_name, ModelDirectory(model_path), ModelDirectory(referring), b.path_map);
    }
    written[file.get()] = o.path;
    // Text and place are separate questions: the same text under a new path still has to be
    // written, so it is not `unchanged`, while a write-protected unit is refused only when its
    // text differs.
    const bool same_text = o.as_kept || o.text == file->original;
    o.unchanged = same_text && o.path == file->path;
    if (file->write_protected && !same_text)
      throw ModelFileError("The category \"" + file->category->name +
                           "\" is kept in the write-protected unit " + file->path.string() +
                           " and was changed; the model was not saved (make the unit writable to save it).");
    out.push_back(std::move(o));
  }
  return out;
}

// `files` must be what SerializePetalModel() returned for this state, in its order, once they have
// been written: afterwards their texts and paths count as the ones on disk.
void MarkPetalSaved(const ModelState& state, const std::vector<PetalOutput>& files) {
  if (!state.petal) return;
  size_t next = 0;
  bool every_file = true;
  for (const auto& file : state.petal->files) {
    if (file->category && file->category->deleted) continue;
    // Fewer outputs than live files: the rest keep their old text and path, and the kept texts may
    // not stand for the whole tree.
    if (next >= files.size()) {
      every_file = false;
      break;
    }
    // A file written as it was read (or last saved) keeps the text it has.
    if (!files[next].as_kept && files[next].text != file->original) {
      // The text goes into `saved` first because `original` is set from it. Later saves compare
      // with this text to tell whether a file has changed.
      file->saved = files[next].text;
      file->original = file->saved;
    }
    file->path = files[next].path;
    ++next;
  }
  // From now on an unchanged model is saved from the kept texts without writing out the tree,
  // until a Writer run clears the flag.
  state.petal->as_kept = every_file;
}

}  // namespace fewn::host
