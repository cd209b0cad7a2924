/*
 * Converts the value held in value_ to the type a caller asks for, or raises. Each accessor
 * branches on type(), which is the index of the alternative in value_, so the enum and the
 * alternatives must stay in the same order for std::get to match its case. Text becomes a number
 * in TextToInt32 alone, and ToInt16 narrows what ToInt32 gives.
 */
#include "platform/automation/variant.h"

#include <charconv>
#include <limits>
#include <utility>

#include "platform/automation/error.h"
#include "platform/base/text.h"

namespace fewn::automation {
namespace {

[[noreturn]] void Mismatch() { Raise(kErrDispTypeMismatch, u"Type mismatch"); }

// Trims spaces only, not tabs: " 42 " has start 1 and end 2, so the digits parsed are bytes 1 to
// 2.
int32_t TextToInt32(const std::u16string& text) {
  const std::string narrow = U16ToUtf8(text);
  size_t start = narrow.find_first_not_of(' ');
  size_t end = narrow.find_last_not_of(' ');
  if (start == std::string::npos) Raise(kErrTypeMismatch, u"Type mismatch");
  const char* first = narrow.data() + start;
  const char* last = narrow.data() + end + 1;
  // from_chars accepts a leading minus but no plus.
  if (*first == '+') ++first;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) Raise(kErrOverflow, u"Overflow");
  // Parsing stops at the first non-digit, so "12a" yields 12 with ptr on the "a" and is refused.
  if (ec != std::errc() || ptr != last) Raise(kErrTypeMismatch, u"Type mismatch");
  // 99999999999 fits in 64 bits and passes the check above, but exceeds 2147483647.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    Raise(kErrOverflow, u"Overflow");
  return static_cast<int32_t>(value);
}

}  // namespace

bool Variant::ToBool() const {
  switch (type()) {
    case Type::Empty:
      return false;
    case Type::Bool:
      return std::get<bool>(value_);
    case Type::Int16:
      return std::get<int16_t>(value_) != 0;
    case Type::Int32:
      return std::get<int32_t>(value_) != 0;
    case Type::Text: {
      const auto& t = std::get<std::u16string>(value_);
      // The words come before the number, since TextToInt32 would raise on them; "2" gives true
      // and "0" false.
      if (EqualsIgnoringAsciiCase(t, u"True")) return true;
      if (EqualsIgnoringAsciiCase(t, u"False")) return false;
      return TextToInt32(t) != 0;
    }
    default:
      Mismatch();
  }
}

int32_t Variant::ToInt32() const {
  switch (type()) {
    case Type::Empty:
      return 0;
    case Type::Bool:
      return std::get<bool>(value_) ? -1 : 0;
    case Type::Int16:
      return std::get<int16_t>(value_);
    case Type::Int32:
      return std::get<int32_t>(value_);
    case Type::Text:
      return TextToInt32(std::get<std::u16string>(value_));
    default:
      Mismatch();
  }
}

int16_t Variant::ToInt16() const {
  // Text "40000" passes the 32-bit conversion and overflows here.
  const int32_t v = ToInt32();
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    Raise(kErrOverflow, u"Overflow");
  return static_cast<int16_t>(v);
}

std::u16string Variant::ToText() const& {
  switch (type()) {
    case Type::Empty:
      return {};
    case Type::Bool:
      return std::get<bool>(value_) ? u"True" : u"False";
    case Type::Int16:
      return Utf8ToU16(std::to_string(std::get<int16_t>(value_)));
    case Type::Int32:
      return Utf8ToU16(std::to_string(std::get<int32_t>(value_)));
    case Type::Text:
      return std::get<std::u16string>(value_);
    default:
      Mismatch();
  }
}

std::u16string Variant::ToText() && {
  // The variant keeps its type Text afterwards, with unspecified content.
  if (type() == Type::Text) return std::move(std::get<std::u16string>(value_));
  return static_cast<const Variant&>(*this).ToText();
}

DispatchRef Variant::ToDispatch() const& {
  if (type() == Type::Empty) return nullptr;
  if (type() != Type::Dispatch) Mismatch();
  return std::get<DispatchRef>(value_);
}

DispatchRef Variant::ToDispatch() && {
  if (type() == Type::Empty) return nullptr;
  if (type() != Type::Dispatch) Mismatch();
  return std::move(std::get<DispatchRef>(value_));
}

const TextArray& Variant::ToTextArray() const {
  // An empty variant raises here too. The reference returned points into this variant and is valid
  // only while it keeps its value.
  if (type() != Type::TextArray) Mismatch();
  return std::get<TextArray>(value_);
}

}  // namespace fewn::automation
