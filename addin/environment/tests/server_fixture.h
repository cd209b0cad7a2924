// Puts a server object into the add-in's global state for a test, and hands
// errors to the dispatcher's reporting.
#pragma once

#include <utility>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"

namespace fewn::addin::testing {

// Makes `server` the add-in's integration server object until the next call
// (or ClearServer).
inline void InstallServer(automation::DispatchRef server) { Global::State().server = std::move(server); }
inline void ClearServer() { Global::State().server = nullptr; }

// What the dispatcher does with an error that unwound to it.
inline void HandleCommandError(const automation::Error& e) {
  exceptions::HandleError(e.number(), e.description(), e.line());
}

}  // namespace fewn::addin::testing
