// Models in XMI (.uml, .xmi), mapped onto the host's model.
//
// Two families are read: XMI 2.x with UML 2 (Eclipse UML2's namespaces and
// OMG's, with or without an xmi:XMI root) and XMI 1.x with UML 1.3/1.4
// (xmi.id, UML:Class, UML:Namespace.ownedElement). Packages become
// categories, classifiers (classes, interfaces, enumerations, data types)
// classes of that kind (host/model.h, ClassifierKind), plain classes with
// the stereotype the file applies to them (host/xmi_stereotypes.h), and
// their attributes, enumeration literals, operations, generalizations,
// interface realizations, associations and comments what the host's model
// has for them;
// docs/xmi-format.md gives the mapping.
//
// Reading keeps the document's bytes and where each node's element is in
// them (host/xml_document.h); writing parses them again and applies the
// model's state to the document: what did not change is not touched, new
// elements get new XML elements whose xmi:id is the element's identifier,
// removed ones lose theirs, and what the host's model does not carry (diagrams of
// other tools, profiles and stereotype applications, other tools'
// extensions, features the host does not map) stays as it was. The Smalltalk
// tool properties, operation protocols and whatever else the host keeps that
// UML has no place for go in an xmi:Extension with the extender "Ferrowen"
// inside the element they belong to. A model saved without a change is
// written back byte for byte.
//
// A model read from another format is written as one XMI 2.5.1 file in
// Eclipse UML2 5's namespace, its types referring to UML's primitive-type
// library where they are UML's primitive types.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/model.h"

namespace fewn::host {

// Whether `text` is XML (it starts with "<", after a byte order mark and
// white space) rather than JSON or the tool's format.
bool LooksLikeXmi(std::string_view text);

// Reads an XMI model. Raises ModelFileError naming the file and, for a
// fault in the XML, the line and column.
std::shared_ptr<ModelState> ParseXmiModel(std::string_view bytes, const std::filesystem::path& path);

// The model as the XMI file holds it, its changes applied to the document it
// was read from (made from scratch for a model read from another format).
// `target` is where it goes: an XMI 1.x model written to a ".uml" file is
// written anew as XMI 2. Raises ModelFileError when a change cannot be
// written in the document's dialect (changes to XMI 1.x files).
std::string SerializeXmiModel(const ModelState& state, const std::filesystem::path& target);

}  // namespace fewn::host
