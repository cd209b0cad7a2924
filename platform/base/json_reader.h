// JSON documents read with the place of every value, so that a reader can
// say where in the file a value it refuses stands.
//
// The text is parsed through nlohmann/json's SAX interface into an ordinary
// json tree; on the way every value (and every member name) gets its line
// and column, found again from the value itself. A text that is no JSON, a
// number beyond the range of a double, or nesting deeper than the limit is a
// failure naming the place ("model.json:3:14: not valid JSON: ..."): the
// reader never raises for what is in the text.
//
// Lines and columns count from 1; a column counts characters, not the bytes
// of their UTF-8 encoding.
//
// Thread-safety: a JsonDocument is immutable once read; share it freely.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/base/status.h"

namespace fewn {

struct TextPlace {
  int line = 1;
  int column = 1;
};

class JsonDocument {
 public:
  // Reads `text`; `origin` names it in every message. Arrays and objects
  // nested deeper than `max_depth` are refused.
  Status Read(std::string_view text, std::string origin, int max_depth = 64);

  const nlohmann::json& root() const { return root_; }
  const std::string& origin() const { return origin_; }

  // Where `value` (a value of root()) starts; the start of the text for a
  // value that is not part of the document.
  TextPlace PlaceOf(const nlohmann::json& value) const;
  // Where the member name of `member` (a member value of an object of
  // root()) starts; the value's own place when it is no member.
  TextPlace PlaceOfName(const nlohmann::json& member) const;
  // "origin:line:column", the prefix of a message about `value`.
  std::string Locate(const nlohmann::json& value) const;
  std::string LocateName(const nlohmann::json& member) const;

 private:
  TextPlace PlaceAt(std::size_t offset) const;

  std::string text_;
  std::string origin_;
  nlohmann::json root_;
  struct Offsets {
    std::size_t value = 0;
    std::size_t name = 0;
    bool named = false;
  };
  std::unordered_map<const nlohmann::json*, Offsets> offsets_;
};

}  // namespace fewn
