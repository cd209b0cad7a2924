/*
 * Parses text made of nested parenthesised forms into a tree of values and writes such a tree
 * back. The values are views into the source text and keep the space around them, so an unchanged
 * tree is written byte for byte as it was read. A TextStore owns both text and values and must
 * outlive the Document made from it. Parse and ParseKept run a recursive parser once over the
 * text; Write walks the tree in the same order. Quoted and plain text stays in the file's code
 * page until TextOf or DecodeString makes UTF-8 of it, and the Encode functions go the other way.
 */
#include "host/petal_tree.h"

#include <algorithm>
#include <cassert>

namespace fewn::host::petal {

TextStore::TextStore() = default;
TextStore::~TextStore() = default;

// Hands out the next free element of the last block and adds a block when that is full: 16
// elements, then 32, 64 and so on up to 4096. Existing blocks are not moved, so pointers given out
// stay valid as long as the store.
template <class T>
T* TextStore::Blocks<T>::Next() {
  constexpr size_t kFirstBlock = 16, kLargestBlock = 4096;
  if (used == size) {
    size = size == 0 ? kFirstBlock : std::min(size * 2, kLargestBlock);
    blocks.push_back(std::make_unique<T[]>(size));
    used = 0;
  }
  return &blocks.back()[used++];
}

// Only forms get a Parts of their own; the many plain texts do without. Both come from the store's
// blocks, so the ValuePtr returned owns nothing.
ValuePtr TextStore::NewValue(ValueKind kind) {
  Value* value = values_.Next();
  value->kind = kind;
  if (Value::IsForm(kind)) value->parts = parts_.Next();
  return ValuePtr(value);
}

Value::Parts& Value::NoParts() {
  // One empty object shared by all values without parts, so that code walking a tree can ask any
  // value for its items or fields without a test for null.
  static Parts none;
  // A text given parts would lose them when written (and show them on
  // every other text): that is a fault of the code, not of the file.
  assert(none.items.empty() && none.fields.empty() && none.text_space.empty() && none.close_space.empty());
  return none;
}

// Searches in file order and gives the first field with the key, or null. The pointer leads into
// the value's field list and is good until that list changes.
Field* Value::Find(std::string_view key) {
  for (auto& f : fields())
    if (f.key == key) return &f;
  return nullptr;
}

const Field* Value::Find(std::string_view key) const {
  for (const auto& f : fields())
    if (f.key == key) return &f;
  return nullptr;
}

// The quoted strings among the items, decoded to UTF-8; view tags are left out.
std::vector<std::string> Value::HeaderStrings() const {
  std::vector<std::string> out;
  for (const auto& item : items())
    if (item.value->kind == ValueKind::String) out.push_back(DecodeString(item.value->text));
  return out;
}

// Stops at the first quoted string, without decoding the others. nullopt means that there is none,
// which differs from a string that is there but empty.
std::optional<std::string> Value::FirstHeaderString() const {
  for (const auto& item : items())
    if (item.value->kind == ValueKind::String) return DecodeString(item.value->text);
  return std::nullopt;
}

// The tag comes with its "@", as the parser keeps it, for instance @12. Without a tag the result
// is empty.
std::string_view Value::TagText() const {
  for (const auto& item : items())
    if (item.value->kind == ValueKind::Tag) return item.value->text;
  return {};
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Characters of atoms (numbers, TRUE, bare words) and of keys and types.
bool IsAtomChar(char c) {
  // As a signed char, a byte from 0x80 up would be negative and fail the test against the space;
  // unsigned, such bytes count as atom characters.
  const auto u = static_cast<unsigned char>(c);
  return u > ' ' && c != '(' && c != ')' && c != '"' && c != '|' && c != '@' && c != ',' && u != 0x7F;
}

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Reads a text once from front to back; make a new Parser for each text. Each Parse method starts
// at the first character of its form or value and leaves the position right after it. Faults are
// thrown as SyntaxError with line and column.
class Parser {
 public:
  Parser(std::string_view text, std::string_view origin, TextStore& store)
      : text_(text), origin_(origin), store_(store) {}

  Document Run() {
    Document doc;
    // The first line end decides for the whole document. A newline at position 0 has nothing
    // before it, hence the test for nl > 0.
    if (auto nl = text_.find('\n'); nl != std::string_view::npos && nl > 0 && text_[nl - 1] == '\r')
      doc.newline = "\r\n";
    for (;;) {
      std::string_view space = Space(false);
      if (AtEnd()) {
        // Space after the last form belongs to no value and is kept in the tail, so that Write can
        // give it back. A text of nothing but space yields no forms and no error.
        doc.tail = space;
        return doc;
      }
      if (Peek() != '(') {
        if (Peek() == ')') Fail("unbalanced parentheses: this \")\" closes nothing");
        Fail("expected \"(\" to start a form, found " + Describe(Peek()));
      }
      doc.top.push_back({space, ParseForm(0)});
      doc.objects = objects_;
    }
  }

 private:
  struct Mark {
    int line, column;
  };

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Must not be called at the end of the text; callers test AtEnd first.
  char Peek() const { return text_[pos_]; }
  // The column counts bytes from 1, so a tab counts as one.
  Mark Here() const { return {line_, static_cast<int>(pos_ - line_start_) + 1}; }
  // Keeps the line count in step. Moving pos_ directly is right only over characters that hold no
  // newline, such as the word "object".
  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }

  [[noreturn]] void FailAt(Mark at, const std::string& what) const {
    throw SyntaxError(std::string(origin_), at.line, at.column, what);
  }
  [[noreturn]] void Fail(const std::string& what) const { FailAt(Here(), what); }

  static std::string Describe(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "the control character " + std::to_string(u);
    return std::string("\"") + c + "\"";
  }
  static std::string Where(Mark m) {
    return "line " + std::to_string(m.line) + ", column " + std::to_string(m.column);
  }

  // Inside tuples commas count as space. They stay in the view returned, so they are written back
  // where they stood.
  std::string_view Space(bool commas) {
    const size_t start = pos_;
    while (!AtEnd() && (IsSpace(Peek()) || (commas && Peek() == ','))) Advance();
    return text_.substr(start, pos_ - start);
  }

  std::string_view Word() {
    const size_t start = pos_;
    while (!AtEnd() && IsAtomChar(Peek())) Advance();
    return text_.substr(start, pos_ - start);
  }

  // The word must end there: "(list" starts a list, but "(listing" does not and is read as a tuple
  // whose first item is the atom listing.
  bool StartsWord(std::string_view word) const {
    if (text_.substr(pos_, word.size()) != word) return false;
    const size_t after = pos_ + word.size();
    return after >= text_.size() || IsSpace(text_[after]) || text_[after] == ')';
  }

  ValuePtr Make(ValueKind kind, Mark at) {
    ValuePtr v = store_.NewValue(kind);
    v->line = at.line;
    v->column = at.column;
    return v;
  }

  // Fails at the end of the text, where the parenthesis is missed, and names the start of the open
  // form, which may be far above.
  [[noreturn]] void Unclosed(const Value& v, const char* what) const {
    Fail(std::string("the file ends before the ") + what + " that starts at " + Where({v.line, v.column}) +
         " is closed (a \")\" is missing)");
  }

  ValuePtr ParseForm(int depth) {
    // Each level of nesting takes stack space here and again in WriteValue, so the depth is
    // limited rather than left to the file.
    if (depth >= kMaxNesting) Fail("forms are nested more than " + std::to_string(kMaxNesting) + " deep");
    const Mark at = Here();
    Advance();  // "("
    if (StartsWord("object")) return ParseObject(at, depth);
    // The number is the length of the word to skip: 4 for list, 5 for value.
    if (StartsWord("list")) return ParseSequence(Make(ValueKind::List, at), 4, depth, "list");
    if (StartsWord("value")) return ParseSequence(Make(ValueKind::Form, at), 5, depth, "value form");
    auto tuple = Make(ValueKind::Tuple, at);
    ParseItems(*tuple, depth, "tuple", /*commas=*/true);
    return tuple;
  }

  ValuePtr ParseObject(Mark at, int depth) {
    auto obj = Make(ValueKind::Object, at);
    ++objects_;
    pos_ += 6;
    obj->text_space() = Space(false);
    if (AtEnd()) Unclosed(*obj, "object");
    if (obj->text_space().empty() || !IsNameStart(Peek()))
      Fail("expected the object's type after \"(object\"");
    obj->text = Word();
    // Enclosing values may have entries on both stacks already; what lies above these marks
    // belongs to this object.
    const size_t first_item = items_.size(), first_field = fields_.size();
    for (;;) {
      std::string_view space = Space(false);
      if (AtEnd()) Unclosed(*obj, "object");
      const char c = Peek();
      if (c == ')') {
        obj->close_space() = space;
        Advance();
        TakeItems(*obj, first_item);
        TakeFields(*obj, first_field);
        return obj;
      }
      // Strings and tags are header items only until the first field. The size is back at
      // first_field after a nested value, so the test sees only this object's fields.
      if ((c == '"' || c == '@') && fields_.size() == first_field) {
        ValuePtr item = ParseValue(depth);
        items_.push_back({space, item});
        continue;
      }
      if (!IsNameStart(c)) {
        if (c == '"' || c == '@') Fail("a name or view tag after the first field; expected a field name");
        Fail("expected a field name or \")\", found " + Describe(c));
      }
      if (space.empty()) Fail("expected a space before the field name");
      Field field;
      field.space = space;
      field.key = Word();
      field.gap = Space(false);
      if (AtEnd()) Unclosed(*obj, "object");
      if (Peek() == ')') Fail("the field \"" + std::string(field.key) + "\" has no value");
      // Can happen as a word ends at a quote or parenthesis: in quid"1" the value follows the name
      // without a space.
      if (field.gap.empty()) Fail("expected a space between the field name and its value");
      field.value = ParseValue(depth);
      // Pushed only once its value is complete: nested objects use the same stack and have cut it
      // back to its former height by then.
      fields_.push_back(field);
    }
  }

  // The items (fields) parsed for a value since the stack held `first`,
  // moved into it: each vector is made once, at its size, rather than grown
  // an item at a time; values nested inside have taken theirs already.
  void TakeItems(Value& v, size_t first) {
    // Copy first, then cut the stack back to `first`, which leaves the entries of the enclosing
    // values untouched.
    v.items().assign(items_.begin() + static_cast<std::ptrdiff_t>(first), items_.end());
    items_.resize(first);
  }
  void TakeFields(Value& v, size_t first) {
    v.fields().assign(fields_.begin() + static_cast<std::ptrdiff_t>(first), fields_.end());
    fields_.resize(first);
  }

  ValuePtr ParseSequence(ValuePtr v, size_t word, int depth, const char* what) {
    pos_ += word;
    // Remembered in case no type follows. The line data goes with the position, as the space tried
    // may run over line ends, and later error places would be wrong without it.
    const size_t before = pos_, before_line_start = line_start_;
    const int before_line = line_;
    std::string_view space = Space(false);
    // A bare word in first place is taken as the type: (list Attribute_Set ...) has the text
    // Attribute_Set, while a list that goes straight on with "(" or a quote has none.
    if (!AtEnd() && IsNameStart(Peek())) {
      v->text_space() = space;
      v->text = Word();
    } else {
      pos_ = before;  // no type: the space belongs to the first item
      line_ = before_line;
      line_start_ = before_line_start;
    }
    if (v->kind == ValueKind::Form && v->text.empty()) Fail("expected the value's type after \"(value\"");
    ParseItems(*v, depth, what, false);
    return v;
  }

  // Serves lists, value forms and tuples. Each item takes the space before it, and what stands
  // before ")" becomes the closing space. In the tuple (1, 2) the second item has the space ", ".
  void ParseItems(Value& v, int depth, const char* what, bool commas) {
    const size_t first = items_.size();
    for (;;) {
      std::string_view space = Space(commas);
      if (AtEnd()) Unclosed(v, what);
      if (Peek() == ')') {
        v.close_space() = space;
        Advance();
        TakeItems(v, first);
        return;
      }
      ValuePtr item = ParseValue(depth);
      items_.push_back({space, item});
    }
  }

  ValuePtr ParseValue(int depth) {
    const Mark at = Here();
    const char c = Peek();
    // The only place where the depth grows, so it counts open parentheses, whatever kind of form
    // they start.
    if (c == '(') return ParseForm(depth + 1);
    if (c == '"') return ParseString(at);
    if (c == '|') return ParseTextBlock(at);
    if (c == '@') {
      Advance();
      // Steps back over the "@" just passed, so that it is part of the tag's text; digits must
      // follow it.
      const size_t start = pos_ - 1;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') Advance();
      if (pos_ == start + 1) Fail("expected the number of a view tag after \"@\"");
      auto tag = Make(ValueKind::Tag, at);
      tag->text = text_.substr(start, pos_ - start);
      return tag;
    }
    std::string_view word = Word();
    // Word comes back empty at a character that starts no value, such as a comma outside a tuple
    // or a control character.
    if (word.empty()) Fail("expected a value, found " + Describe(c));
    auto atom = Make(ValueKind::Atom, at);
    atom->text = word;
    return atom;
  }

  // The value's text keeps quotes and escapes as written; DecodeString takes them off. An open
  // string is reported at its start, a bad escape at its backslash.
  ValuePtr ParseString(Mark at) {
    const size_t start = pos_;
    Advance();
    for (;;) {
      if (AtEnd()) FailAt(at, "the file ends inside the quoted string that starts here");
      const char c = Peek();
      if (c == '\n' || c == '\r')
        FailAt(at, "the quoted string that starts here runs past the end of its line");
      if (c == '"') break;
      if (c == '\0') Fail("a NUL byte in a quoted string (text holds no NUL)");
      if (c == '\\') {
        const Mark escape = Here();
        Advance();
        if (AtEnd()) FailAt(at, "the file ends inside the quoted string that starts here");
        if (Peek() != '\\' && Peek() != '"')
          FailAt(escape, "unknown escape \"\\" + std::string(1, Peek()) +
                             "\" in a quoted string (only \\\\ and \\\" are known)");
      }
      // Passes an ordinary character or the escaped one, so a quote after a backslash does not end
      // the string.
      Advance();
    }
    Advance();
    auto s = Make(ValueKind::String, at);
    s->text = text_.substr(start, pos_ - start);
    return s;
  }

  // Joins consecutive lines that start with "|" into one value, with bars and inner line ends
  // kept. From "|a\r\n|b\r\n)" the text is "|a\r\n|b"; the last "\r\n" goes to the space that
  // follows.
  ValuePtr ParseTextBlock(Mark at) {
    if (at.column != 1) Fail("\"|\" starts a text block only at the beginning of a line");
    const size_t start = pos_;
    size_t end = pos_;
    for (;;) {
      while (!AtEnd() && Peek() != '\n') {
        if (Peek() == '\0') Fail("a NUL byte in a text block (text holds no NUL)");
        Advance();
      }
      end = pos_;
      if (end > start && text_[end - 1] == '\r') --end;
      if (AtEnd() || pos_ + 1 >= text_.size() || text_[pos_ + 1] != '|') break;
      Advance();  // the newline; the next line continues the block
    }
    // Leave the position at the end of the block's text (before a "\r\n").
    while (pos_ > end) --pos_;
    // The position has moved back over at most a carriage return, not over a newline, so the line
    // count is still right.
    auto block = Make(ValueKind::TextBlock, at);
    block->text = text_.substr(start, end - start);
    return block;
  }

  std::string_view text_;
  std::string_view origin_;
  TextStore& store_;
  // The items and fields of the values being parsed, innermost last.
  std::vector<Item> items_;
  std::vector<Field> fields_;
  size_t objects_ = 0;
  size_t pos_ = 0;
  size_t line_start_ = 0;
  int line_ = 1;
};

}  // namespace

