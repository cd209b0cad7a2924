// The stereotypes an XMI file applies to its elements, the standard way of
// each family (host/xmi_model.h reads them into a plain class's stereotype).
//
// XMI 2.x (UML 2): a profile application's stereotype instances are
// elements in the profile's namespace at the top of the document, beside
// the model (Eclipse UML2) or as the model element's last children
// (Enterprise Architect): <profile:boundary base_Class="ID"/>. The element's local name
// is the stereotype's name; its base_Class (base_Interface, base_Element,
// any base_*) attribute, or a child of that name with an xmi:idref, names
// the element it applies to. Its other attributes are tagged values, which
// are left in the file.
//
// XMI 1.x (UML 1.3/1.4): UML:Stereotype elements with a name, referred to by
// an element's stereotype="ID ..." attribute or by UML:Stereotype
// xmi.idref="ID" elements in its UML:ModelElement.stereotype child.
//
// Stereotypes whose names are class kinds ("Interface", "enumeration",
// "datatype", "primitive"; host/model.h) are not taken: read as a class's
// stereotype they would change what the class is. Of several stereotypes
// on one element the first in document order is taken.
#pragma once

#include <string>
#include <unordered_map>

#include "host/xml_document.h"

namespace fewn::host {

class AppliedStereotypes {
 public:
  AppliedStereotypes() = default;
  // The applications in the document whose root is `root` and whose model
  // element is `model`; `uml1` says whether it is XMI 1.x.
  AppliedStereotypes(const xml::Element& root, const xml::Element& model, bool uml1);

  // The stereotype applied to `e`, whose identifier is `id`; empty when none.
  std::string Of(const xml::Element& e, const std::string& id) const;

 private:
  void IndexUml2(const xml::Element& holder);
  void IndexUml1(const xml::Element& e);

  bool uml1_ = false;
  // XMI 2.x: the identifier of the element applied to -> the stereotype.
  std::unordered_map<std::string, std::string> applied_;
  // XMI 1.x: the identifier of a UML:Stereotype -> its name.
  std::unordered_map<std::string, std::string> names_;
};

}  // namespace fewn::host
