// Variant: the values that cross a dispatch call.
//
// Only the types the deliverables exchange: empty, Boolean, 16- and 32-bit
// integers, text, a dispatch reference and an array of texts. The To...
// accessors coerce the way a late-bound caller expects (numbers to each other
// with the overflow error 6, text to a number with the type-mismatch error 13,
// numbers and Booleans to text); anything else raises the dispatch
// type-mismatch error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace fewn::automation {

class Dispatch;
using DispatchRef = std::shared_ptr<Dispatch>;
using TextArray = std::vector<std::u16string>;

class Variant {
 public:
  enum class Type { Empty, Bool, Int16, Int32, Text, Dispatch, TextArray };

  Variant() = default;
  Variant(bool b) : value_(b) {}
  Variant(int16_t i) : value_(i) {}
  Variant(int32_t i) : value_(i) {}
  Variant(std::u16string s) : value_(std::move(s)) {}
  Variant(const char16_t* s) : value_(std::u16string(s)) {}
  Variant(DispatchRef d) : value_(std::move(d)) {}
  Variant(TextArray a) : value_(std::move(a)) {}

  Type type() const { return static_cast<Type>(value_.index()); }
  bool IsEmpty() const { return type() == Type::Empty; }

  bool ToBool() const;
  int16_t ToInt16() const;
  int32_t ToInt32() const;
  std::u16string ToText() const&;
  // The same from a value about to go (a call's result): a text is moved out
  // instead of copied.
  std::u16string ToText() &&;
  // An empty variant gives no object (nullptr), as "Nothing" does.
  DispatchRef ToDispatch() const&;
  DispatchRef ToDispatch() &&;
  const TextArray& ToTextArray() const;

  bool operator==(const Variant&) const = default;

 private:
  std::variant<std::monostate, bool, int16_t, int32_t, std::u16string, DispatchRef, TextArray> value_;
};

}  // namespace fewn::automation
