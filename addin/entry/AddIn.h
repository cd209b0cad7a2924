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

inline constexpr std::string_view kAddInClassId = "{5b3e2a91-7c4d-4e0f-9a61-2f8d0c7e4b10}";
inline constexpr std::string_view kAddInProgId = "Quillon1.AddIn";

// Dispatch IDs of AddIn's members (the integration server calls two of them
// by number).
inline constexpr automation::DispId kDispRunBrowseImplementation = 0x60030000;
inline constexpr automation::DispId kDispRunFEFramework = 0x60030001;
inline constexpr automation::DispId kDispRunCommandHandler = 0x60030002;
inline constexpr automation::DispId kDispOnActivate = 0x60030003;
inline constexpr automation::DispId kDispOnDeactivate = 0x60030004;
inline constexpr automation::DispId kDispGetProductName = 0x60030005;
inline constexpr automation::DispId kDispGetRegistryKey = 0x60030006;

// What GetProductName and GetRegistryKey answer.
inline constexpr std::u16string_view kProductName = u"Ferrowen";

// ProgIDs of the objects activation creates.
inline constexpr std::u16string_view kProgressBarProgId = u"Quillon2.ProgressBar";
inline constexpr std::u16string_view kStInterfaceProgId = u"QUILLON.STINTERFACE";

// Dispatch IDs of the integration server's members that activation and the
// dispatcher call.
inline constexpr automation::DispId kDispSetSTTimeouts = 51;
inline constexpr automation::DispId kDispStart = 52;

// A new AddIn. Creating it sets nothing up; OnActivate does.
automation::DispatchRef MakeAddIn();

// The dispatcher: kind 0 browse implementation, 1 forward engineering,
// 2 command handling; any other kind passes the checks and does nothing.
// Raises nothing.
void Run(int32_t kind);

}  // namespace fewn::addin
