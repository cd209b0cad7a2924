// The modelling tool's own text format for models (.mdl), controlled units
// (.cat) and property sets (.pty), as a concrete syntax tree.
//
// The file is a sequence of forms:
//
//   (object Class "Person" @3        an object: its type, header strings and
//       quid       "3AE987400197"    view tag, then "key value" fields (keys
//       documentation                may repeat; their order is kept)
//   |Super class for all beings      a text block: lines starting with "|"
//       operations (list Operations  a list, with its list type
//           (object Operation "a"))  ...
//       location   (1088, 448)       a point; ("Kind" 2) an enumeration tuple
//       card       (value cardinality "1..n")
//       flag       TRUE)             atoms: TRUE, FALSE, numbers as written
//
// Parsing keeps every byte: each token keeps its text as written and the
// whitespace before it, so writing an unchanged tree gives back the input
// byte for byte, CRLF or LF alike. Edits replace, insert or remove whole
// fields and items; only they are written anew, in the tool's layout.
//
// Texts are string_views into a TextStore that the tree's owner keeps alive:
// the source text and every text made for an edit live there, and so do the
// tree's values, made in blocks rather than one allocation each (a model of
// 50,000 elements has a quarter of a million of them).
//
// Thread-safety: none; a tree is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fewn::host::petal {

// A file that does not follow the format. what() reads
// "ORIGIN:LINE:COLUMN: description" (lines and columns count from 1).
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(std::string origin, int line, int column, const std::string& description)
      : std::runtime_error(origin + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                           description),
        line_(line),
        column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_, column_;
};

enum class ValueKind : unsigned char {
  Object,     // (object TYPE header... fields...)
  List,       // (list [TYPE] items...)
  Form,       // (value TYPE item)
  Tuple,      // (items...): points "(1, 2)" keep their commas in the spacing
  Atom,       // TRUE, FALSE, numbers, bare words: text as written
  String,     // "..." as written, quotes and escapes included
  TextBlock,  // "|line" lines as written, without the newline after the last
  Tag,        // @N
};

struct Value;

// A value of the tree: it lives in the tree's TextStore, which frees it with
// the rest of the tree, so a handle neither owns nor frees it. A value taken
// out of the tree stays in the store until the store goes.
class ValuePtr {
 public:
  ValuePtr() = default;
  explicit ValuePtr(Value* value) : value_(value) {}
  Value* get() const { return value_; }
  Value& operator*() const { return *value_; }
  Value* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  Value* value_ = nullptr;
};

// An item of a list, tuple or form, or an object's header string or tag,
// with the whitespace (and, in points, the comma) before it.
struct Item {
  std::string_view space;
  ValuePtr value;
};

// "key value" in an object, with the whitespace before the key and between
// key and value.
struct Field {
  std::string_view space;
  std::string_view key;
  std::string_view gap;
  ValuePtr value;
};

struct Value {
  ValueKind kind = ValueKind::Atom;
  int line = 0, column = 0;  // where it starts; 0 for values made by edits
  // The model element an object stands for, as its owner (host/petal_binding.h)
  // numbers them; 0 when none.
  std::uint32_t entry = 0;
  // Atom, String, TextBlock, Tag: the text. Object, Form: the type. List:
  // the list type (may be empty).
  std::string_view text;

  // What a form holds besides its type: kept apart, and only for the kinds
  // that are forms, as most values are texts (a name, an identifier).
  struct Parts {
    std::string_view text_space;   // Object, List, Form: between the opening word and the type
    std::vector<Item> items;       // Object: header strings and tag; List, Form, Tuple: elements
    std::vector<Field> fields;     // Object only
    std::string_view close_space;  // Object, List, Form, Tuple: before ")"
  };
  Parts* parts = nullptr;  // Object, List, Form, Tuple (made with the value by its TextStore)

  static bool IsForm(ValueKind kind) {
    return kind == ValueKind::Object || kind == ValueKind::List || kind == ValueKind::Form ||
           kind == ValueKind::Tuple;
  }
  // A text has none of these: it reads as empty (and must not be given any).
  std::vector<Item>& items() { return PartsOrNone().items; }
  const std::vector<Item>& items() const { return PartsOrNone().items; }
  std::vector<Field>& fields() { return PartsOrNone().fields; }
  const std::vector<Field>& fields() const { return PartsOrNone().fields; }
  std::string_view& text_space() { return PartsOrNone().text_space; }
  std::string_view text_space() const { return PartsOrNone().text_space; }
  std::string_view& close_space() { return PartsOrNone().close_space; }
  std::string_view close_space() const { return PartsOrNone().close_space; }

