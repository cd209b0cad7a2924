/*
 * Reads a UML model from an XMI document into the host's ModelState and later writes its changes
 * into that same document, so that elements the host does not map stay where they are.
 * ParseXmiModel lets Reader build the nodes and then drops the parsed elements, keeping the bytes
 * and each node's position in them. SerializeXmiModel loads the elements again with Attach, lets
 * Writer change what differs, and takes the result over with Detach, or goes back with Abandon.
 * Reader and Writer share XmiBinding and the reading rules in Access. XMI 1.x is given back
 * unchanged or converted into a new document.
 */
#include "host/xmi_model.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "host/host.h"
#include "host/model_file.h"
#include "host/xmi_stereotypes.h"
#include "host/xml_document.h"

namespace fewn::host {

using xml::Element;

// Hashes strings and views alike, so that a map keyed by strings is asked
// with a view.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// The document behind an XMI model, and which element holds which node.
//
// Between a read and a save, and between saves, the document keeps its
// bytes alone and each bound node the place of its element in them
// (`places`); while the model is read from it or written into it, its
// elements are loaded and `model`, `bound` and `by_id` name them.
struct XmiBinding {
  xml::Document doc;
  bool uml1 = false;              // XMI 1.x with UML 1.x names
  std::string xmi_prefix = "xmi";  // the prefix of the XMI namespace
  std::string uml_prefix = "uml";  // the prefix xmi:type values take
  std::string xmi_uri;
  // Each bound node and where its element begins in the document's text;
  // the node is kept alive, so that a deleted one is still there to be
  // recognised as deleted.
  std::vector<std::pair<NodeRef, std::size_t>> places;
  // Where the model element begins in the document's text; Attach finds `model` again through it
  // on the next save.
  std::size_t model_at = xml::kNone;

  // While the elements are loaded:
  Element* model = nullptr;  // the model (or package) element: the model and the root category
  // The keys are raw pointers, kept valid by the references in `alive`. The model and its root
  // category are two keys for the same element.
  std::unordered_map<const Node*, Element*> bound;
  std::vector<NodeRef> alive;  // the nodes of `bound`
  // Every element with an identifier, made when first asked for.
  std::unordered_map<std::string, Element*, TextHash, std::equal_to<>> by_id;
  // Kept apart from by_id being empty, since a document without identifiers would otherwise be
  // indexed again at each question. It is reset whenever the elements go, because the index points
  // at them.
  bool by_id_made = false;

  // The names that renamed elements had when read: a type given by
  // reference reads as the name its element had then, so that renaming a
  // class does not look like a changed type. Others read as their element's.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> names;
  // The category a class or category was last read or written under.
  std::unordered_map<const Node*, const Node*> home;
  // The model's name as read (the file's name when the element has none),
  // so that a name the file never held is not written unless it changes.
  std::string model_name;
  // The document's bytes are what the model holds: as read or last written,
  // with no change since.
  bool clean = false;
  // XMI 1.x: the model as read, in the host's JSON form; changes are not
  // written into such a file.
  std::string read_fingerprint;
  // The stereotypes the file applies to its elements (host/xmi_stereotypes.h).
  AppliedStereotypes stereotypes;
};

namespace {

// Marks an extension element as written by this host. Files already saved carry it, so with
// another value their extensions would be taken for another tool's and what they hold would be
// ignored.
constexpr std::string_view kExtender = "Ferrowen";
// Indexed by a node's export_control in both directions, so the order of the words is part of the
// mapping.
const char* const kVisibility[] = {"public", "protected", "private", "package"};
// Indexed by a node's class_kind; the words themselves are stored in saved files.
const char* const kClassKinds[] = {"normal", "parameterized", "instantiated", "utility", "metaclass"};
constexpr std::string_view kEclipseUml = "http://www.eclipse.org/uml2/5.0.0/UML";
constexpr std::string_view kXmi251 = "http://www.omg.org/spec/XMI/20131001";
constexpr std::string_view kPrimitiveLibrary = "pathmap://UML_LIBRARIES/UMLPrimitiveTypes.library.uml#";
const char* const kPrimitiveTypes[] = {"Boolean", "Integer", "Real", "String", "UnlimitedNatural"};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// The XMI namespace differs between versions of the standard, so a URI is recognised by the part
// they share. kXmi251 matches through "/XMI/", while kEclipseUml contains neither spelling.
bool IsXmiUri(std::string_view uri) { return Contains(uri, "XMI") || Contains(uri, "xmi"); }

// Splits at blanks, tabs and line ends; runs of them count as one, so "a  b" gives two words and a
// blank text gives none.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

// The name a reference into another document gives: what follows "#", else
// the last path step ("pathmap://...library.uml#String",
// "http://schema.omg.org/spec/UML/2.1/String").
std::string HrefName(std::string_view href) {
  if (size_t hash = href.rfind('#'); hash != std::string_view::npos) return std::string(href.substr(hash + 1));
  if (size_t slash = href.rfind('/'); slash != std::string_view::npos) return std::string(href.substr(slash + 1));
  return std::string(href);
}

// Multiplicity bounds: lower, and upper (-1 for "*").
struct Bounds {
  long lower = 1, upper = 1;
  bool operator==(const Bounds&) const = default;
};

// Reads one bound, or gives nothing for text that is not one. Only an upper bound may be
// unlimited, which is returned as -1. At most nine digits are accepted, so the number fits a long
// of any platform and stol cannot throw.
std::optional<long> Bound(std::string_view text, bool upper) {
  if (upper && (text == "*" || text == "n" || text == "-1")) return -1;
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::stol(std::string(text));
}

// "3" gives {3, 3}, "1..n" gives {1, -1} and a lone "*" gives {0, -1}. Text such as "many" gives
// nothing, and whoever asks has to keep it in another way. The order of the bounds is not checked.
std::optional<Bounds> ParseCardinality(std::string_view text) {
  if (text == "*" || text == "n") return Bounds{0, -1};
  const size_t dots = text.find("..");
  if (dots == std::string_view::npos) {
    auto v = Bound(text, false);
    if (!v) return std::nullopt;
    return Bounds{*v, *v};
  }
  auto lo = Bound(text.substr(0, dots), false), up = Bound(text.substr(dots + 2), true);
  if (!lo || !up) return std::nullopt;
  return Bounds{*lo, *up};
}

// The reverse of ParseCardinality for the numbers but not for the spelling: "*" and "0..n" both
// parse to {0, -1}, which is printed as "0..*". Cardinality and SyncCardinality therefore compare
// and keep the spelling on their own.
std::string FormatBounds(const Bounds& b) {
  const std::string up = b.upper < 0 ? "*" : std::to_string(b.upper);
  if (b.lower == b.upper) return up;
  return std::to_string(b.lower) + ".." + up;
}

// Reads and writes the parts of elements both the reader and the writer
// look at, so that a value written reads back as the writer compared it.
class Access {
 public:
  explicit Access(XmiBinding& b) : b_(b) {}

  // While a model is read: `node` is read from `e`.
  void Bind(const NodeRef& node, Element& e) { b_.places.emplace_back(node, e.begin); }

  // Every element with an identifier, by its identifier (the first of two
  // with one), indexed when first asked for.
  std::unordered_map<std::string, Element*, TextHash, std::equal_to<>>& ById() const {
    // The flag is set before the walk, and the count of elements is just a guess at the index's
    // size, made to spare it from growing step by step.
    if (!b_.by_id_made) {
      b_.by_id_made = true;
      b_.by_id.reserve(b_.doc.ElementCount() / 2);
      if (Element* root = b_.doc.root()) Index(*root);
    }
    return b_.by_id;
  }

  // In XMI 2 the identifier is known by its namespace and not by its prefix, so a file that binds
  // another prefix is read too; an "id" attribute in no namespace does not count. Null means that
  // the element has no identifier. The view points into the element's attribute, so copy it before
  // changing that.
  const std::string_view* Id(const Element& e) const {
    if (b_.uml1) return e.Find("xmi.id");
    for (const auto& a : e.attributes)
      if (xml::LocalPart(a.name()) == "id" && !a.uri().empty() && IsXmiUri(a.uri())) return &a.value;
    return nullptr;
  }
  std::string IdOf(const Element& e) const {
    const std::string_view* id = Id(e);
    return id ? std::string(*id) : std::string();
  }
  // The attribute name to write an identifier under, in the spelling of this document; Id is the
  // way to find one that is there.
  std::string IdName() const { return b_.uml1 ? "xmi.id" : b_.xmi_prefix + ":id"; }

  void Index(Element& e) const {
    if (const std::string_view* id = Id(e)) b_.by_id.emplace(*id, &e);
    for (Element* c : e.children) Index(*c);
  }

  // The metaclass: xmi:type's local part, else the element's own name.
  std::string_view Type(const Element& e) const {
    // An element packagedElement with xmi:type "uml:Class" is a Class, and so is an XMI 1.x
    // element UML:Class by its own name. Without an xmi:type the result is the element's own name,
    // such as packagedElement, which matches no metaclass.
    if (!b_.uml1)
      for (const auto& a : e.attributes)
        if (xml::LocalPart(a.name()) == "type" && !a.uri().empty() && IsXmiUri(a.uri())) return xml::LocalPart(a.value);
    return e.LocalName();
  }

  bool IsExtension(const Element& e) const {
    return b_.uml1 ? e.name == "XMI.extension" : (e.LocalName() == "Extension" && IsXmiUri(e.uri));
  }
  bool IsOurs(const Element& e) const {
    if (!IsExtension(e)) return false;
    const std::string_view* by = b_.uml1 ? e.Find("xmi.extender") : e.Find("extender");
    if (!by)
      for (const auto& a : e.attributes)
        if (xml::LocalPart(a.name()) == "extender") by = &a.value;
    return by && *by == kExtender;
  }

  // Names are compared whole, prefix included. Elements marked removed are passed over, because
  // during a save they can still stand among the children of their parent.
  Element* Child(const Element& e, std::string_view name) const {
    for (Element* c : e.children)
      if (!c->removed && c->name == name) return c;
    return nullptr;
  }
  std::vector<Element*> Children(const Element& e, std::string_view name) const {
    std::vector<Element*> out;
    for (Element* c : e.children)
      if (!c->removed && c->name == name) out.push_back(c);
    return out;
  }

  Element* Ours(const Element& e) const {
    for (Element* c : e.children)
      if (!c->removed && IsOurs(*c)) return c;
    return nullptr;
  }
  // A value kept in our extension: <key value="..."/> (or name="...").
  std::optional<std::string> OursValue(const Element& e, std::string_view key, std::string_view attr = "value") const {
    // Null when the extension, the item or the attribute is missing, which is different from a
    // value that is there but empty.
    if (Element* ext = Ours(e))
      if (Element* item = Child(*ext, key))
        if (const std::string_view* v = item->Find(attr)) return std::string(*v);
    return std::nullopt;
  }

  void ReadProperties(const Element& holder, ToolProperties& out) const {
    for (Element* p : Children(holder, "property")) {
      // A property without a tool or a name is passed over, and of two with the same tool and name
      // the later one counts.
      const std::string tool = Attr(*p, "tool"), name = Attr(*p, "name");
      if (!tool.empty() && !name.empty()) out[tool][name] = Attr(*p, "value");
    }
  }

