// The stand-in Smalltalk side's image: packages, classes, variables and
// methods, loaded from a JSON image file (format in docs/image-format.md).
//
// The loader checks the whole file before anything is served: a file that is
// no JSON, a member of the wrong type, an unknown member (a typo would
// otherwise be silently ignored), a missing name, a duplicate, or a reference
// to a package that does not exist is reported with the place in the file
// (line and column) and the element concerned, e.g.
//   image.json:14:9: classes[1] "Circle": the package "Shpes" does not exist
//
// Names and texts are narrow UTF-8. A name may not contain the field
// separator 0x02 or 0x00; a text (comment, source) may not contain 0x00,
// because either would break the messages that carry them. A variable's
// comment may not contain 0x02 either: it is one field among others of its
// answer, not the whole rest of it.
//
// Thread-safety: none of its own. The server side treats an Image as a value:
// a load of generated code (file_in.h) makes a new one, which replaces the
// served one between two transactions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fewn::smalltalk {

struct Variable {
  std::string name;
  int multiplicity = 0;        // 0 no model reference, 1 one object, 2 many
  std::string type;            // a class name ("Object" when not given)
  bool type_is_class = false;  // the variable holds the class `type` itself
  std::string comment;
};

struct Method {
  std::string selector;
  bool instance_side = true;
  std::string package;  // the class's own package, or the extension's
  std::string protocol;
  std::string visibility = "public";
  std::string signature;  // the message pattern; the selector when not given
  std::string comment;
  std::string body_comment;
  std::string source;
};

struct Class {
  std::string name;
  std::string package;     // the defining package
  std::string superclass;  // empty for a root class
  std::string comment;
  std::string type = "SMALLTALKCLASS";  // "VISUALPART", "NONVISUALPART", ...
  bool is_private = false;
  std::vector<Variable> class_variables;
  std::vector<Variable> instance_variables;
  std::vector<Method> methods;                  // both sides, definition and extensions
  std::vector<std::string> extension_packages;  // packages that extend the class

  const Method* FindMethod(std::string_view selector, bool instance_side) const;
  Method* FindMethod(std::string_view selector, bool instance_side);
  const Variable* FindVariable(std::string_view name, bool instance_side) const;
  bool IsExtendedIn(std::string_view package) const;
};

struct Package {
  std::string name;
  std::string parent;  // empty for a top-level package
  std::string comment;
  std::vector<std::string> subpackages;
};

class Image {
 public:
  std::string environment_name = "VA";
  std::string environment_version;
  std::vector<Package> packages;  // every package, parents before children
  std::vector<Class> classes;     // in file order

  const Class* FindClass(std::string_view name) const;
  const Package* FindPackage(std::string_view name) const;
  Class* FindClass(std::string_view name);
  Package* FindPackage(std::string_view name);
  // Classes whose defining package is `package`, and those it extends.
  std::vector<const Class*> ClassesDefinedIn(std::string_view package) const;
  std::vector<const Class*> ClassesExtendedIn(std::string_view package) const;

  // Appends a class or package whose name is not taken yet, and indexes it.
  Class& AddClass(Class c);
  Package& AddPackage(Package p);

  // Rebuilds the name indexes; called by the loaders after adding classes or
  // packages.
  void Index();

 private:
  std::map<std::string, std::size_t, std::less<>> class_index_;
  std::map<std::string, std::size_t, std::less<>> package_index_;
};

// Parses an image from `text`; `source_name` prefixes error messages.
// Returns nothing and sets `error` when the image is not valid.
std::optional<Image> ParseImage(std::string_view text, std::string_view source_name, std::string& error);

// Reads and parses the image file at `path`.
std::optional<Image> LoadImage(const std::string& path, std::string& error);

// The image as an image file (JSON, two-space indent); ParseImage reads it
// back to the same image. Members that hold their default are left out.
std::string FormatImage(const Image& image);

// Writes FormatImage(image) to `path` atomically; returns an empty text on
// success, else the reason in plain words.
std::string SaveImage(const Image& image, const std::string& path);

}  // namespace fewn::smalltalk