// The text is copied into the store because the tree's views must not depend on the caller's
// buffer.
Document Parse(std::string_view text, std::string_view origin, TextStore& store) {
  return ParseKept(store.Keep(std::string(text)), origin, store);
}

// For text that already has an owner: `kept` must stay alive and unchanged as long as the tree is
// used. `origin` serves only for error messages.
Document ParseKept(std::string_view kept, std::string_view origin, TextStore& store) {
  return Parser(kept, origin, store).Run();
}

// Appends the value as it stands and adds no space of its own. A value made in code must therefore
// have its spaces and gaps set, or the words would run together, and its text must already be
// quoted and in the code page.
void WriteValue(const Value& v, std::string& out) {
  switch (v.kind) {
    case ValueKind::Atom:
    case ValueKind::String:
    case ValueKind::TextBlock:
    case ValueKind::Tag:
      out += v.text;
      return;
    case ValueKind::Object:
      out += "(object";
      break;
    case ValueKind::List:
      out += "(list";
      break;
    case ValueKind::Form:
      out += "(value";
      break;
    case ValueKind::Tuple:
      out += "(";
      break;
  }
  out += v.text_space();
  out += v.text;
  for (const auto& item : v.items()) {
    out += item.space;
    WriteValue(*item.value, out);
  }
  // Fields follow the items, in the order that ParseObject demands.
  for (const auto& f : v.fields()) {
    out += f.space;
    out += f.key;
    out += f.gap;
    WriteValue(*f.value, out);
  }
  out += v.close_space();
  out += ')';
}

