// The host's main thread, as a single-threaded apartment.
//
// Objects of classes registered as living on the main thread are created
// there and every call into them is carried there and waited for, whichever
// thread makes it. The main thread serves carried calls from its loop
// (RunLoop, or ProcessPending between other work). This is how a notifier
// thread of the integration server reaches the add-in's activation state.
//
// Thread-safety: every function here may be called from any thread. Attach
// and Detach are meant for the host's main() only.
#pragma once

#include <chrono>
#include <functional>

#include "platform/automation/dispatch.h"

namespace fewn::automation::main_thread {

// Makes the calling thread the main thread. Calls carried before Attach wait.
void Attach();
// Ends service: calls waiting now and later fail with kErrWrongThread.
void Detach();
bool IsAttached();
bool IsCurrent();

// Runs `fn` on the main thread and waits for it; exceptions are carried back.
// On the main thread itself (or when no main thread is attached) it runs
// directly.
void Run(const std::function<void()>& fn);

// Queues `fn` for the main thread without waiting (a posted message).
void Post(std::function<void()> fn);

// Serves every call queued so far. Called by the main thread only.
void ProcessPending();

// Serves calls until Quit() is called or `timeout` passes; returns true when
// it ended through Quit(). Called by the main thread only.
bool RunLoop(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
void Quit();

// Wraps `target` so that every call through the result runs on the main
// thread; the last release of the result is carried there too.
DispatchRef MarshalToMain(DispatchRef target);

}  // namespace fewn::automation::main_thread
