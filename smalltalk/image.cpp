/*
 * Turns JSON text into a checked Image and turns an Image back into JSON text. LoadImage reads a
 * file and hands its text to ParseImage, which parses it and runs a Loader over the tree; the
 * first broken rule throws Invalid, which ParseImage converts to an error string and an empty
 * result. The Loader takes packages before classes, because classes name their packages, then
 * checks superclasses and builds the name index that the Find methods of Image depend on.
 * FormatImage leaves out values that the Loader fills in by itself, and SaveImage writes the
 * result to disk.
 */
#include "smalltalk/image.h"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/atomic_file.h"
#include "platform/base/json_reader.h"

namespace fewn::smalltalk {
namespace {

using nlohmann::json;

// Handed to JsonDocument::Read. LoadPackage recurses once per nested package list and has no limit
// of its own, so its recursion goes as deep as the document that Read accepts.
constexpr int kMaxDepth = 64;

// Thrown by Place::Fail and caught in ParseImage. It is unrelated to json::exception, so the two
// need separate catch clauses; the message already carries the location.
struct Invalid {
  std::string message;
};

// One element of the file being checked: its JSON pointer and how the
// messages name it.
struct Place {
  // Held by reference, so the document must outlive each Place, including the copies the Loader
  // keeps in class_places_.
  const JsonDocument& doc;
  std::string pointer;
  std::string label;

  // The member string is appended without escaping and may hold several steps: "packages/0" below
  // the root gives the pointer "/packages/0". Names taken from the file must not be passed here,
  // since a "/" in them would split into two steps.
  Place Child(const std::string& member, std::string child_label) const {
    return Place{doc, pointer + "/" + member, std::move(child_label)};
  }
  // `member` is a member of this element: the message names its place.
  [[noreturn]] void Fail(const std::string& what, const std::string& member = {}) const {
    // An empty member leaves the pointer at the element itself. That covers calls without a
    // member, and also an unknown member whose name is the empty string.
    std::string at = pointer;
    if (!member.empty()) {
      at += "/";
      // JSON Pointer reserves "~" and "/", so a member called "a/b" becomes "a~1b" and "a~b"
      // becomes "a~0b". Unknown member names come from the file and can hold either character.
      for (char c : member)
        at += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    const json::json_pointer path(at);
    // The contains test guards the lookup, because operator[] on a const tree must not be given a
    // path that does not exist. Without a match the message falls back to the position of the
    // root.
    const std::string where =
        doc.root().contains(path) ? doc.Locate(doc.root()[path]) : doc.Locate(doc.root());
    throw Invalid{where + ": " + (label.empty() ? std::string() : label + ": ") + what};
  }
};

// Rejects misspelled members instead of ignoring them. Most callers read the name first, so that
// the message can quote it; an object with "nam" for "name" is therefore reported as missing
// "name".
void CheckMembers(const json& object, const Place& place, std::initializer_list<const char*> allowed) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* a : allowed) known = known || key == a;
    if (!known) place.Fail("unknown member \"" + key + "\"", key);
  }
}

// The pointer refers into the document, and nullptr means absent. A member that is present with
// the value null is returned like any other, so the type checks of the callers reject it.
const json* Member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// An absent member gives the fallback, unchecked; a present one must be a string, and an empty
// string is kept and does not trigger the fallback.
std::string Text(const json& object, const Place& place, const char* name, std::string fallback = {}) {
  const json* v = Member(object, name);
  if (!v) return fallback;
  if (!v->is_string()) place.Fail("\"" + std::string(name) + "\" must be a text", name);
  std::string s = v->get<std::string>();
  if (s.find('\0') != std::string::npos)
    place.Fail("\"" + std::string(name) + "\" contains a 0x00 character", name);
  return s;
}

// Stricter than Text: it also refuses 0x02, and by default an absent or empty value. With required
// set to false, absent and empty both come back as an empty string, which callers treat as "use
// the default".
std::string Name(const json& object, const Place& place, const char* name, bool required = true) {
  const json* v = Member(object, name);
  if (!v) {
    if (required) place.Fail("missing \"" + std::string(name) + "\"");
    return {};
  }
  std::string s = Text(object, place, name);
  if (required && s.empty()) place.Fail("\"" + std::string(name) + "\" is empty", name);
  if (s.find('\x02') != std::string::npos)
    place.Fail("\"" + std::string(name) + "\" contains the field separator 0x02", name);
  return s;
}

