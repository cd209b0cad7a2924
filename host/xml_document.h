// An XML file kept as read, so that it can be written back byte for byte
// with only the elements that changed written anew (host/xmi_model.h uses
// it for XMI models).
//
// The file is parsed by libxml2 (well-formedness, namespaces, character and
// entity references, encodings); this module keeps, for every element, its
// name, namespace, attributes (decoded) and where its start tag, content and
// end tag lie in the text. Writing copies every element that did not change
// from the original text; a changed element keeps its start tag but for the
// attributes that changed, keeps the text between its children (comments,
// line breaks and indentation), drops removed children together with the
// line break and indentation before them, and writes new children in the
// file's own indentation and line ends.
//
// The elements are needed only while a model is read from the document or
// written into it: between those, Release() drops them and keeps the bytes
// alone (a place in the text names an element then), and Load() parses the
// bytes again. A written text becomes the document's bytes (Reset), so that
// the next change is written into what the file now holds.
//
// Encodings: a file in another encoding than UTF-8 (as its byte order mark
// or its XML declaration says: windows-1252, ISO-8859-1, UTF-16, ...) is
// converted to UTF-8 to be read and back to its encoding to be written; text
// written anew into such a file carries every character outside ASCII as a
// character reference, so that nothing is lost to the encoding.
//
// Thread-safety: none; a document is used by one thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fewn::host::xml {

// A file that is not well-formed XML, or not in its declared encoding.
// what() reads "ORIGIN:LINE:COLUMN: description" (or "ORIGIN: description"
// when there is no place to name).
class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An attribute's name and namespace, kept once by the document for every
// attribute that has them.
struct AttributeName {
  std::string name;  // as written, with its prefix: "xmi:id", "name"
  std::string uri;   // its namespace ("" for an unprefixed attribute)
};

struct Attribute {
  const AttributeName* key;
  // Decoded; kept by the document (in its text when written there as it
  // reads).
  std::string_view value;

  std::string_view name() const { return key->name; }
  std::string_view uri() const { return key->uri; }
};

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// An element and what it holds live in the memory of their document, freed
// at once when the document releases its elements (without running their
// destructors: nothing in them owns memory of its own).
struct Element {
  explicit Element(std::pmr::memory_resource* memory) : attributes(memory), children(memory) {}

  std::string_view name;  // as written, with its prefix: "packagedElement", "UML:Class"; kept by the document
  std::string_view uri;  // its namespace; kept by the document
  std::pmr::vector<Attribute> attributes;
  // The character data of an element without child elements (a comment's
  // body), decoded; empty for elements with children. Kept by the document.
  std::string_view text;
  Element* parent = nullptr;
  std::pmr::vector<Element*> children;  // in order; removed children stay, marked

  // Offsets in the UTF-8 text; kNone for elements made anew.
  std::size_t begin = kNone;      // "<"
  std::size_t start_end = kNone;  // after the start tag's ">" (or "/>")
  std::size_t end_begin = kNone;  // "</", or start_end for an empty-element tag
  std::size_t end = kNone;        // after the end tag
  bool empty_tag = false;         // written as <x/>

  bool removed = false;
  bool attributes_changed = false;
  bool text_changed = false;
  bool children_changed = false;
  bool changed_below = false;  // something in this element or below it changed
  // Taken here from another parent: written after the children that stay,
  // its text copied from where it was.
  bool moved = false;
  // Where the last Write put its "<" (kNone: not written by itself, but
  // copied with an ancestor, or not written at all).
  mutable std::size_t written_at = kNone;

  bool IsNew() const { return begin == kNone; }
  // The attribute's value by name as written ("xmi:id") or by namespace and
  // local name; null when absent.
  const std::string_view* Find(std::string_view name) const;
  const std::string_view* FindNs(std::string_view uri, std::string_view local) const;
  std::string_view LocalName() const;
  // The children that are not removed.
  std::vector<Element*> Live() const;
};

std::string_view LocalPart(std::string_view qualified);

class Document {
 public:
  // Parses `bytes` (the file as read). `origin` names it in errors.
  static Document Parse(std::string bytes, std::string_view origin);
  // A document made from scratch: `utf8` is its text (a template written by
  // the caller).
  static Document FromText(std::string_view utf8, std::string_view origin) { return Parse(std::string(utf8), origin); }

  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

