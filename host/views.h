// What the host shows of a class diagram and of an element's specification
// (diagram_view.cpp, diagram_svg.cpp, specification_view.cpp).
//
// A class diagram shows class boxes (name, attributes, operations) and
// category boxes, joined by the relations among the classes it shows:
// inheritance (subclass to superclass), associations (with their name and,
// at each end, the role name and cardinality), has-relationships (from
// the class that has to its supplier, with the has name and cardinality at
// the supplier's end) and dependencies (dashed, from the class that depends
// to its supplier: an open arrow for a uses relation, a hollow triangle for
// the realization of an interface, with the dependency's stereotype and
// name). A class's stereotype stands above its name, in guillemets
// ("«Interface»"). Relations to classes the diagram does not show are
// left out, as on the real tool's diagrams. One element may be marked: the
// element the add-in looked up on the diagram before it opened it.
//
// The diagram is shown twice: as text (for the terminal) and as an SVG
// picture laid out by Graphviz ("dot"), written beside the model.
//
// Thread-safety: the host's main thread only (Graphviz keeps global state).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/model.h"

namespace fewn::host {

// Visibility marks of UML: + public, # protected, - private, ~ implementation.
char VisibilityMark(int export_control);
// A stereotype as UML shows it: "«Interface»".
std::string Guillemets(const std::string& stereotype);

struct DiagramBox {
  std::string id;  // the qualified name, unique among the boxes of a diagram
  std::string category;  // a class's category, qualified
  bool is_category = false;
  bool marked = false;
  std::string name;
  std::string stereotype;               // a class's, without guillemets; may be empty
  std::vector<std::string> attributes;  // "- radius : Integer = 1"
  std::vector<bool> static_attributes;  // underlined in the picture
  std::vector<std::string> operations;  // "+ scaleBy:(factor : Float) : Circle"
};

struct DiagramEdge {
  enum class Kind { Inheritance, Association, Has, Dependency, Realization };
  Kind kind = Kind::Association;
  size_t from = 0, to = 0;  // box positions: subclass, first role's class, the class that has or depends
  std::string label;        // the association's name, the has-relationship's, the dependency's
  std::string stereotype;   // a dependency's, without guillemets; may be empty
  std::string tail_label;   // at `from`: role name and cardinality
  std::string head_label;   // at `to`
};

struct DiagramContent {
  std::string title;  // "Shapes / Main"
  std::vector<DiagramBox> boxes;
  std::vector<DiagramEdge> edges;
};

// The boxes and edges of `diagram`, with `marked` (may be null) marked.
DiagramContent CollectDiagram(const ModelState& state, const Node& diagram, const Node* marked);

// The diagram as lines of text, the marked element flagged "(asked for)".
std::string DiagramText(const DiagramContent& content);

// The diagram as an SVG document. Each box is a Graphviz node titled with
// its id, of the class "class" or "category" (and "marked" for the marked
// one); each relation an edge of the class "inheritance", "association",
// "has", "dependency" or "realization", titled "from->to". Raises
// std::runtime_error with a plain-words reason when Graphviz fails.
std::string DiagramSvg(const DiagramContent& content);

// Where the picture of `diagram` goes in `directory`: the model file's name
// without its extension, the diagram's category path and its name, joined
// by dots, with characters other than letters, digits, '-' and '_' made '_',
// and ".svg".
std::filesystem::path DiagramPicturePath(const ModelState& state, const Node& diagram,
                                         const std::filesystem::path& directory);

// The specification of an element as lines of text: its kind and name, its
// documentation, its tool properties (every property of the model's sets
// for its kind, with overrides marked, and overrides the sets do not
// declare) and its members.
std::string SpecificationText(const ModelState& state, const Node& node);

// A class diagram of `category` that the model does not hold: every class
// and sub-category of it, with the relations between them. For models that
// keep no diagrams of their own (a model from another tool usually keeps
// them elsewhere). Named "All classes"; not part of the model.
NodeRef CategoryDiagram(const NodeRef& category);

// The diagram `name` designates (see Host::ShowDiagram); raises
// ModelFileError when several do, and when none does unless `none_is_null`
// (then null).
NodeRef FindDiagram(const ModelState& state, std::string_view name, bool none_is_null = false);

// What the host does when a diagram opens: prints its text on the echo
// stream, and with a picture directory set writes the picture there
// (atomically) and notes where as an event; a picture that cannot be drawn
// or written is an event that says why, and the diagram stays open. False
// in that case.
bool ShowDiagram(ModelState& state, const Node& diagram, const Node* marked);

}  // namespace fewn::host