bool Flag(const json& object, const Place& place, const char* name) {
  const json* v = Member(object, name);
  if (!v) return false;
  if (!v->is_boolean()) place.Fail("\"" + std::string(name) + "\" must be true or false", name);
  return v->get<bool>();
}

// Called before members are read, because find on a value that is not an object simply finds
// nothing and the error would then speak of a missing member.
const json& Object(const json& value, const Place& place) {
  if (!value.is_object()) place.Fail("must be an object");
  return value;
}

// Gives nullptr for an absent list, which callers handle like an empty one.
const json* Array(const json& object, const Place& place, const char* name) {
  const json* v = Member(object, name);
  if (!v) return nullptr;
  if (!v->is_array()) place.Fail("\"" + std::string(name) + "\" must be a list", name);
  return v;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Builds one Image per instance. Its checks depend on the order of loading, and Load moves the
// finished image out, so a Loader cannot be used twice.
class Loader {
 public:
  explicit Loader(const JsonDocument& doc) : doc_(doc) {}

  Image Load(const json& root) {
    Place top{doc_, "", ""};
    if (!root.is_object()) top.Fail("the image must be a JSON object");
    CheckMembers(root, top, {"format", "environment", "packages", "classes"});
    // The format member may be absent; when present it must match exactly. FormatImage always
    // writes it.
    if (const json* format = Member(root, "format")) {
      if (!format->is_string() || *format != "fewn-image-1")
        top.Fail("\"format\" must be \"fewn-image-1\"", "format");
    }
    if (const json* env = Member(root, "environment")) {
      Place p = top.Child("environment", "environment");
      Object(*env, p);
      CheckMembers(*env, p, {"name", "version"});
      image_.environment_name = Name(*env, p, "name");
      image_.environment_version = Text(*env, p, "version");
    }
    // Must come before the classes: RequirePackage looks names up in package_names_, which is
    // complete once this loop ends.
    if (const json* packages = Array(root, top, "packages"))
      for (std::size_t i = 0; i < packages->size(); ++i)
        LoadPackage((*packages)[i],
                    top.Child("packages/" + std::to_string(i), "packages[" + std::to_string(i) + "]"), "");
    if (const json* classes = Array(root, top, "classes")) {
      for (std::size_t i = 0; i < classes->size(); ++i)
        LoadClass((*classes)[i],
                  top.Child("classes/" + std::to_string(i), "classes[" + std::to_string(i) + "]"));
      // Superclasses may come later in the file; check them once all are known.
      for (std::size_t i = 0; i < image_.classes.size(); ++i) {
        // The position i is valid for both vectors because LoadClass appends to them together.
        const Class& c = image_.classes[i];
        if (!c.superclass.empty() && !class_names_.contains(c.superclass))
          class_places_[i].Fail("the superclass " + Quoted(c.superclass) + " is not a class of the image",
                                "superclass");
      }
      // A class may not inherit from itself, directly or through others: a
      // Smalltalk image cannot hold such a hierarchy, and a peer walking it
      // would never reach the root.
      std::map<std::string, std::string, std::less<>> superclass_of;
      // The check above has shown that each superclass named here exists, so the walk below finds
      // an entry for each step and ends at a class with an empty superclass unless there is a
      // cycle.
      for (const auto& c : image_.classes) superclass_of[c.name] = c.superclass;
      for (std::size_t i = 0; i < image_.classes.size(); ++i) {
        const std::string& start = image_.classes[i].name;
        std::string chain = start;
        std::set<std::string, std::less<>> seen{start};
        // Take D under A, A under B and B under A. Starting from D, the walk visits A and B, meets
        // A again and breaks, since D is not on the cycle. Starting from A it builds "A -> B -> A"
        // and fails. Without the seen set, the walk from D would not end.
        for (std::string at = superclass_of[start]; !at.empty(); at = superclass_of[at]) {
          chain += " -> " + at;
          if (at == start)
            class_places_[i].Fail("the class inherits from itself (" + chain + ")", "superclass");
          if (!seen.insert(at).second) break;  // a cycle above this class; reported for its own classes
        }
      }
    }
    // The loader appends to the vectors directly, bypassing AddClass and AddPackage, so the name
    // lookups work only after this call.
    image_.Index();
    // A member is not moved implicitly on return; without std::move the whole image would be
    // copied.
    return std::move(image_);
  }

 private:
  void LoadPackage(const json& value, const Place& place, std::string parent) {  // by value: packages grows
    Object(value, place);
    Package package;
    package.name = Name(value, place, "name");
    // From here on messages name the package as well as its position, for example packages[0]
    // "Kernel".
    Place named{place.doc, place.pointer, place.label + " " + Quoted(package.name)};
    CheckMembers(value, named, {"name", "comment", "packages"});
    if (!package_names_.insert(package.name).second)
      named.Fail("a package of this name is already in the image", "name");
    package.parent = parent;
    package.comment = Text(value, named, "comment");
    // Kept as an index because the recursion below appends to the same vector, and a reference to
    // this package could dangle after it reallocates. Parents come before their children: "Kernel"
    // holding "Kernel-Methods" gives positions 0 and 1.
    std::size_t index = image_.packages.size();
    image_.packages.push_back(package);
    // Links parent and child in both directions by name. A scan is needed since the name index is
    // not built yet, and it finds one match because package names are unique across all nesting
    // levels.
    if (!parent.empty())
      for (auto& p : image_.packages)
        if (p.name == parent) p.subpackages.push_back(package.name);
    if (const json* subs = Array(value, named, "packages"))
      for (std::size_t i = 0; i < subs->size(); ++i)
        LoadPackage((*subs)[i],
                    named.Child("packages/" + std::to_string(i),
                                named.label + " packages[" + std::to_string(i) + "]"),
                    image_.packages[index].name);
  }

  void RequirePackage(const std::string& name, const Place& place, const char* member) {
    if (!package_names_.contains(name)) place.Fail("the package " + Quoted(name) + " does not exist", member);
  }

  // Loads one side of a class. The set of seen names lives for a single call, so a class variable
  // and an instance variable may share a name.
  std::vector<Variable> LoadVariables(const json& object, const Place& place, const char* member) {
    std::vector<Variable> out;
    std::set<std::string> seen;
    const json* list = Array(object, place, member);
    if (!list) return out;
    for (std::size_t i = 0; i < list->size(); ++i) {
      Place p = place.Child(std::string(member) + "/" + std::to_string(i),
                            place.label + " " + member + "[" + std::to_string(i) + "]");
      const json& v = Object((*list)[i], p);
      Variable var;
      var.name = Name(v, p, "name");
      Place named{p.doc, p.pointer, p.label + " " + Quoted(var.name)};
      CheckMembers(v, named, {"name", "type", "class", "multiplicity", "comment"});
      if (!seen.insert(var.name).second)
        named.Fail("a variable of this name is already on this side", "name");
      // An absent type and an empty one both end up as "Object", the value VariablesJson leaves
      // out again.
      var.type = Name(v, named, "type", false);
      if (var.type.empty()) var.type = "Object";
      var.type_is_class = Flag(v, named, "class");
      if (const json* m = Member(v, "multiplicity")) {
        // The integer test comes first because get would cut 1.5 down to 1 and accept it. Unsigned
        // values too large for long long wrap to negative numbers and fail the range test.
        if (!m->is_number_integer() || m->get<long long>() < 0 || m->get<long long>() > 2)
          named.Fail("\"multiplicity\" must be 0, 1 or 2", "multiplicity");
        var.multiplicity = m->get<int>();
      }
      // The comment is one field among others of the variable-type answer,
      // where a separator would shift the fields after it.
      var.comment = Text(v, named, "comment");
      if (var.comment.find('\x02') != std::string::npos)
        named.Fail("\"comment\" contains the field separator 0x02, which a variable's comment may not hold",
                   "comment");
      out.push_back(std::move(var));
    }
    return out;
  }

  // Appends to owner the methods of one side that belong to one package. It runs for the class's
  // own package and again for each extension.
  void LoadMethods(const json& object, const Place& place, const char* member, bool instance_side,
                   const std::string& package, Class& owner) {
    const json* list = Array(object, place, member);
    if (!list) return;
    for (std::size_t i = 0; i < list->size(); ++i) {
      Place p = place.Child(std::string(member) + "/" + std::to_string(i),
                            place.label + " " + member + "[" + std::to_string(i) + "]");
      const json& v = Object((*list)[i], p);
      Method m;
      m.selector = Name(v, p, "selector");
      Place named{p.doc, p.pointer, p.label + " " + Quoted(m.selector)};
      CheckMembers(v, named,
                   {"selector", "protocol", "visibility", "signature", "comment", "bodyComment", "source"});
      // Searches what owner has gathered so far, from whichever package, so a selector is unique
      // per side over the class and its extensions. The same selector may exist once on each side.
      if (owner.FindMethod(m.selector, instance_side))
        named.Fail(std::string("the class already has a") + (instance_side ? "n instance" : " class") +
                       " method with this selector",
                   "selector");
      m.instance_side = instance_side;
      m.package = package;
      m.protocol = Name(v, named, "protocol", false);
      m.visibility = Name(v, named, "visibility", false);
      if (m.visibility.empty()) m.visibility = "public";
      // Without a signature the selector stands in: "size" gets the signature "size". A signature
      // given as an empty string stays empty.
      m.signature = Text(v, named, "signature", m.selector);
      m.comment = Text(v, named, "comment");
      m.body_comment = Text(v, named, "bodyComment");
      m.source = Text(v, named, "source");
      owner.methods.push_back(std::move(m));
    }
  }

  // The class is built in a local and joins the image once its own checks pass. The superclass is
  // just stored here, as it may be defined further on.
  void LoadClass(const json& value, const Place& place) {
    Object(value, place);
    Class c;
    c.name = Name(value, place, "name");
    Place named{place.doc, place.pointer, place.label + " " + Quoted(c.name)};
    CheckMembers(value, named,
                 {"name", "package", "superclass", "comment", "type", "private", "classVariables",
                  "instanceVariables", "classMethods", "instanceMethods", "extensions"});
    if (!class_names_.insert(c.name).second)
      named.Fail("a class of this name is already in the image", "name");
    c.package = Name(value, named, "package");
    RequirePackage(c.package, named, "package");
    c.superclass = Name(value, named, "superclass", false);
    c.comment = Text(value, named, "comment");
    std::string type = Name(value, named, "type", false);
    // An empty or absent type leaves the value a new Class starts with.
    if (!type.empty()) c.type = type;
    c.is_private = Flag(value, named, "private");
    c.class_variables = LoadVariables(value, named, "classVariables");
    c.instance_variables = LoadVariables(value, named, "instanceVariables");
    LoadMethods(value, named, "instanceMethods", true, c.package, c);
    LoadMethods(value, named, "classMethods", false, c.package, c);
    // Runs after the class's own methods, so when an extension repeats one of their selectors, the
    // error points at the extension.
    if (const json* extensions = Array(value, named, "extensions")) {
      for (std::size_t i = 0; i < extensions->size(); ++i) {
        Place p = named.Child("extensions/" + std::to_string(i),
                              named.label + " extensions[" + std::to_string(i) + "]");
        const json& e = Object((*extensions)[i], p);
        CheckMembers(e, p, {"package", "instanceMethods", "classMethods"});
        std::string package = Name(e, p, "package");
        RequirePackage(package, p, "package");
        if (package == c.package) p.Fail("a class cannot extend itself in its own package", "package");
        // Has to precede the push_back below, which would make the test true for the package being
        // added.
        if (c.IsExtendedIn(package)) p.Fail("the class is already extended in " + Quoted(package), "package");
        // Recorded even if the extension holds no methods, so an empty extension survives loading
        // and saving.
        c.extension_packages.push_back(package);
        LoadMethods(e, p, "instanceMethods", true, package, c);
        LoadMethods(e, p, "classMethods", false, package, c);
      }
    }
    // These two appends belong together: Load reports errors about classes[i] through
    // class_places_[i].
    image_.classes.push_back(std::move(c));
    class_places_.push_back(named);
  }

  const JsonDocument& doc_;
  Image image_;
  std::set<std::string> package_names_;
  std::set<std::string> class_names_;
  std::vector<Place> class_places_;
};

}  // namespace

