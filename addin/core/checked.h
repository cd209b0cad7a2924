// 16-bit checked arithmetic for the add-in's counts and table indexes.
//
// Counts and indexes are int16_t as the add-in has always counted them: a
// result beyond -32768..32767 raises the overflow error (6), an index outside
// a table the subscript error (9). Both unwind to the command dispatcher and
// end the current command.
#pragma once

#include <cstdint>
#include <string_view>

#include "addin/core/errors.h"

namespace fewn::addin::checked {

[[noreturn]] inline void RaiseOverflow() { automation::Raise(kErrOverflow, u"Overflow"); }
[[noreturn]] inline void RaiseSubscript() { automation::Raise(kErrSubscript, u"Subscript out of range"); }

inline int16_t Add(int16_t a, int16_t b) {
  const int32_t sum = int32_t{a} + int32_t{b};
  if (sum > INT16_MAX || sum < INT16_MIN) RaiseOverflow();
  return static_cast<int16_t>(sum);
}

inline int16_t Sub(int16_t a, int16_t b) {
  const int32_t difference = int32_t{a} - int32_t{b};
  if (difference > INT16_MAX || difference < INT16_MIN) RaiseOverflow();
  return static_cast<int16_t>(difference);
}

// value = value + 1, raising error 6 at 32767.
inline int16_t Increment(int16_t& value) { return value = Add(value, 1); }

// A 32-bit (or wider) count narrowed to 16 bits, raising error 6 beyond.
inline int16_t Narrow(int64_t value) {
  if (value > INT16_MAX || value < INT16_MIN) RaiseOverflow();
  return static_cast<int16_t>(value);
}

// Raises error 9 unless lower <= index <= upper.
inline void CheckIndex(int32_t index, int32_t lower, int32_t upper) {
  if (index < lower || index > upper) RaiseSubscript();
}

}  // namespace fewn::addin::checked