  std::string Attr(const Element& e, std::string_view name) const {
    const std::string_view* v = e.Find(name);
    return v ? std::string(*v) : std::string();
  }

  std::string NameOf(const Element& e) const { return Attr(e, "name"); }

  // The stereotype a class's element gives, our extension aside.
  std::string StereotypeInFile(const Element& e) const;

  // The name of the element an identifier names, as last read or written.
  std::string RefName(std::string_view id) const {
    // The remembered name goes first. Say class Circle is renamed to Disc and an attribute still
    // has the type "Circle": its reference reads as Circle here, equals the wanted type and is
    // left alone. An identifier that leads nowhere, or to an element without a name, reads as
    // itself.
    if (auto it = b_.names.find(id); it != b_.names.end()) return it->second;
    if (auto it = ById().find(id); it != ById().end())
      if (const std::string_view* name = it->second->Find("name")) return std::string(*name);
    return std::string(id);
  }

  // A reference held by an attribute or, failing that, by a child element
  // with xmi:idref or href; the name it gives.
  std::string ReferenceName(const Element& e, std::string_view attr, std::string_view child) const {
    // An attribute may list several identifiers; the first one counts.
    if (const std::string_view* v = e.Find(attr); v && !v->empty()) return RefName(Words(*v).empty() ? *v : Words(*v)[0]);
    if (Element* c = Child(e, child)) return ChildReferenceName(*c);
    return {};
  }
  // An idref is looked up in this document, an href gives the name at its end. XMI 1.x wraps the
  // reference in one more element, so there the first child is followed until a reference or an
  // element without children is reached.
  std::string ChildReferenceName(const Element& c) const {
    for (const auto& a : c.attributes) {
      const std::string_view local = xml::LocalPart(a.name());
      if (local == "idref" || a.name() == "xmi.idref") return RefName(a.value);
      if (local == "href") return HrefName(a.value);
    }
    if (b_.uml1 && !c.children.empty()) return ChildReferenceName(*c.children.front());
    return NameOf(c);
  }
  // The identifier an element of its own refers to (xmi:idref).
  std::string OwnIdref(const Element& e) const {
    for (const auto& a : e.attributes)
      if (xml::LocalPart(a.name()) == "idref" || a.name() == "xmi.idref") return std::string(a.value);
    return {};
  }
  // The identifier a reference names (the attribute, else the child's idref).
  std::string ReferenceId(const Element& e, std::string_view attr, std::string_view child) const {
    // Looks in the same places and the same order as ReferenceName, so that the identifier and the
    // name speak of the same reference. An href gives no identifier: the result is then empty and
    // the caller is left with the name.
    if (const std::string_view* v = e.Find(attr); v && !v->empty()) {
      auto words = Words(*v);
      return words.empty() ? std::string(*v) : words[0];
    }
    if (Element* c = Child(e, child)) {
      for (const auto& a : c->attributes)
        if (xml::LocalPart(a.name()) == "idref" || a.name() == "xmi.idref") return std::string(a.value);
      if (b_.uml1 && !c->children.empty())
        if (const std::string_view* r = c->children.front()->Find("xmi.idref")) return std::string(*r);
    }
    return {};
  }

  // UML 2: the type of a property or parameter, by the name its reference gives.
  std::string TypeName(const Element& e) const {
    // Our extension goes first, since it holds names that the reference beside it cannot give,
    // such as a qualified class name or a type that is no class of the model.
    if (auto ours = OursValue(e, "type", "name")) return *ours;
    if (b_.uml1) {
      if (const std::string_view* t = e.Find("type")) return RefName(*t);
      for (Element* c : e.children)
        if (!c->removed && (c->name == "UML:StructuralFeature.type" || c->name == "UML:Parameter.type"))
          return ChildReferenceName(*c);
      return {};
    }
    return ReferenceName(e, "type", "type");
  }

  int Visibility(const Element& e) const {
    // A missing or unknown word counts as public, so SetVisibility adds no attribute to an element
    // that says nothing and is meant to be public.
    std::string word = Attr(e, "visibility");
    if (word.empty() && b_.uml1)
      if (Element* v = Child(e, "UML:ModelElement.visibility")) word = Attr(*v, "xmi.value");
    for (int i = 0; i <= kImplementation; ++i)
      if (word == kVisibility[i]) return i;
    return kPublic;
  }

  bool Flag(const Element& e, std::string_view name) const { return Attr(e, name) == "true"; }

  bool IsStatic(const Element& e) const {
    if (b_.uml1) return Attr(e, "ownerScope") == "classifier";
    return Flag(e, "isStatic");
  }

  std::string Documentation(const Element& e) const {
    if (b_.uml1) {
      if (const std::string_view* c = e.Find("comment")) return std::string(*c);
      if (Element* tv = Child(e, "UML:ModelElement.taggedValue"))
        for (Element* t : tv->children)
          if (Attr(*t, "tag") == "documentation") return Attr(*t, "value");
      return {};
    }
    // Only the first comment is the documentation; any further ones are left to the file. Its text
    // may be a body element or a body attribute, and SyncDocumentation writes it back in whichever
    // form it finds.
    Element* comment = Child(e, "ownedComment");
    if (!comment) return {};
    if (Element* body = Child(*comment, "body")) return std::string(body->text);
    return Attr(*comment, "body");
  }

  // UML 2: lowerValue/upperValue; our extension keeps a text that UML's
  // bounds do not give back as written ("0..n").
  std::string Cardinality(const Element& e) const {
    std::optional<Bounds> uml;
    if (b_.uml1) {
      std::string text = Attr(e, "multiplicity");
      if (text.empty()) {
        for (Element* c : e.children)
          if (!c->removed && Contains(c->name, ".multiplicity")) {
            // <UML:Multiplicity><UML:Multiplicity.range><UML:MultiplicityRange lower upper/>
            std::function<const Element*(const Element&)> range = [&](const Element& x) -> const Element* {
              // Searches depth first, because the range sits a varying number of wrapper elements
              // below the multiplicity.
              if (x.LocalName() == "MultiplicityRange") return &x;
              for (Element* k : x.children)
                if (const Element* r = range(*k)) return r;
              return nullptr;
            };
            if (const Element* r = range(*c)) {
              auto lo = Bound(Attr(*r, "lower"), false), up = Bound(Attr(*r, "upper"), true);
              if (lo && up) text = FormatBounds({*lo, *up});
            }
          }
      }
      return text;
    }
    Element* lower = Child(e, "lowerValue");
    Element* upper = Child(e, "upperValue");
    if (lower || upper) {
      // A bound whose element is missing counts as 1, and one whose element has no readable value
      // as 0. An upperValue of "*" alone therefore gives {1, -1}, printed as "1..*".
      auto value = [&](Element* v, bool up) -> long {
        if (!v) return 1;
        const std::string_view* text = v->Find("value");
        if (!text) return 0;
        auto n = Bound(*text, up);
        return n ? *n : 0;
      };
      uml = Bounds{value(lower, false), value(upper, true)};
    }
    // The kept text counts only while it agrees with the bounds. "0..n" beside 0 and * is returned
    // as written; if another tool sets the upper bound to 1, the text is stale and "0..1" is
    // returned. Text that is no bounds counts only when the element has none either.
    if (auto ours = OursValue(e, "cardinality")) {
      auto parsed = ParseCardinality(*ours);
      if ((parsed && uml && *parsed == *uml) || (!parsed && !uml)) return *ours;
    }
    return uml ? FormatBounds(*uml) : std::string();
  }

  std::string Default(const Element& e) const {
    if (b_.uml1) {
      if (const std::string_view* v = e.Find("initialValue")) return std::string(*v);
      if (const std::string_view* v = e.Find("defaultValue")) return std::string(*v);
      for (Element* c : e.children)
        if (!c->removed && (c->name == "UML:Attribute.initialValue" || c->name == "UML:Parameter.defaultValue"))
          for (Element* x : c->children)
            if (const std::string_view* body = x->Find("body")) return std::string(*body);
      return {};
    }
    // The value may be an expression with a body, a literal with a value, or a reference to an
    // instance, which reads as the name of what it points to. A plain "default" attribute is asked
    // only when there is no defaultValue element.
    if (Element* d = Child(e, "defaultValue")) {
      if (Element* body = Child(*d, "body")) return std::string(body->text);
      if (const std::string_view* v = d->Find("value")) return std::string(*v);
      if (const std::string_view* v = d->Find("instance")) return RefName(*v);
      return {};
    }
    return Attr(e, "default");
  }

  // An enumeration literal's value: its specification's body or value.
  std::string LiteralValue(const Element& e) const {
    if (b_.uml1) return Attr(e, "value");
    if (Element* spec = Child(e, "specification")) {
      if (Element* body = Child(*spec, "body")) return std::string(body->text);
      return Attr(*spec, "value");
    }
    return {};
  }

 protected:
  XmiBinding& b_;
};

// An AssociationClass is read as a class, without its association side. "Primitive" stands beside
// "PrimitiveType" because both spellings are accepted for a primitive type.
bool IsClassifier(std::string_view type) {
  return type == "Class" || type == "Interface" || type == "Enumeration" || type == "DataType" ||
         type == "PrimitiveType" || type == "AssociationClass" || type == "Primitive";
}
bool IsPackage(std::string_view type) { return type == "Package" || type == "Model" || type == "Subsystem"; }

// The classifier type a class is written as, and the stereotype (the
// host's carrier of a class's kind, model.h) a classifier type reads as.
std::string_view XmiTypeOfStereotype(std::string_view stereotype) {
  switch (KindOfStereotype(stereotype)) {
    case ClassifierKind::Interface:
      return "Interface";
    case ClassifierKind::Enumeration:
      return "Enumeration";
    case ClassifierKind::DataType: {
      // Compares without regard to letter case: setting bit 0x20 turns an ASCII capital into its
      // small letter, so 'P' (0x50) becomes 'p' (0x70). Both ends are given, so a longer or
      // shorter text does not match.
      const bool primitive = std::equal(stereotype.begin(), stereotype.end(), std::string_view("primitive").begin(),
                                        std::string_view("primitive").end(),
                                        [](char a, char b) { return (a | 0x20) == b; });
      return primitive ? "PrimitiveType" : "DataType";
    }
    case ClassifierKind::Class:
      break;
  }
  return "Class";
}
// The way back from XmiTypeOfStereotype. Empty stands for a plain class, and tells
// StereotypeInFile to look for an applied stereotype instead.
std::string_view StereotypeOfXmiType(std::string_view type) {
  if (type == "Interface") return "Interface";
  if (type == "Enumeration") return "enumeration";
  if (type == "DataType") return "datatype";
  if (type == "PrimitiveType" || type == "Primitive") return "primitive";
  return "";
}

// A class's kind; a plain class's the first stereotype applied to it.
std::string Access::StereotypeInFile(const Element& e) const {
  const std::string_view kind = StereotypeOfXmiType(Type(e));
  return kind.empty() ? b_.stereotypes.Of(e, IdOf(e)) : std::string(kind);
}

// Reads a document into a ModelState and binds each node to its element.
class Reader : Access {
 public:
  Reader(ModelState& state, XmiBinding& b, std::string origin) : Access(b), state_(state), origin_(std::move(origin)) {}

