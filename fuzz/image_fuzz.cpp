// The image file, and every answer built from it: an image that loads
// answers every request about its own classes, packages, methods and
// variables with fields that the message format can carry (no separator, no
// zero byte), in the shape the request's kind promises.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "smalltalk/answers.h"
#include "smalltalk/image.h"

namespace {

using namespace fewn::smalltalk;

void CheckAnswer(const RequestSpec& spec, const std::vector<std::string>& answer) {
  FEWN_FUZZ_CHECK(!answer.empty());
  for (const auto& field : answer)
    FEWN_FUZZ_CHECK(field.find_first_of(std::string_view("\x02\0", 2)) == std::string::npos);
  if (answer == std::vector<std::string>{"FALSE"}) return;
  switch (spec.kind) {
    case fewn::contracts::AnswerKind::Query:
      FEWN_FUZZ_CHECK(answer.size() == 1 && answer[0] == "TRUE");
      break;
    case fewn::contracts::AnswerKind::Text:
      FEWN_FUZZ_CHECK(answer.size() == 2 && answer[0] == spec.answer_key);
      break;
    case fewn::contracts::AnswerKind::Command:
      break;
    case fewn::contracts::AnswerKind::List:
      FEWN_FUZZ_CHECK(answer[0] == spec.answer_key);
      break;
  }
}

template <class T, class F>
void AddNames(std::vector<std::string>& out, const std::vector<T>& items, F name, std::size_t limit = 6) {
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) out.push_back(name(items[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto image = ParseImage(std::string_view(reinterpret_cast<const char*>(data), size), "image.json", error);
  if (!image) {
    FEWN_FUZZ_CHECK(!error.empty());
    return 0;
  }
  // First arguments: classes and packages; second: what a class holds and
  // packages; third: selectors. The side words and the empty name join in.
  std::vector<std::string> first{""}, second{"", "instance", "class"}, third{""};
  AddNames(first, image->classes, [](const Class& c) { return c.name; });
  AddNames(first, image->packages, [](const Package& p) { return p.name; });
  AddNames(second, image->packages, [](const Package& p) { return p.name; });
  for (std::size_t i = 0; i < image->classes.size() && i < 6; ++i) {
    const Class& c = image->classes[i];
    AddNames(second, c.methods, [](const Method& m) { return m.selector; });
    AddNames(second, c.instance_variables, [](const Variable& v) { return v.name; });
    AddNames(second, c.class_variables, [](const Variable& v) { return v.name; });
    AddNames(third, c.methods, [](const Method& m) { return m.selector; });
  }
  for (const RequestSpec& spec : AllRequests()) {
    if (spec.kind == fewn::contracts::AnswerKind::Command) continue;
    const std::string key(spec.key);
    switch (spec.wire_arguments) {
      case 0:
        CheckAnswer(spec, AnswerRequest(*image, key, {}));
        break;
      case 1:
        for (const auto& a : first) CheckAnswer(spec, AnswerRequest(*image, key, {a}));
        break;
      case 2:
        for (const auto& a : first)
          for (const auto& b : second) CheckAnswer(spec, AnswerRequest(*image, key, {a, b}));
        break;
      default:
        for (const auto& a : first)
          for (const char* side : {"instance", "class"})
            for (const auto& c : third) CheckAnswer(spec, AnswerRequest(*image, key, {a, side, c}));
        break;
    }
  }
  return 0;
}
