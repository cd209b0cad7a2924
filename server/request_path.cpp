#include "server/request_path.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "contracts/message_format.h"
#include "platform/base/buffer_file.h"
#include "server/dde_thread.h"
#include "server/status.h"

namespace fewn::server {

namespace wire = contracts::wire;

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset and falls through to the next choice. For
// effective user 1000 the last resort is /tmp/fewn-1000. Only the path is computed; nothing is
// created here.
fs::path RequestPath::DefaultBufferDirectory() {
  if (const char* dir = std::getenv("FEWN_BUFFER_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return fs::path(runtime) / "ferrowen";
  return fs::path("/tmp") / ("fewn-" + std::to_string(::geteuid()));
}

RequestPath::RequestPath(fs::path buffer_directory) : buffer_directory_(std::move(buffer_directory)) {}

RequestPath::~RequestPath() { Close(); }

// Senders copy these pointers under the lock and use the copies after releasing it, so a queue or
// lender replaced here stays alive for a send already under way.
void RequestPath::AttachThread(std::shared_ptr<dde::ThreadQueue> queue, std::shared_ptr<dde::Lender> lender) {
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
  lender_ = std::move(lender);
}

int32_t RequestPath::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void RequestPath::SetStatus(int32_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

std::chrono::milliseconds RequestPath::TransactionTimeout() const {
  std::lock_guard lock(mutex_);
  return transaction_timeout_;
}

void RequestPath::SetTransactionTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  transaction_timeout_ = timeout;
}

std::chrono::milliseconds RequestPath::RequestTimeout() const {
  std::lock_guard lock(mutex_);
  return request_timeout_;
}

void RequestPath::SetRequestTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  request_timeout_ = timeout;
}

bool RequestPath::Query(std::string_view key, const std::vector<std::string>& args) {
  return QueryMessage(wire::BuildMessage(wire::kRequest, key, args));
}

std::string RequestPath::Text(std::string_view key, std::string_view answer_key,
                              const std::vector<std::string>& args) {
  return TextMessage(answer_key, wire::BuildMessage(wire::kRequest, key, args));
}

int RequestPath::List(std::string_view key, std::string_view answer_key,
                      const std::vector<std::string>& args) {
  return ListMessage(answer_key, wire::BuildMessage(wire::kRequest, key, args));
}

bool RequestPath::QueryMessage(std::string_view message) {
  SendRequestMessage(BeginRequest({}), message);
  return FinishQuery();
}

std::string RequestPath::TextMessage(std::string_view answer_key, std::string_view message) {
  SendRequestMessage(BeginRequest(answer_key), message);
  return FinishText();
}

int RequestPath::ListMessage(std::string_view answer_key, std::string_view message) {
  SendRequestMessage(BeginRequest(answer_key), message);
  return FinishList();
}

dde::RequestId RequestPath::BeginRequest(std::string_view answer_key) {
  std::lock_guard lock(mutex_);
  if (++last_request_ == dde::kNoRequest) ++last_request_;
  request_open_ = true;
  answer_wait_from_.reset();
  waiting_request_ = last_request_;
  has_answer_ = false;
  answer_key_.assign(answer_key);
  last_received_.clear();
  return last_request_;
}

bool RequestPath::SendRequest(dde::RequestId request, std::string_view key,
                              const std::vector<std::string>& args) {
  return SendRequestMessage(request, wire::BuildMessage(wire::kRequest, key, args));
}

bool RequestPath::SendRequestMessage(dde::RequestId request, std::string_view message) {
  // A long answer to the previous request must not be read for this one.
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (buffer_may_hold_message_) path = buffer_path_;
    buffer_may_hold_message_ = false;
  }
  if (!path.empty()) buffer_file::Remove(path);
  return Transmit(message, true, request);
}

bool RequestPath::SendCommand(std::string_view key, const std::vector<std::string>& args, bool wait) {
  return SendCommandMessage(wire::BuildMessage(wire::kExecute, key, args), wait);
}

bool RequestPath::SendCommandMessage(std::string_view message, bool wait) {
  return Transmit(message, wait, dde::kNoRequest);
}

bool RequestPath::Transmit(std::string_view message, bool wait, dde::RequestId request, bool first) {
  // When the buffer file cannot be written the long message is sent as it is.
  if (message.size() > wire::kMaxDirectLength) {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      path = buffer_path_;
      buffer_may_hold_message_ = true;
    }
    if (!path.empty() && buffer_file::Write(path, message, /*create=*/true).ok()) message = wire::kBuffer;
  }