  // Runs in phases, as later ones need what earlier ones found: the model element and the format
  // first, then the applied stereotypes, the tree of categories and classes, the associations, the
  // references between them all, and the selection at the end.
  void Read(const std::filesystem::path& path) {
    Element* root = b_.doc.root();
    Element* model = FindModel(*root);
    if (!model)
      throw ModelFileError(origin_ + ": this is not a UML model: no uml:Model or uml:Package element was found");
    b_.model = model;
    if (!b_.uml1) {
      // "uml:Model" gives "uml". A name without a colon comes back whole, and the next line then
      // falls back to the usual prefix.
      b_.uml_prefix = std::string(model->name.substr(0, model->name.find(':')));
      if (b_.uml_prefix == model->name) b_.uml_prefix = "uml";
      // Goes from the model element outwards and lets each match replace the one before, so the
      // outermost declaration in use wins. A root element named XMI settles it below, by its own
      // prefix.
      for (const Element* e = model; e; e = e->parent)
        for (const auto& a : e->attributes)
          if (!a.uri().empty() && IsXmiUri(a.uri()) && a.name().find(':') != std::string::npos) {
            b_.xmi_prefix = a.name().substr(0, a.name().find(':'));
            b_.xmi_uri = std::string(a.uri());
          }
      if (root != model && root->LocalName() == "XMI") {
        b_.xmi_prefix = std::string(root->name.substr(0, root->name.find(':')));
        b_.xmi_uri = std::string(root->uri);
      }
    }
    state_.uids.reserve(b_.doc.ElementCount() / 3);
    b_.places.reserve(b_.doc.ElementCount() / 3);
    // Must be in place before the walk, because Class asks it for the stereotype of each plain
    // class.
    b_.stereotypes = AppliedStereotypes(*root, *model, b_.uml1);
    state_.model = std::make_shared<Node>(Kind::Model);
    state_.model->name = NameOf(*model);
    if (state_.model->name.empty()) state_.model->name = path.stem().string();
    b_.model_name = state_.model->name;
    // Common leaves the name of a model node alone; otherwise it would overwrite the file name
    // that was just put in for an unnamed model.
    Common(*state_.model, *model, "");
    Bind(state_.model, *model);

    // The root category has no element of its own in UML. It shares the model's element, and what
    // is particular to it is kept in the "category" item of our extension, written by SyncRoot.
    auto root_category = std::make_shared<Node>(Kind::Category);
    root_category->parent = state_.model;
    root_category->name = "Logical View";
    Element* info = nullptr;
    if (Element* ext = Ours(*model)) info = Child(*ext, "category");
    if (info) {
      root_category->name = Attr(*info, "name");
      root_category->uid = Attr(*info, "id");
      if (Element* d = Child(*info, "documentation")) root_category->documentation = d->text;
      Properties(*info, root_category->overrides);
      root_category->write_protected = Attr(*info, "writeProtected") == "true";
      Diagrams(*info, root_category);
    }
    // Derived from the model's identifier, so that it can be recognised: SyncRoot writes nothing
    // for a root category that still has this identifier and the default name and holds nothing
    // else.
    if (root_category->uid.empty()) root_category->uid = state_.model->uid + "-root";
    if (!state_.uids.insert(root_category->uid).second) root_category->uid = state_.NewUid();
    state_.root = root_category;
    Bind(root_category, *model);
    Walk(*model, root_category, 0);
    if (Element* ext = Ours(*model)) PropertySets(*ext);
    // Associations only add their ends to the pending references, so they come before Resolve,
    // which settles those of classes and associations together.
    for (Element* a : associations_) Association(*a);
    Resolve();
    if (Element* ext = Ours(*model))
      if (Element* sel = Child(*ext, "selection")) {
        // Identifiers of classes or categories that are not in the model are dropped without an
        // error.
        std::unordered_map<std::string, NodeRef> classes, categories;
        for (const auto& c : AllClasses(state_)) classes.emplace(c->uid, c);
        for (const auto& c : AllCategories(state_)) categories.emplace(c->uid, c);
        for (const auto& uid : Words(Attr(*sel, "classes")))
          if (auto it = classes.find(uid); it != classes.end()) state_.selected_classes.push_back(it->second);
        for (const auto& uid : Words(Attr(*sel, "categories")))
          if (auto it = categories.find(uid); it != categories.end())
            state_.selected_categories.push_back(it->second);
      }
  }

 private:
  // Also decides whether the document is XMI 1.x. Id, Type and Ours depend on that flag, so this
  // runs before any of them is asked. Under an XMI root, an XMI.content element means 1.x;
  // otherwise the first package outside the XMI namespace is the model. A root that is itself a
  // package is 1.x when its prefix is "UML:".
  Element* FindModel(Element& root) {
    const std::string_view local = root.LocalName();
    if (local == "XMI") {
      for (Element* c : root.children) {
        if (c->name == "XMI.content") {
          b_.uml1 = true;
          for (Element* m : c->children)
            if (IsPackage(m->LocalName())) return m;
        }
        if (IsPackage(c->LocalName()) && !IsXmiUri(c->uri)) return c;
      }
      return nullptr;
    }
    if (IsPackage(local)) {
      b_.uml1 = root.name.starts_with("UML:");
      return &root;
    }
    return nullptr;
  }

  void Common(Node& node, const Element& e, const std::string& fallback_uid) {
    // Takes the file's identifier, then the fallback, then a new one. The insertion doubles as the
    // test for uniqueness: the second of two elements with one identifier gets a new uid. Its
    // element is still found when saving, since nodes are bound by position in the text and not by
    // identifier.
    node.uid = IdOf(e);
    if (node.uid.empty()) node.uid = fallback_uid;
    if (node.uid.empty() || !state_.uids.insert(node.uid).second) node.uid = state_.NewUid();
    if (node.kind != Kind::Model) node.name = NameOf(e);
    node.documentation = Documentation(e);
    if (Element* ext = Ours(e)) Properties(*ext, node.overrides);
  }

  void Properties(const Element& holder, ToolProperties& out) { ReadProperties(holder, out); }

  void PropertySets(const Element& ext) {
    for (Element* s : Children(ext, "propertySet")) {
      PropertySet set;
      set.tool = Attr(*s, "tool");
      set.referenced_file = Attr(*s, "file");
      // A set is filed by its tool, so one without a tool cannot be kept. A later set for the same
      // tool replaces an earlier one.
      if (set.tool.empty()) continue;
      for (Element* d : Children(*s, "declaration")) {
        PropertyDecl decl;
        decl.name = Attr(*d, "name");
        decl.default_value = Attr(*d, "default");
        // The mark tells a declaration with an empty list of choices from one that has no list at
        // all.
        if (Attr(*d, "choices") == "true") {
          decl.choices.emplace();
          for (Element* c : Children(*d, "choice")) decl.choices->push_back(Attr(*c, "value"));
        }
        auto& list = set.kinds[Attr(*d, "kind")];
        if (!decl.name.empty() &&
            std::none_of(list.begin(), list.end(), [&](const PropertyDecl& x) { return x.name == decl.name; }))
          list.push_back(std::move(decl));
      }
      state_.property_sets[set.tool] = std::move(set);
    }
  }

  void Diagrams(const Element& holder, const NodeRef& category) {
    for (Element* d : Children(holder, "diagram")) {
      auto diagram = std::make_shared<Node>(Kind::Diagram);
      diagram->parent = category;
      diagram->name = Attr(*d, "name");
      diagram->uid = Attr(*d, "id");
      if (diagram->uid.empty() || !state_.uids.insert(diagram->uid).second) diagram->uid = state_.NewUid();
      // The shown classes and categories may not have been read yet, so their identifiers wait
      // here and Resolve turns them into nodes.
      diagrams_.push_back({diagram, {Words(Attr(*d, "classes")), Words(Attr(*d, "categories"))}});
      category->diagrams.push_back(diagram);
    }
  }

  // The node knows its parent, but the parent's list does not have the node yet; adding it is left
  // to the caller.
  NodeRef NewNode(Kind kind, const NodeRef& parent, Element& e) {
    auto node = std::make_shared<Node>(kind);
    node->parent = parent;
    Bind(node, e);
    Common(*node, e, "");
    return node;
  }

  // The namespace's members; containers the host does not map (components,
  // activities) are looked through, so that classes in them are read into
  // the category around them.
  void Walk(Element& ns, const NodeRef& category, int depth) {
    // Bounds the recursion, so that a very deeply nested document ends in a plain error and not in
    // an exhausted stack.
    if (depth > kMaxCategoryDepth)
      throw ModelFileError(origin_ + ": packages are nested more than " + std::to_string(kMaxCategoryDepth) +
                           " levels deep");
    for (Element* c : ns.children) {
      if (IsExtension(*c)) continue;
      if (b_.uml1) {
        if (c->name == "UML:Namespace.ownedElement") {
          // The wrapper XMI 1.x puts around the members is no level of its own, so the depth stays
          // the same.
          Walk(*c, category, depth);
          continue;
        }
        if (!c->name.starts_with("UML:")) continue;
      } else if (!c->uri.empty()) {
        continue;  // stereotype applications and other tools' elements
      }
      const std::string_view type = Type(*c);
      const std::string_view local = c->LocalName();
      // In XMI 2 the element's name gives the role it plays in its parent. Comments, attributes
      // and the like are no members of a namespace and are passed over here.
      const bool member = b_.uml1 || local == "packagedElement" || local == "nestedClassifier" ||
                          local == "ownedType" || local == "ownedMember" || local == "nestedPackage";
      if (!member) continue;
      if (IsPackage(type)) {
        auto sub = NewNode(Kind::Category, category, *c);
        if (auto wp = OursValue(*c, "writeProtected"); wp && *wp == "true") sub->write_protected = true;
        if (Element* ext = Ours(*c)) Diagrams(*ext, sub);
        category->categories.push_back(sub);
        // Remembers which category the element stands under, so that Rehome can tell at the next
        // save whether the node was moved.
        b_.home[sub.get()] = category.get();
        Walk(*c, sub, depth + 1);
      } else if (IsClassifier(type)) {
        Class(*c, category, depth);
      } else if (type == "Association") {
        // Only collected here: its ends may belong to classes further down in the file.
        associations_.push_back(c);
      } else if (type == "Generalization" && b_.uml1) {
        generalizations_.push_back(c);
      } else {
        Walk(*c, category, depth + 1);
      }
    }
  }