// The result points into methods and becomes invalid when that vector grows; nullptr means no
// match on that side.
const Method* Class::FindMethod(std::string_view selector, bool instance_side) const {
  for (const auto& m : methods)
    if (m.selector == selector && m.instance_side == instance_side) return &m;
  return nullptr;
}

Method* Class::FindMethod(std::string_view selector, bool instance_side) {
  // as_const selects the const overload; without it this function would call itself forever.
  // Casting const away is allowed because this object is not const here.
  return const_cast<Method*>(std::as_const(*this).FindMethod(selector, instance_side));
}

const Variable* Class::FindVariable(std::string_view variable, bool instance_side) const {
  // The conditional yields one of the two member vectors itself and not a copy, so the returned
  // address stays valid after the loop.
  for (const auto& v : instance_side ? instance_variables : class_variables)
    if (v.name == variable) return &v;
  return nullptr;
}

bool Class::IsExtendedIn(std::string_view package) const {
  for (const auto& p : extension_packages)
    if (p == package) return true;
  return false;
}

// The index stores positions, which stay right when the vector grows. Removing, reordering or
// renaming classes calls for Index() again, and pointers returned earlier do not survive an added
// class.
const Class* Image::FindClass(std::string_view name) const {
  auto it = class_index_.find(name);
  return it == class_index_.end() ? nullptr : &classes[it->second];
}

