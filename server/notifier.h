// Notifier threads: one short-lived thread per command message. Each creates
// the add-in's class by its ProgID "quillon1.addin" and calls its
// RunCommandHandler (dispatch ID 0x60030002) as a method, waiting until it
// returns. The add-in's class lives on the host's main thread, so the
// automation layer carries the creation and the call there; the DDE thread
// stays free to carry the requests the add-in makes meanwhile.
//
// When the class cannot be created, a message box says "Unable to notify FEWN
// to process command" (OK button, no icon, titled "QUILLON").
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <string_view>

#include "contracts/add_in.h"
#include "platform/automation/dispatch.h"

namespace fewn::server {

inline constexpr std::u16string_view kAddInProgId = contracts::add_in::kProgIdAsTheServerWritesIt;
inline constexpr automation::DispId kRunCommandHandlerId = contracts::add_in::member::kRunCommandHandler;
inline constexpr std::string_view kNotifyFailedText = "Unable to notify FEWN to process command";
inline constexpr std::string_view kServerTitle = "QUILLON";

// Starts a notifier thread and returns at once.
void StartNotifier();

// Waits until no notifier thread runs, for at most `timeout`; true when none
// runs. For tests and process exit.
bool WaitForNotifiers(std::chrono::milliseconds timeout);

}  // namespace fewn::server