  void Class(Element& e, const NodeRef& category, int depth) {
    auto cls = NewNode(Kind::Class, category, e);
    cls->export_control = Visibility(e);
    // The kind is the element's type, a plain class's stereotype the one
    // the file applies to it; our extension keeps a stereotype spelled
    // otherwise, or one that is no kind ("Actor") and not applied so.
    cls->stereotype = StereotypeInFile(e);
    // The kept spelling counts only while it stands for the same classifier type as the element.
    // If another tool has turned the element from a Class into an Interface, a kept "Actor" no
    // longer fits and the element's own kind stays.
    if (auto ours = OursValue(e, "stereotype"); ours && XmiTypeOfStereotype(*ours) == XmiTypeOfStereotype(cls->stereotype))
      cls->stereotype = *ours;
    // An unknown word matches no kind and leaves the node's default.
    if (auto kind = OursValue(e, "classKind"))
      for (int i = 0; i <= kMaxClassKind; ++i)
        if (*kind == kClassKinds[i]) cls->class_kind = i;
    category->classes.push_back(cls);
    b_.home[cls.get()] = category.get();
    classes_by_id_[IdOf(e)] = cls;
    std::vector<Element*> realizations;
    if (b_.uml1) {
      for (Element* f : e.children) {
        if (f->name == "UML:EnumerationLiteral") Literal(*f, cls);
        if (f->name == "UML:Enumeration.literal")
          for (Element* x : Children(*f, "UML:EnumerationLiteral")) Literal(*x, cls);
        if (f->name == "UML:Classifier.feature") {
          for (Element* x : f->children) {
            if (x->name == "UML:Attribute") Attribute(*x, cls);
            if (x->name == "UML:Operation") Operation(*x, cls);
          }
        } else if (f->name == "UML:Namespace.ownedElement") {
          // Classes nested in a class are read into the category around it, here as in the XMI 2
          // branch below.
          Walk(*f, category, depth + 1);
        }
      }
      Dependencies(*cls, e, realizations);
      return;
    }
    for (Element* f : e.children) {
      if (!f->uri.empty()) continue;
      const std::string_view local = f->LocalName();
      if (local == "ownedAttribute") {
        if (f->Find("association")) continue;  // an association's end, read with it
        // Both kinds of aggregation read as a has-relationship. Which of the two it was is not
        // kept in the node; SyncHas does not touch the attribute, so the file keeps it.
        const std::string aggregation = Attr(*f, "aggregation");
        if (aggregation == "composite" || aggregation == "shared")
          Has(*f, cls);
        else
          Attribute(*f, cls);
      } else if (local == "ownedLiteral") {
        Literal(*f, cls);
      } else if (local == "interfaceRealization") {
        realizations.push_back(f);
      } else if (local == "ownedOperation") {
        Operation(*f, cls);
      } else if (local == "generalization") {
        auto rel = NewNode(Kind::Inheritance, cls, *f);
        std::string id = ReferenceId(*f, "general", "general");
        std::string name = ReferenceName(*f, "general", "general");
        // The kept name stands for a superclass that has no element in the model. Should the
        // identifier lead to a class after all, Resolve puts that class's name in its place.
        if (auto ours = OursValue(*f, "supplier", "name")) name = *ours;
        rel->supplier.name = name;
        // The pointer stays valid while other nodes are added, because the node itself is held by
        // a shared pointer and does not move.
        pending_.push_back({&rel->supplier, id});
        cls->inheritance.push_back(rel);
      } else if (local == "nestedClassifier" && IsClassifier(Type(*f))) {
        Class(*f, category, depth + 1);
      }
    }
    Dependencies(*cls, e, realizations);
  }

  // A class's dependencies. Our extension lists them, in order, when some
  // have no element of UML's here (uses; a realization of a class outside
  // the model, or by a classifier that is no class), naming an interface
  // realization by its identifier; realizations it does not list follow,
  // in the file's order.
  void Dependencies(Node& cls, const Element& e, const std::vector<Element*>& realizations) {
    std::vector<std::pair<Dependency, std::string>> read;  // with the supplier's identifier
    // Guards against taking one realization twice: a second item with the same identifier finds it
    // listed already, and the closing loop adds just those that no item named.
    std::unordered_set<const Element*> listed;
    auto realization = [&](const Element& r) {
      Dependency d;
      d.kind = Dependency::Kind::Realize;
      d.name = NameOf(r);
      if (auto st = OursValue(r, "stereotype")) d.stereotype = *st;
      // The contract is the interface that is realized, so it is preferred; the supplier is the
      // fallback when the element names no contract.
      const char* const by = r.Find("contract") || Child(r, "contract") ? "contract" : "supplier";
      d.supplier.name = ReferenceName(r, by, by);
      read.emplace_back(std::move(d), ReferenceId(r, by, by));
    };
    if (Element* ext = Ours(e))
      for (Element* item : Children(*ext, "dependency")) {
        if (const std::string_view* id = item->Find("realization")) {
          for (Element* r : realizations)
            if (IdOf(*r) == *id && listed.insert(r).second) {
              realization(*r);
              break;
            }
          // An item whose realization is no longer in the file is dropped with it.
          continue;
        }
        Dependency d;
        d.kind = Attr(*item, "kind") == "realize" ? Dependency::Kind::Realize : Dependency::Kind::Uses;
        d.name = NameOf(*item);
        d.stereotype = Attr(*item, "stereotype");
        const std::string id = Attr(*item, "supplier");
        // A supplier inside the document is given by its identifier, any other one by its bare
        // name. The identifier is passed on too, empty or not, and Resolve falls back to the name
        // when it is empty.
        d.supplier.name = id.empty() ? Attr(*item, "supplierName") : RefName(id);
        read.emplace_back(std::move(d), id);
      }
    for (Element* r : realizations)
      if (!listed.count(r)) realization(*r);
    AddDependencies(cls, read);
  }

  // Suppliers are resolved through pointers into the list, so it is filled
  // first and not grown after.
  void AddDependencies(Node& cls, std::vector<std::pair<Dependency, std::string>>& dependencies) {
    // The list may already hold entries, so the pointers are counted from where the new ones
    // begin.
    const size_t first = cls.dependencies.size();
    for (auto& [dep, id] : dependencies) cls.dependencies.push_back(std::move(dep));
    for (size_t i = 0; i < dependencies.size(); ++i)
      pending_.push_back({&cls.dependencies[first + i].supplier, dependencies[i].second});
  }

  // An enumeration literal reads as the attribute the modelling tool keeps
  // it as: no type, its value (if any) as the initial value.
  void Literal(Element& e, const NodeRef& cls) {
    auto a = NewNode(Kind::Attribute, cls, e);
    // Goes through LiteralValue and not Default, because a literal keeps its value in a
    // specification element.
    a->initial_value = LiteralValue(e);
    a->export_control = Visibility(e);
    cls->attributes.push_back(a);
  }

  void Attribute(Element& e, const NodeRef& cls) {
    auto a = NewNode(Kind::Attribute, cls, e);
    a->type = TypeName(e);
    a->initial_value = Default(e);
    a->export_control = Visibility(e);
    a->is_static = IsStatic(e);
    a->derived = Flag(e, "isDerived");
    cls->attributes.push_back(a);
  }

  void Has(Element& e, const NodeRef& cls) {
    auto h = NewNode(Kind::Has, cls, e);
    h->supplier.name = TypeName(e);
    // Both the name and the identifier are kept: the identifier finds the class even when two
    // share a name, and the name remains when the type is outside the model.
    pending_.push_back({&h->supplier, ReferenceId(e, "type", "type")});
    h->cardinality = Cardinality(e);
    h->export_control = Visibility(e);
    h->is_static = IsStatic(e);
    cls->has.push_back(h);
  }

  void Operation(Element& e, const NodeRef& cls) {
    auto op = NewNode(Kind::Operation, cls, e);
    op->export_control = Visibility(e);
    if (auto protocol = OursValue(e, "protocol")) op->protocol = *protocol;
    auto parameter = [&](Element& p) {
      const std::string direction = b_.uml1 ? Attr(p, "kind") : Attr(p, "direction");
      // The return parameter becomes the operation's return_type and no node, so it is not bound
      // to anything and SyncOperation finds it again by its direction. With several of them the
      // last one counts, in both places.
      if (direction == "return") {
        op->return_type = TypeName(p);
        return;
      }
      auto param = NewNode(Kind::Parameter, op, p);
      param->type = TypeName(p);
      param->initial_value = Default(p);
      op->parameters.push_back(param);
    };
    if (b_.uml1) {
      for (Element* list : Children(e, "UML:BehavioralFeature.parameter"))
        for (Element* p : Children(*list, "UML:Parameter")) parameter(*p);
    } else {
      for (Element* p : Children(e, "ownedParameter")) parameter(*p);
    }
    cls->operations.push_back(op);
  }

  void Association(Element& e) {
    std::vector<Element*> ends;
    std::unordered_set<std::string> navigable;
    if (b_.uml1) {
      for (Element* list : Children(e, "UML:Association.connection"))
        for (Element* end : Children(*list, "UML:AssociationEnd")) ends.push_back(end);
    } else {
      // The ends may be listed in one attribute, separated by blanks, or as child elements that
      // each refer to one; both forms are gathered in order.
      std::vector<std::string> ids = Words(Attr(e, "memberEnd"));
      for (Element* m : Children(e, "memberEnd")) ids.push_back(OwnIdref(*m));
      for (const auto& w : Words(Attr(e, "navigableOwnedEnd"))) navigable.insert(w);
      for (Element* m : Children(e, "navigableOwnedEnd")) navigable.insert(OwnIdref(*m));
      for (const auto& id : ids) {
        auto it = ById().find(id);
        if (it == ById().end()) return;  // an end in another document: not mapped
        ends.push_back(it->second);
      }
    }
    // An association with another number of ends has no counterpart in the host. It gets no node,
    // so saving leaves its element as it is.
    if (ends.size() != 2) return;
    auto assoc = std::make_shared<Node>(Kind::Association);
    assoc->parent = state_.model;
    Bind(assoc, e);
    Common(*assoc, e, "");
    assoc->derived = Flag(e, "isDerived");
    for (Element* end : ends) {
      auto role = std::make_shared<Node>(Kind::Role);
      role->parent = assoc;
      Bind(role, *end);
      Common(*role, *end, "");
      // An end in XMI 1.x names its class by "participant" or by "type", and either may be an
      // attribute or a child element. An attribute decides when there is one; the child is looked
      // at when neither attribute is there.
      std::string type_attr = b_.uml1 ? (end->Find("participant") ? "participant" : "type") : "type";
      std::string child = b_.uml1 ? (end->Find("participant") ? "UML:AssociationEnd.participant"
                                                                : "UML:AssociationEnd.type")
                                  : "type";
      if (b_.uml1 && !end->Find("type") && !end->Find("participant") && Child(*end, "UML:AssociationEnd.participant"))
        child = "UML:AssociationEnd.participant";
      role->end_class.name = ReferenceName(*end, type_attr, child);
      pending_.push_back({&role->end_class, ReferenceId(*end, type_attr, child)});
      role->cardinality = Cardinality(*end);
      role->export_control = Visibility(*end);
      role->is_static = IsStatic(*end);
      if (b_.uml1)
        role->navigable = Attr(*end, "isNavigable") != "false";
      else
        role->navigable = end->parent != &e || navigable.count(IdOf(*end)) || Flag(*end, "isNavigable");
      assoc->roles.push_back(role);
    }
    state_.associations.push_back(assoc);
  }

