// libferrowen.so: the in-process server the host loads. Its one class is
// AddIn; loading the library installs the command handlers of the modules
// that implement them (a kind without a handler does nothing).
#include "addin/core/handlers.h"
#include "addin/entry/AddIn.h"
#include "addin/forward/FEFramework.h"
#include "addin/navigation/BrowseImplementation.h"
#include "addin/reverse/CeCommandhandler.h"
#include "contracts/add_in.h"
#include "platform/automation/server_module.h"

namespace {

using fewn::automation::ServerClass;
using fewn::automation::Threading;

const ServerClass kClasses[] = {
    {fewn::contracts::add_in::kClassId, fewn::contracts::add_in::kProgId, Threading::Main,
     [] { return fewn::addin::MakeAddIn(); }},
};

// The command handlers are installed here, at load.
const bool kHandlersInstalled = [] {
  fewn::addin::SetBrowseSelectionHandler(&fewn::addin::BrowseImplementation::BrowseSelection);
  fewn::addin::SetGenerateCodeHandler(&fewn::addin::FEFramework::GenerateCode);
  fewn::addin::SetProcessCommandsHandler(&fewn::addin::CeCommandhandler::ProcessCommands);
  return true;
}();

}  // namespace

FEWN_INPROC_SERVER(kClasses)