  // The transaction data: the message and its two terminators. A send
  // waited for on the calling thread builds it in the storage kept for it.
  const bool on_calling_thread = wait && !first;
  std::string built;
  std::string& data = on_calling_thread ? outgoing_ : built;
  data.assign(message);
  data += wire::kTerminator;
  data += wire::kTerminator;
  if (on_calling_thread) {
    if (const auto sent = SendOnCallingThread(data, request)) return *sent;
  }

  std::unique_lock lock(mutex_);
  const uint64_t id = next_send_++;
  PendingSend send{id, on_calling_thread ? std::string(data) : std::move(data), wait, request};
  if (first)
    pending_.push_front(std::move(send));
  else
    pending_.push_back(std::move(send));
  if (wait) waiting_send_ = id;
  const auto queue = queue_;
  const auto timeout = 2 * transaction_timeout_;
  lock.unlock();

  const bool posted = queue && queue->Post(kSendRequestMessage);

  lock.lock();
  auto withdraw = [&] {
    std::erase_if(pending_, [id](const PendingSend& p) { return p.id == id; });
    if (waiting_send_ == id) waiting_send_ = 0;
  };
  if (!posted) {
    withdraw();
    status_ = kStatusSendFailure;
    return false;
  }
  if (!wait) {
    status_ = kStatusOk;
    return true;
  }
  const bool done = send_done_.wait_for(lock, timeout, [&] { return completed_send_ == id; });
  withdraw();
  if (!done) {
    status_ = kStatusSendFailure;
    return false;
  }
  return status_ == kStatusOk;
}

std::optional<bool> RequestPath::SendOnCallingThread(const std::string& data, dde::RequestId request) {
  std::shared_ptr<dde::Lender> lender;
  {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) return std::nullopt;
    lender = lender_;
  }
  if (!lender) return std::nullopt;
  // What the borrowed work uses, behind one pointer: the work then fits in
  // the function object itself and is not allocated for every request.
  struct Send {
    const std::string& data;
    const dde::RequestId request;
    std::optional<bool> sent;
  } send{data, request, std::nullopt};
  [[maybe_unused]] const bool lent = lender->Borrow([this, &send](dde::Instance& instance) {
    const std::string& data = send.data;
    const dde::RequestId request = send.request;
    std::chrono::milliseconds timeout;
    {
      std::lock_guard lock(mutex_);
      // What the DDE thread queued (the buffer file's announcement) goes first.
      if (!pending_.empty() || conversation_ == dde::kNoConversation) return;
      timeout = transaction_timeout_;
    }
    // A request waits for its answer first: it comes after the
    // acknowledgement, so one wait takes both.
    const auto answer_came = [this] {
      std::lock_guard lock(mutex_);
      return has_answer_;
    };
    const bool acknowledged =
        (request == dde::kNoRequest ? instance.Execute(conversation_, data, timeout, request)
                                    : instance.ExecuteRequest(conversation_, data, timeout, request, answer_came)) ==
        dde::Ack::kAcknowledged;
    {
      std::lock_guard lock(mutex_);
      status_ = acknowledged ? kStatusOk : kStatusSendFailure;
      answer_wait_from_ = Clock::now();
    }
    send.sent = acknowledged;
    if (!acknowledged || request == dde::kNoRequest) return;
    // A quick answer is taken here too; a slow one is left to the DDE thread.
    [[maybe_unused]] const bool answered = instance.ServeUntil(kAnswerOnCallingThread, [this, &instance] {
      if (!instance.IsConnected(conversation_)) return true;
      std::lock_guard lock(mutex_);
      return has_answer_;
    });
  });
  return send.sent;
}

