// The command queue and its notifier thread. A command message from
// Smalltalk does not start a thread of its own: it waits in a bounded queue,
// in the order it came, and one notifier thread takes the messages one at a
// time. For each it makes the message the current command list, creates the
// add-in's class by its ProgID "quillon1.addin" and calls its
// RunCommandHandler (dispatch ID 0x60030002) as a method, waiting until it
// returns. The add-in's class lives on the host's main thread, so the
// automation layer carries the creation and the call there; the DDE thread
// stays free to carry the requests the add-in makes meanwhile.
//
// The thread runs while messages wait and ends when the queue is empty; the
// next message starts it again. A message that finds kCommandQueueCapacity
// messages waiting (the add-in is busy, or the main thread is not serving)
// is not queued: QueueCommand says so and the caller refuses the
// transaction, so that the sender learns the command was not taken instead
// of having it acknowledged and lost.
//
// When the class cannot be created, a message box says "Unable to notify FEWN
// to process command" (OK button, no icon, titled "QUILLON").
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "contracts/add_in.h"
#include "platform/automation/dispatch.h"

namespace fewn::server {

inline constexpr std::u16string_view kAddInProgId = contracts::add_in::kProgIdAsTheServerWritesIt;
inline constexpr automation::DispId kRunCommandHandlerId = contracts::add_in::member::kRunCommandHandler;
inline constexpr std::string_view kNotifyFailedText = "Unable to notify FEWN to process command";
inline constexpr std::string_view kServerTitle = "QUILLON";

// How many command messages may wait for the add-in besides the one it is
// handling.
inline constexpr std::size_t kCommandQueueCapacity = 64;

// Queues one command message. `install` runs on the notifier thread right
// before the add-in is notified of this message (it makes the message the
// command list). False, and nothing queued, when the queue is full or no
// thread can be started to serve it.
bool QueueCommand(std::function<void()> install);

// Waits until no message waits and none is being handled, for at most
// `timeout`; true when so. For tests and process exit.
bool WaitForNotifiers(std::chrono::milliseconds timeout);

}  // namespace fewn::server
