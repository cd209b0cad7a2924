#include "platform/ui/window.h"

namespace fewn::ui {

// The host runs in a terminal and has no window to raise.
void BringWindowToFront(int64_t /*handle*/) {}

}  // namespace fewn::ui
