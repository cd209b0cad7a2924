// DDEServer: the listener's state, one per process. It receives every execute
// transaction Smalltalk sends to the service "FEWN_Rose" (answers and command
// messages), holds the buffer file, the answer list, the command list and the
// request timeout, and lets the calling thread wait for the answer to its
// request.
//
// Answers are matched to requests this way: a request opens an answer slot
// before it is sent (an answer may arrive while the send is still being
// acknowledged), and the first answer that arrives while the slot is open is
// the request's. An answer that arrives while no request waits belongs to a
// request that gave up; it is dropped. An answer arriving while a request
// waits, after some earlier request timed out, is taken for the earlier one
// when it cannot be the waiting request's: it does not begin with the answer
// key the waiting request expects, or, for a query, it is neither "TRUE" nor
// "FALSE". (A late "TRUE" or "FALSE" arriving while another query waits
// cannot be told apart; it is taken.) Every timed-out request counts until
// some answer is taken for it (Smalltalk may answer out of order), or until
// Smalltalk's end of the request conversation goes away.
//
// Thread-safety: every member may be called from any thread; state behind a
// mutex. Receive runs on the DDE thread; the waits and the Next... members on
// the calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/services.h"
#include "server/buffer_file.h"

namespace fewn::server {

class DDEClient;

inline constexpr std::string_view kListenerService = contracts::services::kModellingToolService;
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{40000};

class DDEServer {
 public:
  explicit DDEServer(std::filesystem::path buffer_directory = BufferFile::DefaultDirectory());

  BufferFile& Buffer() { return buffer_; }

  std::chrono::milliseconds RequestTimeout() const;
  void SetRequestTimeout(std::chrono::milliseconds timeout);

  // Opens the answer slot for a request about to be sent. `answer_key` is
  // empty for a query (its answer carries no key).
  void BeginRequest(std::string answer_key);
  // Closes the slot when the request could not be sent.
  void CancelRequest();
  // Smalltalk's end of the request conversation went away: it owes no answers
  // to requests that timed out before, so none is counted any longer (else
  // the "FALSE" answers of the Smalltalk that comes next would be taken for
  // late ones and dropped).
  void ForgetAbandonedRequests();

  // Each ends the request opened with BeginRequest: fails at once when the
  // status is not 0, else waits for the answer for at most the request
  // timeout (status 4 when none comes) and sets the status as the answer
  // says.
  bool WaitForBool(DDEClient& client);
  std::string WaitForText(DDEClient& client);
  // The entries become the answer list; returns their number.
  int WaitForList(DDEClient& client);

  std::string NextAnswerEntry();
  std::string NextCommandEntry();

  // DDE thread: the data of one execute transaction. A command message
  // becomes the command list (only while the status is 0) and then
  // `notify` is called.
  void Receive(std::string_view data, const DDEClient& client, const std::function<void()>& notify);

 private:
  std::optional<std::string> WaitForAnswer(DDEClient& client);
  std::optional<std::string> WaitForKeyedRest(DDEClient& client);
  void TakeAnswer(std::string rest);

  BufferFile buffer_;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::chrono::milliseconds request_timeout_ = kDefaultRequestTimeout;  // guarded by mutex_
  bool request_open_ = false;  // guarded by mutex_
  bool has_answer_ = false;    // guarded by mutex_
  std::string answer_key_;     // guarded by mutex_
  std::string last_received_;  // guarded by mutex_
  int abandoned_requests_ = 0;  // timed out, their answers may still come; guarded by mutex_
  std::string answer_list_;    // guarded by mutex_
  std::string command_list_;   // guarded by mutex_
};

}  // namespace fewn::server
