// fewn-host's command line: open a model (JSON, or the modelling tool's own
// format), convert it, drive the add-in through one menu
// command (or serve commands from Smalltalk), save the model when it changed.
//
//   fewn-host MODEL show | activate | check | generate | browse | serve | undo | diagram NAME
//             | add-property-set FILE | convert OUTPUT [options]
//
// The add-in is loaded by its ProgID "Quillon1.AddIn" through the class
// registry, never linked: OnActivate with the application object, the
// command member, OnDeactivate. The model is saved atomically after a
// command that changed it; serve saves after each command from Smalltalk
// that changed it and keeps the files as they were before the last reverse
// engineering run, finished or cut short (MODEL.undo, host/undo.h), which
// `undo` brings back.
//
// Thread-safety: RunHostCommandLine is called once, from main(); it makes
// the calling thread the host's main thread for its duration.
#pragma once

#include <ostream>

namespace fewn::host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;            // bad command line, unknown selection, nothing to undo
inline constexpr int kExitDrift = 1;            // serve --dry-run: the model and the image differ
inline constexpr int kExitBadModel = 2;         // model or property-set file refused, or not saved
inline constexpr int kExitAddInMissing = 3;     // Quillon1.AddIn not registered or not loadable
inline constexpr int kExitAddInFailed = 4;      // a call into the add-in raised an error, or it showed an
                                                // error or a warning box
inline constexpr int kExitSmalltalkFailed = 5;  // check: no answer from Smalltalk through the server
// generate: the run did not reach its end (it failed, was cancelled, or the
// user chose not to go on); the add-in's summary in the log says why.
inline constexpr int kExitGenerateStopped = 6;
// generate: Smalltalk reported that the generated code did not load
// ("NACK_GENERATE"); the message gives its fault.
inline constexpr int kExitLoadFailed = 7;
// generate: Smalltalk could not be told to load the code file, or went away
// (died, ended its side of the integration) before it acknowledged the load.
inline constexpr int kExitSmalltalkLost = 8;
inline constexpr int kExitInternal = 70;  // a fault of fewn-host itself (see RunMain)

int RunHostCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

// Called by fewn-host's main() before RunHostCommandLine, when the process
// ends right after it: the model is then not freed when the command ends
// but left to the system at the process's exit, which frees it at once
// (freeing a large model element by element is a noticeable share of a
// short command's time). Builds with a leak check (AddressSanitizer,
// ThreadSanitizer) free it as usual. Callers that go on, such as tests that
// run the command line in their own process, do not call it.
void LeaveModelAtExit();

}  // namespace fewn::host
