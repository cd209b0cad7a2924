// DDEClient: the request conversation from this process to Smalltalk
// (service "FEWN_Smalltalk", topic "tamsel"), one per process.
//
// The calling thread (the host's main thread) builds a message, queues it and
// posts the send-request message to the DDE thread, then waits for that send
// to complete for at most twice the transaction timeout. The DDE thread runs
// one synchronous execute transaction per send and reports the outcome.
//
// Every queued send carries its own number, and only the send whose caller is
// still waiting may set the status and release that caller. A completion that
// arrives after its caller gave up is therefore never taken for a later
// send's, and a send whose caller gave up before the DDE thread reached it is
// withdrawn instead of being delivered late. Sends nobody waits for
// (SETBUFFERPATH, queued by the DDE thread itself) never touch the status or
// release a caller.
//
// The status (GetStatus) lives here; it is written by both threads and read by
// the main thread.
//
// Thread-safety: the members marked "calling thread" and the status and
// timeout accessors may be used from any thread (state behind a mutex). The
// members marked "DDE thread" may be called only on the thread that owns the
// dde::Instance passed to them; the conversation handle is theirs alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/services.h"
#include "platform/dde/dde.h"

namespace fewn::server {

class DDEServer;

inline constexpr std::string_view kSmalltalkService = contracts::services::kSmalltalkService;
inline constexpr std::string_view kSmalltalkTopic = contracts::services::kSmalltalkTopic;
inline constexpr std::chrono::milliseconds kDefaultTransactionTimeout{3000};

class DDEClient {
 public:
  // `server` holds the buffer file that long messages go through.
  explicit DDEClient(std::shared_ptr<DDEServer> server);

  // The DDE thread's queue, to which sends are posted; null when no DDE
  // thread runs (every send then fails with status 1).
  void AttachThread(std::shared_ptr<dde::ThreadQueue> queue);

  int32_t Status() const;
  void SetStatus(int32_t status);

  std::chrono::milliseconds TransactionTimeout() const;
  void SetTransactionTimeout(std::chrono::milliseconds timeout);

  // Calling thread. "REQUEST", the key and the arguments; deletes the buffer
  // file first. True when the send completed successfully (status 0).
  bool SendRequest(std::string_view key, const std::vector<std::string>& args);
  // Calling thread (or, with wait false, the DDE thread). "EXECUTE", the key
  // and the arguments. Without waiting it is True as soon as the send is
  // queued, and sets status 0.
  bool SendCommand(std::string_view key, const std::vector<std::string>& args, bool wait);

  // DDE thread. Opens the conversation if it is not connected, makes a new
  // buffer file and announces it with SETBUFFERPATH.
  void Connect(dde::Instance& instance);
  // DDE thread. Carries the oldest queued send (on WM_USER+6).
  void PerformSend(dde::Instance& instance);
  // DDE thread. Ends the conversation if it is connected (on WM_USER+7).
  void Disconnect(dde::Instance& instance);
  // DDE thread. A disconnect notice arrived for some conversation. When it is
  // the request conversation itself, Smalltalk's end went away: it owes no
  // answers any more, so the listener forgets the requests that timed out.
  void MarkNotConnected(dde::Conversation conversation, dde::Side side);
  bool IsConnected() const;

 private:
  struct PendingSend {
    uint64_t id;
    std::string data;  // the transaction's bytes, terminators included
    bool awaited;
  };

  // `first` puts the message ahead of every send not yet performed.
  bool Transmit(std::string message, bool wait, bool first = false);

  const std::shared_ptr<DDEServer> server_;

  mutable std::mutex mutex_;
  std::condition_variable completed_;
  std::shared_ptr<dde::ThreadQueue> queue_;     // guarded by mutex_
  int32_t status_ = 0;                          // guarded by mutex_
  std::chrono::milliseconds transaction_timeout_ = kDefaultTransactionTimeout;  // guarded by mutex_
  std::deque<PendingSend> pending_;             // guarded by mutex_
  uint64_t next_id_ = 1;                        // guarded by mutex_
  uint64_t waiting_id_ = 0;                     // the send a caller waits for; guarded by mutex_
  uint64_t completed_id_ = 0;                   // guarded by mutex_

  // DDE thread only.
  dde::Conversation conversation_ = dde::kNoConversation;
  bool connected_ = false;
};

}  // namespace fewn::server
