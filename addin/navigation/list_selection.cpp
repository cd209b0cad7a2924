/*
 * Shows a modal list of UTF-16 texts, converted to UTF-8 for the dialog, and returns the chosen
 * position.
 */
#include "addin/navigation/list_selection.h"

#include <optional>

#include "platform/base/text.h"
#include "platform/ui/ui.h"

namespace fewn::addin::navigation {

int16_t FindSelection(std::u16string_view title, std::u16string_view prompt,
                      const std::vector<std::u16string>& entries) {
  ui::ListDialog dialog;
  dialog.title = U16ToUtf8(title);
  dialog.prompt = U16ToUtf8(prompt);
  dialog.entries.reserve(entries.size());
  for (const auto& entry : entries) dialog.entries.push_back(U16ToUtf8(entry));
  const std::optional<size_t> chosen = ui::Choose(dialog);
  // The range check comes before the cast: position 32767 is still returned, while 32768 would not
  // fit and gives -1.
  if (!chosen || *chosen >= entries.size() || *chosen > static_cast<size_t>(INT16_MAX)) return -1;
  return static_cast<int16_t>(*chosen);
}

}  // namespace fewn::addin::navigation
