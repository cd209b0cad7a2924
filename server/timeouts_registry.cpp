#include "server/timeouts.h"

namespace fewn::server {

// The machine-wide settings store is not available yet: Start uses the
// defaults.
std::unique_ptr<TimeoutKey> OpenTimeoutKey(std::string_view) { return nullptr; }

}  // namespace fewn::server