  void Resolve() {
    // XMI 1.x keeps a generalization beside the classes and not inside the subclass, so it can be
    // attached only now that the classes are known. One whose child is not among the classes read
    // is passed over.
    for (Element* g : generalizations_) {
      const std::string child = ReferenceId(*g, "child", "UML:Generalization.child");
      const std::string parent = ReferenceId(*g, "parent", "UML:Generalization.parent");
      auto it = classes_by_id_.find(child);
      if (it == classes_by_id_.end()) continue;
      auto rel = std::make_shared<Node>(Kind::Inheritance);
      rel->parent = it->second;
      Bind(rel, *g);
      Common(*rel, *g, "");
      rel->supplier.name = RefName(parent);
      pending_.push_back({&rel->supplier, parent});
      it->second->inheritance.push_back(rel);
    }
    for (auto& [ref, id] : pending_) {
      // The identifier is tried first, and the reference then takes the name the class has now.
      // Without a match the name is looked up in the model; if that fails too, the reference keeps
      // its name and has no target.
      if (auto it = classes_by_id_.find(id); !id.empty() && it != classes_by_id_.end()) {
        ref->target = it->second;
        ref->name = it->second->name;
      } else if (NodeRef cls = FindClass(state_, ref->name)) {
        ref->target = cls;
      }
    }
    // Classes and categories share this map, so the kind is tested below: a category listed among
    // a diagram's classes is not shown as one.
    std::unordered_map<std::string, NodeRef> by_uid;
    for (const auto& c : AllClasses(state_)) by_uid.emplace(c->uid, c);
    for (const auto& c : AllCategories(state_)) by_uid.emplace(c->uid, c);
    for (auto& [diagram, shown] : diagrams_) {
      for (const auto& uid : shown.first)
        if (auto it = by_uid.find(uid); it != by_uid.end() && it->second->kind == Kind::Class)
          diagram->shown_classes.push_back(it->second);
      for (const auto& uid : shown.second)
        if (auto it = by_uid.find(uid); it != by_uid.end() && it->second->kind == Kind::Category)
          diagram->shown_categories.push_back(it->second);
    }
  }

  ModelState& state_;
  std::string origin_;
  std::vector<Element*> associations_, generalizations_;
  // Keyed by the identifier in the file, which is what references use; a node's uid can differ
  // from it when the file repeats an identifier.
  std::unordered_map<std::string, NodeRef> classes_by_id_;
  // Points into nodes of the model being read and is used up by Resolve, within the same read.
  std::vector<std::pair<ClassRef*, std::string>> pending_;
  // For each diagram the identifiers of the classes it shows, then those of its categories.
  std::vector<std::pair<NodeRef, std::pair<std::vector<std::string>, std::vector<std::string>>>> diagrams_;
};

// Applies a model's state to its UML 2 document.
class Writer : Access {
 public:
  Writer(const ModelState& state, XmiBinding& b) : Access(b), state_(state), doc_(b.doc) {}

  // Deleted nodes go first, so that nothing below finds their elements. Categories and classes
  // follow, then the associations between them. Each step compares the file with the model and
  // writes only on a difference, which keeps the rest of the document as it was.
  void Run() {
    // Emplace leaves an entry that is there alone, so of several classes with one name the first
    // in walk order is found.
    for (const auto& c : AllClasses(state_)) by_name_.emplace(c->name, c);
    for (auto it = b_.bound.begin(); it != b_.bound.end();) {
      if (it->first->deleted) {
        // A reference to it reads, within the session, as the name it had.
        if (const std::string_view* id = Id(*it->second)) b_.names.emplace(*id, NameOf(*it->second));
        doc_.Remove(*it->second);
        b_.home.erase(it->first);
        it = b_.bound.erase(it);
      } else {
        ++it;
      }
    }
    // Comes after the loop, which reads the deleted nodes through the raw pointers in `bound`; the
    // references dropped here are what keeps those pointers valid.
    std::erase_if(b_.alive, [&](const NodeRef& n) { return !b_.bound.count(n.get()); });
    Element& model = *b_.model;
    // Compared with the name as read and not with the element's, since an unnamed model goes by
    // its file's name and that should not end up in the element.
    if (state_.model->name != b_.model_name) SetName(model, state_.model->name, false);
    b_.model_name = state_.model->name;
    SyncDocumentation(*state_.model, model);
    SyncProperties(model, state_.model->overrides, /*holder=*/nullptr);
    SyncRoot(model);
    SyncCategory(*state_.root, model);
    for (const auto& assoc : state_.associations) SyncAssociation(assoc);
    SyncPropertySets(model);
    SyncSelection(model);
  }

 private:
  std::string Word(int export_control) const { return kVisibility[export_control]; }

  // Makes an element and its identifier but does not insert it; the caller chooses the place. The
  // identifier is the given uid, else the node's, else none. With a node, the element is bound to
  // it at once, so that Members finds it from then on and Detach records its position.
  Element& Make(std::string_view name, std::string_view type, const NodeRef& node, std::string_view uid = {}) {
    Element& e = doc_.Make(name, "");
    if (!type.empty()) doc_.SetAttribute(e, b_.xmi_prefix + ":type", b_.uml_prefix + ":" + std::string(type), b_.xmi_uri);
    const std::string id = uid.empty() && node ? node->uid : std::string(uid);
    if (!id.empty()) {
      doc_.SetAttribute(e, IdName(), id, b_.xmi_uri);
      ById()[id] = &e;
    }
    if (node) {
      b_.bound[node.get()] = &e;
      b_.alive.push_back(node);
    }
    return e;
  }

  // Places a new child after the last of its kind, else at the end.
  void Place(Element& parent, Element& child) {
    size_t at = xml::kNone;
    for (size_t i = parent.children.size(); i-- > 0;)
      if (!parent.children[i]->removed && parent.children[i]->name == child.name) {
        at = i + 1;
        break;
      }
    doc_.Insert(parent, child, at);
  }

  // The identifier of `node`'s element, given to the element when it has none.
  std::string EnsureId(const Node& node) {
    auto it = b_.bound.find(&node);
    // A node whose element is not made yet answers with its uid, the identifier Make will give the
    // element later. References may therefore be written before their target, for example to a
    // class in a category that comes further on.
    if (it == b_.bound.end()) return node.uid;
    if (const std::string_view* id = Id(*it->second)) return std::string(*id);
    doc_.SetAttribute(*it->second, IdName(), node.uid, b_.xmi_uri);
    ById()[node.uid] = it->second;
    return node.uid;
  }

  void Set(Element& e, std::string_view name, const std::string& value, bool remove_when_empty = true) {
    // An attribute that already has the value is not touched. With remove_when_empty an empty
    // value means no attribute; without it the empty value is written out.
    const std::string_view* now = e.Find(name);
    if (now && *now == value) return;
    if (!now && value.empty() && remove_when_empty) return;
    if (value.empty() && remove_when_empty)
      doc_.RemoveAttribute(e, name);
    else
      doc_.SetAttribute(e, name, value);
  }

  void SetName(Element& e, const std::string& name, bool may_be_empty = true) {
    if (NameOf(e) == name) return;
    // Recorded before the attribute changes, as NameOf reads it. Emplace keeps the earliest name:
    // after Circle becomes Disc and then Ring, references still read as Circle (see RefName).
    if (const std::string_view* id = Id(e)) b_.names.emplace(*id, NameOf(e));
    if (name.empty() && may_be_empty)
      doc_.RemoveAttribute(e, "name");
    else
      doc_.SetAttribute(e, "name", name);
  }

  void SetFlag(Element& e, std::string_view name, bool want) {
    // A missing attribute reads as false, so an element that never had the flag gets none; one
    // that was true is set to "false" and keeps the attribute.
    if (Flag(e, name) == want) return;
    if (want)
      doc_.SetAttribute(e, name, "true");
    else if (e.Find(name))
      doc_.SetAttribute(e, name, "false");
  }

  void SetVisibility(Element& e, int want) {
    if (Visibility(e) == want) return;
    doc_.SetAttribute(e, "visibility", Word(want));
  }

  // Our extension of `e`, made when `make`.
  Element* Extension(Element& e, bool make) {
    if (Element* ext = Ours(e)) return ext;
    if (!make) return nullptr;
    Element& ext = doc_.Make(b_.xmi_prefix + ":Extension", b_.xmi_uri);
    doc_.SetAttribute(ext, "extender", std::string(kExtender));
    doc_.Insert(e, ext);
    return &ext;
  }

  void DropIfEmpty(Element& ext) {
    // Removing the last item would otherwise leave an empty extension element in the file. Live
    // leaves out children that are already removed.
    if (ext.Live().empty()) doc_.Remove(ext);
  }

  // <key attr="value"/> in our extension of `e`; an empty value removes it.
  void SetOurs(Element& e, std::string_view key, const std::string& value, std::string_view attr = "value") {
    auto now = OursValue(e, key, attr);
    // A missing item counts as an empty value, so clearing what is not there ends here. An
    // extension is made only for a value to be stored.
    if (now ? *now == value : value.empty()) return;
    Element* ext = Extension(e, !value.empty());
    if (!ext) return;
    // Clearing takes the whole item away, not just the one attribute.
    if (Element* item = Child(*ext, key)) {
      if (value.empty())
        doc_.Remove(*item);
      else
        doc_.SetAttribute(*item, attr, value);
    } else {
      Element& made = doc_.Make(key, "");
      doc_.SetAttribute(made, attr, value);
      doc_.Insert(*ext, made);
    }
    DropIfEmpty(*ext);
  }

  // The tool properties of a node, as <property> items of `holder` (our
  // extension of `e` when null). Rewritten as a whole when they differ.
  void SyncProperties(Element& e, const ToolProperties& want, Element* holder) {
    Element* list = holder ? holder : Ours(e);
    ToolProperties now;
    if (list) ReadProperties(*list, now);
    // The comparison uses the same ReadProperties as the reader. Without a list there are no
    // properties now, so reaching the next line without one means that some are wanted.
    if (now == want) return;
    std::vector<std::tuple<std::string, std::string, std::string>> wanted;
    for (const auto& [tool, values] : want)
      for (const auto& [name, value] : values) wanted.emplace_back(tool, name, value);
    if (!list) list = Extension(e, true);
    for (Element* p : Children(*list, "property")) doc_.Remove(*p);
    for (const auto& [tool, name, value] : wanted) {
      Element& p = doc_.Make("property", "");
      doc_.SetAttribute(p, "tool", tool);
      doc_.SetAttribute(p, "name", name);
      doc_.SetAttribute(p, "value", value);
      Place(*list, p);
    }
    if (!holder) DropIfEmpty(*list);
  }

  void SyncDiagrams(Element& holder_owner, const Node& category, Element* holder) {
    Element* list = holder ? holder : Ours(holder_owner);
    using Entry = std::tuple<std::string, std::string, std::string, std::string>;
    std::vector<Entry> now, wanted;
    if (list)
      for (Element* d : Children(*list, "diagram"))
        now.emplace_back(Attr(*d, "id"), Attr(*d, "name"), Attr(*d, "classes"), Attr(*d, "categories"));
    for (const auto& d : category.diagrams) {
      if (d->deleted) continue;
      std::string classes, categories;
      for (const auto& c : LiveNodes(d->shown_classes)) classes += (classes.empty() ? "" : " ") + EnsureId(*c);
      // The root category is named by its uid, because it shares the model's element and EnsureId
      // would give the model's identifier.
      for (const auto& c : LiveNodes(d->shown_categories))
        categories += (categories.empty() ? "" : " ") + (c == state_.root ? c->uid : EnsureId(*c));
      wanted.emplace_back(d->uid, d->name, classes, categories);
    }
    if (now == wanted) return;
    if (!list) list = Extension(holder_owner, true);
    for (Element* d : Children(*list, "diagram")) doc_.Remove(*d);
    for (const auto& [id, name, classes, categories] : wanted) {
      Element& d = doc_.Make("diagram", "");
      doc_.SetAttribute(d, "id", id);
      doc_.SetAttribute(d, "name", name);
      if (!classes.empty()) doc_.SetAttribute(d, "classes", classes);
      if (!categories.empty()) doc_.SetAttribute(d, "categories", categories);
      Place(*list, d);
    }
    if (!holder) DropIfEmpty(*list);
  }

