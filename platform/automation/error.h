// Automation errors: a 32-bit number, a description and a source line.
//
// Every layer above the platform raises these and lets them unwind; nothing
// lets one cross into another process or into the host uncaught. The numbers
// below are the ones the deliverables and their callers know.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace fewn::automation {

// Run-time errors of the add-in's own arithmetic and conversions.
inline constexpr int32_t kErrOverflow = 6;
inline constexpr int32_t kErrOutOfMemory = 7;
inline constexpr int32_t kErrSubscript = 9;
inline constexpr int32_t kErrTypeMismatch = 13;
inline constexpr int32_t kErrUserInterrupt = 18;

// Errors of the automation layer itself.
inline constexpr int32_t kErrFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kErrMemberNotFound = static_cast<int32_t>(0x80020003);
inline constexpr int32_t kErrDispTypeMismatch = static_cast<int32_t>(0x80020005);
inline constexpr int32_t kErrUnknownName = static_cast<int32_t>(0x80020006);
inline constexpr int32_t kErrBadParamCount = static_cast<int32_t>(0x8002000E);
inline constexpr int32_t kErrServerDied = static_cast<int32_t>(0x80010007);
inline constexpr int32_t kErrWrongThread = static_cast<int32_t>(0x8001010E);
inline constexpr int32_t kErrClassNotRegistered = static_cast<int32_t>(0x80040154);
inline constexpr int32_t kErrServerExecFailure = static_cast<int32_t>(0x80080005);

class Error : public std::exception {
 public:
  Error(int32_t number, std::u16string description, int32_t line = 0);

  int32_t number() const { return number_; }
  const std::u16string& description() const { return description_; }
  int32_t line() const { return line_; }
  // The number and the description in UTF-8, for logs and test failures.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int32_t number_;
  std::u16string description_;
  int32_t line_;
  std::string what_;
};

[[noreturn]] void Raise(int32_t number, std::u16string_view description = {}, int32_t line = 0);
// Same with a UTF-8 description, for the layers that work in narrow text.
[[noreturn]] void RaiseUtf8(int32_t number, std::string_view description, int32_t line = 0);

}  // namespace fewn::automation
