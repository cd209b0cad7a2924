// The file-in loader of the Smalltalk side: any text either loads or stops
// with a fault at a place inside the text, and never throws; a text that
// loads gives an image whose requests can all be answered.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "smalltalk/answers.h"
#include "smalltalk/file_in.h"
#include "smalltalk/image.h"

namespace {

const fewn::smalltalk::Image& BaseImage() {
  static const fewn::smalltalk::Image image = [] {
    std::string error;
    auto parsed = fewn::smalltalk::ParseImage(
        R"({"format": "fewn-image-1", "environment": {"name": "VA", "version": "1"},
            "packages": [{"name": "Kernel"}, {"name": "Shapes"}],
            "classes": [{"name": "Object", "package": "Kernel"},
                        {"name": "Shape", "superclass": "Object", "package": "Shapes",
                         "instanceVariables": [{"name": "origin"}]}]})",
        "fuzz image", error);
    if (!parsed) {
      std::fprintf(stderr, "the fuzz image does not load: %s\n", error.c_str());
      std::abort();
    }
    return *parsed;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::smalltalk;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const FileInResult result = LoadFileIn(BaseImage(), text);
  if (!result.ok()) {
    FEWN_FUZZ_CHECK(result.error->line >= 1 && result.error->column >= 1);
    return 0;
  }
  for (const auto& c : result.image.classes)
    for (const RequestSpec& spec : AllRequests()) {
      std::vector<std::string> arguments(static_cast<std::size_t>(spec.wire_arguments), c.name);
      (void)AnswerRequest(result.image, spec.key, arguments);
    }
  return 0;
}