  void SyncDocumentation(const Node& node, Element& e) {
    const std::string& want = node.documentation;
    if (Documentation(e) == want) return;
    Element* comment = Child(e, "ownedComment");
    if (want.empty()) {
      if (comment) doc_.Remove(*comment);
      return;
    }
    if (comment) {
      // The text goes back in the form the comment already uses; a comment with neither form gets
      // a body element. Its other attributes and children stay.
      if (Element* body = Child(*comment, "body")) {
        doc_.SetText(*body, want);
      } else if (comment->Find("body")) {
        doc_.SetAttribute(*comment, "body", want);
      } else {
        Element& body = doc_.Make("body", "");
        doc_.SetText(body, want);
        doc_.Insert(*comment, body);
      }
      return;
    }
    Element& c = Make("ownedComment", "Comment", NodeRef(), node.uid + "-doc");
    // Ties the comment to the element it describes, which is given an identifier for this if it
    // has none.
    doc_.SetAttribute(c, "annotatedElement", EnsureId(node));
    Element& body = doc_.Make("body", "");
    doc_.SetText(body, want);
    doc_.Insert(c, body);
    doc_.Insert(e, c, 0);
  }

  // The type of a property or parameter: a class of the model by its
  // identifier, one of UML's primitive types in their library, any other
  // name in our extension.
  void SyncType(Element& e, const std::string& want, const Node& owner) {
    NodeRef cls = want.empty() ? nullptr : ClassNamed(want);
    // A reference that already leads to the wanted class is left alone. This is asked by
    // identifier, since after a rename the name that TypeName gives is still the old one.
    if (cls && b_.bound.count(cls.get()) && ReferenceId(e, "type", "type") == EnsureId(*cls) &&
        !OursValue(e, "type", "name"))
      return;
    if (TypeName(e) == want) return;
    // A type can stand in the attribute, in child elements or in our extension. All three are
    // cleared first, because a leftover name in the extension would win over the new reference
    // when read.
    doc_.RemoveAttribute(e, "type");
    for (Element* t : Children(e, "type")) doc_.Remove(*t);
    SetOurs(e, "type", "", "name");
    if (want.empty()) return;
    // A class of the model goes before the primitive types, so a model with its own class String
    // refers to that one.
    if (cls) {
      const std::string id = EnsureId(*cls);
      doc_.SetAttribute(e, "type", id);
      if (cls->name != want) SetOurs(e, "type", want, "name");  // a qualified name, kept as given
      return;
    }
    if (std::find(std::begin(kPrimitiveTypes), std::end(kPrimitiveTypes), want) != std::end(kPrimitiveTypes)) {
      Element& t = Make("type", "PrimitiveType", NodeRef());
      doc_.SetAttribute(t, "href", std::string(kPrimitiveLibrary) + want);
      doc_.Insert(e, t, 0);
      return;
    }
    (void)owner;
    SetOurs(e, "type", want, "name");
  }

  void SyncClassRef(Element& e, const ClassRef& ref, const Node& owner) {
    // A reference with a target is written under the name the class has now, so a has-relationship
    // or a role follows a renamed class; without a target its own name is used.
    NodeRef target = Resolve(state_, ref);
    SyncType(e, target ? target->name : ref.name, owner);
  }

  void SyncCardinality(Element& e, const std::string& want, const std::string& uid) {
    if (Cardinality(e) == want) return;
    for (Element* v : Children(e, "lowerValue")) doc_.Remove(*v);
    for (Element* v : Children(e, "upperValue")) doc_.Remove(*v);
    // The kept text goes before the new bounds are written, as the last line of this method reads
    // the cardinality again and should judge by the bounds alone.
    SetOurs(e, "cardinality", "");
    if (want.empty()) return;
    if (auto bounds = ParseCardinality(want)) {
      Element& lower = Make("lowerValue", "LiteralInteger", NodeRef(), uid + "-lower");
      doc_.SetAttribute(lower, "value", std::to_string(bounds->lower));
      Element& upper = Make("upperValue", "LiteralUnlimitedNatural", NodeRef(), uid + "-upper");
      doc_.SetAttribute(upper, "value", bounds->upper < 0 ? "*" : std::to_string(bounds->upper));
      Place(e, lower);
      Place(e, upper);
    }
    // Kept only when the bounds do not give the text back. For "0..n" the values 0 and * read as
    // "0..*", so the text is stored beside them; "0..1" reads back the same and needs nothing.
    // Text that is no bounds, such as "many", is stored alone.
    if (Cardinality(e) != want) SetOurs(e, "cardinality", want);
  }

  void SyncDefault(Element& e, const std::string& want, const std::string& uid) {
    if (Default(e) == want) return;
    // Both forms of a default are cleared before the new one is placed, so that the element does
    // not end up with two.
    for (Element* d : Children(e, "defaultValue")) doc_.Remove(*d);
    doc_.RemoveAttribute(e, "default");
    if (want.empty()) return;
    Place(e, Expression("defaultValue", want, uid + "-default"));
  }

  // A value in Smalltalk: an OpaqueExpression in the language "Smalltalk".
  Element& Expression(std::string_view name, const std::string& body_text, const std::string& id) {
    // The result is not inserted yet; callers place it under the name they passed in. Default and
    // LiteralValue read the body child back, so that is where the text must go.
    Element& d = Make(name, "OpaqueExpression", NodeRef(), id);
    Element& language = doc_.Make("language", "");
    doc_.SetText(language, "Smalltalk");
    Element& body = doc_.Make("body", "");
    doc_.SetText(body, body_text);
    doc_.Insert(d, language);
    doc_.Insert(d, body);
    return d;
  }

  void SyncRoot(Element& model) {
    const Node& root = *state_.root;
    Element* ext = Ours(model);
    Element* info = ext ? Child(*ext, "category") : nullptr;
    // True when the reader would make up the very same root category from nothing, so that a file
    // without our item does not gain one.
    const bool plain = root.name == "Logical View" && root.uid == state_.model->uid + "-root" &&
                       root.documentation.empty() && root.overrides.empty() && !root.write_protected &&
                       std::none_of(root.diagrams.begin(), root.diagrams.end(), [](const NodeRef& d) { return !d->deleted; });
    if (!info && plain) return;
    if (!info) {
      ext = Extension(model, true);
      Element& made = doc_.Make("category", "");
      doc_.Insert(*ext, made, 0);
      info = &made;
    }
    // The name is written even when empty, because the reader takes the name from this item as
    // soon as the item exists.
    Set(*info, "name", root.name, false);
    Set(*info, "id", root.uid);
    Set(*info, "writeProtected", root.write_protected ? "true" : "");
    Element* d = Child(*info, "documentation");
    if (!root.documentation.empty() && !d) {
      Element& made = doc_.Make("documentation", "");
      doc_.Insert(*info, made, 0);
      d = &made;
    }
    if (d) {
      if (root.documentation.empty())
        doc_.Remove(*d);
      else
        doc_.SetText(*d, root.documentation);
    }
    // The item itself is the holder: the model and the root category share one element, and in the
    // common extension their properties would become mixed.
    SyncProperties(model, root.overrides, info);
    SyncDiagrams(model, root, info);
  }

  // The member list of a namespace: new members are made, moved ones taken
  // to their new place.
  template <typename MakeFn, typename SyncFn>
  void Members(Element& parent, const std::vector<NodeRef>& want, MakeFn make, SyncFn sync) {
    for (const auto& n : want) {
      // The elements of deleted nodes were taken out at the start of Run.
      if (n->deleted) continue;
      auto it = b_.bound.find(n.get());
      Element* e;
      if (it == b_.bound.end()) {
        e = &make(n);
        Place(parent, *e);
      } else {
        e = it->second;
      }
      // Runs for new elements too, so `make` has to set just what `sync` does not look after, such
      // as the aggregation of a has-relationship.
      sync(n, *e);
    }
  }

  // Takes a class or category read under another category to `parent`.
  void Rehome(const NodeRef& n, Element& e, Element& parent, const Node& category) {
    auto home = b_.home.find(n.get());
    // A node just made has no home yet and was already placed by Members, so only one read or
    // written elsewhere is moved. The element is moved whole, along with the content the host does
    // not map.
    if (home != b_.home.end() && home->second != &category) doc_.Move(e, parent);
    b_.home[n.get()] = &category;
  }

  void SyncCategory(const Node& category, Element& e) {
    // The root category's element is the model's: writing its name and documentation here would
    // change the model's. SyncRoot has dealt with them.
    if (&category != state_.root.get()) {
      SetName(e, category.name, false);
      SyncDocumentation(category, e);
      SyncProperties(e, category.overrides, nullptr);
      SetOurs(e, "writeProtected", category.write_protected ? "true" : "");
      SyncDiagrams(e, category, nullptr);
    }
    Members(
        e, category.classes,
        [&](const NodeRef& n) -> Element& {
          // Noted before SyncClass runs for the class, which tests this set to decide whether to
          // write the dependencies.
          made_classes_.insert(n.get());
          return Make("packagedElement", XmiTypeOfStereotype(n->stereotype), n);
        },
        [&](const NodeRef& n, Element& c) {
          Rehome(n, c, e, category);
          SyncClass(*n, c);
        });
    Members(
        e, category.categories,
        [&](const NodeRef& n) -> Element& { return Make("packagedElement", "Package", n); },
        [&](const NodeRef& n, Element& c) {
          Rehome(n, c, e, category);
          SyncCategory(*n, c);
        });
  }

  void SyncClass(const Node& cls, Element& e) {
    SetName(e, cls.name, false);
    SetVisibility(e, cls.export_control);
    SyncDocumentation(cls, e);
    SyncProperties(e, cls.overrides, nullptr);
    // The normal kind is what a missing item reads as, so it is not written.
    SetOurs(e, "classKind", cls.class_kind == kNormalClass ? "" : kClassKinds[cls.class_kind]);
    // Compared with what the file says without our extension, so the extension holds a stereotype
    // only where the two differ.
    SetOurs(e, "stereotype", cls.stereotype == StereotypeInFile(e) ? "" : cls.stereotype);
    // An enumeration's literals are ownedLiterals. A literal given what a
    // literal cannot hold (a type, the static or derived flag) is written
    // as an attribute instead, so nothing is lost.
    auto make_attribute = [&](const NodeRef& n) -> Element& {
      return IsEnumerationLiteral(cls, *n) ? Make("ownedLiteral", "EnumerationLiteral", n)
                                           : Make("ownedAttribute", "Property", n);
    };
    Members(e, cls.attributes, make_attribute, [&](const NodeRef& n, Element& a) {
      Element* at = &a;
      // The literal has been given something it cannot hold. Making the new element binds the node
      // to it, so later steps and saves work on the new one.
      if (a.LocalName() == "ownedLiteral" && (!n->type.empty() || n->is_static || n->derived)) {
        at = &make_attribute(n);
        Place(e, *at);
        // What the literal held besides its value goes with it.
        for (Element* c : a.Live())
          if (c->LocalName() != "specification") doc_.Move(*c, *at);
        // Comes after the children have been moved off, because they would go with the literal.
        doc_.Remove(a);
      }
      if (at->LocalName() == "ownedLiteral")
        SyncLiteral(*n, *at);
      else
        SyncAttribute(*n, *at);
    });
    Members(
        e, cls.has,
        [&](const NodeRef& n) -> Element& {
          Element& h = Make("ownedAttribute", "Property", n);
          // New has-relationships are written as composite; this is also what makes the reader
          // take the property for one and not for an attribute.
          doc_.SetAttribute(h, "aggregation", "composite");
          return h;
        },
        [&](const NodeRef& n, Element& h) { SyncHas(*n, h); });
    Members(
        e, cls.operations, [&](const NodeRef& n) -> Element& { return Make("ownedOperation", "Operation", n); },
        [&](const NodeRef& n, Element& o) { SyncOperation(*n, o); });
    Members(
        e, cls.inheritance,
        [&](const NodeRef& n) -> Element& { return Make("generalization", "Generalization", n); },
        [&](const NodeRef& n, Element& g) { SyncInheritance(*n, g); });
    if (made_classes_.count(&cls)) WriteDependencies(cls, e);
  }

