// Helpers shared by the backends of platform/ui; not part of its interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/ui.h"

namespace fewn::ui::detail {

// Whether `answer` is one of the buttons of `buttons`.
bool Fits(Buttons buttons, Answer answer);
// The text's lines, split at "\r\n" or "\n".
std::vector<std::string> SplitLines(std::string_view text);
// "yes", "No", "RETRY"... to an answer; false when the word names none.
bool ParseAnswerWord(std::string_view word, Answer& answer);
const char* ButtonsName(Buttons buttons);
const char* IconName(Icon icon);

}  // namespace fewn::ui::detail