// One message is posted per queued send, but the oldest entry is taken, whichever message arrives.
// If send A was withdrawn and B queued, A's message carries B and B's message finds the queue
// empty.
void RequestPath::PerformSend(dde::Instance& instance) {
  PendingSend send;
  std::chrono::milliseconds timeout;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;  // its caller gave up and withdrew it
    send = std::move(pending_.front());
    pending_.pop_front();
    timeout = transaction_timeout_;
  }
  const dde::Ack ack = conversation_ == dde::kNoConversation
                           ? dde::Ack::kNoConversation
                           : instance.Execute(conversation_, send.data, timeout, send.request);
  {
    std::lock_guard lock(mutex_);
    if (!send.awaited || send.id != waiting_send_) return;
    status_ = ack == dde::Ack::kAcknowledged ? kStatusOk : kStatusSendFailure;
    completed_send_ = send.id;
  }
  send_done_.notify_all();
}

bool RequestPath::WaitForAnswer(std::unique_lock<std::mutex>& lock) {
  if (status_ != kStatusOk) {
    // The send failed: nothing is owed for this request (but Smalltalk may
    // have taken it all the same).
    buffer_may_hold_message_ = true;
    request_open_ = false;
    has_answer_ = false;
    return false;
  }
  // The answer's time starts when the send completed, also when part of it
  // was spent waiting on the calling thread.
  const auto from = answer_wait_from_.value_or(Clock::now());
  answer_wait_from_.reset();
  const bool arrived = answered_.wait_until(lock, from + request_timeout_, [&] { return has_answer_; });
  request_open_ = false;
  has_answer_ = false;
  if (!arrived) {
    ++owed_answers_;
    buffer_may_hold_message_ = true;
    status_ = kStatusTimeout;
    return false;
  }
  status_ = kStatusOk;
  return true;
}

bool RequestPath::FinishQuery() {
  std::unique_lock lock(mutex_);
  return WaitForAnswer(lock) && last_received_ == wire::kTrue;
}

std::optional<std::string_view> RequestPath::WaitForKeyedRest(std::unique_lock<std::mutex>& lock) {
  if (!WaitForAnswer(lock)) return std::nullopt;
  const std::string_view answer = last_received_;
  const std::size_t end = answer.find(wire::kSeparator);
  const std::string_view key = answer.substr(0, end);
  if (answer == wire::kFalse || key != answer_key_) {
    status_ = kStatusNotFound;
    return std::nullopt;
  }
  return end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
}

std::string RequestPath::FinishText() {
  std::unique_lock lock(mutex_);
  return std::string(WaitForKeyedRest(lock).value_or(std::string_view()));
}

int RequestPath::FinishList() {
  std::unique_lock lock(mutex_);
  answer_list_.clear();
  const auto rest = WaitForKeyedRest(lock);
  if (!rest) return 0;
  answer_list_.assign(*rest);
  return wire::CountEntries(answer_list_);
}

// Each call removes the entry it returns, so a list can be read once, front to back.
std::string RequestPath::NextAnswerEntry() {
  std::lock_guard lock(mutex_);
  return wire::TakeFirstField(answer_list_);
}

std::string RequestPath::NextCommandEntry() {
  std::lock_guard lock(mutex_);
  return wire::TakeFirstField(command_list_);
}

std::string RequestPath::BufferPath() const {
  std::lock_guard lock(mutex_);
  return buffer_path_;
}

void RequestPath::SetBufferPath(std::string path) {
  std::lock_guard lock(mutex_);
  buffer_path_ = std::move(path);
  buffer_may_hold_message_ = true;
}

// The flag and the path change under one lock, so a Connect running at the same time either has
// its file removed here or sees closed_ and removes it itself.
void RequestPath::Close() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    path.swap(buffer_path_);
  }
  buffer_file::Remove(path);
}

void RequestPath::TakeAnswer(std::string_view rest, dde::RequestId request) {
  {
    std::lock_guard lock(mutex_);
    if (request != dde::kNoRequest) {
      // The answer names its request: only that one takes it.
      if (!request_open_ || has_answer_ || request != waiting_request_) return;
    } else {
      if (!request_open_ || has_answer_) {
        // Nobody waits: the answer of a request that gave up.
        if (owed_answers_ > 0) --owed_answers_;
        return;
      }
      if (owed_answers_ > 0) {
        // An answer that cannot be this request's belongs to one that gave
        // up: a keyed request expects its key, a query "TRUE" or "FALSE".
        const bool foreign = answer_key_.empty() ? rest != wire::kTrue && rest != wire::kFalse
                                                 : rest.substr(0, rest.find(wire::kSeparator)) != answer_key_;
        if (foreign) {
          --owed_answers_;
          return;
        }
      }
    }
    last_received_.assign(rest);
    has_answer_ = true;
  }
  answered_.notify_all();
}

