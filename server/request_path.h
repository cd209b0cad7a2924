// RequestPath: the one object that carries every exchange between this
// process and Smalltalk. It holds the request conversation to
// "FEWN_Smalltalk" (topic "tamsel"), the answer slot the calling thread waits
// on, the answer list, the command list, the buffer file, the status that
// GetStatus reports and the two timeouts. One per process; its state is
// behind one mutex, and a waiting thread is woken after the mutex is
// released.
//
// A request (calling thread, the host's main thread): BeginRequest opens the
// answer slot and gives the request its id (1 to 65535, never 0), SendRequest
// deletes the buffer file and sends the message; Finish... waits for the
// answer for at most the request timeout after the send completed, and reads
// it.
//
// Sending: when the conversation is connected and nothing is queued for the
// DDE thread, the calling thread borrows the DDE thread's instance and makes
// the transaction itself (waiting at most the transaction timeout for its
// acknowledgement; a request waits for its answer first, which comes after
// the acknowledgement, so that one wait takes both), then keeps serving for a
// short while
// (kAnswerOnCallingThread) in case the answer comes quickly, so that the
// request and its answer cost no hand-over between threads. Otherwise the
// message is queued and the send-request message posted to the DDE thread,
// and the caller waits for that send for at most twice the transaction
// timeout. Either way the answer is taken by Receive (on whichever thread
// holds the instance) and the statuses and deadlines are the same.
//
// Answers and requests: the execute that carries a request names its id in
// the frame, and an answer that names a request is taken only by that
// request; an answer naming any other request is dropped. So a late answer
// (Smalltalk was paused past the timeouts) never becomes the answer of a
// later request. For a peer that names no request, answers are matched as
// before ids existed: the first answer that arrives while the slot is open is
// the request's, except that after a request whose answer wait timed out an
// answer that cannot be the waiting request's (another answer key; for a
// query, neither "TRUE" nor "FALSE") is taken for the one that gave up. Only
// requests whose answer wait timed out count as owed, and none after
// Smalltalk's end of the request conversation went away.
//
// Every queued send carries its own number, and only the send whose caller is
// still waiting may set the status and release that caller; a send whose
// caller gave up before the DDE thread reached it is withdrawn. Sends nobody
// waits for (SETBUFFERPATH, queued by the DDE thread itself) never touch the
// status or release a caller.
//
// The buffer file lives in a directory private to the user (FEWN_BUFFER_DIR,
// else $XDG_RUNTIME_DIR/ferrowen, else /tmp/fewn-<uid>), named "fwb<pid>.*";
// a new one is made each time the conversation connects and announced with
// SETBUFFERPATH, it is deleted before every request and when the path is
// closed. No lock is held while the file is opened, read or written.
//
// Thread-safety: members marked "calling thread" may be used from any thread
// but one exchange at a time; members marked "DDE thread" only on the thread
// that holds the dde::Instance passed to them (its owner, or a calling thread
// that borrows it; the conversation handle is theirs alone); the rest from
// any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/services.h"
#include "platform/dde/dde.h"

namespace fewn::server {

inline constexpr std::string_view kSmalltalkService = contracts::services::kSmalltalkService;
inline constexpr std::string_view kSmalltalkTopic = contracts::services::kSmalltalkTopic;
inline constexpr std::string_view kListenerService = contracts::services::kModellingToolService;
inline constexpr std::chrono::milliseconds kDefaultTransactionTimeout{3000};
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{40000};
inline constexpr std::string_view kBufferFilePrefix = "fwb";
// How long the calling thread serves for its answer before it leaves the
// answer to the DDE thread (which waits meanwhile).
inline constexpr std::chrono::milliseconds kAnswerOnCallingThread{20};

class RequestPath {
 public:
  static std::filesystem::path DefaultBufferDirectory();

  explicit RequestPath(std::filesystem::path buffer_directory = DefaultBufferDirectory());
  // Deletes the buffer file.
  ~RequestPath();
  RequestPath(const RequestPath&) = delete;
  RequestPath& operator=(const RequestPath&) = delete;

