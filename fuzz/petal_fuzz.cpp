// The modelling tool's text format: a text that parses is written back byte
// for byte, and what is written parses again.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/petal_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace petal = fewn::host::petal;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  petal::TextStore store;
  std::string written;
  try {
    written = petal::Write(petal::Parse(text, "fuzz.mdl", store));
  } catch (const petal::SyntaxError&) {
    return 0;
  }
  FEWN_FUZZ_CHECK(written == text);
  return 0;
}