const Package* Image::FindPackage(std::string_view name) const {
  auto it = package_index_.find(name);
  return it == package_index_.end() ? nullptr : &packages[it->second];
}

Class* Image::FindClass(std::string_view name) {
  return const_cast<Class*>(std::as_const(*this).FindClass(name));
}

Package* Image::FindPackage(std::string_view name) {
  return const_cast<Package*>(std::as_const(*this).FindPackage(name));
}

// Gives classes in image order, or an empty vector for an unknown package. The pointers hold until
// classes changes.
std::vector<const Class*> Image::ClassesDefinedIn(std::string_view package) const {
  std::vector<const Class*> out;
  for (const auto& c : classes)
    if (c.package == package) out.push_back(&c);
  return out;
}

std::vector<const Class*> Image::ClassesExtendedIn(std::string_view package) const {
  std::vector<const Class*> out;
  for (const auto& c : classes)
    if (c.IsExtendedIn(package)) out.push_back(&c);
  return out;
}

// Does none of the loader's checks: the caller must make sure the name is free and the package
// exists. The returned reference lasts until the next class is added.
Class& Image::AddClass(Class c) {
  // Must come before the push_back: size() is still the new element's position, and c.name has not
  // been moved away yet.
  class_index_.emplace(c.name, classes.size());
  classes.push_back(std::move(c));
  return classes.back();
}