namespace {

// The length of the value's text, so that the whole text is made at once.
size_t SizeOf(const Value& v) {
  // Must count what WriteValue writes. For the tuple (1, 2) that is 1 for "(", 1 for ")", then 0 +
  // 1 and 2 + 1 for the items, 6 in all. A wrong sum would cost a reallocation or spare room but
  // not change the text.
  size_t size = v.text.size();
  switch (v.kind) {
    case ValueKind::Atom:
    case ValueKind::String:
    case ValueKind::TextBlock:
    case ValueKind::Tag:
      return size;
    case ValueKind::Object:
      size += 7;  // "(object"
      break;
    case ValueKind::List:
      size += 5;  // "(list"
      break;
    case ValueKind::Form:
      size += 6;  // "(value"
      break;
    case ValueKind::Tuple:
      size += 1;  // "("
      break;
  }
  size += v.text_space().size() + v.close_space().size() + 1;
  for (const auto& item : v.items()) size += item.space.size() + SizeOf(*item.value);
  for (const auto& f : v.fields()) size += f.space.size() + f.key.size() + f.gap.size() + SizeOf(*f.value);
  return size;
}

}  // namespace

// The document's newline takes no part here; line ends are already in the kept spaces and texts.
std::string Write(const Document& document) {
  size_t size = document.tail.size();
  for (const auto& item : document.top) size += item.space.size() + SizeOf(*item.value);
  std::string out;
  out.reserve(size);
  for (const auto& item : document.top) {
    out += item.space;
    WriteValue(*item.value, out);
  }
  out += document.tail;
  return out;
}

