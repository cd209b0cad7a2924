/*
 * Runs the add-in's command handler on a detached thread for each StartNotifier call, so the
 * calling thread does not wait for the handler. A shared count of live threads lets
 * WaitForNotifiers wait, for a limited time, until all have finished.
 */
#include "server/notifier.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/ui/ui.h"

namespace fewn::server {
namespace {

struct Running {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;  // guarded by mutex
};

Running& Notifiers() {
  static Running* running = new Running;  // never destroyed: threads may outlive statics
  return *running;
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

// Returns 1 when the add-in object was created, else 0, like the thread's
// exit code.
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

}  // namespace

void StartNotifier() {
  auto& running = Notifiers();
  {
    std::lock_guard lock(running.mutex);
    // Counted before the thread exists, so a wait that begins right after this call already sees
    // it.
    ++running.count;
  }
  std::thread([] {
    Notify();
    auto& r = Notifiers();
    std::lock_guard lock(r.mutex);
    --r.count;
    r.idle.notify_all();
  }).detach();
}

bool WaitForNotifiers(std::chrono::milliseconds timeout) {
  auto& running = Notifiers();
  std::unique_lock lock(running.mutex);
  // False means the time ran out with notifiers still running; they are not stopped.
  return running.idle.wait_for(lock, timeout, [&] { return running.count == 0; });
}

}  // namespace fewn::server
