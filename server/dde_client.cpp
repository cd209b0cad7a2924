/*
 * Turns requests and commands into wire bytes, queues them as numbered entries and wakes the DDE
 * thread by posting a message to it. PerformSend, on that thread, pops the front entry, runs the
 * transaction without holding the mutex and publishes the outcome through completed_id_, on which
 * Transmit sleeps. A send can only succeed after AttachThread has supplied a queue and Connect has
 * stored a conversation.
 */
#include "server/dde_client.h"

#include <algorithm>
#include <iostream>

#include "server/dde_server.h"
#include "server/dde_thread.h"
#include "server/message.h"
#include "server/status.h"

namespace fewn::server {

DDEClient::DDEClient(std::shared_ptr<DDEServer> server) : server_(std::move(server)) {}

void DDEClient::AttachThread(std::shared_ptr<dde::ThreadQueue> queue) {
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
}

int32_t DDEClient::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void DDEClient::SetStatus(int32_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

std::chrono::milliseconds DDEClient::TransactionTimeout() const {
  std::lock_guard lock(mutex_);
  return transaction_timeout_;
}

void DDEClient::SetTransactionTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  transaction_timeout_ = timeout;
}

bool DDEClient::SendRequest(std::string_view key, const std::vector<std::string>& args) {
  // A long answer to the previous request must not be read for this one.
  server_->Buffer().Remove();
  return Transmit(wire::BuildMessage(wire::kRequest, key, args), true);
}

bool DDEClient::SendCommand(std::string_view key, const std::vector<std::string>& args, bool wait) {
  return Transmit(wire::BuildMessage(wire::kExecute, key, args), wait);
}

// The limit is compared before the terminators are added: a message of 1000 bytes goes directly as
// 1002, while one of 1001 goes to the buffer file and only "BUFFER" with its two zeros, 8 bytes,
// is transmitted.
bool DDEClient::Transmit(std::string message, bool wait, bool first) {
  // When the buffer file cannot be written the long message is sent as it is.
  if (message.size() > wire::kMaxDirectLength && server_->Buffer().Write(message))
    message = std::string(wire::kBuffer);

  std::unique_lock lock(mutex_);
  const uint64_t id = next_id_++;
  PendingSend send{id, wire::TransactionData(message), wait};
  // Each entry gets one posted message, but the two are not tied together. If a request is already
  // queued when an entry goes in front, the message posted for the request carries the new entry
  // and the one posted below carries the request.
  if (first)
    pending_.push_front(std::move(send));
  else
    pending_.push_back(std::move(send));
  // Set under the same lock that queued the entry, so PerformSend cannot pop it before the wait is
  // registered.
  if (wait) waiting_id_ = id;
  const auto queue = queue_;
  lock.unlock();

  const bool posted = queue && queue->Post(kSendRequestMessage);

  lock.lock();
  // Erases by number, because PerformSend may have popped the entry already or another may have
  // been put in front. Ids start at 1, so a waiting_id_ of 0 matches no send.
  auto withdraw = [&] {
    std::erase_if(pending_, [id](const PendingSend& p) { return p.id == id; });
    if (waiting_id_ == id) waiting_id_ = 0;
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
  // With the default timeout this waits up to 6000 ms. A completion that came before the lock was
  // retaken is not lost, since the predicate is tested before sleeping.
  const bool done = completed_.wait_for(lock, 2 * transaction_timeout_, [&] { return completed_id_ == id; });
  withdraw();
  if (!done) {
    status_ = kStatusSendFailure;
    return false;
  }
  return status_ == kStatusOk;
}

void DDEClient::PerformSend(dde::Instance& instance) {
  PendingSend send;
  std::chrono::milliseconds timeout;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;  // its caller gave up and withdrew it
    send = std::move(pending_.front());
    pending_.pop_front();
    timeout = transaction_timeout_;
  }
  // Runs unlocked, so the caller can time out and withdraw while the transaction is still in
  // progress; the id check below then discards the outcome.
  const dde::Ack ack = conversation_ == dde::kNoConversation ? dde::Ack::kNoConversation
                                                             : instance.Execute(conversation_, send.data, timeout);
  std::lock_guard lock(mutex_);
  if (!send.awaited || send.id != waiting_id_) return;
  status_ = ack == dde::Ack::kAcknowledged ? kStatusOk : kStatusSendFailure;
  completed_id_ = send.id;
  completed_.notify_all();
}

// The announcement is queued without waiting: PerformSend runs on this same thread, so a wait here
// could never be satisfied.
void DDEClient::Connect(dde::Instance& instance) {
  if (connected_) return;
  connected_ = true;
  // MarkNotConnected clears the flag but keeps the handle, so the old conversation is released
  // here before its handle is overwritten.
  if (conversation_ != dde::kNoConversation) instance.Disconnect(conversation_);
  std::string error;
  conversation_ = instance.Connect(kSmalltalkService, kSmalltalkTopic, error);
  connected_ = conversation_ != dde::kNoConversation;
  if (!connected_) return;
  std::string path = server_->Buffer().Renew(error);
  if (path.empty()) std::cerr << "QUILLON: " << error << "; long messages will be sent directly\n";
  // A request made while the connection was being set up may already be
  // queued; Smalltalk must learn the buffer file before it answers one.
  Transmit(wire::BuildMessage(wire::kExecute, wire::kSetBufferPath, {std::move(path)}), false, /*first=*/true);
}

void DDEClient::Disconnect(dde::Instance& instance) {
  if (!connected_) return;
  connected_ = false;
  instance.Disconnect(conversation_);
  conversation_ = dde::kNoConversation;
}

void DDEClient::MarkNotConnected(dde::Conversation conversation, dde::Side side) {
  // Cleared whichever conversation ended, so the next connect message opens the request
  // conversation afresh.
  connected_ = false;
  if (side == dde::Side::kClient && conversation == conversation_) server_->ForgetAbandonedRequests();
}

bool DDEClient::IsConnected() const { return connected_; }

}  // namespace fewn::server