namespace {

// The characters of bytes 0x80 to 0x9F; 0xA0 and above are U+00A0 and above.
constexpr char16_t kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes up to three bytes, enough for code points below 0x10000; the code page has none above.
// U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code point at `at` and its length in bytes; length 0 for malformed
// UTF-8.
std::pair<char32_t, size_t> NextCodePoint(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  if (lead < 0x80) return {lead, 1};
  size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || at + length > s.size()) return {0, 0};
  // The shift leaves the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three
  // and 0x07 for four.
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b(at + i) & 0x3F);
  }
  // The smallest code point that needs each length. It refuses overlong forms: E0 80 80 gives 0,
  // less than 0x800, and so counts as malformed. Surrogates are refused as well.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return {0, 0};
  return {c, length};
}

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The byte of `c` in the code page, or -1.
int ByteOf(char32_t c) {
  // ASCII and 0xA0 to 0xFF have the same number in the code page; for the rest the 32 entries of
  // the table are searched.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == c) return 0x80 + i;
  return -1;
}

}  // namespace

std::string FromCodePage(std::string_view bytes) {
  // ASCII bytes are the same in the code page and in UTF-8, so a plain copy will do.
  if (IsAscii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x80)
      out.push_back(ch);
    else
      AppendUtf8(out, u < 0xA0 ? kHighControls[u - 0x80] : u);
  }
  return out;
}

