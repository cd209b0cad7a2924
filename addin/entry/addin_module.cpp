// libferrowen.so: the in-process server the host loads. Its one class is
// AddIn; loading the library installs the command handlers of the modules
// that implement them (a kind without a handler does nothing).
#include "contracts/add_in.h"
#include "addin/entry/AddIn.h"
#include "addin/core/handlers.h"
#include "addin/forward/FEFramework.h"
#include "platform/automation/server_module.h"

namespace {

using fewn::automation::ServerClass;
using fewn::automation::Threading;

const ServerClass kClasses[] = {
    {fewn::contracts::add_in::kClassId, fewn::contracts::add_in::kProgId, Threading::Main, [] { return fewn::addin::MakeAddIn(); }},
};

// The command handlers, installed at load; a kind whose module has not
// landed yet has none, and Run passes its checks and does nothing for it.
const bool kHandlersInstalled = [] {
  fewn::addin::SetGenerateCodeHandler(&fewn::addin::FEFramework::GenerateCode);
  return true;
}();

}  // namespace

FEWN_INPROC_SERVER(kClasses)
