// The model file: a text that opens is written, and the written text opens
// again and is written the same (so every reference resolved on the first
// open is still bound on the second).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/host.h"
#include "host/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Property-set references are read relative to the model: a directory
  // without files, so no input reaches the disk.
  const std::string path = "/nonexistent-fewn-fuzz/model.json";
  std::shared_ptr<ModelState> first;
  try {
    first = ParseModel(text, path);
  } catch (const ModelFileError&) {
    return 0;
  }
  const std::string written = SerializeModel(*first);
  std::shared_ptr<ModelState> second;
  try {
    second = ParseModel(written, path);
  } catch (const ModelFileError& e) {
    std::fprintf(stderr, "the written model does not open: %s\n%s\n", e.what(), written.c_str());
    std::abort();
  }
  FEWN_FUZZ_CHECK(SerializeModel(*second) == written);
  return 0;
}
