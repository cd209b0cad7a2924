// The timeouts `Start` reads from the settings store.
//
// The key is HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\ followed by the add-in's
// registry key; it is opened, never created. From an open key four DWORD
// values are read; a value that cannot be read is written with its default
// (unless another process wrote one meanwhile) and the default is used. A key
// that this user may not change keeps its missing values missing, silently:
// the defaults apply on every run, as documented. Without the key the defaults are used and nothing
// is written. The request and the transaction timeout are never below
// 1000 ms.
//
// Thread-safety: plain functions; a key is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "contracts/settings.h"

namespace fewn::server {

inline constexpr std::string_view kRequestTimeoutValue = contracts::settings::kRequestTimeout;
inline constexpr std::string_view kTransactionTimeoutValue = contracts::settings::kTransactionTimeout;
inline constexpr std::string_view kClientTimeoutValue = contracts::settings::kClientTimeout;
inline constexpr std::string_view kReplyClientTimeoutValue = contracts::settings::kReplyClientTimeout;
inline constexpr std::string_view kCorvaneKey = contracts::settings::kVendorKey;
inline constexpr int32_t kTimeoutFloorMs = 1000;

struct Timeouts {
  int32_t request_ms = 40000;
  int32_t transaction_ms = 3000;
  int32_t st_client_ms = 10000;
  int32_t st_reply_client_ms = 10000;
};

// The opened key, as Start uses it.
class TimeoutKey {
 public:
  virtual ~TimeoutKey() = default;
  virtual std::optional<uint32_t> ReadDword(std::string_view name) = 0;
  // Writes the default of a value found missing; a DWORD written meanwhile
  // by someone else is kept.
  virtual void WriteDefault(std::string_view name, uint32_t value) = 0;
};

// The four timeouts from `key`, or the defaults for a null key; the floor is
// applied to the request and the transaction timeout.
Timeouts ReadTimeouts(TimeoutKey* key);

// Opens HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\<add_in_key> in the machine-wide
// settings store, without creating it; null when it does not exist.
std::unique_ptr<TimeoutKey> OpenTimeoutKey(std::string_view add_in_key);

}  // namespace fewn::server
