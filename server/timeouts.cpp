/*
 * Reads each timeout from the key, storing the default where none is found, and raises two of them
 * to the floor only afterwards, so the store keeps the unraised number.
 */
#include "server/timeouts.h"

#include <algorithm>
#include <limits>

namespace fewn::server {
namespace {

// Caps before the cast: 4294967295 becomes 2147483647, where a bare cast would give -1.
int32_t ReadOrWrite(TimeoutKey& key, std::string_view name, int32_t fallback) {
  if (const auto value = key.ReadDword(name))
    return static_cast<int32_t>(std::min<uint32_t>(*value, std::numeric_limits<int32_t>::max()));
  key.WriteDefault(name, static_cast<uint32_t>(fallback));
  return fallback;
}

}  // namespace

Timeouts ReadTimeouts(TimeoutKey* key) {
  Timeouts t;
  if (key) {
    t.request_ms = ReadOrWrite(*key, kRequestTimeoutValue, t.request_ms);
    t.transaction_ms = ReadOrWrite(*key, kTransactionTimeoutValue, t.transaction_ms);
    t.st_client_ms = ReadOrWrite(*key, kClientTimeoutValue, t.st_client_ms);
    t.st_reply_client_ms = ReadOrWrite(*key, kReplyClientTimeoutValue, t.st_reply_client_ms);
  }
  t.request_ms = std::max(t.request_ms, kTimeoutFloorMs);
  t.transaction_ms = std::max(t.transaction_ms, kTimeoutFloorMs);
  return t;
}

}  // namespace fewn::server
