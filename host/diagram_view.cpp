// The contents of a class diagram, its text, and what the host does when a
// diagram opens.
#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

#include "host/host_common.h"
#include "host/views.h"
#include "platform/base/atomic_file.h"

namespace fewn::host {
namespace {

// An untyped name stands alone, so "count" with no type gives "count" and not "count : ".
std::string Typed(const std::string& name, const std::string& type) {
  return type.empty() ? name : name + " : " + type;
}

// A derived attribute named total, private, of type Integer and with initial value 0 reads "-
// /total : Integer = 0"; the type and the value each drop out, with their punctuation, when empty.
std::string AttributeLine(const Node& a) {
  std::string line =
      std::string(1, VisibilityMark(a.export_control)) + " " + (a.derived ? "/" : "") + Typed(a.name, a.type);
  if (!a.initial_value.empty()) line += " = " + a.initial_value;
  return line;
}

// The parentheses stay even without parameters, which tells an operation from an attribute: "+
// size() : Integer". The return type is left off when empty.
std::string OperationLine(const Node& op) {
  std::string line = std::string(1, VisibilityMark(op.export_control)) + " " + op.name + "(";
  for (size_t i = 0; i < op.parameters.size(); ++i) {
    if (i) line += ", ";
    line += Typed(op.parameters[i]->name, op.parameters[i]->type);
  }
  line += ")";
  if (!op.return_type.empty()) line += " : " + op.return_type;
  return line;
}

// "name 0..n", "name", "0..n" or "".
std::string RoleLabel(const std::string& name, const std::string& cardinality) {
  if (name.empty()) return cardinality;
  return cardinality.empty() ? name : name + " " + cardinality;
}

// Everything but letters, digits, '-' and '_' becomes '_', dots and path separators included, so
// the result is a single path component that DiagramPicturePath can join with dots. It is never
// empty: "" gives "_".
std::string SafeForFileName(const std::string& text) {
  std::string out;
  // The loop variable is unsigned because std::isalnum is undefined for negative char values,
  // which bytes of non-ASCII text can be.
  for (unsigned char c : text) {
    const bool keep = std::isalnum(c) || c == '-' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out.empty() ? "_" : out;
}

}  // namespace

// Adds the marks even around an empty text, so callers test for an empty stereotype first.
std::string Guillemets(const std::string& stereotype) { return "\u00ab" + stereotype + "\u00bb"; }

// Any value other than the three listed falls to '+', so an unexpected one still yields a mark.
char VisibilityMark(int export_control) {
  switch (export_control) {
    case kProtected:
      return '#';
    case kPrivate:
      return '-';
    case kImplementation:
      return '~';
    default:
      return '+';
  }
}

// Boxes come first, categories before classes, then the edges, which name their ends by index into
// the boxes; reordering or removing boxes afterwards would break them. `marked` is compared by
// address, and null marks nothing.
DiagramContent CollectDiagram(const ModelState& state, const Node& diagram, const Node* marked) {
  DiagramContent content;
  const NodeRef owner = diagram.parent.lock();
  content.title = (owner ? owner->name + " / " : std::string()) + diagram.name;

  // Maps each shown node to the index of its box. The index is read from the size just before the
  // push, so the two agree.
  std::map<const Node*, size_t> position;
  for (const auto& cat : LiveNodes(diagram.shown_categories)) {
    DiagramBox box;
    box.id = QualifiedName(state, *cat);
    box.is_category = true;
    box.marked = cat.get() == marked;
    box.name = cat->name;
    position[cat.get()] = content.boxes.size();
    content.boxes.push_back(std::move(box));
  }
  std::vector<NodeRef> classes = LiveNodes(diagram.shown_classes);
  for (const auto& cls : classes) {
    DiagramBox box;
    box.id = QualifiedName(state, *cls);
    // Only a category counts as the owner here; a class held by something else leaves the box's
    // category unset. DiagramSvg groups the class boxes into frames by this value.
    if (const NodeRef owner = cls->parent.lock(); owner && owner->kind == Kind::Category)
      box.category = QualifiedName(state, *owner);
    box.marked = cls.get() == marked;
    box.name = cls->name;
    box.stereotype = cls->stereotype;
    for (const auto& a : cls->attributes) {
      box.attributes.push_back(AttributeLine(*a));
      // Runs parallel to the attribute lines: DiagramText and the SVG labels read both with the
      // same index, so each attribute must push to both.
      box.static_attributes.push_back(a->is_static);
    }
    for (const auto& op : cls->operations) box.operations.push_back(OperationLine(*op));
    position[cls.get()] = content.boxes.size();
    content.boxes.push_back(std::move(box));
  }
  // Tells whether a relation's end has a class box in this diagram, and gives its index. On false
  // `at` is left as it was. The kind test turns away categories, which have positions too.
  auto shown = [&](const NodeRef& n, size_t& at) {
    if (!n || n->kind != Kind::Class) return false;
    auto it = position.find(n.get());
    if (it == position.end()) return false;
    at = it->second;
    return true;
  };

  // Relations are read from the class that holds them, which becomes `from`; the supplier is `to`.
  // One whose supplier does not resolve to a shown class is skipped.
  for (const auto& cls : classes) {
    size_t from = 0, to = 0;
    shown(cls, from);
    for (const auto& rel : cls->inheritance)
      if (shown(Resolve(state, rel->supplier), to))
        content.edges.push_back({DiagramEdge::Kind::Inheritance, from, to, rel->name, "", "", ""});
    // The name and cardinality go to the head, the part's end, and not to the middle of the line:
    // "items" with "0..n" becomes "items 0..n" there.
    for (const auto& has : cls->has)
      if (shown(Resolve(state, has->supplier), to))
        content.edges.push_back(
            {DiagramEdge::Kind::Has, from, to, "", "", "", RoleLabel(has->name, has->cardinality)});
    for (const auto& d : cls->dependencies)
      if (shown(Resolve(state, d.supplier), to))
        content.edges.push_back({d.kind == Dependency::Kind::Realize ? DiagramEdge::Kind::Realization
                                                                     : DiagramEdge::Kind::Dependency,
                                 from, to, d.name, d.stereotype, "", ""});
  }
  // Associations belong to the model and not to a class, so they are walked once, outside the
  // class loop. The code below reads exactly two roles, hence the size test.
  for (const auto& assoc : state.associations) {
    if (assoc->deleted || assoc->roles.size() != 2) continue;
    const Node& first = *assoc->roles[0];
    const Node& second = *assoc->roles[1];
    size_t from = 0, to = 0;
    if (!shown(Resolve(state, first.end_class), from) || !shown(Resolve(state, second.end_class), to))
      continue;
    // Each role is written at the class it leads to.
    content.edges.push_back({DiagramEdge::Kind::Association, from, to, assoc->name, "",
                             RoleLabel(first.name, first.cardinality),
                             RoleLabel(second.name, second.cardinality)});
  }
  return content;
}

std::string DiagramText(const DiagramContent& content) {
  std::ostringstream out;
  out << "Class diagram " << content.title << "\n";
  if (content.boxes.empty()) out << "  (shows nothing)\n";
  for (const auto& box : content.boxes) {
    out << "  " << (box.is_category ? "Category " : "Class ")
        << (box.stereotype.empty() ? "" : Guillemets(box.stereotype) + " ") << box.id
        << (box.marked ? "  (asked for)" : "") << "\n";
    for (size_t i = 0; i < box.attributes.size(); ++i)
      out << "      " << box.attributes[i] << (box.static_attributes[i] ? " (static)" : "") << "\n";
    for (const auto& op : box.operations) out << "      " << op << "\n";
  }
  for (const auto& edge : content.edges) {
    const std::string& from = content.boxes[edge.from].id;
    const std::string& to = content.boxes[edge.to].id;
    switch (edge.kind) {
      case DiagramEdge::Kind::Inheritance:
        out << "  " << from << " inherits from " << to << "\n";
        break;
      case DiagramEdge::Kind::Has:
        out << "  " << from << " has " << to << (edge.head_label.empty() ? "" : " as " + edge.head_label)
            << "\n";
        break;
      // With label "places", tail label "buyer 1" and head label "0..n" this gives "association
      // places Sales::Customer [buyer 1] -- Sales::Order [0..n]".
      case DiagramEdge::Kind::Association:
        out << "  association " << (edge.label.empty() ? "" : edge.label + " ") << from
            << (edge.tail_label.empty() ? "" : " [" + edge.tail_label + "]") << " -- " << to
            << (edge.head_label.empty() ? "" : " [" + edge.head_label + "]") << "\n";
        break;
      case DiagramEdge::Kind::Dependency:
      case DiagramEdge::Kind::Realization: {
        // Stereotype and name are joined by a space only when both are present; with neither, the
        // " as " part is dropped.
        std::string as = edge.stereotype.empty() ? "" : Guillemets(edge.stereotype);
        if (!edge.label.empty()) as += (as.empty() ? "" : " ") + edge.label;
        out << "  " << from << (edge.kind == DiagramEdge::Kind::Realization ? " realizes " : " depends on ")
            << to << (as.empty() ? "" : " as " + as) << "\n";
        break;
      }
    }
  }
  return out.str();
}

// For a model file shop.mdl, the category "Logical::Order Entry" and the diagram "Main", the name
// is "shop.Logical.Order_Entry.Main.svg".
std::filesystem::path DiagramPicturePath(const ModelState& state, const Node& diagram,
                                         const std::filesystem::path& directory) {
  std::string stem = state.path.filename().string();
  // Cuts the last extension only; a leading dot does not count as one, so a name such as ".model"
  // keeps its text.
  if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
  std::string name = SafeForFileName(stem);
  if (const NodeRef owner = diagram.parent.lock()) {
    const std::string category = QualifiedName(state, *owner);
    // Splits the qualified name at each "::" so that every level is cleaned by itself; cleaning it
    // whole would turn each separator into "__". The last part has no separator after it and ends
    // the loop.
    for (size_t start = 0;;) {
      const size_t sep = category.find("::", start);
      name += "." + SafeForFileName(
                        category.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 2;
    }
  }
  return directory / (name + "." + SafeForFileName(diagram.name) + ".svg");
}

// Builds a diagram on the fly from the category's own live classes and direct subcategories. It is
// not added to the category's diagrams, so FindDiagram does not see it; the parent is set for the
// title and the picture's name. `category` must not be null.
NodeRef CategoryDiagram(const NodeRef& category) {
  auto diagram = std::make_shared<Node>(Kind::Diagram);
  diagram->name = "All classes";
  diagram->parent = category;
  for (const auto& cls : category->classes)
    if (!cls->deleted) diagram->shown_classes.push_back(cls);
  for (const auto& sub : category->categories)
    if (!sub->deleted) diagram->shown_categories.push_back(sub);
  return diagram;
}

// `none_is_null` turns only the no-match case into null; an ambiguous name throws ModelFileError
// either way.
NodeRef FindDiagram(const ModelState& state, std::string_view name, bool none_is_null) {
  // "Category / Diagram" (the dialog's form) or "Category::Diagram"; the
  // category part may be empty for a name alone.
  std::string category, title(name);
  // Both forms split at the last separator, so "A::B::Main" means diagram "Main" in category
  // "A::B". " / " is tried first, and "::" only when it is absent.
  if (const size_t slash = name.rfind(" / "); slash != std::string_view::npos) {
    category = std::string(name.substr(0, slash));
    title = std::string(name.substr(slash + 3));
  } else if (const size_t sep = name.rfind("::"); sep != std::string_view::npos) {
    category = std::string(name.substr(0, sep));
    title = std::string(name.substr(sep + 2));
  }
  std::vector<NodeRef> matches;
  for (const auto& cat : AllCategories(state)) {
    // The category part may be the qualified name or the bare one; a bare name can fit several
    // categories, whose matches then all count.
    if (!category.empty() && QualifiedName(state, *cat) != category && cat->name != category) continue;
    for (const auto& d : cat->diagrams)
      if (d->name == title) matches.push_back(d);
  }
  if (matches.size() == 1) return matches[0];
  if (matches.empty() && none_is_null) return nullptr;
  std::string known;
  for (const auto& cat : AllCategories(state))
    for (const auto& d : cat->diagrams)
      known += (known.empty() ? "" : ", ") + QualifiedName(state, *cat) + "::" + d->name;
  if (matches.empty())
    throw ModelFileError("There is no class diagram named \"" + std::string(name) +
                         "\" in the model; it has " + (known.empty() ? std::string("none") : known) + ".");
  throw ModelFileError("The diagram name \"" + std::string(name) + "\" is ambiguous: " +
                       std::to_string(matches.size()) + " diagrams have it; give its category, e.g. \"" +
                       QualifiedName(state, *matches[0]->parent.lock()) + "::" + title + "\".");
}

// Returns false only when a picture was wanted and could not be drawn or written. The text is
// echoed first, so it appears even then, and without a picture directory it is the whole result.
bool ShowDiagram(ModelState& state, const Node& diagram, const Node* marked) {
  const DiagramContent content = CollectDiagram(state, diagram, marked);
  state.Echo(DiagramText(content));
  if (state.picture_dir.empty()) return true;
  const std::filesystem::path path = DiagramPicturePath(state, diagram, state.picture_dir);
  std::string svg;
  // DiagramSvg reports Graphviz failures as std::runtime_error; they end here as an event, so a
  // failed picture does not end the command.
  try {
    svg = DiagramSvg(content);
  } catch (const std::runtime_error& e) {
    state.Event("diagram picture not drawn: " + std::string(e.what()));
    return false;
  }
  if (const Status written = WriteFileAtomically(path, svg); !written.ok()) {
    state.Event("diagram picture not written to " + path.string() + ": " + written.message());
    return false;
  }
  state.Event("diagram picture written: " + path.string());
  return true;
}

}  // namespace fewn::host
