// A scripted Smalltalk side inside the test process, for the tests that must
// see the exact bytes the server sends or control exactly when and what it
// answers. It runs its own dde::Instance on a thread of its own: it serves
// "FEWN_Smalltalk", connects to "FEWN_Rose" when started, keeps the buffer
// path that SETBUFFERPATH announces, and answers each request with what the
// test's responder says, after the delay it says (through the buffer file
// when the answer is longer than 1000 bytes).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dde/dde.h"

namespace fewn::server::testing {

struct FakeAnswer {
  std::string message;  // without terminator, e.g. "REPLY\x02TRUE"
  std::chrono::milliseconds delay{0};
};

class FakeSmalltalk {
 public:
  // Gets each message received (the buffer file's content when it came as
  // "BUFFER") and says what to answer, in order; nothing for no answer.
  using Responder = std::function<std::vector<FakeAnswer>(const std::string& message)>;

  // With `name_requests` the answers name the request they answer, as
  // fewn-smalltalk's do; without, they name none, as an older peer's.
  FakeSmalltalk(std::filesystem::path rendezvous, Responder responder, std::string topic = "FEWN",
                bool name_requests = true);
  ~FakeSmalltalk();
  FakeSmalltalk(const FakeSmalltalk&) = delete;
  FakeSmalltalk& operator=(const FakeSmalltalk&) = delete;

  // The raw data of every execute received, in order.
  std::vector<std::string> Received() const;
  // Waits until at least `count` executes have arrived.
  bool WaitForReceived(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::string BufferPath() const;

  // Sends `message` to "FEWN_Rose" (through the buffer file when long),
  // naming `request`.
  void Send(std::string message, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
            dde::RequestId request = dde::kNoRequest);
  // Waits until everything sent so far has been acknowledged or refused.
  bool WaitForSent(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void Main(std::promise<std::shared_ptr<dde::ThreadQueue>>& ready);
  struct Outgoing {
    std::string message;
    dde::RequestId request = dde::kNoRequest;
  };
  void Deliver(dde::Instance& instance, const std::string& message, dde::RequestId request);

  const std::filesystem::path rendezvous_;
  const Responder responder_;
  const std::string topic_;
  const bool name_requests_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;         // guarded by mutex_
  std::string buffer_path_;                   // guarded by mutex_
  std::map<std::intptr_t, Outgoing> outbox_;  // guarded by mutex_
  std::intptr_t next_outgoing_ = 1;           // guarded by mutex_
  size_t sent_ = 0;                           // guarded by mutex_
  size_t queued_ = 0;                         // guarded by mutex_
  std::vector<std::thread> timers_;           // guarded by mutex_

  dde::Conversation to_rose_ = dde::kNoConversation;  // peer thread only
  std::shared_ptr<dde::ThreadQueue> queue_;
  std::thread thread_;
};

}  // namespace fewn::server::testing
