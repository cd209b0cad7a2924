// The stand-in Smalltalk side's session over the example image: the input is
// a run of transactions, one per line. A line starting with 'B' is written to
// the buffer file and announced with "BUFFER"; SETBUFFERPATH always names the
// target's own file, so that no input makes the session touch other files.
// Whatever arrives, every message the session sends back is one well-formed
// message: fields without 0x00, the terminator and one more zero.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "smalltalk/image.h"
#include "smalltalk/session.h"

namespace {

using namespace fewn::smalltalk;

constexpr char kSeparator = '\x02';

struct Checker final : Outgoing {
  bool Send(const std::string& data, std::chrono::milliseconds, std::uint16_t) override {
    FEWN_FUZZ_CHECK(data.size() >= 2 && data.ends_with(std::string_view("\0\0", 2)));
    FEWN_FUZZ_CHECK(data.find('\0') == data.size() - 2);
    return true;
  }
};

struct Fixture {
  Image image;
  std::filesystem::path dir;
  std::string buffer;

  Fixture() {
    std::string error;
    auto loaded = LoadImage(FEWN_SOURCE_DIR "/examples/image.json", error);
    FEWN_FUZZ_CHECK(loaded.has_value());
    image = std::move(*loaded);
    char pattern[] = "/tmp/fewn-fuzz-session-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    buffer = (dir / "buffer").string();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  std::ostringstream log;
  Session session(f.image, {}, log, true);
  Checker rose;
  const auto now = Clock::now();
  const std::string set_path = std::string("EXECUTE") + kSeparator + "SETBUFFERPATH" + kSeparator + f.buffer;
  session.OnExecute(set_path + std::string(2, '\0'), now);
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (int count = 0; count < 64 && std::getline(lines, line); ++count) {
    if (line.find("SETBUFFERPATH") != std::string::npos) line = set_path;
    if (!line.empty() && line[0] == 'B') {
      std::ofstream(f.buffer, std::ios::binary | std::ios::trunc) << line.substr(1);
      line = "BUFFER";
    }
    session.OnExecute(line + std::string(2, '\0'), now);
    // Late answers and timeouts are test hooks, not used here: all is due now.
    session.DeliverDue(rose, now);
  }
  return 0;
}