  // The DDE thread's queue, to which sends are posted, and the lender of its
  // instance; null when no DDE thread runs (every send then fails with
  // status 1).
  void AttachThread(std::shared_ptr<dde::ThreadQueue> queue, std::shared_ptr<dde::Lender> lender = nullptr);

  int32_t Status() const;
  void SetStatus(int32_t status);
  std::chrono::milliseconds TransactionTimeout() const;
  void SetTransactionTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds RequestTimeout() const;
  void SetRequestTimeout(std::chrono::milliseconds timeout);

  // Calling thread: whole exchanges. A query is True exactly for "TRUE"; a
  // text request gives the text after the answer key; a list request gives
  // the number of entries, which become the answer list.
  bool Query(std::string_view key, const std::vector<std::string>& args);
  std::string Text(std::string_view key, std::string_view answer_key, const std::vector<std::string>& args);
  int List(std::string_view key, std::string_view answer_key, const std::vector<std::string>& args);
  // "EXECUTE", the key and the arguments. Without waiting it is True as soon
  // as the send is queued, and sets status 0.
  bool SendCommand(std::string_view key, const std::vector<std::string>& args, bool wait);
  // The same with the whole message given ("REQUEST" or "EXECUTE", the key,
  // the arguments, no terminator), as a caller builds it in storage it keeps
  // from one exchange to the next: the message is copied into storage the
  // path keeps too, so that an exchange allocates nothing of its own.
  bool QueryMessage(std::string_view message);
  // Storage for a caller to build that message in (calling thread), kept
  // from one exchange to the next.
  std::string& MessageStorage() { return composed_; }
  std::string TextMessage(std::string_view answer_key, std::string_view message);
  int ListMessage(std::string_view answer_key, std::string_view message);
  bool SendCommandMessage(std::string_view message, bool wait);

  // Calling thread: the steps of a request. `answer_key` is empty for a
  // query (its answer carries no key). Returns the id the request carries.
  dde::RequestId BeginRequest(std::string_view answer_key);
  // "REQUEST", the key and the arguments, naming `request`; deletes the
  // buffer file first. True when the send completed successfully.
  bool SendRequest(dde::RequestId request, std::string_view key, const std::vector<std::string>& args);
  bool SendRequestMessage(dde::RequestId request, std::string_view message);
  // Each ends the request: fails at once when the status is not 0, else waits
  // for the answer (status 4 when none comes) and sets the status as the
  // answer says.
  bool FinishQuery();
  std::string FinishText();
  int FinishList();

  std::string NextAnswerEntry();
  std::string NextCommandEntry();

  // The buffer file's current path; empty before the first connection.
  std::string BufferPath() const;
  // Takes `path` as the buffer file without connecting (for tests).
  void SetBufferPath(std::string path);
  // Deletes the buffer file; no new one is made after this (the end of the
  // last StInterface).
  void Close();

  // DDE thread. Opens the conversation if it is not connected, makes a new
  // buffer file and announces it with SETBUFFERPATH.
  void Connect(dde::Instance& instance);
  // DDE thread. Carries the oldest queued send (on WM_USER+6).
  void PerformSend(dde::Instance& instance);
  // DDE thread. Ends the conversation if it is connected (on WM_USER+7).
  void Disconnect(dde::Instance& instance);
  // DDE thread. A disconnect notice for some conversation. When it is the
  // request conversation itself, Smalltalk's end went away and owes no
  // answers any more.
  void MarkNotConnected(dde::Conversation conversation, dde::Side side);
  bool IsConnected() const;
  // DDE thread: the data of one execute transaction on "FEWN_Rose" and the
  // request it names. A command message's entries (none while the status is
  // not 0) go to `queue`, which queues them to become the command list when
  // the add-in is notified (SetCommandList); false when the command cannot
  // be queued. The result: whether to acknowledge the transaction.
  bool Receive(std::string_view data, dde::RequestId request,
               const std::function<bool(std::string commands)>& queue);
  // Makes `commands` (fields separated by 0x02) the command list.
  void SetCommandList(std::string commands);

