// A DDE instance fed over a real socket: the input is what a peer writes on
// a connection to one of the instance's services, then the peer closes its
// end. The instance must drop or serve the connection and stay fit: after
// every input a well-behaved conversation still works.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

#include "fuzz/fuzz_check.h"
#include "platform/dde/dde.h"

namespace {

using namespace std::chrono_literals;
using namespace fewn::dde;

constexpr const char* kService = "FUZZ_Service";

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Instance> instance;
  int executes = 0;

  Fixture() {
    char pattern[] = "/tmp/fewn-fuzz-dde-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = std::filesystem::path(pattern) / "dde";
    Callbacks callbacks;
    callbacks.on_connect = [](Conversation, std::string_view, std::string_view topic) {
      return topic == "t";
    };
    callbacks.on_execute = [this](Conversation, std::string_view data, RequestId) {
      ++executes;
      return !data.empty() && data[0] == 'A';
    };
    Options options;
    options.rendezvous_directory = dir;
    options.connect_timeout = 2000ms;
    FEWN_FUZZ_CHECK(Instance::Create(callbacks, options, instance).ok());
    FEWN_FUZZ_CHECK(instance->RegisterService(kService).ok());
  }
  ~Fixture() {
    instance.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir.parent_path(), ec);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

int ConnectRaw(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;  // within one socket buffer, so the write cannot block
  Fixture& f = TheFixture();
  const int fd = ConnectRaw(f.dir / kService);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // Serve until the instance has let go of the connection (end of file here).
  char sink[4096];
  for (int round = 0; round < 200; ++round) {
    f.instance->ServeFor(1ms);
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  ::close(fd);
  f.instance->ServeFor(0ms);

  // The instance still serves a proper conversation of its own.
  Conversation c = kNoConversation;
  FEWN_FUZZ_CHECK(f.instance->Connect(kService, "t", c).ok());
  FEWN_FUZZ_CHECK(f.instance->Execute(c, "A", 2000ms) == Ack::kAcknowledged);
  FEWN_FUZZ_CHECK(f.instance->Disconnect(c).ok());
  f.instance->ServeFor(0ms);
  return 0;
}