// Cannot fail but may lose text: a character without a byte in the code page becomes one "?", and
// so does a malformed byte, after which reading goes on at the next byte. UnwritableAt tells
// beforehand whether this would happen.
std::string ToCodePage(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    auto [c, length] = NextCodePoint(utf8, i);
    const int byte = length ? ByteOf(c) : -1;
    out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    i += length ? length : 1;
  }
  return out;
}

// The byte offset of the first place that ToCodePage would replace by "?", or npos if the text can
// be written in full. The two must apply the same tests.
std::size_t UnwritableAt(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    auto [c, length] = NextCodePoint(utf8, i);
    if (!length || ByteOf(c) < 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::string DecodeString(std::string_view quoted) {
  std::string out;
  // Too short to hold both quotes, so there is no text to take out.
  if (quoted.size() < 2) return out;
  quoted = quoted.substr(1, quoted.size() - 2);
  if (quoted.find('\\') == std::string_view::npos) {
    // Most strings have no escape: their bytes are the text.
    if (!IsAscii(quoted)) return FromCodePage(quoted);
    out.assign(quoted);
    return out;
  }
  out.reserve(quoted.size());
  // Drops the backslash and takes the next character as it is: a\"b becomes a"b. This happens on
  // the file's bytes, before the change to UTF-8.
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    out.push_back(quoted[i]);
  }
  if (!IsAscii(out)) return FromCodePage(out);
  return out;
}

// Converts first and escapes after. Line breaks are not escaped, and ParseString refuses them
// inside quotes, so text of several lines belongs in EncodeBlock.
std::string EncodeString(std::string_view text) {
  std::string out = "\"";
  for (char c : ToCodePage(text)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Puts a bar before each line and `newline` between lines: "a\nb" with "\r\n" gives "|a\r\n|b",
// and empty text gives "|". The caller must place the result at the start of a line, as
// ParseTextBlock accepts it only there.
std::string EncodeBlock(std::string_view text, std::string_view newline) {
  const std::string bytes = ToCodePage(text);
  std::string out = "|";
  size_t start = 0;
  for (;;) {
    const size_t nl = bytes.find('\n', start);
    std::string_view line(bytes.data() + start, (nl == std::string::npos ? bytes.size() : nl) - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line;
    if (nl == std::string::npos) return out;
    out += newline;
    out += '|';
    start = nl + 1;
  }
}

// The text a value stands for, in UTF-8. A value form gives the text of its first item, or nothing
// if it has none; objects, lists, tuples and tags give an empty string.
std::string TextOf(const Value& v) {
  switch (v.kind) {
    case ValueKind::String:
      return DecodeString(v.text);
    case ValueKind::Atom:
      return FromCodePage(v.text);
    case ValueKind::TextBlock: {
      std::string out;
      size_t start = 0;
      for (;;) {
        size_t nl = v.text.find('\n', start);
        std::string_view line =
            v.text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // The line end's carriage return, and any before it, are not text.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the one bar that marks the line is removed; a further bar is part of the text.
        if (!line.empty() && line.front() == '|') line.remove_prefix(1);
        out += line;
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
      }
      if (!IsAscii(out)) return FromCodePage(out);
      return out;
    }
    case ValueKind::Form:
      return v.items().empty() ? std::string() : TextOf(*v.items().front().value);
    default:
      return {};
  }
}

// Gives the same answer as comparing TextOf(v) with `text`, but in the common cases without making
// a string.
bool TextIs(const Value& v, std::string_view text) {
  // A quoted string without escapes in ASCII is its text; an atom in ASCII
  // too. Others are made and compared.
  if (v.kind == ValueKind::String && v.text.size() >= 2) {
    const std::string_view inner = v.text.substr(1, v.text.size() - 2);
    if (inner.find('\\') == std::string_view::npos && IsAscii(inner)) return inner == text;
  } else if (v.kind == ValueKind::Atom && IsAscii(v.text)) {
    return v.text == text;
  }
  return TextOf(v) == text;
}

}  // namespace fewn::host::petal
