#include "server/notifier.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/ui/ui.h"

namespace fewn::server {
namespace {

struct CommandQueue {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::function<void()>> waiting;  // guarded by mutex
  bool serving = false;  // a notifier thread runs (or is being started); guarded by mutex
  int refused = 0;       // commands refused since the queue was last full; guarded by mutex
};

CommandQueue& Queue() {
  static CommandQueue* queue = new CommandQueue;  // never destroyed: the thread may outlive statics
  return *queue;
}

void ShowNotifyFailure() {
  ui::MessageBox box;
  box.title = std::string(kServerTitle);
  box.text = std::string(kNotifyFailedText);
  box.buttons = ui::Buttons::Ok;
  box.icon = ui::Icon::None;
  // Boxes are shown from the main thread, like the add-in's own.
  try {
    automation::main_thread::Run([&] { ui::Show(box); });
  } catch (const std::exception&) {
    // Reached when the call through the main thread throws; the box is then shown from this
    // thread.
    ui::Show(box);
  }
}

// Returns 1 when the add-in object was created, else 0.
int Notify() {
  automation::DispatchRef add_in;
  try {
    add_in = automation::CreateObject(kAddInProgId);
  } catch (const std::exception& e) {
    std::cerr << "QUILLON: " << e.what() << "\n";
  }
  // A creation that threw also ends here, because add_in is then still null.
  if (!add_in) {
    ShowNotifyFailure();
    return 0;
  }
  try {
    add_in->Invoke(kRunCommandHandlerId, automation::InvokeKind::Method, {});
  } catch (const std::exception& e) {
    std::cerr << "QUILLON: RunCommandHandler failed: " << e.what() << "\n";
  }
  // An exception leaving a std::thread's function terminates the process, so one thrown by the
  // release is swallowed.
  try {
    add_in.reset();
  } catch (const std::exception&) {
  }
  return 1;
}

// The notifier thread: one message after the other, in the order queued,
// until none waits.
void Serve() {
  CommandQueue& queue = Queue();
  std::unique_lock lock(queue.mutex);
  while (!queue.waiting.empty()) {
    std::function<void()> install = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    lock.unlock();
    if (install) install();
    Notify();
    install = nullptr;
    lock.lock();
  }
  queue.serving = false;
  queue.idle.notify_all();
}

}  // namespace

bool QueueCommand(std::function<void()> install) {
  CommandQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  if (queue.waiting.size() >= kCommandQueueCapacity) {
    // Said once for a flood, not once for each of its commands.
    if (queue.refused++ == 0)
      std::cerr << "QUILLON: commands from Smalltalk are refused: " << queue.waiting.size()
                << " already wait for the add-in (Smalltalk is told that each was not taken)\n";
    return false;
  }
  if (queue.refused != 0) {
    std::cerr << "QUILLON: " << queue.refused << " command" << (queue.refused == 1 ? " was" : "s were")
              << " refused while the queue was full\n";
    queue.refused = 0;
  }
  queue.waiting.push_back(std::move(install));
  if (queue.serving) return true;
  try {
    std::thread(Serve).detach();
  } catch (const std::system_error& e) {
    queue.waiting.pop_back();
    std::cerr << "QUILLON: a command from Smalltalk was refused: no thread can be started to hand it to the "
                 "add-in ("
              << e.what() << ")\n";
    return false;
  }
  queue.serving = true;
  return true;
}

bool WaitForNotifiers(std::chrono::milliseconds timeout) {
  CommandQueue& queue = Queue();
  std::unique_lock lock(queue.mutex);
  return queue.idle.wait_for(lock, timeout, [&] { return !queue.serving && queue.waiting.empty(); });
}

}  // namespace fewn::server
