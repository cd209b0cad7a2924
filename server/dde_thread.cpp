#include "server/dde_thread.h"

#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/base/buffer_file.h"
#include "platform/ui/ui.h"
#include "server/notifier.h"

namespace fewn::server {
namespace {

class DDEThread {
 public:
  // Starts the thread and waits until it has initialised DDE.
  explicit DDEThread(std::shared_ptr<RequestPath> path) : path_(std::move(path)) {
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
  // Another program serves "FEWN_Rose"; set before the constructor returns.
  bool ListenerTaken() const { return listener_taken_; }
  RequestPath& Path() { return *path_; }

 private:
  void Main(std::promise<std::shared_ptr<dde::ThreadQueue>>& ready) {
    RequestPath& path = *path_;
    dde::Instance* self = nullptr;
    dde::Callbacks callbacks;
    callbacks.on_connect = [&self](dde::Conversation, std::string_view, std::string_view) {
      self->Queue()->Post(kConnectMessage);
      return true;
    };
    // A command message waits in the command queue and becomes the command
    // list of this thread's path when its turn comes; one the queue cannot
    // take is refused, so that Smalltalk learns it was not taken.
    callbacks.on_execute = [&path, weak = std::weak_ptr<RequestPath>(path_)](
                               dde::Conversation, std::string_view data, dde::RequestId request) {
      return path.Receive(data, request, [&weak](std::string commands) {
        return QueueCommand([weak, commands = std::move(commands)]() mutable {
          if (const auto current = weak.lock()) current->SetCommandList(std::move(commands));
        });
      });
    };
    callbacks.on_disconnect = [&path](dde::Conversation conversation, dde::Side side) {
      path.MarkNotConnected(conversation, side);
    };
    callbacks.on_thread_message = [&self, &path](uint32_t message, std::intptr_t, std::intptr_t) {
      switch (message) {
        case kQuitMessage:
          self->Quit();
          break;
        case kSendRequestMessage:
          path.PerformSend(*self);
          break;
        case kDisconnectMessage:
          path.Disconnect(*self);
          break;
        case kConnectMessage:
          path.Connect(*self);
          break;
        default:
          break;
      }
    };

    // Connecting to Smalltalk waits no longer than one transaction would: a
    // frozen Smalltalk holds up the thread (and the end of the host) for
    // that long only.
    dde::Options options;
    options.connect_timeout = kDefaultTransactionTimeout;
    std::unique_ptr<dde::Instance> instance;
    if (const Status made = dde::Instance::Create(std::move(callbacks), options, instance); !made.ok()) {
      std::cerr << "QUILLON: cannot initialise DDE: " << made.message() << "\n";
      ready.set_value(nullptr);
      return;
    }
    self = instance.get();
    const Status registered = instance->RegisterService(kListenerService);
    if (!registered.ok()) {
      std::cerr << "QUILLON: cannot register the service " << kListenerService << ": " << registered.message()
                << "\n";
      listener_taken_ = dde::ServiceIsLive(instance->RendezvousDirectory(), kListenerService);
    }
    path.AttachThread(instance->Queue(), instance->Lending());
    // Without the listener no answer could reach this process: it stays off
    // the conversation with Smalltalk, so as not to disturb the program that
    // holds the listener.
    if (registered.ok()) instance->Queue()->Post(kConnectMessage);
    ready.set_value(instance->Queue());  // `ready` is gone after this

    instance->Run();

    path.AttachThread(nullptr);
    if (registered.ok()) [[maybe_unused]]
      const auto removed = instance->UnregisterService(kListenerService);
    instance.reset();
  }

  std::shared_ptr<RequestPath> path_;
  std::shared_ptr<dde::ThreadQueue> queue_;
  bool listener_taken_ = false;
  std::thread thread_;
};

void ShowListenerTaken() {
  ui::MessageBox box;
  box.title = std::string(kServerTitle);
  box.text = std::string(kListenerTakenText);
  box.buttons = ui::Buttons::Ok;
  box.icon = ui::Icon::Exclamation;
  ui::Show(box);
}

struct Process {
  std::mutex mutex;
  std::shared_ptr<RequestPath> path;              // guarded by mutex
  std::shared_ptr<DDEThread> running;             // guarded by mutex
  std::vector<std::shared_ptr<DDEThread>> ended;  // told to quit, not yet joined; guarded by mutex

  ~Process() {
    EndRunning();
    JoinEnded();
    WaitForNotifiers(std::chrono::seconds(2));
  }

  void EndRunning() {
    std::shared_ptr<RequestPath> closing;
    {
      std::lock_guard lock(mutex);
      if (!running) return;
      running->Post(kDisconnectMessage);
      if (running->Post(kQuitMessage) || !running->Alive()) {
        ended.push_back(std::move(running));
        // The thread's path goes with it; the next use makes a new one.
        closing = std::move(path);
      }
    }
    // The buffer file goes now, not when the thread is joined.
    if (closing) closing->Close();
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

std::shared_ptr<RequestPath> CurrentPathLocked(Process& p) {
  if (!p.path) p.path = std::make_shared<RequestPath>();
  return p.path;
}

}  // namespace

std::shared_ptr<RequestPath> CurrentRequestPath() {
  auto& p = TheProcess();
  std::lock_guard lock(p.mutex);
  return CurrentPathLocked(p);
}

void EnsureDDEThread() {
  auto& p = TheProcess();
  // A thread that ended must be gone before a new one registers the service.
  p.JoinEnded();
  bool taken = false;
  {
    std::lock_guard lock(p.mutex);
    if (p.running && p.running->Alive()) return;
    if (p.running) {
      // DDE initialisation failed or the loop ended: start afresh.
      p.ended.push_back(std::move(p.running));
      p.path.reset();
    }
    // Buffer files of hosts that were killed are left behind: clean up.
    buffer_file::RemoveStale(RequestPath::DefaultBufferDirectory(), kBufferFilePrefix);
    p.running = std::make_shared<DDEThread>(CurrentPathLocked(p));
    taken = p.running->ListenerTaken();
  }
  if (taken) ShowListenerTaken();
}

void EndDDEThread() { TheProcess().EndRunning(); }

bool DDEThreadRunning() {
  auto& p = TheProcess();
  std::lock_guard lock(p.mutex);
  return p.running && p.running->Alive();
}

void JoinEndedDDEThreads() { TheProcess().JoinEnded(); }

}  // namespace fewn::server
