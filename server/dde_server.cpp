/*
 * Pairs answers arriving on the DDE thread with the request a calling thread is waiting for,
 * through flags and a condition variable under one mutex. The order is BeginRequest, the send,
 * then one of the waits, which closes the slot; Receive fills it through TakeAnswer. Answers and
 * commands end up in separate lists, each consumed from the front.
 */
#include "server/dde_server.h"

#include "server/dde_client.h"
#include "server/message.h"
#include "server/status.h"

namespace fewn::server {

DDEServer::DDEServer(std::filesystem::path buffer_directory) : buffer_(std::move(buffer_directory)) {}

std::chrono::milliseconds DDEServer::RequestTimeout() const {
  std::lock_guard lock(mutex_);
  return request_timeout_;
}

void DDEServer::SetRequestTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  request_timeout_ = timeout;
}

void DDEServer::BeginRequest(std::string answer_key) {
  std::lock_guard lock(mutex_);
  request_open_ = true;
  has_answer_ = false;
  answer_key_ = std::move(answer_key);
  last_received_.clear();
}

void DDEServer::CancelRequest() {
  std::lock_guard lock(mutex_);
  request_open_ = false;
  has_answer_ = false;
}

void DDEServer::ForgetAbandonedRequests() {
  std::lock_guard lock(mutex_);
  abandoned_requests_ = 0;
}

std::optional<std::string> DDEServer::WaitForAnswer(DDEClient& client) {
  // The status is the outcome of the send just made. A failed send closes the slot without being
  // counted as abandoned; only a wait that runs out is counted.
  if (client.Status() != kStatusOk) {
    CancelRequest();
    return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  // Returns at once when the answer came during the send, because has_answer_ is already set.
  const bool arrived = answered_.wait_for(lock, request_timeout_, [&] { return has_answer_; });
  request_open_ = false;
  has_answer_ = false;
  if (!arrived) {
    ++abandoned_requests_;
    lock.unlock();
    client.SetStatus(kStatusTimeout);
    return std::nullopt;
  }
  std::string answer = std::move(last_received_);
  lock.unlock();
  client.SetStatus(kStatusOk);
  return answer;
}

bool DDEServer::WaitForBool(DDEClient& client) {
  const auto answer = WaitForAnswer(client);
  return answer && *answer == wire::kTrue;
}

std::optional<std::string> DDEServer::WaitForKeyedRest(DDEClient& client) {
  std::string expected;
  {
    std::lock_guard lock(mutex_);
    expected = answer_key_;
  }
  auto answer = WaitForAnswer(client);
  if (!answer) return std::nullopt;
  // The whole answer is compared with "FALSE" first, since TakeFirstField then strips the key from
  // it. With key "K", the fields K, a, b leave a, b to be returned.
  if (*answer == wire::kFalse || wire::TakeFirstField(*answer) != expected) {
    client.SetStatus(kStatusNotFound);
    return std::nullopt;
  }
  return answer;
}

// A failure and an empty text both give an empty string; only the client's status tells them
// apart.
std::string DDEServer::WaitForText(DDEClient& client) { return WaitForKeyedRest(client).value_or(std::string()); }

int DDEServer::WaitForList(DDEClient& client) {
  {
    std::lock_guard lock(mutex_);
    // Emptied before the wait, so a failed request leaves no entries of an earlier list behind.
    answer_list_.clear();
  }
  auto rest = WaitForKeyedRest(client);
  if (!rest) return 0;
  std::lock_guard lock(mutex_);
  answer_list_ = std::move(*rest);
  return wire::CountEntries(answer_list_);
}

std::string DDEServer::NextAnswerEntry() {
  std::lock_guard lock(mutex_);
  // An exhausted list and an empty entry both return an empty string, so callers need the count
  // from WaitForList to know when to stop.
  return wire::TakeFirstField(answer_list_);
}

std::string DDEServer::NextCommandEntry() {
  std::lock_guard lock(mutex_);
  return wire::TakeFirstField(command_list_);
}

void DDEServer::TakeAnswer(std::string rest) {
  std::lock_guard lock(mutex_);
  // The has_answer_ test keeps a second answer from overwriting the first before the waiting
  // thread has taken it.
  if (!request_open_ || has_answer_) {
    // Nobody waits: the answer of a request that gave up.
    if (abandoned_requests_ > 0) --abandoned_requests_;
    return;
  }
  if (abandoned_requests_ > 0) {
    // An answer that cannot be this request's belongs to one that gave up:
    // a keyed request expects its key, a query "TRUE" or "FALSE".
    std::string probe = rest;
    // Example: one request has timed out and the waiting one expects key "B". An answer beginning
    // with "A" lowers the count from 1 to 0 and is dropped, and the slot stays open for B. The
    // probe is a copy because TakeFirstField consumes its argument.
    const bool foreign = answer_key_.empty() ? rest != wire::kTrue && rest != wire::kFalse
                                             : wire::TakeFirstField(probe) != answer_key_;
    if (foreign) {
      --abandoned_requests_;
      return;
    }
  }
  last_received_ = std::move(rest);
  has_answer_ = true;
  answered_.notify_all();
}

void DDEServer::Receive(std::string_view data, const DDEClient& client, const std::function<void()>& notify) {
  std::string message(wire::UpToTerminator(data));
  std::string field = wire::TakeFirstField(message);
  if (field == wire::kBuffer) {
    std::string content;
    if (!buffer_.Read(content)) return;  // dropped: the waiting request times out
    message = std::string(wire::UpToTerminator(content));
    field = wire::TakeFirstField(message);
  }
  if (field == wire::kReply) {
    TakeAnswer(std::move(message));
  } else if (field == wire::kExecute) {
    {
      std::lock_guard lock(mutex_);
      command_list_.clear();
      // Takes the client's mutex while this one is held. The client calls into this class without
      // holding its own, and that must stay so, or the two threads could deadlock.
      if (client.Status() == kStatusOk) command_list_ = std::move(message);
    }
    // Called after the mutex is released, and also when the status left the command list empty.
    if (notify) notify();
  }
}

}  // namespace fewn::server
