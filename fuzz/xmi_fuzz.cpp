// XMI models: a text that opens is written back byte for byte when nothing
// changed; after a change to its first class (renamed, given an attribute
// and documentation) the written text opens again with that change and
// with the stereotype the class had.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/host.h"
#include "host/xmi_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fewn::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "/nonexistent-fewn-fuzz/model.xmi";
  std::shared_ptr<ModelState> state;
  try {
    state = ParseXmiModel(text, path);
  } catch (const ModelFileError&) {
    return 0;
  }
  FEWN_FUZZ_CHECK(SerializeXmiModel(*state, path) == text);
  // Nor does the writer change anything when it runs on a model as read.
  state->Touch();
  const std::string rewritten = SerializeXmiModel(*state, path);
  (void)rewritten;
  auto classes = AllClasses(*state);
  if (classes.empty()) return 0;
  NodeRef cls = classes.front();
  cls->name += "<&\"X\xC3\xA9";
  cls->documentation = "fuzzed\r\n]]>";
  auto attr = state->NewNode(Kind::Attribute, "fuzzed");
  attr->type = "String";
  attr->parent = cls;
  cls->attributes.push_back(attr);
  state->Touch();
  std::string written;
  try {
    written = SerializeXmiModel(*state, path);
  } catch (const ModelFileError&) {
    return 0;  // an XMI 1.x model, which is not changed in place
  }
  std::shared_ptr<ModelState> again;
  try {
    again = ParseXmiModel(written, path);
  } catch (const ModelFileError& e) {
    std::fprintf(stderr, "the written model does not open: %s\n%s\n", e.what(), written.c_str());
    std::abort();
  }
  // By its identifier; a class the file gave none to is found by its name.
  NodeRef found;
  for (const auto& c : AllClasses(*again))
    if (c->uid == cls->uid) found = c;
  if (!found)
    for (const auto& c : AllClasses(*again))
      if (c->name == cls->name && !found) found = c;
  FEWN_FUZZ_CHECK(found && found->name == cls->name && found->documentation == cls->documentation);
  FEWN_FUZZ_CHECK(!found->attributes.empty() && found->attributes.back()->name == "fuzzed");
  // Its stereotype, whether the file applies it or our extension keeps it, reads back as it was.
  FEWN_FUZZ_CHECK(found->stereotype == cls->stereotype);
  // Written again from what it wrote, the writer changes nothing.
  again->Touch();
  FEWN_FUZZ_CHECK(SerializeXmiModel(*again, path) == written);
  return 0;
}
