// The text of an element's specification, as the host shows it when the
// specification opens.
#include <set>
#include <sstream>

#include "host/views.h"

namespace fewn::host {
namespace {

// Builds one plain-text report for a model element by appending sections to a single stream.
// SpecificationText is the entry point: it writes the element's identity, then calls the three
// Write functions for documentation, properties and the part that depends on the element's kind.
// They share only the stream, the const model state and the node, and change neither state nor
// node. Class references are looked up in the state at the moment they are printed, so the state
// must be the one that holds the node.
const char* const kExportWords[] = {"public", "protected", "private", "implementation"};

// The value is used as an index into kExportWords, so both ends of the range are checked first: 2
// gives "private", -1 gives "?". The table needs a word for each value up to kImplementation.
std::string ExportWord(int export_control) {
  return export_control >= 0 && export_control <= kImplementation ? kExportWords[export_control] : "?";
}

// A reference that does not resolve is still printed, by the name stored in it, so a dangling
// superclass or supplier shows up in the report instead of vanishing.
std::string ClassName(const ModelState& state, const ClassRef& ref) {
  const NodeRef cls = Resolve(state, ref);
  return cls ? QualifiedName(state, *cls) : ref.name + " (not in the model)";
}

void WriteDocumentation(std::ostream& out, const std::string& documentation) {
  out << "Documentation:";
  if (documentation.empty()) {
    out << " (none)\n";
    return;
  }
  out << "\n";
  // Splitting into lines lets each one be indented under the heading. A final newline adds no
  // extra line: "a\nb\n" gives two lines, while an empty line in the middle is kept.
  std::istringstream lines(documentation);
  for (std::string line; std::getline(lines, line);) {
    // getline splits at the line feed only, so text with CR LF endings would otherwise carry a
    // carriage return into the output.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "    " << line << "\n";
  }
}

// Every property the model's sets declare for the element's kind, with its
// value (overrides marked), then the overrides no set declares.
void WriteProperties(std::ostream& out, const ModelState& state, const Node& node) {
  const std::string kind(PropertyKindKey(node.kind));
  // The union of tools from both sources, sorted and without duplicates. A tool known only through
  // the element's overrides gets its own section too.
  std::set<std::string> tools;
  for (const auto& [tool, set] : state.property_sets) tools.insert(tool);
  for (const auto& [tool, values] : node.overrides) tools.insert(tool);
  if (tools.empty()) {
    out << "Properties: none\n";
    return;
  }
  for (const auto& tool : tools) {
    out << "Properties of tool " << tool << ":\n";
    const auto overrides = node.overrides.find(tool);
    // Returns a pointer so that no override (null) differs from an override with an empty value,
    // which is printed as "" and marked. The pointer refers into node.overrides, which stays
    // unchanged here.
    auto overridden = [&](const std::string& name) -> const std::string* {
      if (overrides == node.overrides.end()) return nullptr;
      const auto it = overrides->second.find(name);
      return it == overrides->second.end() ? nullptr : &it->second;
    };
    // Names already printed from the set for this kind. The last loop uses them to leave out
    // overrides shown above; a name declared only for another kind still counts as not in the set.
    std::set<std::string> declared;
    if (const auto set = state.property_sets.find(tool); set != state.property_sets.end())
      if (const auto decls = set->second.kinds.find(kind); decls != set->second.kinds.end())
        for (const auto& decl : decls->second) {
          declared.insert(decl.name);
          // The mark depends on an override being present, not on its value: one equal to the
          // default is still shown as overridden.
          const std::string* value = overridden(decl.name);
          out << "    " << decl.name << " = \"" << (value ? *value : decl.default_value) << "\""
              << (value ? "  (overridden)" : "") << "\n";
        }
    if (overrides != node.overrides.end())
      for (const auto& [name, value] : overrides->second)
        if (!declared.count(name))
          out << "    " << name << " = \"" << value << "\"  (overridden, not in the set)\n";
  }
}

void WriteMembers(std::ostream& out, const ModelState& state, const Node& node) {
  switch (node.kind) {
    case Kind::Category:
      out << "Classes:" << (node.classes.empty() ? " none" : "") << "\n";
      for (const auto& c : node.classes) out << "    " << c->name << "\n";
      out << "Categories:" << (node.categories.empty() ? " none" : "") << "\n";
      for (const auto& c : node.categories) out << "    " << c->name << "\n";
      out << "Class diagrams:" << (node.diagrams.empty() ? " none" : "") << "\n";
      for (const auto& d : node.diagrams) out << "    " << d->name << "\n";
      break;
    case Kind::Class: {
      out << "Export control: " << ExportWord(node.export_control) << "\n";
      out << "Superclasses:" << (node.inheritance.empty() ? " none" : "") << "\n";
      for (const auto& rel : node.inheritance) out << "    " << ClassName(state, rel->supplier) << "\n";
      out << "Attributes:" << (node.attributes.empty() ? " none" : "") << "\n";
      for (const auto& a : node.attributes) {
        // Optional parts bring their own separators, so an empty type or initial value leaves no
        // stray punctuation. A full line reads: mark, name, " : type", " = value", " (static)", "
        // (derived)".
        out << "    " << VisibilityMark(a->export_control) << " " << a->name
            << (a->type.empty() ? "" : " : " + a->type)
            << (a->initial_value.empty() ? "" : " = " + a->initial_value) << (a->is_static ? " (static)" : "")
            << (a->derived ? " (derived)" : "") << "\n";
      }
      out << "Operations:" << (node.operations.empty() ? " none" : "") << "\n";
      for (const auto& op : node.operations) {
        out << "    " << VisibilityMark(op->export_control) << " " << op->name << "(";
        // The comma goes before each parameter but the first, so an empty list gives "()" and two
        // give "(a : T, b : U)".
        for (size_t i = 0; i < op->parameters.size(); ++i)
          out << (i ? ", " : "") << op->parameters[i]->name
              << (op->parameters[i]->type.empty() ? "" : " : " + op->parameters[i]->type);
        out << ")" << (op->return_type.empty() ? "" : " : " + op->return_type)
            << (op->protocol.empty() ? "" : "  {" + op->protocol + "}") << "\n";
      }
      out << "Has-relationships:" << (node.has.empty() ? " none" : "") << "\n";
      for (const auto& h : node.has)
        out << "    " << (h->name.empty() ? "(unnamed)" : h->name) << " : " << ClassName(state, h->supplier)
            << (h->cardinality.empty() ? "" : " " + h->cardinality) << "\n";
      bool any = false;
      // The lines are collected apart because the heading comes first and must say "none" when no
      // association matches, which is known only after the whole loop.
      std::ostringstream roles;
      for (const auto& assoc : state.associations) {
        // Exactly two roles are required, since the code below reaches the other end as 1 - i.
        if (assoc->deleted || assoc->roles.size() != 2) continue;
        for (size_t i = 0; i < 2; ++i) {
          // Compares addresses, not names, so the node passed in must be the model's own object; a
          // copy would match no association.
          if (Resolve(state, assoc->roles[i]->end_class).get() != &node) continue;
          // The far end is the one described: a match at role 0 prints role 1. An association from
          // a class to itself matches at both ends and gives two lines.
          const Node& far = *assoc->roles[1 - i];
          any = true;
          roles << "    " << (assoc->name.empty() ? "(unnamed)" : assoc->name) << ": "
                << (far.name.empty() ? "(unnamed role)" : far.name) << " -> "
                << ClassName(state, far.end_class) << (far.cardinality.empty() ? "" : " " + far.cardinality)
                << "\n";
        }
      }
      out << "Associations:" << (any ? "" : " none") << "\n" << roles.str();
      break;
    }
    case Kind::Operation:
      out << "Export control: " << ExportWord(node.export_control) << "\n";
      out << "Return type: " << (node.return_type.empty() ? "(none)" : node.return_type) << "\n";
      out << "Protocol: " << (node.protocol.empty() ? "(none)" : node.protocol) << "\n";
      out << "Parameters:" << (node.parameters.empty() ? " none" : "") << "\n";
      for (const auto& p : node.parameters)
        out << "    " << p->name << (p->type.empty() ? "" : " : " + p->type)
            << (p->initial_value.empty() ? "" : " = " + p->initial_value) << "\n";
      break;
    case Kind::Attribute:
      out << "Type: " << (node.type.empty() ? "(none)" : node.type) << "\n";
      out << "Initial value: " << (node.initial_value.empty() ? "(none)" : node.initial_value) << "\n";
      out << "Export control: " << ExportWord(node.export_control) << "\n";
      out << "Static: " << (node.is_static ? "yes" : "no") << ", derived: " << (node.derived ? "yes" : "no")
          << "\n";
      break;
    // Other kinds have no section of their own; their report ends after the properties.
    default:
      break;
  }
}

}  // namespace

// The node must belong to the given state, because associations are matched by the node's address.
std::string SpecificationText(const ModelState& state, const Node& node) {
  std::ostringstream out;
  out << "Specification of " << Describe(state, node) << "\n";
  out << "Name: " << node.name << "\n";
  WriteDocumentation(out, node.documentation);
  WriteProperties(out, state, node);
  WriteMembers(out, state, node);
  return out.str();
}

}  // namespace fewn::host
