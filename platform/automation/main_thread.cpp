#include "platform/automation/main_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace fewn::automation::main_thread {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::thread::id> owner;     // guarded by mutex
  bool detached = false;                    // guarded by mutex
  bool quit = false;                        // guarded by mutex
  std::deque<std::function<void()>> queue;  // guarded by mutex
};

State& Shared() {
  static State* state = new State;  // never destroyed: threads may outlive main()
  return *state;
}

class MainThreadProxy : public Dispatch {
 public:
  explicit MainThreadProxy(DispatchRef target) : target_(std::move(target)) {}
  ~MainThreadProxy() override {
    if (IsCurrent() || !IsAttached()) return;
    // Carry the release to the main thread, where the object lives.
    Post([target = std::move(target_)]() mutable { target.reset(); });
  }
  DispId GetIdOfName(std::u16string_view name) override {
    DispId id = 0;
    Run([&] { id = target_->GetIdOfName(name); });
    return id;
  }
  Variant Invoke(DispId id, InvokeKind kind, Args args) override {
    Variant result;
    Run([&] { result = target_->Invoke(id, kind, args); });
    return result;
  }

 private:
  DispatchRef target_;
};

}  // namespace

void Attach() {
  auto& s = Shared();
  std::lock_guard lock(s.mutex);
  s.owner = std::this_thread::get_id();
  s.detached = false;
  s.quit = false;
}

void Detach() {
  auto& s = Shared();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(s.mutex);
    s.owner.reset();
    s.detached = true;
    dropped.swap(s.queue);
  }
  s.wake.notify_all();
  // Dropping a queued call wakes its waiter with an error (see Run).
}

bool IsAttached() {
  auto& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.owner.has_value();
}

bool IsCurrent() {
  auto& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.owner == std::this_thread::get_id();
}

void Post(std::function<void()> fn) {
  auto& s = Shared();
  {
    std::lock_guard lock(s.mutex);
    if (s.detached) return;
    s.queue.push_back(std::move(fn));
  }
  s.wake.notify_all();
}

void Run(const std::function<void()>& fn) {
  auto& s = Shared();
  {
    std::unique_lock lock(s.mutex);
    if (!s.owner || *s.owner == std::this_thread::get_id()) {
      if (s.detached) RaiseUtf8(kErrWrongThread, "The host's main thread no longer serves calls");
      lock.unlock();
      fn();
      return;
    }
  }
  // A call carried to the main thread. The waiter learns of the outcome
  // through `done`; a call dropped by Detach completes with an error.
  struct Call {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto call = std::make_shared<Call>();
  struct Completion {
    std::shared_ptr<Call> call;
    bool ran = false;
    ~Completion() {
      if (!call) return;
      std::lock_guard lock(call->mutex);
      if (!ran && !call->error)
        call->error = std::make_exception_ptr(
            Error(kErrWrongThread, u"The host's main thread stopped before serving the call"));
      call->done = true;
      call->cv.notify_all();
    }
  };
  auto completion = std::make_shared<Completion>();
  completion->call = call;
  {
    std::lock_guard lock(s.mutex);
    if (s.detached) RaiseUtf8(kErrWrongThread, "The host's main thread no longer serves calls");
    s.queue.push_back([completion, &fn] {
      try {
        fn();
      } catch (...) {
        std::lock_guard lock(completion->call->mutex);
        completion->call->error = std::current_exception();
      }
      completion->ran = true;
    });
  }
  s.wake.notify_all();
  completion.reset();  // the queued task now holds the only completion
  std::exception_ptr error;
  {
    std::unique_lock lock(call->mutex);
    call->cv.wait(lock, [&] { return call->done; });
    // Taken out under the lock, so that the exception lives and dies on this
    // thread alone: the main thread's copy of the call holds no reference
    // that it could release while this thread still reads the exception.
    error = std::move(call->error);
  }
  if (error) std::rethrow_exception(error);
}

void ProcessPending() {
  auto& s = Shared();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(s.mutex);
      if (s.queue.empty()) return;
      task = std::move(s.queue.front());
      s.queue.pop_front();
    }
    task();
  }
}

bool RunLoop(std::chrono::milliseconds timeout) {
  auto& s = Shared();
  const bool forever = timeout == std::chrono::milliseconds::max();
  const auto deadline =
      forever ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(s.mutex);
      auto ready = [&] { return s.quit || !s.queue.empty(); };
      if (forever) {
        s.wake.wait(lock, ready);
      } else if (!s.wake.wait_until(lock, deadline, ready)) {
        return false;
      }
      if (s.quit && s.queue.empty()) {
        s.quit = false;
        return true;
      }
      task = std::move(s.queue.front());
      s.queue.pop_front();
    }
    task();
  }
}

void Quit() {
  auto& s = Shared();
  {
    std::lock_guard lock(s.mutex);
    s.quit = true;
  }
  s.wake.notify_all();
}

DispatchRef MarshalToMain(DispatchRef target) {
  if (!target) return target;
  return std::make_shared<MainThreadProxy>(std::move(target));
}

}  // namespace fewn::automation::main_thread
