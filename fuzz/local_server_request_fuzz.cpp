// The local-server wire, the server's side: a request payload either reads
// as one whole request, which encodes to a payload that reads the same, or
// is refused as malformed. Nothing else may escape.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/automation/local_server_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::automation::wire;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  Request request;
  try {
    request = ReadRequest(payload);
  } catch (const MalformedMessage&) {
    return 0;
  }
  const Request again = ReadRequest(EncodeRequest(request));
  FEWN_FUZZ_CHECK(again.type == request.type);
  FEWN_FUZZ_CHECK(again.name == request.name);
  FEWN_FUZZ_CHECK(again.id == request.id);
  FEWN_FUZZ_CHECK(again.kind == request.kind);
  FEWN_FUZZ_CHECK(again.args == request.args);
  return 0;
}
