// The error numbers the add-in raises and recognises.
//
// Errors unwind as fewn::automation::Error (number, description, source
// line) to the command dispatcher, which hands them to HandleError
// (exceptions.h). The platform's numbers are repeated here under the names
// the add-in's modules use, beside the add-in's own.
#pragma once

#include <cstdint>

#include "platform/automation/error.h"

namespace fewn::addin {

inline constexpr int32_t kErrOverflow = automation::kErrOverflow;            // 6
inline constexpr int32_t kErrOutOfMemory = automation::kErrOutOfMemory;      // 7
inline constexpr int32_t kErrSubscript = automation::kErrSubscript;          // 9
inline constexpr int32_t kErrTypeMismatch = automation::kErrTypeMismatch;    // 13
inline constexpr int32_t kErrUserInterrupt = automation::kErrUserInterrupt;  // 18
// A member called on a host reference that holds no object.
inline constexpr int32_t kErrObjectNotSet = 91;

// Abort errors: raised when the user chooses Cancel after a failed exchange
// with the integration server; the number is the base plus the server status
// (1 send, 2 receive, 3 buffer file, 4 timeout, 5 item not found). They carry
// no description of their own.
inline constexpr int32_t kErrAbortBase = static_cast<int32_t>(0x800403E8);
constexpr int32_t AbortErrorNumber(int32_t server_status) { return kErrAbortBase + server_status; }

}  // namespace fewn::addin
