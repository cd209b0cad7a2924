/*
 * Builds an index of the document's stereotypes in the constructor and answers from it in Of. For
 * XMI 2.x the index leads from the identifier of a base element to the stereotype's name, so Of
 * needs just the identifier. For XMI 1.x it leads from a stereotype's identifier to its name, and
 * Of follows the references it finds on the element itself. uml1_ decides which of the two maps is
 * filled and read.
 */
#include "host/xmi_stereotypes.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "host/model.h"

namespace fewn::host {

namespace {

// Splits at white space, so "c1 c2" gives two identifiers and a blank value none.
std::vector<std::string> Identifiers(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A stereotype a class's stereotype may take: named, and no class kind.
bool Takes(std::string_view name) { return !name.empty() && KindOfStereotype(name) == ClassifierKind::Class; }

bool IsBase(std::string_view local) { return local.starts_with("base_"); }

}  // namespace

AppliedStereotypes::AppliedStereotypes(const xml::Element& root, const xml::Element& model, bool uml1)
    : uml1_(uml1) {
  if (uml1_) {
    IndexUml1(root);
    return;
  }
  // The root goes first, so an application beside the model wins over one inside it for the same
  // element.
  if (&root != &model) IndexUml2(root);
  IndexUml2(model);
}

// The stereotype instances among the children of `holder`: elements in a
// namespace (the model's members have none) that name a base element.
void AppliedStereotypes::IndexUml2(const xml::Element& holder) {
  for (const xml::Element* c : holder.children) {
    if (c->removed || c->uri.empty()) continue;
    const std::string name(c->LocalName());
    if (!Takes(name)) continue;
    // An instance may name several bases: boundary with base_Class="c1 c2" enters c1 and c2, both
    // leading to "boundary".
    std::vector<std::string> bases;
    for (const auto& a : c->attributes)
      if (a.uri().empty() && IsBase(a.name()))
        for (auto& id : Identifiers(a.value)) bases.push_back(std::move(id));
    for (const xml::Element* ref : c->children)
      if (!ref->removed && IsBase(ref->LocalName()))
        for (const auto& a : ref->attributes)
          if (xml::LocalPart(a.name()) == "idref")
            for (auto& id : Identifiers(a.value)) bases.push_back(std::move(id));
    // The first application to an element is the one taken.
    for (auto& id : bases) applied_.emplace(std::move(id), name);
  }
}

void AppliedStereotypes::IndexUml1(const xml::Element& e) {
  if (e.LocalName() == "Stereotype")
    if (auto id = e.Find("xmi.id"))
      if (auto name = e.Find("name"); name && Takes(*name))
        names_.emplace(std::string(*id), std::string(*name));
  for (const xml::Element* c : e.children) IndexUml1(*c);
}

std::string AppliedStereotypes::Of(const xml::Element& e, const std::string& id) const {
  if (!uml1_) {
    auto it = applied_.find(id);
    return it == applied_.end() ? std::string() : it->second;
  }
  auto named = [&](std::string_view ref) -> std::string {
    auto it = names_.find(std::string(ref));
    return it == names_.end() ? std::string() : it->second;
  };
  // The attribute comes before the child elements. A reference to a stereotype that was not
  // indexed gives an empty name, and the next one is tried.
  if (auto refs = e.Find("stereotype"))
    for (const auto& ref : Identifiers(*refs))
      if (std::string name = named(ref); !name.empty()) return name;
  for (const xml::Element* holder : e.children) {
    if (holder->removed || holder->LocalName() != "ModelElement.stereotype") continue;
    for (const xml::Element* s : holder->children) {
      if (s->removed) continue;
      if (auto ref = s->Find("xmi.idref")) {
        if (std::string name = named(*ref); !name.empty()) return name;
      } else if (auto name = s->Find("name"); name && Takes(*name)) {
        return std::string(*name);  // a stereotype written in place
      }
    }
  }
  return {};
}

}  // namespace fewn::host
