// The modelling tool's text format: a text that parses is written back byte
// for byte, and what is written parses again. A text that opens as a model
// is written as JSON, which opens; that model written in the tool's format
// opens again and gives the same JSON.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/host.h"
#include "host/model_file.h"
#include "host/petal_model.h"
#include "host/petal_tree.h"

namespace {

using namespace fewn::host;

[[noreturn]] void Refused(const char* what, const ModelFileError& e, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n%s\n", what, e.what(), text.c_str());
  std::abort();
}

void CheckConversions(std::string_view text) {
  // Units are looked for in a directory that does not exist, so no input
  // reaches the disk.
  const std::filesystem::path path = "/nonexistent-fewn-fuzz/fuzz.mdl";
  std::shared_ptr<ModelState> read;
  try {
    read = ParsePetalModel(text, path, {});
  } catch (const ModelFileError&) {
    return;
  }
  const std::string json = SerializeModel(*read);
  std::shared_ptr<ModelState> from_json;
  try {
    from_json = ParseModel(json, "/nonexistent-fewn-fuzz/fuzz.model.json");
  } catch (const ModelFileError& e) {
    Refused("the JSON written for the model does not open", e, json);
  }
  std::string petal;
  try {
    petal = SerializePetalModel(*from_json, path).front().text;
  } catch (const ModelFileError& e) {
    Refused("the model read back from JSON cannot be written in the tool's format", e, json);
  }
  std::shared_ptr<ModelState> again;
  try {
    again = ParsePetalModel(petal, path, {});
  } catch (const ModelFileError& e) {
    Refused("the tool's format written from JSON does not open", e, petal);
  }
  const std::string json_again = SerializeModel(*again);
  if (json_again != json) std::fprintf(stderr, "first:\n%s\nthen:\n%s\n", json.c_str(), json_again.c_str());
  FEWN_FUZZ_CHECK(json_again == json);
}

}  // namespace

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
  CheckConversions(text);
  return 0;
}
