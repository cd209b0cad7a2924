// The picture of a class diagram: UML class boxes and category tabs laid out
// by Graphviz's dot, rendered to SVG in memory.
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include "host/views.h"
#include "platform/base/shared_library.h"

namespace fewn::host {
namespace {

constexpr char kMarkedFill[] = "#fff2a8";
constexpr char kMarkedBorder[] = "#c00000";

// Graphviz takes plain char pointers but copies every text it is given.
char* Text(const std::string& s) { return const_cast<char*>(s.c_str()); }

void Set(void* object, const std::string& name, const std::string& value) {
  agsafeset(object, Text(name), Text(value), Text(""));
}

// Plain labels treat a backslash as the start of an escape (\N, \l).
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A record label's field text: its separators and port brackets escaped too.
std::string Field(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '{' || c == '}' || c == '|' || c == '<' || c == '>' || c == '"')
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Marks the line of a static member in a record label, which cannot
// underline text: the picture's SVG gets its underline afterwards
// (UnderlineStaticMembers), and the mark, a zero-width space, goes.
constexpr std::string_view kStaticMark = "\u200b";

// One compartment: its lines, each ended left-aligned (\l).
std::string Compartment(const std::vector<std::string>& lines, const std::vector<bool>* statics) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i)
    out += (statics && (*statics)[i] ? std::string(kStaticMark) : "") + Field(lines[i]) + "\\l";
  return out;
}

// Underlines, as UML shows a static member, every text that starts with the
// static mark, and drops the mark.
std::string UnderlineStaticMembers(std::string svg) {
  const std::string marked = ">" + std::string(kStaticMark);
  for (size_t at = svg.find(marked); at != std::string::npos; at = svg.find(marked, at)) {
    const size_t tag = svg.rfind("<text", at);
    if (tag == std::string::npos) {
      at += marked.size();
      continue;
    }
    svg.replace(at, marked.size(), ">");
    svg.insert(tag + 5, " text-decoration=\"underline\"");
  }
  return svg;
}

// A UML class box: name, attributes, operations, stacked (a record; labels
// in Graphviz's HTML-like syntax leak memory in its parser).
std::string ClassLabel(const DiagramBox& box) {
  // The stereotype is a line of its own above the name, both centred.
  const std::string stereotype = box.stereotype.empty() ? "" : Field(Guillemets(box.stereotype)) + "\\n";
  return "{" + stereotype + Field(box.name) + "|" + Compartment(box.attributes, &box.static_attributes) + "|" +
         Compartment(box.operations, nullptr) + "}";
}

// A relation's own label: its stereotype above its name, either may be
// missing.
std::string RelationLabel(const DiagramEdge& edge) {
  std::string label = edge.stereotype.empty() ? "" : Plain(Guillemets(edge.stereotype));
  if (!edge.label.empty()) label += (label.empty() ? "" : "\\n") + Plain(edge.label);
  return label;
}

const char* KindName(DiagramEdge::Kind kind) {
  switch (kind) {
    case DiagramEdge::Kind::Inheritance:
      return "inheritance";
    case DiagramEdge::Kind::Has:
      return "has";
    case DiagramEdge::Kind::Dependency:
      return "dependency";
    case DiagramEdge::Kind::Realization:
      return "realization";
    default:
      return "association";
  }
}