// Sets up the index but not the parent's subpackages. For a nested package the caller adds the
// name there too, as FormatImage reaches nested packages through that list.
Package& Image::AddPackage(Package p) {
  package_index_.emplace(p.name, packages.size());
  packages.push_back(std::move(p));
  return packages.back();
}

// Rebuilds both indexes from nothing, so it can be called again after direct changes to the
// vectors.
void Image::Index() {
  class_index_.clear();
  package_index_.clear();
  for (std::size_t i = 0; i < classes.size(); ++i) class_index_.emplace(classes[i].name, i);
  for (std::size_t i = 0; i < packages.size(); ++i) package_index_.emplace(packages[i].name, i);
}

// On failure the result is empty and error holds one message, since checking stops at the first
// problem. On success error is left untouched.
std::optional<Image> ParseImage(std::string_view text, std::string_view source_name, std::string& error) {
  JsonDocument doc;
  if (Status read = doc.Read(text, std::string(source_name), kMaxDepth); !read.ok()) {
    error = read.message();
    return std::nullopt;
  }
  try {
    // doc is declared outside the try block and so outlives the temporary Loader that refers to
    // it.
    return Loader(doc).Load(doc.root());
  } catch (const Invalid& invalid) {
    error = invalid.message;
    return std::nullopt;
  } catch (const json::exception& e) {
    error = std::string(source_name) + ": " + e.what();
    return std::nullopt;
  }
}

// The path doubles as the source name, so messages about the content mention the file.
std::optional<Image> LoadImage(const std::string& path, std::string& error) {
  std::string text;
  if (Status read = ReadWholeFile(path, text); !read.ok()) {
    error = "cannot read the image file " + path + ": " + read.message();
    return std::nullopt;
  }
  return ParseImage(text, path, error);
}