  bool IsObject(std::string_view type) const { return kind == ValueKind::Object && text == type; }
  // The first field named `key`, or null.
  Field* Find(std::string_view key);
  const Field* Find(std::string_view key) const;
  Value* FieldValue(std::string_view key) {
    Field* f = Find(key);
    return f ? f->value.get() : nullptr;
  }
  const Value* FieldValue(std::string_view key) const {
    const Field* f = Find(key);
    return f ? f->value.get() : nullptr;
  }
  // The object's header strings, decoded ("Person"; a view's "Class" and
  // "Logical View::Person").
  std::vector<std::string> HeaderStrings() const;
  // The first of them (the object's name), or nothing.
  std::optional<std::string> FirstHeaderString() const;
  // The object's view tag ("@3"), or empty.
  std::string_view TagText() const;

 private:
  Parts& PartsOrNone() const { return parts ? *parts : NoParts(); }
  // The empty parts every text shows; nothing may be added to them.
  static Parts& NoParts();
};

// Owns the texts a tree's views point into and the tree's values. Stable:
// adding never moves what is stored.
class TextStore {
 public:
  TextStore();
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  std::string_view Keep(std::string text) {
    texts_.push_back(std::move(text));
    return texts_.back();
  }
  // A new value of `kind`, empty, alive as long as the store.
  ValuePtr NewValue(ValueKind kind);

 private:
  std::deque<std::string> texts_;
  // Values, and the parts of forms, in blocks that double in size up to a
  // limit: a small file costs little, a large one few allocations.
  template <class T>
  struct Blocks {
    std::vector<std::unique_ptr<T[]>> blocks;
    size_t size = 0, used = 0;
    T* Next();
  };
  Blocks<Value> values_;
  Blocks<Value::Parts> parts_;
};

struct Document {
  std::vector<Item> top;            // the top-level forms with the text before each
  std::string_view tail;            // whitespace after the last form
  std::string_view newline = "\n";  // the file's line end: "\r\n" when its first line ends so
  std::size_t objects = 0;          // how many objects the text holds, as parsed
};

// Parses `text` (kept in `store`; the tree's views point into it). Raises
// SyntaxError naming `origin`, the line and the column of the fault.
Document Parse(std::string_view text, std::string_view origin, TextStore& store);
// The same for a text its owner already keeps alive as long as `store` (in
// the store itself, say), without a copy of it; the values go to `store`.
Document ParseKept(std::string_view kept, std::string_view origin, TextStore& store);

// The text of the tree: for a tree as parsed, the input byte for byte.
std::string Write(const Document& document);
void WriteValue(const Value& value, std::string& out);

// Text in the file is in its code page, Windows-1252; the host's texts are
// UTF-8. Every byte has a character (the five bytes the code page leaves
// unassigned stand for the control characters of the same number), so any
// file reads and writes back unchanged.
std::string FromCodePage(std::string_view bytes);
// The code page's bytes for `utf8`; characters the code page has no byte
// for (and malformed UTF-8) become "?". Check with UnwritableAt first.
std::string ToCodePage(std::string_view utf8);
// Where the first character of `utf8` is that the code page cannot hold, or
// npos.
std::size_t UnwritableAt(std::string_view utf8);

// Quoted strings: "\\" stands for a backslash and "\"" for a quote. Decoded
// to UTF-8; encoded from it.
std::string DecodeString(std::string_view quoted);
std::string EncodeString(std::string_view text);
// A text block ("|line" lines joined by `newline`) holding `text`. A line's
// carriage returns before its end are not kept: the file's line ends hold
// them.
std::string EncodeBlock(std::string_view text, std::string_view newline);
// The text a value carries (UTF-8): a string decoded, a text block's lines
// joined by "\n", a (value Text ...) form's content, an atom's text. Empty
// for others.
std::string TextOf(const Value& value);
// Whether TextOf(value) is `text`, mostly without making it.
bool TextIs(const Value& value, std::string_view text);

// How deep forms may nest; deeper input is refused rather than recursed into.
inline constexpr int kMaxNesting = 400;

}  // namespace fewn::host::petal
