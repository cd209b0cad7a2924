// Module `CeCommandhandler`: the loop over the commands Smalltalk sends.
//
// Smalltalk posts commands to the integration server, which makes the host
// run the add-in's RunCommandHandler; the dispatcher then calls
// ProcessCommands. The loop reads command entries one at a time with
// RequestNextCommandEntry until the empty entry, recognises each command
// word, lets the command read its own argument entries and runs it:
// reverse engineering for the nine export words (collection.h, then
// model_update.h), the three show commands of addin/navigation, or the
// acknowledgement of generated code. An unrecognised entry costs one
// warning, and one line in the host's log that names it; the loop goes on
// with the next entry. The acknowledgement is shown as a success only when a
// forward engineering run waits for it (addin/core/generate_outcome.h); any
// other is a line in the log (kUnawaitedAcknowledgement).
//
// Every export command starts from empty item tables and a fresh root
// category: the records of an earlier export command of the same run would
// otherwise be walked again by the variable pass, which would create their
// new attributes and associations a second time. The warning count is reset
// once per run, not per command: an export command asks whether to go on
// whenever a warning has been logged since the run began, also one logged
// by an earlier command.
//
// After each export command the counts of what was created, updated,
// removed and skipped are written as one line to the host's log window
// ("Reverse engineering report: ..."). With the setting FEWN_RE_PREVIEW set
// to "1" in the environment, an export command stops after collection and
// ordering: the line "Reverse engineering preview: ..." says what the
// update would do, and the model is not changed.
//
// Failures unwind to the dispatcher: a cancelled exchange, Cancel in the
// progress box, a 16-bit overflow, a failing host call. The entries not yet
// read stay with the server.
//
// Thread-safety: the add-in's main thread only.
#pragma once

#include <string_view>

#include "addin/reverse/command_words.h"

namespace fewn::addin::CeCommandhandler {

inline constexpr std::u16string_view kReportTitle = u"Reverse engineering report";
inline constexpr std::u16string_view kPreviewTitle = u"Reverse engineering preview";
inline constexpr char kPreviewSetting[] = "FEWN_RE_PREVIEW";
inline constexpr std::u16string_view kUnawaitedAcknowledgement =
    u"An acknowledgement of generated code arrived that no run is waiting for.";

// The kind of one command entry, and for a command word its row of the
// command table (contracts/commands.h): compared whole and case-sensitively,
// without trimming. No side effects.
reverse::ClassifiedEntry ClassifyCommand(std::u16string_view entry);

// Runs every pending command; returns at the empty entry.
void ProcessCommands();

}  // namespace fewn::addin::CeCommandhandler
