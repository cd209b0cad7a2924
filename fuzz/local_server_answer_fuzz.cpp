// The local-server wire, the client's side: an answer reads as the value
// the request expects, as the automation error it carries, or is refused as
// malformed (the client then stops the server); a notice or a one-way
// failure reads as one or is refused as malformed. Nothing else may escape.
#include <cstdint>
#include <string_view>

#include "platform/automation/error.h"
#include "platform/automation/local_server_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::automation;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  try {
    wire::ReadDispIdAnswer(payload);
  } catch (const wire::MalformedMessage&) {
  } catch (const Error&) {
  }
  try {
    wire::ReadValueAnswer(payload);
  } catch (const wire::MalformedMessage&) {
  } catch (const Error&) {
  }
  try {
    wire::ReadAnswerNotice(payload);
  } catch (const wire::MalformedMessage&) {
  }
  try {
    wire::ReadOneWayFailure(payload);
  } catch (const wire::MalformedMessage&) {
  }
  return 0;
}
