#include "server/dde_thread.h"

#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "server/notifier.h"

namespace fewn::server {
namespace {

class DDEThread {
 public:
  // Starts the thread and waits until it has initialised DDE.
  explicit DDEThread(Links links) : links_(std::move(links)) {
    std::promise<std::shared_ptr<dde::ThreadQueue>> ready;
    auto queue = ready.get_future();
    thread_ = std::thread([this, &ready] { Main(ready); });
    queue_ = queue.get();
  }
  ~DDEThread() {
    if (thread_.joinable()) thread_.join();
  }
  DDEThread(const DDEThread&) = delete;
  DDEThread& operator=(const DDEThread&) = delete;

  bool Post(uint32_t message) { return queue_ && queue_->Post(message); }
  bool Alive() const { return queue_ && queue_->IsOpen(); }

 private:
  void Main(std::promise<std::shared_ptr<dde::ThreadQueue>>& ready) {
    DDEServer& server = *links_.server;
    DDEClient& client = *links_.client;
    dde::Instance* self = nullptr;
    dde::Callbacks callbacks;
    callbacks.on_connect = [&self](dde::Conversation, std::string_view, std::string_view) {
      self->Queue()->Post(kConnectMessage);
      return true;
    };
    callbacks.on_execute = [&server, &client](dde::Conversation, std::string_view data) {
      server.Receive(data, client, [] { StartNotifier(); });
      return true;
    };
    callbacks.on_disconnect = [&client](dde::Conversation conversation, dde::Side side) {
      client.MarkNotConnected(conversation, side);
    };
    callbacks.on_thread_message = [&self, &client](uint32_t message, std::intptr_t, std::intptr_t) {
      switch (message) {
        case kQuitMessage: self->Quit(); break;
        case kSendRequestMessage: client.PerformSend(*self); break;
        case kDisconnectMessage: client.Disconnect(*self); break;
        case kConnectMessage: client.Connect(*self); break;
        default: break;
      }
    };

    std::string error;
    std::unique_ptr<dde::Instance> instance = dde::Instance::Create(std::move(callbacks), dde::Options{}, error);
    if (!instance) {
      std::cerr << "QUILLON: cannot initialise DDE: " << error << "\n";
      ready.set_value(nullptr);
      return;
    }
    self = instance.get();
    if (!instance->RegisterService(kListenerService, error))
      std::cerr << "QUILLON: cannot register the service " << kListenerService << ": " << error << "\n";
    client.AttachThread(instance->Queue());
    instance->Queue()->Post(kConnectMessage);
    ready.set_value(instance->Queue());  // `ready` is gone after this

    instance->Run();

    client.AttachThread(nullptr);
    instance->UnregisterService(kListenerService);
    instance.reset();
  }

  Links links_;
  std::shared_ptr<dde::ThreadQueue> queue_;
  std::thread thread_;
};

struct Process {
  std::mutex mutex;
  Links links;                                   // guarded by mutex
  std::shared_ptr<DDEThread> running;            // guarded by mutex
  std::vector<std::shared_ptr<DDEThread>> ended;  // told to quit, not yet joined; guarded by mutex

  ~Process() {
    EndRunning();
    JoinEnded();
    WaitForNotifiers(std::chrono::seconds(2));
  }

  void EndRunning() {
    std::lock_guard lock(mutex);
    if (!running) return;
    running->Post(kDisconnectMessage);
    if (running->Post(kQuitMessage) || !running->Alive()) {
      ended.push_back(std::move(running));
      // The thread's link objects go with it; the next use makes new ones.
      links = {};
    }
  }

  void JoinEnded() {
    std::vector<std::shared_ptr<DDEThread>> joining;
    {
      std::lock_guard lock(mutex);
      joining.swap(ended);
    }
    joining.clear();  // joins each thread
  }
};

Process& TheProcess() {
  static Process process;
  return process;
}

Links CurrentLinksLocked(Process& p) {
  if (!p.links.server) {
    p.links.server = std::make_shared<DDEServer>();
    p.links.client = std::make_shared<DDEClient>(p.links.server);
  }
  return p.links;
}

}  // namespace

Links CurrentLinks() {
  auto& p = TheProcess();
  std::lock_guard lock(p.mutex);
  return CurrentLinksLocked(p);
}

void EnsureDDEThread() {
  auto& p = TheProcess();
  // A thread that ended must be gone before a new one registers the service.
  p.JoinEnded();
  std::lock_guard lock(p.mutex);
  if (p.running && p.running->Alive()) return;
  if (p.running) {
    // DDE initialisation failed or the loop ended: start afresh.
    p.ended.push_back(std::move(p.running));
    p.links = {};
  }
  p.running = std::make_shared<DDEThread>(CurrentLinksLocked(p));
}

void EndDDEThread() { TheProcess().EndRunning(); }

bool DDEThreadRunning() {
  auto& p = TheProcess();
  std::lock_guard lock(p.mutex);
  return p.running && p.running->Alive();
}

void JoinEndedDDEThreads() { TheProcess().JoinEnded(); }

}  // namespace fewn::server