  // A class made anew takes its dependencies (nothing changes them, so a
  // class read from the file keeps them as they are). A class's
  // realization of an interface of the model is an interfaceRealization;
  // what UML has no element for here (uses, a realization of a class outside
  // the model or by another kind) goes in our extension, which then lists
  // every dependency in order (see Reader::Dependencies).
  void WriteDependencies(const Node& cls, Element& e) {
    // Gives the interface when UML's own element can express the dependency: a realization, by a
    // plain class, of an interface that resolves to a class of the model. Null means that it has
    // to go in the extension.
    auto realized = [&](const Dependency& d) -> NodeRef {
      NodeRef target = Resolve(state_, d.supplier);
      const bool uml = d.kind == Dependency::Kind::Realize && target && KindOf(cls) == ClassifierKind::Class &&
                       KindOf(*target) == ClassifierKind::Interface;
      return uml ? target : nullptr;
    };
    // One dependency outside UML's means that all of them are listed, as the file's order alone
    // could not say where it stood among the realizations.
    const bool listed = std::any_of(cls.dependencies.begin(), cls.dependencies.end(),
                                    [&](const Dependency& d) { return !realized(d); });
    int number = 0;
    for (const auto& d : cls.dependencies) {
      // Counts every dependency, also those without an element, so a realization in third place is
      // numbered 3 and no two identifiers of a class are alike.
      ++number;
      Element* item = nullptr;
      if (listed) {
        item = &doc_.Make("dependency", "");
        Place(*Extension(e, true), *item);
      }
      if (NodeRef target = realized(d)) {
        const std::string id = cls.uid + "-realization-" + std::to_string(number);
        Element& r = Make("interfaceRealization", "InterfaceRealization", NodeRef(), id);
        if (!d.name.empty()) doc_.SetAttribute(r, "name", d.name);
        doc_.SetAttribute(r, "client", EnsureId(cls));
        doc_.SetAttribute(r, "supplier", EnsureId(*target));
        doc_.SetAttribute(r, "contract", EnsureId(*target));
        Place(e, r);
        SetOurs(r, "stereotype", d.stereotype);
        if (item) doc_.SetAttribute(*item, "realization", id);
        continue;
      }
      // The item exists here: a dependency without a realization is itself what makes `listed`
      // true.
      doc_.SetAttribute(*item, "kind", d.kind == Dependency::Kind::Realize ? "realize" : "uses");
      if (!d.name.empty()) doc_.SetAttribute(*item, "name", d.name);
      if (!d.stereotype.empty()) doc_.SetAttribute(*item, "stereotype", d.stereotype);
      if (NodeRef target = Resolve(state_, d.supplier))
        doc_.SetAttribute(*item, "supplier", EnsureId(*target));
      else
        doc_.SetAttribute(*item, "supplierName", d.supplier.name);
    }
  }

  void SyncLiteral(const Node& a, Element& e) {
    SyncFeature(a, e);
    if (LiteralValue(e) == a.initial_value) return;
    // The value is replaced as a whole, and an empty one leaves the literal without a
    // specification.
    for (Element* v : Children(e, "specification")) doc_.Remove(*v);
    if (!a.initial_value.empty()) Place(e, Expression("specification", a.initial_value, a.uid + "-value"));
  }

  void SyncFeature(const Node& n, Element& e) {
    // An empty name removes the attribute here, while SyncClass and SyncCategory write it even
    // when empty.
    SetName(e, n.name);
    SetVisibility(e, n.export_control);
    SyncDocumentation(n, e);
    SyncProperties(e, n.overrides, nullptr);
  }

  void SyncAttribute(const Node& a, Element& e) {
    SyncFeature(a, e);
    SetFlag(e, "isStatic", a.is_static);
    SetFlag(e, "isDerived", a.derived);
    SyncType(e, a.type, a);
    SyncDefault(e, a.initial_value, a.uid);
  }

  void SyncHas(const Node& h, Element& e) {
    SyncFeature(h, e);
    SetFlag(e, "isStatic", h.is_static);
    // The aggregation is left out on purpose of the comparison: a property read as shared stays
    // shared.
    SyncClassRef(e, h.supplier, h);
    SyncCardinality(e, h.cardinality, h.uid);
  }

  void SyncOperation(const Node& op, Element& e) {
    SyncFeature(op, e);
    SetOurs(e, "protocol", op.protocol);
    Element* ret = nullptr;
    // Takes the last one when there are several, as the reader does, so that the type compared is
    // the one that was read.
    for (Element* p : Children(e, "ownedParameter"))
      if (Attr(*p, "direction") == "return") ret = p;
    // A return parameter stays when the type goes: it may carry more.
    if (!ret && !op.return_type.empty()) {
      ret = &Make("ownedParameter", "Parameter", NodeRef(), op.uid + "-return");
      doc_.SetAttribute(*ret, "direction", "return");
      Place(e, *ret);
    }
    if (ret) SyncType(*ret, op.return_type, op);
    // The return parameter is not among these, since the reader makes no node of it, and so it
    // stays as it is.
    Members(
        e, op.parameters, [&](const NodeRef& n) -> Element& { return Make("ownedParameter", "Parameter", n); },
        [&](const NodeRef& n, Element& p) {
          SetName(p, n->name);
          SyncDocumentation(*n, p);
          SyncProperties(p, n->overrides, nullptr);
          SyncType(p, n->type, *n);
          SyncDefault(p, n->initial_value, n->uid);
        });
  }

  void SyncInheritance(const Node& rel, Element& e) {
    SyncDocumentation(rel, e);
    SyncProperties(e, rel.overrides, nullptr);
    NodeRef target = Resolve(state_, rel.supplier);
    const std::string want_id = target ? EnsureId(*target) : std::string();
    // A target is compared by identifier, so a renamed superclass needs no change here.
    const std::string now_id = ReferenceId(e, "general", "general");
    if (target) {
      if (now_id != want_id) {
        for (Element* g : Children(e, "general")) doc_.Remove(*g);
        doc_.SetAttribute(e, "general", want_id);
      }
      // A name left in the extension would be read in preference to the name the reference gives,
      // so it goes once there is a target.
      SetOurs(e, "supplier", "", "name");
    } else if (ReferenceName(e, "general", "general") != rel.supplier.name) {
      doc_.RemoveAttribute(e, "general");
      for (Element* g : Children(e, "general")) doc_.Remove(*g);
      SetOurs(e, "supplier", rel.supplier.name, "name");
    }
  }

  Element& HomeOf(const Node& assoc) {
    for (const auto& role : assoc.roles)
      if (NodeRef cls = Resolve(state_, role->end_class))
        if (NodeRef cat = cls->parent.lock(); cat && !cat->deleted)
          if (auto it = b_.bound.find(cat.get()); it != b_.bound.end()) return *it->second;
    return *b_.model;
  }

  void SyncAssociation(const NodeRef& assoc) {
    // A deleted association lost its element at the start of Run, and one without two roles has no
    // form the reader would take back.
    if (assoc->deleted || assoc->roles.size() != 2) return;
    auto it = b_.bound.find(assoc.get());
    Element* e;
    if (it == b_.bound.end()) {
      e = &Make("packagedElement", "Association", assoc);
      // The two ends of a new association belong to the association itself and are listed in
      // memberEnd, in the order of the roles; the reader takes the roles from that list.
      std::string ends, navigable;
      for (const auto& role : assoc->roles) {
        Element& end = Make("ownedEnd", "Property", role);
        // The bare uid will do here, because Make has just given the association that identifier.
        doc_.SetAttribute(end, "association", assoc->uid);
        doc_.Insert(*e, end);
        ends += (ends.empty() ? "" : " ") + role->uid;
      }
      doc_.SetAttribute(*e, "memberEnd", ends);
      // New associations go to the model, after those read, so that the
      // model reads back with its associations in the same order.
      Place(*b_.model, *e);
    } else {
      e = it->second;
    }
    SetName(*e, assoc->name);
    SyncDocumentation(*assoc, *e);
    SyncProperties(*e, assoc->overrides, nullptr);
    SetFlag(*e, "isDerived", assoc->derived);
    for (const auto& role : assoc->roles) {
      auto bound = b_.bound.find(role.get());
      if (bound == b_.bound.end()) continue;
      Element& end = *bound->second;
      SyncFeature(*role, end);
      SetFlag(end, "isStatic", role->is_static);
      SyncClassRef(end, role->end_class, *role);
      SyncCardinality(end, role->cardinality, role->uid);
      // Applies to ends the association owns. An end owned by a class is navigable by that, and a
      // list kept as child elements is left as it stands.
      if (end.parent == e && !Child(*e, "navigableOwnedEnd")) {
        // An end the association owns is navigable when the association
        // lists it so (or, in older files, when it says isNavigable).
        const std::string id = EnsureId(*role);
        auto words = Words(Attr(*e, "navigableOwnedEnd"));
        const bool listed = std::find(words.begin(), words.end(), id) != words.end();
        if (listed || Flag(end, "isNavigable")) {
          if (!role->navigable) {
            // Taking b out of "a b" leaves "a"; when nothing is left, Set removes the attribute.
            // The flag below has to go as well, since the reader accepts either mark.
            std::erase(words, id);
            std::string joined;
            for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
            Set(*e, "navigableOwnedEnd", joined);
            SetFlag(end, "isNavigable", false);
          }
        } else if (role->navigable) {
          words.push_back(id);
          std::string joined;
          for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
          Set(*e, "navigableOwnedEnd", joined);
        }
      }
    }
  }

  // The selection, as the host's JSON format keeps it too.
  void SyncSelection(Element& model) {
    std::string classes, categories;
    for (const auto& c : state_.selected_classes)
      if (!c->deleted) classes += (classes.empty() ? "" : " ") + EnsureId(*c);
    for (const auto& c : state_.selected_categories)
      if (!c->deleted) categories += (categories.empty() ? "" : " ") + (c == state_.root ? c->uid : EnsureId(*c));
    Element* ext = Ours(model);
    Element* sel = ext ? Child(*ext, "selection") : nullptr;
    // No selection element means the same as two empty lists, so an empty selection adds nothing
    // to the file.
    if (sel ? Attr(*sel, "classes") == classes && Attr(*sel, "categories") == categories
            : classes.empty() && categories.empty())
      return;
    if (classes.empty() && categories.empty()) {
      // The element exists here: had it been missing, two empty lists would have counted as no
      // change above.
      doc_.Remove(*sel);
      DropIfEmpty(*ext);
      return;
    }
    if (!sel) {
      ext = Extension(model, true);
      sel = &doc_.Make("selection", "");
      doc_.Insert(*ext, *sel);
    }
    Set(*sel, "classes", classes);
    Set(*sel, "categories", categories);
  }

