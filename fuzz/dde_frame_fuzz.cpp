// DDE frames: the incremental reader fed the input in uneven pieces. Every
// frame it yields encodes back to the bytes it came from, and a hello
// payload that decodes encodes back to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/dde/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::dde::wire;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FrameReader reader;
  std::size_t fed = 0;
  std::size_t consumed = 0;  // bytes of the frames taken so far
  std::size_t piece = 1;
  for (;;) {
    Frame frame;
    std::string error;
    const auto result = reader.Next(frame, error);
    if (result == FrameReader::Result::kError) {
      FEWN_FUZZ_CHECK(!error.empty());
      break;
    }
    if (result == FrameReader::Result::kFrame) {
      const std::string encoded = Encode(frame);
      FEWN_FUZZ_CHECK(input.substr(consumed, encoded.size()) == encoded);
      consumed += encoded.size();
      FEWN_FUZZ_CHECK(frame.payload.size() <= MaxPayload(frame.kind));
      if (frame.kind == FrameKind::kHello) {
        std::string service, topic;
        if (DecodeHello(frame.payload, service, topic))
          FEWN_FUZZ_CHECK(EncodeHello(service, topic) == frame.payload);
      }
      continue;
    }
    if (fed == input.size()) break;
    const std::size_t n = std::min(piece, input.size() - fed);
    reader.Append(input.data() + fed, n);
    fed += n;
    piece = piece * 3 % 61 + 1;
  }
  return 0;
}
