// The integration server's messages and its buffer file: incoming data is
// taken up to its terminator, split field by field, and counted; the fields
// join back to the message, and the count agrees with them. A message that
// goes through the buffer file comes back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "contracts/message_format.h"
#include "fuzz/fuzz_check.h"
#include "platform/base/buffer_file.h"

namespace {

struct Directory {
  std::filesystem::path path;
  Directory() {
    char pattern[] = "/tmp/fewn-fuzz-buffer-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path = pattern;
  }
  ~Directory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = fewn::contracts::wire;
  namespace buffer_file = fewn::buffer_file;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string message(wire::UpToTerminator(input));
  FEWN_FUZZ_CHECK(message.find('\0') == std::string::npos);
  FEWN_FUZZ_CHECK(wire::UpToTerminator(wire::TransactionData(message)) == message);

  std::string rest = message;
  std::string joined;
  int fields = 0;
  while (!rest.empty()) {
    const std::string field = wire::TakeFirstField(rest);
    FEWN_FUZZ_CHECK(field.find(wire::kSeparator) == std::string::npos);
    joined += (fields ? std::string(1, wire::kSeparator) : std::string()) + field;
    ++fields;
  }
  // A trailing separator leaves an empty last field that TakeFirstField
  // does not hand out.
  if (!message.empty() && message.back() == wire::kSeparator) {
    joined += wire::kSeparator;
    ++fields;
  }
  FEWN_FUZZ_CHECK(joined == message);
  FEWN_FUZZ_CHECK(wire::CountEntries(message) == fields);

  static Directory dir;
  static std::string path;
  if (path.empty()) FEWN_FUZZ_CHECK(buffer_file::Create(dir.path / "private", "fwb", path).ok());
  std::string back;
  FEWN_FUZZ_CHECK(buffer_file::Write(path, message, /*create=*/true).ok());
  FEWN_FUZZ_CHECK(buffer_file::Read(path, back).ok());
  FEWN_FUZZ_CHECK(back == message);
  return 0;
}
