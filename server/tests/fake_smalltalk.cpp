/*
 * Runs a DDE peer on its own thread and passes outgoing messages through that thread's queue. Send
 * stores a message in the outbox and posts its id, at once or from a timer thread; Main's message
 * handler takes it out and hands it to Deliver. Incoming executes are recorded and given to the
 * responder, whose answers go back through Send. The waiting calls sleep on changed_, which is
 * signalled after each receipt and each delivery.
 */
#include "server/tests/fake_smalltalk.h"

#include <fstream>
#include <future>
#include <sstream>

namespace fewn::server::testing {
namespace {

constexpr uint32_t kQuit = 1;
constexpr uint32_t kConnect = 2;
constexpr uint32_t kSend = 3;
constexpr std::string_view kBufferPathPrefix = "EXECUTE\x02SETBUFFERPATH\x02";

std::string UpToZero(std::string_view data) {
  const auto end = data.find('\0');
  return std::string(end == std::string_view::npos ? data : data.substr(0, end));
}

}  // namespace

FakeSmalltalk::FakeSmalltalk(std::filesystem::path rendezvous, Responder responder, std::string topic,
                             bool name_requests)
    : rendezvous_(std::move(rendezvous)),
      responder_(std::move(responder)),
      topic_(std::move(topic)),
      name_requests_(name_requests) {
  std::promise<std::shared_ptr<dde::ThreadQueue>> ready;
  auto queue = ready.get_future();
  // Main gets the local promise by reference, which works because the constructor blocks until
  // Main fulfils it. A null queue means the instance or its service could not be set up.
  thread_ = std::thread([this, &ready] { Main(ready); });
  queue_ = queue.get();
}

FakeSmalltalk::~FakeSmalltalk() {
  std::vector<std::thread> timers;
  {
    std::lock_guard lock(mutex_);
    // Joining happens without the mutex, so the peer thread can keep delivering while the
    // remaining delays run out. Each of these timers has posted its kSend before kQuit is posted.
    timers.swap(timers_);
  }
  for (auto& t : timers) t.join();
  if (queue_) queue_->Post(kQuit);
  thread_.join();
}

void FakeSmalltalk::Main(std::promise<std::shared_ptr<dde::ThreadQueue>>& ready) {
  dde::Instance* self = nullptr;
  dde::Callbacks callbacks;
  callbacks.on_connect = [&self](dde::Conversation, std::string_view, std::string_view) {
    // An incoming connection triggers another attempt to connect back, which covers a server that
    // starts after the first attempt failed.
    self->Queue()->Post(kConnect);
    return true;
  };
  callbacks.on_execute = [this](dde::Conversation, std::string_view data, dde::RequestId request) {
    std::string message = UpToZero(data);
    if (message == "BUFFER") {
      // BufferPath locks mutex_, so this must come before the lock below. received_ still gets the
      // raw "BUFFER" data, not the content.
      std::ifstream in(BufferPath(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      message = content.str();
    }
    const bool announces_buffer = message.starts_with(kBufferPathPrefix);
    {
      std::lock_guard lock(mutex_);
      if (announces_buffer) buffer_path_ = message.substr(kBufferPathPrefix.size());
      received_.emplace_back(data);
    }
    changed_.notify_all();
    // The responder's answers are sent with the mutex released, because Send locks it again.
    if (!announces_buffer && responder_) {
      for (auto& answer : responder_(message))
        Send(std::move(answer.message), answer.delay, name_requests_ ? request : dde::kNoRequest);
    }
    return true;
  };
  callbacks.on_disconnect = [this](dde::Conversation conversation, dde::Side) {
    if (conversation == to_rose_) to_rose_ = dde::kNoConversation;
  };
  callbacks.on_thread_message = [this, &self](uint32_t message, std::intptr_t wparam, std::intptr_t) {
    if (message == kQuit) {
      self->Quit();
    } else if (message == kConnect) {
      if (to_rose_ != dde::kNoConversation && self->IsConnected(to_rose_)) return;
      [[maybe_unused]] const Status connected = self->Connect("FEWN_Rose", topic_, to_rose_);
    } else if (message == kSend) {
      Outgoing outgoing;
      {
        std::lock_guard lock(mutex_);
        outgoing = std::move(outbox_[wparam]);
        outbox_.erase(wparam);
      }
      Deliver(*self, outgoing.message, outgoing.request);
    }
  };

  dde::Options options;
  options.rendezvous_directory = rendezvous_;
  std::unique_ptr<dde::Instance> instance;
  if (!dde::Instance::Create(std::move(callbacks), options, instance).ok() ||
      !instance->RegisterService("FEWN_Smalltalk").ok()) {
    ready.set_value(nullptr);
    return;
  }
  self = instance.get();
  instance->Queue()->Post(kConnect);
  ready.set_value(instance->Queue());
  instance->Run();
}

void FakeSmalltalk::Deliver(dde::Instance& instance, const std::string& message, dde::RequestId request) {
  std::string data = message;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = buffer_path_;
  }
  // The two zeros do not count here: 1000 bytes travel inline as 1002, while 1001 go to the file,
  // if its path is known. The temporary stream closes at the end of its statement, so the file is
  // written before Execute announces it.
  if (message.size() > 1000 && !path.empty()) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << message;
    data = "BUFFER";
  }
  data.append(2, '\0');
  if (to_rose_ != dde::kNoConversation) instance.Execute(to_rose_, data, std::chrono::seconds(20), request);
  std::lock_guard lock(mutex_);
  // Counts even without a conversation or after a failed Execute; otherwise WaitForSent would run
  // into its timeout.
  ++sent_;
  changed_.notify_all();
}

void FakeSmalltalk::Send(std::string message, std::chrono::milliseconds delay, dde::RequestId request) {
  std::lock_guard lock(mutex_);
  const std::intptr_t id = next_outgoing_++;
  outbox_[id] = {std::move(message), request};
  // Counted now rather than when the delay ends, so WaitForSent also covers messages a timer still
  // holds.
  ++queued_;
  if (delay.count() == 0) {
    queue_->Post(kSend, id);
    return;
  }
  timers_.emplace_back([queue = queue_, id, delay] {
    std::this_thread::sleep_for(delay);
    queue->Post(kSend, id);
  });
}

std::vector<std::string> FakeSmalltalk::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool FakeSmalltalk::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::string FakeSmalltalk::BufferPath() const {
  std::lock_guard lock(mutex_);
  return buffer_path_;
}

bool FakeSmalltalk::WaitForSent(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sent_ >= queued_; });
}

}  // namespace fewn::server::testing
