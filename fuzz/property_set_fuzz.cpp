// The property-set file: a text that reads is written, and the written text
// reads again and is written the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/host.h"
#include "host/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PropertySet first;
  try {
    first = ParsePropertySet(text, "set.json");
  } catch (const ModelFileError&) {
    return 0;
  }
  const std::string written = SerializePropertySet(first);
  PropertySet second;
  try {
    second = ParsePropertySet(written, "set.json");
  } catch (const ModelFileError& e) {
    std::fprintf(stderr, "the written property set does not read: %s\n%s\n", e.what(), written.c_str());
    std::abort();
  }
  FEWN_FUZZ_CHECK(SerializePropertySet(second) == written);
  return 0;
}
