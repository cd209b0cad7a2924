// The list selection dialog: a caption, a prompt and a list of texts, of
// which the user picks one.
//
// Shown modally through platform/ui, so the host's backend decides who
// answers: a person on the terminal, a script, or nobody (the default-answer
// backend chooses nothing). Closing the dialog, or confirming it without a
// selection, chooses nothing. The dialog exists only during the call.
//
// Thread-safety: the add-in's main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fewn::addin::navigation {

// The 0-based position of the entry chosen, or -1 when none was. `title` is
// the dialog's caption and `prompt` stands above the entries, which are
// listed in order. Positions beyond the 16-bit range cannot be answered and
// count as no choice.
int16_t FindSelection(std::u16string_view title, std::u16string_view prompt,
                      const std::vector<std::u16string>& entries);

}  // namespace fewn::addin::navigation
