// Creating objects by ProgID or class ID through the class registry.
#pragma once

#include <string_view>

#include "platform/automation/class_registry.h"
#include "platform/automation/dispatch.h"

namespace fewn::automation {

// Creates an object of the class that `name` (a ProgID, any case, or a class
// ID in braces) names in the default class registry. A class living on the
// main thread is created there when another thread asks, and the caller gets
// a reference that carries its calls there.
// Raises kErrClassNotRegistered when the class is unknown and
// kErrServerExecFailure when its server cannot be loaded or started; the
// description says which and why in plain words.
DispatchRef CreateObject(std::u16string_view name);
DispatchRef CreateObject(const ClassRegistry& registry, std::u16string_view name);

// Local servers are started by StartLocalServer (local_server.h). A process
// may put another launcher in its place (nullptr restores the default).
using LocalServerLauncher = DispatchRef (*)(const ClassEntry& entry);
void SetLocalServerLauncher(LocalServerLauncher launcher);

}  // namespace fewn::automation
