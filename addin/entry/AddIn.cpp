/*
 * Exposes the add-in to its host as a dispatch object and turns a command call into a guarded run
 * of the handler installed for it. A member table maps each member's ID and name to a small lambda
 * that checks the argument count, does the work and wraps the answer in a Variant. OnActivate has
 * to come first: it fills the application, progress box and server in Global, and until it has set
 * server_started, RunChecked stops every command with an error message. Run wraps RunChecked and
 * turns whatever it throws into one call of Report. OnDeactivate undoes the activation.
 */
#include "addin/entry/AddIn.h"

#include <iostream>
#include <memory>
#include <new>

#include "addin/core/Global.h"
#include "addin/core/errors.h"
#include "addin/core/exceptions.h"
#include "addin/core/generate_outcome.h"
#include "addin/core/handlers.h"
#include "addin/core/utilities.h"
#include "addin/options/fwProps.h"
#include "contracts/add_in.h"
#include "contracts/progress_bar.h"
#include "contracts/st_interface.h"
#include "platform/automation/create.h"
#include "platform/base/text.h"

namespace fewn::addin {
namespace {

using automation::Args;
using automation::DispatchRef;
using automation::Variant;

constexpr std::u16string_view kPropertySetMissing =
    u"The Tamsel property set is not available in the current model.\r\n"
    u"You need to replace the current property set with the Tamsel properties\r\n"
    u"which are found in the Tamsel_St.pty file in the Rose installation directory.\r\n"
    u"Properties can be replaced or added with the menu operations under the Tools/Properties menu.";

// The box's words are fixed and name no cause; the cause goes to the
// diagnostic stream, for whoever has to fix the installation.
void NoteReason(std::u16string_view prog_id, const std::exception& e) {
  std::cerr << "Ferrowen: " << U16ToUtf8(prog_id) << ": " << e.what() << "\n";
}

// The instance has no fields of its own; enable_shared_from_this is there so that OnActivate can
// hand the object itself to the server as a counted reference.
class AddIn : public automation::DispatchImpl<AddIn>, public std::enable_shared_from_this<AddIn> {
 public:
  // Built on the first call and shared by all instances. The lambdas capture nothing; what they
  // need comes from the AddIn& argument or from Global.
  static const automation::MemberTable<AddIn>& Members() {
    static const auto table =
        automation::MemberTable<AddIn>()
            .Method(contracts::add_in::member::kRunBrowseImplementation, u"RunBrowseImplementation",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0);
                      Run(static_cast<int32_t>(CommandKind::BrowseImplementation));
                      return Variant();
                    })
            .Method(contracts::add_in::member::kRunFEFramework, u"RunFEFramework",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0);
                      Run(static_cast<int32_t>(CommandKind::ForwardEngineering));
                      return Variant();
                    })
            .Method(contracts::add_in::member::kRunCommandHandler, u"RunCommandHandler",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0);
                      Run(static_cast<int32_t>(CommandKind::CommandHandling));
                      return Variant();
                    })
            .Method(contracts::add_in::member::kOnActivate, u"OnActivate",
                    [](AddIn& self, Args args) {
                      automation::RequireArgCount(args, 1);
                      return Variant(self.OnActivate(args[0].ToDispatch()));
                    })
            .Method(contracts::add_in::member::kOnDeactivate, u"OnDeactivate",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0, 1);  // theRoseApp, not used
                      OnDeactivate();
                      return Variant();
                    })
            .Method(contracts::add_in::member::kGetProductName, u"GetProductName",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0);
                      return Variant(std::u16string(contracts::add_in::kProductName));
                    })
            .Method(contracts::add_in::member::kGetRegistryKey, u"GetRegistryKey",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0);
                      return Variant(std::u16string(contracts::add_in::kProductName));
                    })
            // What became of the last forward engineering run and its load,
            // for the modelling tool (generate_outcome.h).
            .Method(contracts::add_in::member::kGetGenerateOutcome, u"GetGenerateOutcome",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0);
                      // The enum travels as its number, so the order or values of RunOutcome can't
                      // change without changing what the caller reads; the same holds for
                      // LoadOutcome below.
                      return Variant(static_cast<int32_t>(generate_outcome::Run()));
                    })
            .Method(contracts::add_in::member::kGetLoadOutcome, u"GetLoadOutcome",
                    [](AddIn&, Args args) {
                      automation::RequireArgCount(args, 0);
                      return Variant(static_cast<int32_t>(generate_outcome::Load()));
                    })
            .Method(contracts::add_in::member::kGetLoadFault, u"GetLoadFault", [](AddIn&, Args args) {
              automation::RequireArgCount(args, 0);
              return Variant(generate_outcome::Fault());
            });
    return table;
  }

 private:
  // Always True: a failure to create either object has been shown and
  // leaves the add-in active without it.
  bool OnActivate(DispatchRef application) {
    // The application is replaced on every activation, but the box and the server are created only
    // when absent, so a second OnActivate without an OnDeactivate between keeps both and doesn't
    // call Start again.
    auto& g = Global::State();
    g.application = host_model::Application(std::move(application));
    if (!g.progress_box) {
      try {
        g.progress_box = automation::CreateObject(contracts::progress_bar::kProgIdWide);
      } catch (const std::exception& e) {
        NoteReason(contracts::progress_bar::kProgIdWide, e);
        exceptions::ShowError(u"Failed to create: Progress Box object");
      } catch (...) {
        // What lands here is no std::exception and has no text to give NoteReason, so only the
        // message is shown.
        exceptions::ShowError(u"Failed to create: Progress Box object");
      }
    }
    if (!g.server) {
      try {
        g.server = automation::CreateObject(contracts::st_interface::kProgIdWide);
        // Start receives the application stored above and this add-in. If it answers False,
        // nothing is shown now; the user learns of it at the first command, from RunChecked.
        g.server_started =
            g.server
                ->Call(contracts::st_interface::member::kStart, {g.application.AsArgument(), Variant(Self())})
                .ToBool();
      } catch (const std::exception& e) {
        NoteReason(contracts::st_interface::kProgIdWide, e);
        exceptions::ShowError(u"Failed to create: STInterface object");
      } catch (...) {
        exceptions::ShowError(u"Failed to create: STInterface object");
      }
    }
    return true;
  }

  static void OnDeactivate() {
    auto& g = Global::State();
    g.server.reset();
    g.application = host_model::Application();
    g.progress_box.reset();
    // Must go false together with the server: RunChecked tests this flag, not the pointer, before
    // it calls through g.server.
    g.server_started = false;
  }

  // Works only on an object owned by a shared_ptr, as MakeAddIn creates it; otherwise
  // shared_from_this throws std::bad_weak_ptr.
  DispatchRef Self() { return shared_from_this(); }
};

