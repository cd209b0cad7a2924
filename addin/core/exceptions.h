// Module `exceptions`: the add-in's one place for talking to the user about
// trouble.
//
// Five kinds of message box, all titled "FEWN" (shown through platform/ui, so
// the host's backend decides whether a person, a script or the default
// button answers); a count of warnings that are also written to the host's
// log window, with the closing question whether to go on; and HandleError,
// which turns any error that reached the command dispatcher into the right
// words. Handlers never show raw error numbers themselves: they call a box
// directly or raise an error and let HandleError speak.
//
// Thread-safety: the host's main thread only (the warning count is plain
// module state shared by every AddIn of the loaded library).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fewn::addin::exceptions {

// The title of every box the add-in shows.
inline constexpr std::u16string_view kTitle = u"FEWN";

// OK, critical icon. Calls carried to the main thread that are waiting are
// served first (as pending window messages are processed before the box).
void ShowError(std::u16string_view message);
// OK, exclamation icon.
void ShowWarning(std::u16string_view message);
// OK, information icon.
void ShowInfo(std::u16string_view message);
// Yes/No, exclamation icon, Yes the default; True for Yes.
bool AskYesNo(std::u16string_view question);

// AskRetryCancel's results.
inline constexpr int16_t kRetry = 1;
inline constexpr int16_t kCancel = 2;
// Retry/Cancel, critical icon, Cancel the default: kRetry or kCancel (also
// when the box is closed).
int16_t AskRetryCancel(std::u16string_view message);

// Writes "Warning, " + text as one line to the host's log window, then adds 1
// to the warning count (error 6 beyond 32767). A failing log write unwinds
// as the host's error and does not count.
void LogWarning(std::u16string_view text);
void ResetMessageCounts();
int16_t WarningCount();

// True without a question when no warning was counted; else asks
// "<n> warnings were detected." / "Messages have been written to the log
// window." / "Do you want to continue the code generation?" with AskYesNo.
bool AskContinueAfterWarnings();

// Shows the message for an error that reached the dispatcher (abort errors,
// the user interrupt, out of memory, anything else as an unexpected
// exception with its number, description and, when not 0, its line).
// Raises nothing.
void HandleError(int32_t number, std::u16string_view description, int32_t line);

// The texts HandleError shows, for callers and tests that need them.
std::u16string OutOfMemoryText();
std::u16string UnexpectedExceptionText(int32_t number, std::u16string_view description, int32_t line);

}  // namespace fewn::addin::exceptions