namespace {

// Splits the first field off `message` and returns it; the rest stays.
std::string_view TakeFirstFieldView(std::string_view& message) {
  const std::size_t end = message.find(wire::kSeparator);
  const std::string_view field = message.substr(0, end);
  message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
  return field;
}

}  // namespace

bool RequestPath::Receive(std::string_view data, dde::RequestId request,
                          const std::function<bool(std::string commands)>& queue) {
  // Taken apart in place: an answer is copied only into the slot, which
  // keeps its room.
  std::string_view message = wire::UpToTerminator(data);
  std::string_view field = TakeFirstFieldView(message);
  std::string content;
  if (field == wire::kBuffer) {
    {
      std::lock_guard lock(mutex_);
      buffer_may_hold_message_ = true;
    }
    // Dropped when unreadable: the waiting request then times out.
    if (const fewn::Status read = buffer_file::Read(BufferPath(), content); !read.ok()) {
      std::cerr << "QUILLON: a long message was dropped: " << read.message() << "\n";
      return true;
    }
    message = wire::UpToTerminator(content);
    field = TakeFirstFieldView(message);
  }
  if (field == wire::kReply) {
    TakeAnswer(message, request);
  } else if (field == wire::kExecute) {
    std::string commands(message);
    {
      // Commands that come while an exchange has failed are dropped; the
      // add-in is still notified and finds no entries.
      std::lock_guard lock(mutex_);
      if (status_ != kStatusOk) commands.clear();
    }
    if (queue) return queue(std::move(commands));
    SetCommandList(std::move(commands));
  }
  return true;
}

void RequestPath::SetCommandList(std::string commands) {
  std::lock_guard lock(mutex_);
  command_list_ = std::move(commands);
}

void RequestPath::Connect(dde::Instance& instance) {
  if (connected_) return;
  connected_ = true;
  if (conversation_ != dde::kNoConversation) [[maybe_unused]]
    const auto ended = instance.Disconnect(conversation_);
  const fewn::Status connected = instance.Connect(kSmalltalkService, kSmalltalkTopic, conversation_);
  connected_ = connected.ok();
  if (!connected_) return;

  std::string old_path, path;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    old_path.swap(buffer_path_);
  }
  buffer_file::Remove(old_path);
  if (const fewn::Status made = buffer_file::Create(buffer_directory_, kBufferFilePrefix, path); !made.ok())
    std::cerr << "QUILLON: " << made.message() << "; long messages will be sent directly\n";
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    closed = closed_;
    if (!closed) {
      buffer_path_ = path;
      buffer_may_hold_message_ = true;
    }
  }
  if (closed) {
    buffer_file::Remove(path);
    return;
  }
  // A request made while the connection was being set up may already be
  // queued; Smalltalk must learn the buffer file before it answers one.
  Transmit(wire::BuildMessage(wire::kExecute, wire::kSetBufferPath, {std::move(path)}), false,
           dde::kNoRequest,
           /*first=*/true);
}

// Dropping the handle makes later queued sends fail at once in PerformSend instead of using an
// ended conversation.
void RequestPath::Disconnect(dde::Instance& instance) {
  if (!connected_) return;
  connected_ = false;
  [[maybe_unused]] const auto ended = instance.Disconnect(conversation_);
  conversation_ = dde::kNoConversation;
}

// A notice for any conversation clears connected_, so the next Connect sets up the request
// conversation afresh. The owed count is cleared only for the request conversation's own end.
void RequestPath::MarkNotConnected(dde::Conversation conversation, dde::Side side) {
  connected_ = false;
  if (side == dde::Side::kClient && conversation == conversation_) {
    std::lock_guard lock(mutex_);
    owed_answers_ = 0;
  }
}

bool RequestPath::IsConnected() const { return connected_; }

}  // namespace fewn::server
