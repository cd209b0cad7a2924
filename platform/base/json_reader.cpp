#include "platform/base/json_reader.h"

#include <iterator>
#include <map>
#include <vector>

namespace fewn {
namespace {

using nlohmann::json;

// An input iterator over the text that tells how far the parser has read:
// at each SAX event, the parser has taken exactly the bytes of the tokens so
// far (plus, after a number, the one byte that ended it).
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

// Builds the tree as nlohmann's own DOM parser does and records, by JSON
// pointer, where each value and member name starts. Pointers are resolved to
// the values once the tree is complete (values in arrays move while their
// array grows).
class PlacingSax final : public nlohmann::json_sax<json> {
 public:
  PlacingSax(std::string_view text, const std::size_t& taken, int max_depth)
      : text_(text), taken_(taken), max_depth_(max_depth) {}

  bool null() override { return Add(nullptr); }
  bool boolean(bool v) override { return Add(v); }
  bool number_integer(number_integer_t v) override { return Add(v); }
  bool number_unsigned(number_unsigned_t v) override { return Add(v); }
  bool number_float(number_float_t v, const string_t&) override { return Add(v); }
  bool string(string_t& v) override { return Add(std::move(v)); }
  bool binary(binary_t& v) override { return Add(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    key_ = name;
    key_offset_ = Start();
    last_ = taken_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // A number out of range is a whole token: name where it starts.
    error_offset_ = e.id == 406 ? Start() + 1 : position;
    error_ = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 9:
    // syntax error ..." says the place in its own way; keep what follows.
    if (auto at = error_.find("syntax error"); at != std::string::npos)
      error_ = error_.substr(at);
    else if (auto end = error_.find("] "); end != std::string::npos)
      error_ = error_.substr(end + 2);
    return false;
  }

  json& root() { return root_; }
  const std::map<std::string, std::size_t>& values() const { return values_; }
  const std::map<std::string, std::size_t>& names() const { return names_; }
  const std::string& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }
  bool too_deep() const { return too_deep_; }

 private:
  struct Level {
    json* container;
    std::string pointer;
    std::size_t next_index = 0;
  };

  // The first byte of the token just read: after the last event come
  // blanks, perhaps a ':' or ',', blanks, then the token.
  std::size_t Start() const {
    std::size_t at = last_;
    while (at < text_.size() && std::string_view(" \t\r\n,:").find(text_[at]) != std::string_view::npos) ++at;
    return at;
  }

  std::string ChildPointer() {
    if (stack_.empty()) return "";
    Level& top = stack_.back();
    if (top.container->is_array()) return top.pointer + "/" + std::to_string(top.next_index++);
    std::string escaped;
    for (char c : key_) {
      if (c == '~')
        escaped += "~0";
      else if (c == '/')
        escaped += "~1";
      else
        escaped += c;
    }
    return top.pointer + "/" + escaped;
  }

  json* Place(json&& value, std::string& pointer) {
    const std::size_t start = Start();
    last_ = taken_;
    pointer = ChildPointer();
    values_[pointer] = start;
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& top = *stack_.back().container;
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    names_[pointer] = key_offset_;
    json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }

  bool Add(json&& value) {
    std::string pointer;
    Place(std::move(value), pointer);
    return true;
  }

  bool Open(json&& empty) {
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_offset_ = taken_;
      error_ = "nested more than " + std::to_string(max_depth_) + " levels deep";
      too_deep_ = true;
      return false;
    }
    std::string pointer;
    json* container = Place(std::move(empty), pointer);
    stack_.push_back({container, std::move(pointer)});
    return true;
  }

  bool Close() {
    stack_.pop_back();
    last_ = taken_;
    return true;
  }

  std::string_view text_;
  const std::size_t& taken_;
  const int max_depth_;
  std::size_t last_ = 0;
  json root_;
  std::vector<Level> stack_;
  std::string key_;
  std::size_t key_offset_ = 0;
  std::map<std::string, std::size_t> values_;
  std::map<std::string, std::size_t> names_;
  std::string error_;
  std::size_t error_offset_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Status JsonDocument::Read(std::string_view text, std::string origin, int max_depth) {
  text_ = std::string(text);
  origin_ = std::move(origin);
  root_ = json();
  offsets_.clear();
  std::size_t taken = 0;
  PlacingSax sax(text_, taken, max_depth);
  const char* begin = text_.data();
  const bool ok =
      json::sax_parse(CountingIterator(begin, &taken), CountingIterator(begin + text_.size(), &taken), &sax,
                      nlohmann::detail::input_format_t::json, true, false);
  if (!ok) {
    // The parser's offset is one past the byte at fault.
    const TextPlace at = PlaceAt(sax.error_offset() > 0 ? sax.error_offset() - 1 : 0);
    return Status::Error(origin_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                         (sax.too_deep() ? "" : "not valid JSON: ") +
                         (sax.error().empty() ? "cannot be read" : sax.error()));
  }
  root_ = std::move(sax.root());
  // Resolve the pointers now that no value moves any more.
  for (const auto& [pointer, offset] : sax.values()) {
    const json::json_pointer at(pointer);
    if (!root_.contains(at)) continue;  // under a member given twice: replaced
    Offsets& o = offsets_[&root_[at]];
    o.value = offset;
    if (auto name = sax.names().find(pointer); name != sax.names().end()) {
      o.name = name->second;
      o.named = true;
    }
  }
  return Status::Ok();
}

TextPlace JsonDocument::PlaceAt(std::size_t offset) const {
  TextPlace place;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++place.line;
      place.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // characters, not UTF-8 continuation bytes
      ++place.column;
    }
  }
  return place;
}

TextPlace JsonDocument::PlaceOf(const json& value) const {
  auto it = offsets_.find(&value);
  return it == offsets_.end() ? TextPlace{} : PlaceAt(it->second.value);
}

TextPlace JsonDocument::PlaceOfName(const json& member) const {
  auto it = offsets_.find(&member);
  if (it == offsets_.end()) return {};
  return PlaceAt(it->second.named ? it->second.name : it->second.value);
}

namespace {
std::string Prefix(const std::string& origin, TextPlace at) {
  return origin + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}
}  // namespace

std::string JsonDocument::Locate(const json& value) const { return Prefix(origin_, PlaceOf(value)); }
std::string JsonDocument::LocateName(const json& member) const {
  return Prefix(origin_, PlaceOfName(member));
}

}  // namespace fewn
