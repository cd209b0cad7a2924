/*
 * Turns a model into a flat list of items, one per element and looked up by uid, and words the
 * differences between two such lists as "Would ..." lines. Walker fills a list from the category
 * tree and then from the associations, sharing the growing snapshot between its methods.
 * CompareSnapshots pairs items by uid, sorts the differences into one group per DriftKind and
 * joins the groups. DriftLine words a single difference. Parameters and roles get no item of their
 * own but count as fields of their operation or association.
 */
#include "host/model_drift.h"

#include <algorithm>

namespace fewn::host {
namespace {

// Indexed by the export control value, so the order must match kPublic (0) to kImplementation (3).
const char* const kExportWords[] = {"public", "protected", "private", "implementation"};

// A value outside the table is given as its number, so 7 becomes "7" and a change to it still
// shows.
std::string ExportWord(int export_control) {
  return export_control >= 0 && export_control < 4 ? kExportWords[export_control] : std::to_string(export_control);
}

// Comparing resolved names keeps spelling out of the result: "Circle" and "Shapes::Circle" come
// out equal when both resolve to the same class. A reference that resolves to nothing falls back
// to the name as given.
std::string ClassName(const ModelState& state, const ClassRef& ref) {
  const NodeRef target = Resolve(state, ref);
  return target ? QualifiedName(state, *target) : ref.name;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class Walker {
 public:
  explicit Walker(const ModelState& state) : state_(state) {}

  // Moves the snapshot out, so a Walker is good for one call.
  ModelSnapshot Take() {
    if (state_.root) Category(*state_.root);
    for (const auto& association : state_.associations)
      if (!association->deleted) Association(*association);
    return std::move(snapshot_);
  }

 private:
  // Fills in what every kind of element has in common; the caller adds the rest through the
  // returned reference. That reference points into the list, and a further Add may move the items,
  // so finish with it first.
  ItemState& Add(const Node& node, std::string description) {
    ItemState& item = snapshot_.items.emplace_back();
    item.uid = node.uid;
    item.description = std::move(description);
    item.documentation = node.documentation;
    for (const auto& [tool, properties] : node.overrides)
      for (const auto& [name, value] : properties) item.fields.emplace_back("property " + tool + "/" + name, value);
    snapshot_.by_uid.emplace(node.uid, snapshot_.items.size() - 1);
    return item;
  }

  // Called for categories and classes only. Other items keep an empty container and so are never
  // reported as moved.
  void Contained(ItemState& item, const Node& node) {
    if (const NodeRef container = node.parent.lock()) {
      item.container = container->uid;
      item.container_description = Describe(state_, *container);
    }
  }

  void Category(const Node& category) {
    // The root category gets no item, though its uid still serves as the container of what lies
    // directly below it.
    if (&category != state_.root.get()) Contained(Add(category, Describe(state_, category)), category);
    for (const auto& cls : category.classes)
      if (!cls->deleted) Class(*cls);
    for (const auto& sub : category.categories)
      if (!sub->deleted) Category(*sub);
  }

  // The class's own item is completed before its members are walked, since each member calls Add
  // and may leave `item` dangling.
  void Class(const Node& cls) {
    ItemState& item = Add(cls, Describe(state_, cls));
    Contained(item, cls);
    for (const auto& inheritance : cls.inheritance) {
      if (inheritance->deleted) continue;
      // Joined in model order, as in "A, B"; the same superclasses in another order therefore
      // compare as different.
      if (!item.superclasses.empty()) item.superclasses += ", ";
      item.superclasses += ClassName(state_, inheritance->supplier);
      // The relation's own properties ("Extension"): a change of them
      // counts while the superclasses stay, as a relation replaced goes with
      // its properties.
      for (const auto& [tool, properties] : inheritance->overrides)
        for (const auto& [name, value] : properties)
          item.inheritance_properties += inheritance->supplier.name + " " + tool + "/" + name + "=" + value + "\n";
    }
    item.fields.emplace_back("class kind", std::to_string(cls.class_kind));
    item.fields.emplace_back("export control", ExportWord(cls.export_control));
    for (const auto& op : cls.operations)
      if (!op->deleted) Operation(*op);
    for (const auto& attribute : cls.attributes)
      if (!attribute->deleted) Attribute(*attribute);
    for (const auto& has : cls.has)
      if (!has->deleted) Has(*has);
  }

  void Operation(const Node& op) {
    ItemState& item = Add(op, Describe(state_, op));
    item.protocol = op.protocol;
    // All live parameters are folded into one text, such as "r : Double = 1, name", so adding,
    // renaming or reordering them shows as a change of the operation's "parameters" field.
    std::string parameters;
    for (const auto& parameter : op.parameters) {
      if (parameter->deleted) continue;
      if (!parameters.empty()) parameters += ", ";
      parameters += parameter->name;
      if (!parameter->type.empty()) parameters += " : " + parameter->type;
      if (!parameter->initial_value.empty()) parameters += " = " + parameter->initial_value;
    }
    item.fields.emplace_back("parameters", parameters);
    item.fields.emplace_back("result type", op.return_type);
    item.fields.emplace_back("export control", ExportWord(op.export_control));
  }

  void Attribute(const Node& attribute) {
    ItemState& item = Add(attribute, Describe(state_, attribute));
    item.fields.emplace_back("type", attribute.type);
    item.fields.emplace_back("initial value", attribute.initial_value);
    item.fields.emplace_back("static", attribute.is_static ? "yes" : "no");
    item.fields.emplace_back("derived", attribute.derived ? "yes" : "no");
    item.fields.emplace_back("export control", ExportWord(attribute.export_control));
  }

  void Has(const Node& has) {
    ItemState& item = Add(has, Describe(state_, has));
    item.fields.emplace_back("supplier", ClassName(state_, has.supplier));
    item.fields.emplace_back("cardinality", has.cardinality);
    item.fields.emplace_back("static", has.is_static ? "yes" : "no");
    item.fields.emplace_back("export control", ExportWord(has.export_control));
  }

  // An association by its two ends: its roles are part of it.
  void Association(const Node& association) {
    // Built before Add, which needs the whole description. A nameless association reads
    // "association between A and B"; a named role adds (role "x") after its class.
    std::string ends;
    for (const auto& role : association.roles) {
      ends += ends.empty() ? " between " : " and ";
      ends += ClassName(state_, role->end_class);
      if (!role->name.empty()) ends += " (role " + Quoted(role->name) + ")";
    }
    ItemState& item =
        Add(association, "association" + (association.name.empty() ? "" : " " + Quoted(association.name)) + ends);
    item.fields.emplace_back("derived", association.derived ? "yes" : "no");
    item.fields.emplace_back("link class", ClassName(state_, association.link_class));
    for (size_t i = 0; i < association.roles.size(); ++i) {
      const Node& role = *association.roles[i];
      // Roles are numbered from 1 by position, so swapping two differing roles shows up as changed
      // fields. A role's documentation is a field here, and a change to it updates the association
      // instead of counting as a re-comment.
      const std::string prefix = "role " + std::to_string(i + 1) + " ";
      item.fields.emplace_back(prefix + "name", role.name);
      item.fields.emplace_back(prefix + "documentation", role.documentation);
      item.fields.emplace_back(prefix + "cardinality", role.cardinality);
      item.fields.emplace_back(prefix + "navigable", role.navigable ? "yes" : "no");
      item.fields.emplace_back(prefix + "static", role.is_static ? "yes" : "no");
      item.fields.emplace_back(prefix + "export control", ExportWord(role.export_control));
      for (const auto& [tool, properties] : role.overrides)
        for (const auto& [name, value] : properties)
          item.fields.emplace_back(prefix + "property " + tool + "/" + name, value);
    }
  }

  const ModelState& state_;
  ModelSnapshot snapshot_;
};

// The names of the fields that differ, in the order of `after` (a field
// that is gone is named too).
std::string ChangedFields(const ItemState& before, const ItemState& after) {
  // With a=1, b=2 before and b=3, c=4 after, the first loop finds b and c, the second finds a, and
  // the result is "b, c, a". Empty means nothing differs.
  std::vector<std::string> changed;
  auto add = [&](const std::string& name) {
    if (std::find(changed.begin(), changed.end(), name) == changed.end()) changed.push_back(name);
  };
  auto value_in = [](const ItemState& item, const std::string& name) -> const std::string* {
    for (const auto& [field, value] : item.fields)
      if (field == name) return &value;
    return nullptr;
  };
  for (const auto& [name, value] : after.fields) {
    const std::string* was = value_in(before, name);
    if (was == nullptr || *was != value) add(name);
  }
  for (const auto& [name, value] : before.fields)
    if (value_in(after, name) == nullptr) add(name);
  std::string names;
  for (const std::string& name : changed) names += names.empty() ? name : ", " + name;
  return names;
}

std::string NoneIfEmpty(const std::string& text) { return text.empty() ? "none" : text; }

}  // namespace

ModelSnapshot TakeSnapshot(const ModelState& state) { return Walker(state).Take(); }

std::vector<DriftItem> CompareSnapshots(const ModelSnapshot& before, const ModelSnapshot& after) {
  // One group per kind, indexed by the enumerator's value; the size holds only while Removed is
  // the last and highest DriftKind.
  std::vector<DriftItem> groups[static_cast<size_t>(DriftKind::Removed) + 1];
  auto add = [&](DriftKind kind, const std::string& item, std::string detail = {}) {
    groups[static_cast<size_t>(kind)].push_back({kind, item, std::move(detail)});
  };
  // One element can land in several groups, for example both updated and moved, because each check
  // below stands alone.
  for (const ItemState& now : after.items) {
    const auto found = before.by_uid.find(now.uid);
    if (found == before.by_uid.end()) {
      add(DriftKind::Created, now.description);
      continue;
    }
    const ItemState& was = before.items[found->second];
    std::string fields = ChangedFields(was, now);
    // Reported only while the superclasses are unchanged; otherwise the Reparented entry below
    // already covers the relation.
    if (was.superclasses == now.superclasses && was.inheritance_properties != now.inheritance_properties)
      fields += fields.empty() ? "superclass relation" : ", superclass relation";
    if (!fields.empty()) add(DriftKind::Updated, now.description, fields);
    // Containers are compared by uid, so renaming a category does not make its contents count as
    // moved.
    if (was.container != now.container)
      add(DriftKind::Moved, now.description,
          "from " + NoneIfEmpty(was.container_description) + " to " + NoneIfEmpty(now.container_description));
    if (was.superclasses != now.superclasses)
      add(DriftKind::Reparented, now.description,
          "superclass " + NoneIfEmpty(now.superclasses) + " instead of " + NoneIfEmpty(was.superclasses));
    if (was.documentation != now.documentation) add(DriftKind::Recommented, now.description);
    if (was.protocol != now.protocol)
      add(DriftKind::Recategorised, now.description,
          "protocol " + Quoted(now.protocol) + " instead of " + Quoted(was.protocol));
  }
  // Removed elements exist only in `before`, so they need a pass of their own and keep that
  // snapshot's order.
  for (const ItemState& was : before.items)
    if (!after.by_uid.contains(was.uid)) add(DriftKind::Removed, was.description);
  // The result runs by DriftKind value first, then in walk order within each kind.
  std::vector<DriftItem> all;
  for (auto& group : groups)
    for (auto& item : group) all.push_back(std::move(item));
  return all;
}

std::string DriftLine(const DriftItem& item) {
  switch (item.kind) {
    case DriftKind::Created:
      return "Would create " + item.item;
    case DriftKind::Updated:
      return "Would update " + item.item + " (" + item.detail + ")";
    case DriftKind::Moved:
      return "Would move " + item.item + " " + item.detail;
    case DriftKind::Reparented:
      return "Would re-parent " + item.item + " (" + item.detail + ")";
    case DriftKind::Recommented:
      return "Would re-comment " + item.item;
    case DriftKind::Recategorised:
      return "Would re-categorise " + item.item + " (" + item.detail + ")";
    case DriftKind::Removed:
      return "Would remove " + item.item;
  }
  // Reached only by a kind that matches none of the cases above; the bare description is returned.
  return item.item;
}

}  // namespace fewn::host
