// What one synchronous execute transaction costs through fewn_dde (framing,
// the poll loop, the callback, the acknowledgement), against the floor: one
// request and one one-byte reply over a bare Unix-domain socket pair, both
// between two threads of one process.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include "platform/dde/dde.h"

namespace dde = fewn::dde;

namespace {

using namespace std::chrono_literals;

// The prefix is 29 bytes long, so a size of 64 adds 35 'x' characters; a size below 29 would cut
// the prefix short.
std::string Payload(std::size_t size) {
  std::string s = "REQUEST\x02REQUESTCLASSES\x02Shapes";
  s.resize(size, 'x');
  return s;
}

void BM_DdeExecuteRoundTrip(benchmark::State& state) {
  std::string templ = (std::filesystem::temp_directory_path() / "fewn-dde-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(templ.data());
  dde::Options options;
  options.rendezvous_directory = dir;

  // Hands the server's queue to this thread, and only after RegisterService has succeeded, so the
  // client below never connects before the service exists.
  std::promise<std::shared_ptr<dde::ThreadQueue>> ready;
  std::thread server([&] {
    dde::Instance* self = nullptr;
    dde::Callbacks cb;
    cb.on_execute = [](dde::Conversation, std::string_view data, dde::RequestId) { return !data.empty(); };
    // The callbacks are passed to Create before there is an instance, hence the pointer filled in
    // afterwards. Any posted message ends Run, whatever its number.
    cb.on_thread_message = [&](std::uint32_t, std::intptr_t, std::intptr_t) { self->Quit(); };
    std::unique_ptr<dde::Instance> instance;
    if (!dde::Instance::Create(cb, options, instance).ok() || !instance->RegisterService("bench").ok())
      std::abort();
    self = instance.get();
    ready.set_value(instance->Queue());
    instance->Run();
  });
  auto queue = ready.get_future().get();

  std::unique_ptr<dde::Instance> client;
  if (!dde::Instance::Create({}, options, client).ok()) std::abort();
  dde::Conversation conv = dde::kNoConversation;
  // After SkipWithError the loop below runs no iterations, but the teardown still does, so the
  // server thread is joined.
  if (const fewn::Status connected = client->Connect("bench", "tamsel", conv); !connected.ok())
    state.SkipWithError(connected.message().c_str());
  const std::string data = Payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (client->Execute(conv, data, 5s) != dde::Ack::kAcknowledged) {
      state.SkipWithError("execute failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // The client goes first, while the server still runs; the post then makes Run return so that
  // join can finish, and the directory is removed once neither end needs it.
  client.reset();
  queue->Post(0x405);
  server.join();
  std::filesystem::remove_all(dir);
}
// Wall time, because the server's half of each transaction runs on another thread, whose CPU time
// the main thread's clock would miss.
BENCHMARK(BM_DdeExecuteRoundTrip)->Arg(64)->Arg(1000)->Arg(64 * 1024)->UseRealTime();

void BM_BareSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::thread echo([fd = fds[1], size] {
    std::string buf(size, '\0');
    for (;;) {
      std::size_t got = 0;
      // A stream socket keeps no message boundaries: 65536 bytes may arrive in several reads, and
      // the reply must wait for the last.
      while (got < size) {
        ssize_t n = read(fd, buf.data() + got, size - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      char ack = 1;
      if (write(fd, &ack, 1) != 1) return;
    }
  });
  const std::string data = Payload(size);
  for (auto _ : state) {
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = write(fds[0], data.data() + sent, size - sent);
      if (n <= 0) std::abort();
      sent += static_cast<std::size_t>(n);
    }
    char ack;
    if (read(fds[0], &ack, 1) != 1) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // Closing this end makes the echo thread's read return 0, which ends it; its own descriptor
  // stays open until it has been joined.
  close(fds[0]);
  echo.join();
  close(fds[1]);
}
BENCHMARK(BM_BareSocketRoundTrip)->Arg(64)->Arg(1000)->Arg(64 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