  Element* root() const { return root_; }
  const std::string& encoding() const { return encoding_; }  // as declared; "UTF-8" by default
  const std::string& origin() const { return origin_; }
  // The bytes as read, or as last Reset.
  const std::string& original() const { return bytes_; }

  // Whether the elements are there (after Parse and Load, until Release).
  bool Loaded() const { return root_ != nullptr; }
  // Parses the bytes again when the elements were released; raises
  // SyntaxError as Parse does.
  void Load();
  // Drops the elements (and every edit not written), keeping the bytes.
  void Release();
  // Takes `bytes`, a text this document's Write returned, as the document's
  // bytes; the elements are released.
  void Reset(std::string bytes);
  // The element whose start tag begins at `begin` in the text (an element's
  // `begin`, or what WrittenAt gave before a Reset); null when none does.
  // `hint`, when given, is where to look first (places asked for in the
  // order of the text are found at once) and is left after the element.
  Element* At(std::size_t begin, std::size_t* hint = nullptr) const;
  // Where the last Write put `e` in the text it wrote (counted as `begin`
  // is, in the UTF-8 text); kNone when it is not in that text.
  std::size_t WrittenAt(const Element& e) const;

  // Edits. Each marks the element and its ancestors as changed.
  void SetAttribute(Element& e, std::string_view name, std::string_view value, std::string_view uri = {});
  void RemoveAttribute(Element& e, std::string_view name);
  void SetText(Element& e, std::string_view text);
  // A new element (not yet placed); `name` with its prefix.
  Element& Make(std::string_view name, std::string_view uri);
  // Places `child` among the children of `parent` at `index` (kNone: last).
  void Insert(Element& parent, Element& child, std::size_t index = kNone);
  void Remove(Element& e);
  // Takes `e` from its parent to `parent` (at the end).
  void Move(Element& e, Element& parent);

  // The document as it is to be written, in its encoding: the original bytes
  // when nothing changed.
  std::string Write() const;
  // The line end the file uses ("\r\n" when its first line ends so).
  const std::string& newline() const { return newline_; }
  std::size_t ElementCount() const { return tree_ ? tree_->elements.size() : 0; }

 private:
  friend class Builder;
  void Changed(Element& e);
  void WriteElement(const Element& e, const std::string& indent, std::string& out) const;
  void WriteNew(const Element& e, const std::string& indent, std::string& out) const;
  void WriteStartTag(const Element& e, std::string& out) const;
  std::string IndentOf(const Element& e) const;
  std::string_view Text() const { return utf8_input_ ? std::string_view(bytes_).substr(bom_.size()) : converted_; }
  std::string_view Own(std::string_view value);
  // The encoding libxml2's converters are asked for.
  std::string ConversionName() const;
  std::string ChildIndent(const Element& parent, const std::string& parent_indent) const;
  std::string Escape(std::string_view text, bool attribute) const;
  std::string_view Intern(std::string_view uri);
  std::string_view InternName(std::string_view name);
  const AttributeName* InternAttribute(std::string_view name, std::string_view uri);

  std::string bytes_;      // the file as read (or as last written)
  std::string converted_;  // the text the offsets count in, when the bytes are not UTF-8 (while loaded)
  std::string encoding_ = "UTF-8";
  bool utf8_input_ = true;
  std::string bom_;  // the byte order mark the file started with, when converted
  std::string newline_ = "\n";
  std::string indent_unit_ = "  ";
  std::string origin_;
  // The elements, while loaded, in memory of their own.
  struct Tree {
    std::pmr::monotonic_buffer_resource memory;
    std::pmr::vector<Element*> elements{&memory};
    explicit Tree(std::size_t initial) : memory(initial) {}
    Element& Add() {
      void* place = memory.allocate(sizeof(Element), alignof(Element));
      Element* e = ::new (place) Element(&memory);
      elements.push_back(e);
      return *e;
    }
  };
  std::unique_ptr<Tree> tree_;
  // The attributes of each element set or removed since it was read.
  std::unordered_map<const Element*, std::vector<std::string>> edited_;
  std::size_t parsed_ = 0;  // how many of them were read (the rest were made)
  std::deque<std::string> uris_;
  std::deque<AttributeName> attribute_names_;
  // Attribute values that are not in the text as they read (references
  // decoded, values set).
  std::deque<std::string> owned_;
  // Element and attribute names, kept once each (a file has few).
  std::unordered_set<std::string> names_;
  Element* root_ = nullptr;
};

}  // namespace fewn::host::xml