namespace {

using ordered_json = nlohmann::ordered_json;

// Rebuilds the nesting from the flat package list by following subpackage names. It relies on
// these forming a tree, as there is no guard against a cycle, and skips names the index does not
// know.
ordered_json PackageJson(const Image& image, const Package& p) {
  ordered_json out{{"name", p.name}};
  if (!p.comment.empty()) out["comment"] = p.comment;
  if (!p.subpackages.empty()) {
    ordered_json subs = ordered_json::array();
    for (const auto& name : p.subpackages)
      if (const Package* sub = image.FindPackage(name)) subs.push_back(PackageJson(image, *sub));
    out["packages"] = std::move(subs);
  }
  return out;
}

// Mirrors LoadVariables: a plain variable shrinks to its name, and other members appear when they
// differ from the values tested here.
ordered_json VariablesJson(const std::vector<Variable>& variables) {
  ordered_json out = ordered_json::array();
  for (const auto& v : variables) {
    ordered_json j{{"name", v.name}};
    if (v.type != "Object") j["type"] = v.type;
    if (v.type_is_class) j["class"] = true;
    if (v.multiplicity != 0) j["multiplicity"] = v.multiplicity;
    if (!v.comment.empty()) j["comment"] = v.comment;
    out.push_back(std::move(j));
  }
  return out;
}

ordered_json MethodsJson(const Class& c, const std::string& package, bool instance_side) {
  ordered_json out = ordered_json::array();
  for (const auto& m : c.methods) {
    // Splits the single method list by owning package and side, keeping its order. A method is
    // written when its package is the class's own or one of extension_packages, so adding an
    // extension method means listing its package as well.
    if (m.package != package || m.instance_side != instance_side) continue;
    ordered_json j{{"selector", m.selector}};
    if (!m.protocol.empty()) j["protocol"] = m.protocol;
    if (m.visibility != "public") j["visibility"] = m.visibility;
    // The loader restores a missing signature from the selector. An empty signature differs from
    // the selector and is therefore written out.
    if (m.signature != m.selector) j["signature"] = m.signature;
    if (!m.comment.empty()) j["comment"] = m.comment;
    if (!m.body_comment.empty()) j["bodyComment"] = m.body_comment;
    if (!m.source.empty()) j["source"] = m.source;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

// ordered_json keeps members in the order they are added here, where plain json would sort them by
// name.
std::string FormatImage(const Image& image) {
  ordered_json root{
      {"format", "fewn-image-1"},
      {"environment", {{"name", image.environment_name}, {"version", image.environment_version}}}};
  ordered_json packages = ordered_json::array();
  // Nested packages are written inside their parents, so starting from them as well would
  // duplicate names and the loader would refuse the file.
  for (const auto& p : image.packages)
    if (p.parent.empty()) packages.push_back(PackageJson(image, p));
  root["packages"] = std::move(packages);
  ordered_json classes = ordered_json::array();
  for (const auto& c : image.classes) {
    ordered_json j{{"name", c.name}, {"package", c.package}};
    if (!c.superclass.empty()) j["superclass"] = c.superclass;
    if (!c.comment.empty()) j["comment"] = c.comment;
    if (c.type != "SMALLTALKCLASS") j["type"] = c.type;
    if (c.is_private) j["private"] = true;
    if (!c.class_variables.empty()) j["classVariables"] = VariablesJson(c.class_variables);
    if (!c.instance_variables.empty()) j["instanceVariables"] = VariablesJson(c.instance_variables);
    if (auto m = MethodsJson(c, c.package, true); !m.empty()) j["instanceMethods"] = std::move(m);
    if (auto m = MethodsJson(c, c.package, false); !m.empty()) j["classMethods"] = std::move(m);
    if (!c.extension_packages.empty()) {
      ordered_json extensions = ordered_json::array();
      for (const auto& package : c.extension_packages) {
        ordered_json e{{"package", package}};
        if (auto m = MethodsJson(c, package, true); !m.empty()) e["instanceMethods"] = std::move(m);
        if (auto m = MethodsJson(c, package, false); !m.empty()) e["classMethods"] = std::move(m);
        extensions.push_back(std::move(e));
      }
      j["extensions"] = std::move(extensions);
    }
    classes.push_back(std::move(j));
  }
  root["classes"] = std::move(classes);
  // By default dump throws if a string is not valid UTF-8, so texts placed in an image must be
  // valid UTF-8.
  return root.dump(2) + "\n";
}

// An empty string means success; otherwise the result is the error message.
std::string SaveImage(const Image& image, const std::string& path) {
  // The text is complete before the write begins, so an exception while formatting leaves the
  // existing file as it was.
  const Status written = WriteFileAtomically(path, FormatImage(image));
  return written.ok() ? std::string() : "cannot write the image file " + path + ": " + written.message();
}

}  // namespace fewn::smalltalk
