// Placeholder until the socket transport lands: every instance fails to start.
#include "platform/dde/dde.h"

namespace fewn::dde {

const char* AckName(Ack ack) {
  switch (ack) {
    case Ack::kAcknowledged: return "acknowledged";
    case Ack::kRefused: return "refused";
    case Ack::kTimedOut: return "timed out";
    case Ack::kNoConversation: return "no conversation";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

// Passes the option through as it is: an empty path stays empty, with no fallback to the
// environment or a default directory.
std::filesystem::path ResolveRendezvousDirectory(const Options& options) { return options.rendezvous_directory; }
std::string PrepareRendezvousDirectory(const std::filesystem::path&) { return "not implemented yet"; }

std::unique_ptr<Instance> Instance::Create(Callbacks, const Options&, std::string& error) {
  error = "the DDE transport is not implemented yet";
  return nullptr;
}

}  // namespace fewn::dde
