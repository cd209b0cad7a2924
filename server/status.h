// The server status that the add-in reads with GetStatus after every
// exchange. 2 and 3 belong to the enumeration the add-in understands; this
// server never sets them.
#pragma once

#include <cstdint>

namespace fewn::server {

inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusSendFailure = 1;
inline constexpr int32_t kStatusReceiveFailure = 2;
inline constexpr int32_t kStatusBufferFailure = 3;
inline constexpr int32_t kStatusTimeout = 4;
inline constexpr int32_t kStatusNotFound = 5;

}  // namespace fewn::server
