/*
 * Composes the text of what() in the constructor, because what() is noexcept and returns a pointer
 * into it: 6 with "Overflow" gives "error 6: Overflow", and without a description "error 6".
 */
#include "platform/automation/error.h"

#include "platform/base/text.h"

namespace fewn::automation {

Error::Error(int32_t number, std::u16string description, int32_t line)
    : number_(number), description_(std::move(description)), line_(line) {
  what_ = "error " + std::to_string(number_);
  if (!description_.empty()) what_ += ": " + U16ToUtf8(description_);
}

void Raise(int32_t number, std::u16string_view description, int32_t line) {
  throw Error(number, std::u16string(description), line);
}

void RaiseUtf8(int32_t number, std::string_view description, int32_t line) {
  throw Error(number, Utf8ToU16(description), line);
}

}  // namespace fewn::automation