// Graphviz with the two plugins a diagram needs (the dot layout and the SVG
// renderer), loaded from Graphviz's plugin directory by their full paths.
// Null, with the reason in `why`, when they cannot be loaded; kept for the
// life of the process once made.
GVC_t* Context(std::string& why) {
  static std::string failure;
  static GVC_t* context = [] () -> GVC_t* {
    void* layout = nullptr;
    void* core = nullptr;
    for (const Status& loaded :
         {LoadLibrarySymbol(FEWN_GRAPHVIZ_DOT_LAYOUT_PLUGIN, "gvplugin_dot_layout_LTX_library", layout),
          LoadLibrarySymbol(FEWN_GRAPHVIZ_CORE_PLUGIN, "gvplugin_core_LTX_library", core)}) {
      if (!loaded.ok()) {
        failure = "Graphviz's plugins cannot be loaded: " + loaded.message();
        return nullptr;
      }
    }
    static const lt_symlist_t builtins[] = {
        {"gvplugin_dot_layout_LTX_library", layout},
        {"gvplugin_core_LTX_library", core},
        {nullptr, nullptr},
    };
    GVC_t* made = gvContextPlugins(builtins, /*demand_loading=*/0);
    if (!made) failure = "Graphviz could not be started";
    return made;
  }();
  why = failure;
  return context;
}

std::mutex& GraphvizMutex() {
  static std::mutex mutex;
  return mutex;
}

struct GraphCloser {
  void operator()(Agraph_t* graph) const { agclose(graph); }
};

}  // namespace

