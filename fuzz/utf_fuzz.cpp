// UTF-8 and UTF-16 conversion: valid text survives the round trip both
// ways, and malformed text becomes valid text that then survives it.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string narrow(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = fewn::Utf8ToU16(narrow);
  const std::string back = fewn::U16ToUtf8(wide);
  // Conversion is lossless exactly for valid UTF-8; either way its result
  // is valid and converts back unchanged.
  FEWN_FUZZ_CHECK(fewn::Utf8ToU16(back) == wide);
  if (wide.find(u'\uFFFD') == std::u16string::npos) FEWN_FUZZ_CHECK(back == narrow);

  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  const std::string encoded = fewn::U16ToUtf8(units);
  const std::u16string decoded = fewn::Utf8ToU16(encoded);
  FEWN_FUZZ_CHECK(fewn::U16ToUtf8(decoded) == encoded);
  if (decoded.find(u'\uFFFD') == std::u16string::npos) FEWN_FUZZ_CHECK(decoded == units);
  return 0;
}
