/*
 * Turns texts and error numbers into message boxes. The public box functions choose buttons, icon
 * and default answer, and ShowBox passes them on to platform/ui. The warning count sits in
 * GlobalState, so all AddIn objects share it: LogWarning raises it, AskContinueAfterWarnings reads
 * it, and it keeps growing until ResetMessageCounts or a state reset clears it. HandleError ends
 * the error path by picking a text for the number and letting no exception out.
 */
#include "addin/core/exceptions.h"

#include <string>

#include "addin/core/Global.h"
#include "addin/core/checked.h"
#include "addin/core/errors.h"
#include "platform/automation/main_thread.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"

namespace fewn::addin::exceptions {
namespace {

// The add-in's texts are UTF-16 while the box takes UTF-8, so title and text are converted here.
ui::Answer ShowBox(std::u16string_view text, ui::Buttons buttons, ui::Icon icon, ui::Answer default_answer) {
  ui::MessageBox box;
  box.title = U16ToUtf8(kTitle);
  box.text = U16ToUtf8(text);
  box.buttons = buttons;
  box.icon = icon;
  box.default_answer = default_answer;
  return ui::Show(box);
}

std::u16string Decimal(int32_t value) { return Utf8ToU16(std::to_string(value)); }

constexpr std::u16string_view kLineBreak = u"\r\n";

}  // namespace

void ShowError(std::u16string_view message) {
  // Serve calls carried to the main thread that are waiting, as pending
  // window messages are processed before a box goes up.
  if (automation::main_thread::IsCurrent()) automation::main_thread::ProcessPending();
  ShowBox(message, ui::Buttons::Ok, ui::Icon::Critical, ui::Answer::Ok);
}

void ShowWarning(std::u16string_view message) {
  ShowBox(message, ui::Buttons::Ok, ui::Icon::Exclamation, ui::Answer::Ok);
}

void ShowInfo(std::u16string_view message) {
  ShowBox(message, ui::Buttons::Ok, ui::Icon::Information, ui::Answer::Ok);
}

bool AskYesNo(std::u16string_view question) {
  return ShowBox(question, ui::Buttons::YesNo, ui::Icon::Exclamation, ui::Answer::Yes) == ui::Answer::Yes;
}

int16_t AskRetryCancel(std::u16string_view message) {
  const auto answer = ShowBox(message, ui::Buttons::RetryCancel, ui::Icon::Critical, ui::Answer::Cancel);
  // Anything but Retry counts as Cancel, so an unexpected answer cannot keep a caller retrying.
  return answer == ui::Answer::Retry ? kRetry : kCancel;
}

void LogWarning(std::u16string_view text) {
  Global::State().application.WriteErrorLog(u"Warning, " + std::u16string(text));
  // The line is already in the log when this raises error 6 at 32767; the count then stays at
  // 32767.
  checked::Increment(Global::State().warning_count);
}

void ResetMessageCounts() { Global::State().warning_count = 0; }

int16_t WarningCount() { return Global::State().warning_count; }

bool AskContinueAfterWarnings() {
  // Asking does not clear the count, so a second call without a reset asks again.
  if (Global::State().warning_count <= 0) return true;
  std::u16string text = Decimal(Global::State().warning_count);
  text += u" warnings ";
  text += u"were detected.";
  text += kLineBreak;
  text += u"Messages have been written to the log window.";
  text += kLineBreak;
  text += u"Do you want to continue the code generation?";
  return AskYesNo(text);
}

std::u16string OutOfMemoryText() {
  std::u16string text = u"The Tamsel code generator or reverse engineering ";
  text += u"facility ran out of memory.";
  text += kLineBreak;
  text += u"The selection that you have made is to large to generate ";
  text += u"or reverse engineer at once.";
  text += kLineBreak;
  text += u"Large structures must be generated a piece at a time.";
  return text;
}

std::u16string UnexpectedExceptionText(int32_t number, std::u16string_view description, int32_t line) {
  std::u16string text = u"Unexpected exception: " + Decimal(number);
  text += kLineBreak;
  text += description;
  if (line != 0) {
    text += kLineBreak;
    text += u"at: " + Decimal(line);
  }
  return text;
}

void HandleError(int32_t number, std::u16string_view description, int32_t line) {
  // A box that cannot be shown must not turn into an error of its own here:
  // the dispatcher relies on HandleError raising nothing.
  try {
    // Building the texts allocates too, so it happens inside the try: if memory is too short even
    // for the out-of-memory message, the failure is swallowed and no box appears.
    switch (number) {
      case AbortErrorNumber(1):
      case AbortErrorNumber(2):
        ShowWarning(u"Operation aborted due to DDE communication problem");
        return;
      case AbortErrorNumber(3):
        ShowWarning(u"Operation aborted due to DDE file buffer problem");
        return;
      case AbortErrorNumber(4):
        ShowWarning(u"Operation aborted due to DDE timeout");
        return;
      case kErrUserInterrupt:
        ShowWarning(u"The current operation was cancelled");
        return;
      case kErrOutOfMemory:
        ShowError(OutOfMemoryText());
        return;
      // Abort status 5 has no case above and lands here, shown as the signed number -2147220499.
      default:
        ShowError(UnexpectedExceptionText(number, description, line));
        return;
    }
  } catch (...) {
  }
}

}  // namespace fewn::addin::exceptions
