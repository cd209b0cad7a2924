// The add-in's entry class `AddIn` (ProgID "Quillon1.AddIn") and its
// dispatcher.
//
// The host creates an AddIn and calls OnActivate with its application
// object; the integration server creates further AddIn objects to deliver
// commands (RunCommandHandler). Every instance works on the one state of
// module Global. The three command members end in Run, which checks that
// the server started and that the model carries the property set, sends the
// timeouts to Smalltalk once per load, restarts the progress clock and calls
// the handler of the command's kind (handlers.h). Every error a handler
// raises and does not handle unwinds to Run, which reports it through
// HandleError, hides the progress box and returns normally: nothing is ever
// raised to the host from a command.
//
// Thread-safety: the class is registered as living on the host's main
// thread; every call arrives there.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/automation/dispatch.h"

namespace fewn::addin {

// A new AddIn. Creating it sets nothing up; OnActivate does.
automation::DispatchRef MakeAddIn();

// The dispatcher: kind 0 browse implementation, 1 forward engineering,
// 2 command handling; any other kind passes the checks and does nothing.
// Raises nothing.
void Run(int32_t kind);

}  // namespace fewn::addin