std::string DiagramSvg(const DiagramContent& content) {
  std::lock_guard lock(GraphvizMutex());
  std::string why;
  GVC_t* gvc = Context(why);
  if (!gvc) throw std::runtime_error(why);
  std::unique_ptr<Agraph_t, GraphCloser> graph(agopen(Text("diagram"), Agdirected, nullptr));
  Agraph_t* g = graph.get();
  Set(g, "rankdir", "BT");
  Set(g, "label", Plain(content.title));
  Set(g, "labelloc", "t");
  Set(g, "fontname", "Helvetica");
  Set(g, "nodesep", "0.6");

  // A diagram that shows classes of several categories frames each
  // category's classes as a package (a cluster labelled with its name).
  std::map<std::string, Agraph_t*> frames;
  for (const auto& box : content.boxes)
    if (!box.is_category) frames.emplace(box.category, nullptr);
  if (frames.size() > 1) {
    for (auto& [category, frame] : frames) {
      frame = agsubg(g, Text("cluster " + category), 1);
      Set(frame, "label", Plain(category));
      Set(frame, "labeljust", "l");
      // With the ranks bottom to top, Graphviz puts "b" at the top.
      Set(frame, "labelloc", "b");
      Set(frame, "fontname", "Helvetica");
      Set(frame, "fontsize", "10");
      Set(frame, "style", "rounded");
      Set(frame, "color", "#777777");
      Set(frame, "class", "package");
    }
  } else {
    frames.clear();
  }
  auto frame_of = [&](const DiagramBox& box) {
    return box.is_category || frames.empty() ? g : frames.at(box.category);
  };

  std::vector<Agnode_t*> nodes;
  for (const auto& box : content.boxes) {
    Agnode_t* n = agnode(frame_of(box), Text(box.id), 1);
    // Graphviz measures text with its own metrics; those of a fixed-width
    // font fit whatever fixed-width font a viewer puts in its place.
    Set(n, "fontname", "Courier");
    Set(n, "fontsize", "10");
    if (box.is_category) {
      Set(n, "shape", "tab");
      Set(n, "style", "filled");
      Set(n, "fillcolor", box.marked ? kMarkedFill : "#eeeeee");
      Set(n, "color", box.marked ? kMarkedBorder : "black");
      Set(n, "penwidth", box.marked ? "3" : "1");
      Set(n, "label", Plain(box.name));
    } else {
      Set(n, "shape", "record");
      Set(n, "style", "filled");
      Set(n, "fillcolor", box.marked ? kMarkedFill : "white");
      Set(n, "color", box.marked ? kMarkedBorder : "black");
      Set(n, "penwidth", box.marked ? "3" : "1");
      Set(n, "label", ClassLabel(box));
    }
    Set(n, "class", std::string(box.is_category ? "category" : "class") + (box.marked ? " marked" : ""));
    nodes.push_back(n);
  }

  int relations = 0;
  for (const auto& edge : content.edges) {
    const char* kind = KindName(edge.kind);
    const bool dashed = edge.kind == DiagramEdge::Kind::Dependency || edge.kind == DiagramEdge::Kind::Realization;
    auto style = [&](Agedge_t* e) {
      Set(e, "fontname", "Helvetica");
      Set(e, "fontsize", "9");
      Set(e, "class", kind);
      if (dashed) Set(e, "style", "dashed");
    };
    // The whole end of a has-relationship is the class that has: an
    // aggregation's hollow diamond there, an open arrow at the part. A
    // dependency is dashed with an open arrow at its supplier; a realization
    // dashed with a hollow triangle at the interface.
    const char* tail_mark = edge.kind == DiagramEdge::Kind::Has ? "odiamond" : "none";
    const char* head_mark = edge.kind == DiagramEdge::Kind::Association                               ? "none"
                            : edge.kind == DiagramEdge::Kind::Has || edge.kind == DiagramEdge::Kind::Dependency ? "vee"
                                                                                                      : "empty";
    if (edge.tail_label.empty() && edge.head_label.empty()) {
      Agedge_t* e = agedge(g, nodes.at(edge.from), nodes.at(edge.to), nullptr, 1);
      style(e);
      Set(e, "dir", "both");
      Set(e, "arrowtail", tail_mark);
      Set(e, "arrowhead", head_mark);
      if (const std::string label = RelationLabel(edge); !label.empty()) Set(e, "label", label);
      continue;
    }
    // A relation with role labels runs through a point of its own in the
    // middle, and each half carries the label of its end: dot places edge
    // labels like nodes, so that no label covers another, a box or an edge
    // (the labels at an edge's ends are placed after the layout and collide
    // where several relations join two classes). The relation's own name is
    // the middle point's.
    // The middle point lies in the frame of both ends when they share one.
    Agraph_t* home = frame_of(content.boxes[edge.from]) == frame_of(content.boxes[edge.to])
                         ? frame_of(content.boxes[edge.from])
                         : g;
    Agnode_t* middle = agnode(home, Text(content.boxes[edge.from].id + " " + kind + " " +
                                      content.boxes[edge.to].id + " #" + std::to_string(++relations)),
                              1);
    Set(middle, "class", std::string("relation ") + kind);
    Set(middle, "fontname", "Helvetica");
    Set(middle, "fontsize", "9");
    if (edge.label.empty()) {
      Set(middle, "shape", "point");
      Set(middle, "width", "0.01");
      Set(middle, "style", "invis");
      Set(middle, "label", "");
    } else {
      Set(middle, "shape", "plaintext");
      Set(middle, "margin", "0.02");
      Set(middle, "height", "0.1");
      Set(middle, "label", Plain(edge.label));
    }
    Agedge_t* near_from = agedge(g, nodes.at(edge.from), middle, nullptr, 1);
    style(near_from);
    Set(near_from, "dir", "back");
    Set(near_from, "arrowtail", tail_mark);
    if (!edge.tail_label.empty()) Set(near_from, "label", Plain(edge.tail_label));
    Agedge_t* near_to = agedge(g, middle, nodes.at(edge.to), nullptr, 1);
    style(near_to);
    Set(near_to, "dir", "forward");
    Set(near_to, "arrowhead", head_mark);
    if (!edge.head_label.empty()) Set(near_to, "label", Plain(edge.head_label));
  }

  if (gvLayout(gvc, g, "dot") != 0) throw std::runtime_error("Graphviz could not lay out the diagram");
  char* data = nullptr;
  unsigned int length = 0;
  const int rendered = gvRenderData(gvc, g, "svg", &data, &length);
  std::string svg = rendered == 0 && data ? std::string(data, length) : std::string();
  if (data) gvFreeRenderData(data);
  gvFreeLayout(gvc, g);
  if (rendered != 0 || svg.empty()) throw std::runtime_error("Graphviz could not render the diagram as SVG");
  return UnderlineStaticMembers(std::move(svg));
}

}  // namespace fewn::host