// The checks run in order of dependence, and each failed one shows its message and returns without
// reaching the handler.
void RunChecked(int32_t kind) {
  auto& g = Global::State();
  if (!g.server_started) {
    exceptions::ShowError(u"Failed to setup server");
    return;
  }
  if (!fwProps::IsPropertySetLoaded()) {
    exceptions::ShowError(kPropertySetMissing);
    return;
  }
  if (!g.timeouts_sent) {
    // The flag takes Smalltalk's answer, so a False or a raised error leaves it unset and the next
    // command sends the timeouts again.
    g.timeouts_sent = g.server->Call(contracts::st_interface::member::kSetSTTimeouts).ToBool();
    if (!g.timeouts_sent) {
      exceptions::ShowWarning(u"Failed to communicate with VAST");
      return;
    }
  }
  utilities::ResetProgressTime();
  // HandlerFor gives an empty handler for a kind that has none, and the command then ends quietly.
  if (const auto handler = HandlerFor(kind)) handler();
}

// The error is handled before the box is hidden, so a failure of the box can't cost the user the
// report.
void Report(int32_t number, std::u16string_view description, int32_t line) {
  exceptions::HandleError(number, description, line);
  try {
    utilities::HideProgress();
  } catch (...) {
    // The progress box may be the very thing that failed; the host must
    // still get a normal return.
  }
}

}  // namespace

DispatchRef MakeAddIn() { return std::make_shared<AddIn>(); }

void Run(int32_t kind) {
  try {
    RunChecked(kind);
  } catch (const automation::Error& e) {
    // Only this kind of error carries a line; the others pass 0. A cancel, for example, arrives
    // from CheckCancelled as number 18 with "The current operation was cancelled".
    Report(e.number(), e.description(), e.line());
  } catch (const std::bad_alloc&) {
    // This catch has to stand before std::exception, its base class, or running out of memory
    // would be reported as kErrFail.
    Report(kErrOutOfMemory, u"Out of memory", 0);
  } catch (const std::exception& e) {
    Report(automation::kErrFail, Utf8ToU16(e.what()), 0);
  } catch (...) {
    Report(automation::kErrFail, u"Unknown failure", 0);
  }
}

}  // namespace fewn::addin