 private:
  struct PendingSend {
    uint64_t id = 0;
    std::string data;  // the transaction's bytes, terminators included
    bool awaited = false;
    dde::RequestId request = dde::kNoRequest;
  };

  using Clock = std::chrono::steady_clock;

  // `first` puts the message ahead of every send not yet performed. A
  // message sent and waited for on the calling thread is built in
  // `outgoing_`.
  bool Transmit(std::string_view message, bool wait, dde::RequestId request, bool first = false);
  // The transaction made on the calling thread with the DDE instance
  // borrowed; empty when that is not possible now (the message must then be
  // queued).
  std::optional<bool> SendOnCallingThread(const std::string& data, dde::RequestId request);
  // Waits for the answer with `lock` held on mutex_; true when it came, and
  // it is then in last_received_ (the fields after "REPLY").
  bool WaitForAnswer(std::unique_lock<std::mutex>& lock);
  // The answer's rest after its key, or empty when it did not come or came
  // with another key (the status says which).
  std::optional<std::string_view> WaitForKeyedRest(std::unique_lock<std::mutex>& lock);
  void TakeAnswer(std::string_view rest, dde::RequestId request);

  const std::filesystem::path buffer_directory_;

  mutable std::mutex mutex_;
  std::condition_variable send_done_;
  std::condition_variable answered_;
  std::shared_ptr<dde::ThreadQueue> queue_;                                     // guarded by mutex_
  std::shared_ptr<dde::Lender> lender_;                                         // guarded by mutex_
  int32_t status_ = 0;                                                          // guarded by mutex_
  std::chrono::milliseconds transaction_timeout_ = kDefaultTransactionTimeout;  // guarded by mutex_
  std::chrono::milliseconds request_timeout_ = kDefaultRequestTimeout;          // guarded by mutex_
  std::deque<PendingSend> pending_;                                             // guarded by mutex_
  uint64_t next_send_ = 1;                                                      // guarded by mutex_
  uint64_t waiting_send_ = 0;        // the send a caller waits for; guarded by mutex_
  uint64_t completed_send_ = 0;      // guarded by mutex_
  dde::RequestId last_request_ = 0;  // guarded by mutex_
  // The answer slot: open from BeginRequest to the end of the wait.
  bool request_open_ = false;                          // guarded by mutex_
  dde::RequestId waiting_request_ = dde::kNoRequest;   // guarded by mutex_
  std::string answer_key_;                             // guarded by mutex_
  bool has_answer_ = false;                            // guarded by mutex_
  std::optional<Clock::time_point> answer_wait_from_;  // when the send completed; guarded by mutex_
  // The answer's fields after "REPLY"; it keeps its room from one answer to
  // the next.
  std::string last_received_;                          // guarded by mutex_
  int owed_answers_ = 0;      // fallback matching: answer waits that timed out; guarded by mutex_
  std::string answer_list_;   // guarded by mutex_
  std::string command_list_;  // guarded by mutex_
  std::string buffer_path_;   // guarded by mutex_
  // The buffer file may hold a message no one has read (it was just made,
  // written by us, announced by Smalltalk, or an answer is owed that
  // Smalltalk may still write there): the next request removes it first.
  // While it is false the file is known to be gone and the removal, one
  // system call per request, is left out.
  bool buffer_may_hold_message_ = true;  // guarded by mutex_
  bool closed_ = false;                  // guarded by mutex_

  // Only the calling thread, one exchange at a time: the message a caller
  // builds (MessageStorage) and the transaction data of a message sent on
  // the calling thread, both kept from one exchange to the next.
  std::string composed_;
  std::string outgoing_;

  // Only the thread that holds the DDE instance (the DDE thread, or the
  // calling thread while it borrows it).
  dde::Conversation conversation_ = dde::kNoConversation;
  bool connected_ = false;
};

}  // namespace fewn::server
