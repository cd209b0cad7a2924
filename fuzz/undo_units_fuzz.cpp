// The kept units' file of undo (host/undo.h): any bytes are read or refused
// without a crash, and what is read is written back in a form that reads
// back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/undo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fewn::host::undo::FileState;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<FileState> units;
  std::string error;
  if (!fewn::host::undo::DecodeUnits(text, units, error)) {
    FEWN_FUZZ_CHECK(!error.empty());
    return 0;
  }
  std::vector<FileState> again;
  FEWN_FUZZ_CHECK(fewn::host::undo::DecodeUnits(fewn::host::undo::EncodeUnits(units), again, error));
  FEWN_FUZZ_CHECK(again == units);
  return 0;
}
