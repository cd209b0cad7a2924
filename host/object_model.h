// The host's automation object model over a ModelState.
//
// Dispatch objects are made on demand for each model node and cached (weakly)
// in the state, so the same node gives the same object while anyone holds it.
// Each object holds the state, so the model lives as long as any object of
// it. docs/model-format.md lists every member with its dispatch ID and name.
//
// Thread-safety: the host's main thread only.
#pragma once

#include <memory>

#include "host/model.h"
#include "platform/automation/dispatch.h"

namespace fewn::host {

automation::DispatchRef MakeApplication(std::shared_ptr<ModelState> state);
automation::DispatchRef ObjectFor(const std::shared_ptr<ModelState>& state, const NodeRef& node);

}  // namespace fewn::host