  void SyncPropertySets(Element& model) {
    Element* ext = Ours(model);
    // Reads the file's sets back into the host's form, since comparing there shows whether
    // anything differs that the model knows about.
    auto now = [&] {
      std::map<std::string, PropertySet> sets;
      if (!ext) return sets;
      for (Element* s : Children(*ext, "propertySet")) {
        PropertySet set;
        set.tool = Attr(*s, "tool");
        set.referenced_file = Attr(*s, "file");
        for (Element* d : Children(*s, "declaration")) {
          PropertyDecl decl{Attr(*d, "name"), Attr(*d, "default"), std::nullopt};
          if (Attr(*d, "choices") == "true") {
            decl.choices.emplace();
            for (Element* c : Children(*d, "choice")) decl.choices->push_back(Attr(*c, "value"));
          }
          set.kinds[Attr(*d, "kind")].push_back(decl);
        }
        sets[set.tool] = std::move(set);
      }
      return sets;
    }();
    // With equal counts and every wanted set found alike, the file can hold no further one, so a
    // single pass over the model's sets is enough.
    bool same = now.size() == state_.property_sets.size();
    for (const auto& [tool, set] : state_.property_sets) {
      auto it = now.find(tool);
      if (!same || it == now.end() || it->second.kinds != set.kinds ||
          it->second.referenced_file != set.referenced_file)
        same = false;
    }
    if (same) return;
    // On any difference the sets are written anew as a whole; the other items of the extension
    // stay.
    ext = Extension(model, true);
    for (Element* s : Children(*ext, "propertySet")) doc_.Remove(*s);
    for (const auto& [tool, set] : state_.property_sets) {
      Element& s = doc_.Make("propertySet", "");
      doc_.SetAttribute(s, "tool", tool);
      if (!set.referenced_file.empty()) doc_.SetAttribute(s, "file", set.referenced_file);
      for (const auto& [kind, decls] : set.kinds)
        for (const auto& decl : decls) {
          Element& d = doc_.Make("declaration", "");
          doc_.SetAttribute(d, "kind", kind);
          doc_.SetAttribute(d, "name", decl.name);
          doc_.SetAttribute(d, "default", decl.default_value);
          if (decl.choices) {
            doc_.SetAttribute(d, "choices", "true");
            for (const auto& choice : *decl.choices) {
              Element& c = doc_.Make("choice", "");
              doc_.SetAttribute(c, "value", choice);
              doc_.Insert(d, c);
            }
          }
          doc_.Insert(s, d);
        }
      doc_.Insert(*ext, s);
    }
    // When the model has no sets left, the extension may have held nothing else.
    DropIfEmpty(*ext);
  }

  // The class a type names, as FindClass finds it: a plain name through an
  // index made once per save (the first class of that name in walk order).
  NodeRef ClassNamed(const std::string& name) const {
    // The index knows plain names only, so a qualified name is looked up in the model itself.
    if (name.find("::") != std::string::npos) return FindClass(state_, name);
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

  const ModelState& state_;
  xml::Document& doc_;
  std::unordered_map<std::string, NodeRef> by_name_;
  // SyncClass writes dependencies for these alone.
  std::unordered_set<const Node*> made_classes_;  // class elements made in this save
};

// The model in the host's JSON form, without the session's selection.
std::string Fingerprint(const ModelState& state) {
  // The selection belongs to the session and not to the model, so selecting another class does not
  // make an XMI 1.x model look changed.
  auto json = nlohmann::json::parse(SerializeModel(state));
  json.erase("selection");
  return json.dump();
}

void Detach(XmiBinding& b, std::string written);

// A new document for a model read from another format: an XMI 2.5.1 file in
// Eclipse UML2 5's namespace, with the model element bound to the model and
// its root category.
std::shared_ptr<XmiBinding> NewBinding(const ModelState& state) {
  auto b = std::make_shared<XmiBinding>();
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uml:Model xmi:version=\"20131001\" xmlns:xmi=\"" +
                     std::string(kXmi251) + "\" xmlns:uml=\"" + std::string(kEclipseUml) + "\" xmi:id=\"\" name=\"\">\n</uml:Model>\n";
  b->doc = xml::Document::Parse(text, state.path.string());
  b->xmi_uri = std::string(kXmi251);
  b->model = b->doc.root();
  // The identifier is set on the parsed element, not pasted into the text. The name stays empty
  // and model_name with it, so Run sees the difference and writes the model's name.
  b->doc.SetAttribute(*b->model, "xmi:id", state.model->uid, kXmi251);
  b->bound[state.model.get()] = b->model;
  b->alive.push_back(state.model);
  // Root category and model share the element, as they do after a read. No other node is bound, so
  // Writer makes elements for the rest.
  b->bound[state.root.get()] = b->model;
  b->alive.push_back(state.root);
  // Leaves the binding in the state one has after a read, with bytes and positions but no
  // elements, which is what Attach starts from.
  Detach(*b, b->doc.Write());
  return b;
}

// Loads the document's elements and names the element of each bound node.
void Attach(XmiBinding& b) {
  // The indexes are emptied along with this, as they would still point at elements of an earlier
  // load.
  b.doc.Load();
  b.bound.clear();
  b.alive.clear();
  b.by_id.clear();
  b.by_id_made = false;
  auto lost = [&] {
    return ModelFileError("The model " + b.doc.origin() +
                          " could not be saved: its XMI text no longer matches the model read from it");
  };
  b.model = b.doc.At(b.model_at);
  if (!b.model) throw lost();
  b.bound.reserve(b.places.size());
  b.alive.reserve(b.places.size());
  size_t hint = 0;
  for (const auto& [node, at] : b.places) {
    Element* e = b.doc.At(at, &hint);
    // A position at which no element begins means that the bytes and the nodes no longer belong
    // together. Stopping is better than writing into the wrong element; SerializeXmiModel then
    // drops what was loaded.
    if (!e) throw lost();
    b.bound[node.get()] = e;
    b.alive.push_back(node);
  }
}

// Drops the elements after a model was read from them (its nodes' places
// are kept as they were bound).
void Unload(XmiBinding& b) {
  b.places.shrink_to_fit();
  // Taken while the element is still there, as Release drops the elements.
  b.model_at = b.model->begin;
  b.model = nullptr;
  // Swapping with an empty map gives its memory back; clear may keep the buckets, and a large
  // model would then hold them between saves.
  decltype(b.by_id)().swap(b.by_id);
  b.by_id_made = false;
  b.doc.Release();
}

// Takes `written`, what the document was written as, for its bytes and
// keeps where each bound node's element begins in it; drops the elements.
void Detach(XmiBinding& b, std::string written) {
  std::vector<std::pair<NodeRef, size_t>> places;
  places.reserve(b.alive.size());
  for (auto& node : b.alive)
    if (auto it = b.bound.find(node.get()); it != b.bound.end())
      if (const size_t place = b.doc.WrittenAt(*it->second); place != xml::kNone)
        places.emplace_back(std::move(node), place);
  b.places = std::move(places);
  b.model_at = b.doc.WrittenAt(*b.model);
  b.model = nullptr;
  decltype(b.bound)().swap(b.bound);
  decltype(b.alive)().swap(b.alive);
  decltype(b.by_id)().swap(b.by_id);
  b.by_id_made = false;
  // Comes last, because WrittenAt above still needs the elements this drops.
  b.doc.Reset(std::move(written));
}

// Drops the elements and what a save that failed did to them; the places
// stay as they were.
void Abandon(XmiBinding& b) {
  b.model = nullptr;
  b.bound.clear();
  b.alive.clear();
  b.by_id.clear();
  b.by_id_made = false;
  b.doc.Release();
}

}  // namespace

bool LooksLikeXmi(std::string_view text) {
  // A UTF-8 byte order mark is skipped. The UTF-16 marks are enough by themselves, since the test
  // for '<' below looks at single bytes. Blank text is not taken for XMI.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

std::shared_ptr<ModelState> ParseXmiModel(std::string_view bytes, const std::filesystem::path& path) {
  auto state = std::make_shared<ModelState>();
  state->path = path;
  state->format = ModelFormat::Xmi;
  auto binding = std::make_shared<XmiBinding>();
  try {
    binding->doc = xml::Document::Parse(std::string(bytes), path.string());
  } catch (const xml::SyntaxError& e) {
    // Turned into the error the host uses for model files, so that callers need not know the XML
    // parser's own.
    throw ModelFileError(e.what());
  }
  Reader(*state, *binding, path.string()).Read(path);
  // The elements are dropped once the nodes are built; from here on the model holds the bytes and
  // the positions.
  Unload(*binding);
  state->xmi = binding;
  binding->clean = true;
  state->path_map["FEWN_PATH"] = ModelDirectory(path).string();
  // Taken at the end, when the state is complete, so that an unchanged model gives the same text
  // when it is saved.
  if (binding->uml1) binding->read_fingerprint = Fingerprint(*state);
  return state;
}

std::string SerializeXmiModel(const ModelState& state, const std::filesystem::path& target) {
  // An XMI 1.x model written to a .uml file is converted to XMI 2.
  if (!state.xmi || (state.xmi->uml1 && target.extension() == ".uml")) state.xmi = NewBinding(state);
  XmiBinding& b = *state.xmi;
  // An unchanged model gives back the very bytes it was read from or last written as. The second
  // flag matters after a failed save and for a new binding, whose bytes do not hold the model yet.
  if (!state.dirty && b.clean) return b.doc.original();
  if (b.uml1) {
    // The dirty flag alone would be too coarse here: a change that was taken back, or one of the
    // selection, leaves the fingerprint as it was and the file can still be given back.
    if (Fingerprint(state) != b.read_fingerprint)
      throw ModelFileError("The model " + state.path.string() +
                           " is in XMI 1.x, into which fewn-host does not write changes; the model was not saved. "
                           "Convert it to XMI 2 first (fewn-host MODEL convert MODEL.uml).");
    return b.doc.original();
  }
  // What the writer keeps beside the document, as it was, should the write fail.
  auto home = b.home;
  auto names = b.names;
  const std::string model_name = b.model_name;
  try {
    // The order is fixed: elements have to be loaded and bound before the writer runs, and Detach
    // asks for the positions of the text that Write has just produced.
    Attach(b);
    Writer(state, b).Run();
    Detach(b, b.doc.Write());
    b.clean = true;
    return b.doc.original();
  } catch (...) {
    b.home = std::move(home);
    b.names = std::move(names);
    b.model_name = model_name;
    // Makes the next save go through the writer again, so that the old bytes are not handed out as
    // the current model.
    b.clean = false;
    Abandon(b);
    try {
      // Thrown again inside a second try so that just the XML parser's error is translated; other
      // errors pass on as they are.
      throw;
    } catch (const xml::SyntaxError& e) {
      throw ModelFileError(e.what());
    }
  }
}

}  // namespace fewn::host
