// Host windows, as far as the deliverables touch them.
//
// The add-in asks the host for its main window's handle and raises it before
// talking to the user. On this platform the host has no window of its own
// (it runs in a terminal), so raising is a no-op kept behind this seam; a
// desktop build would implement it here.
#pragma once

#include <cstdint>

namespace fewn::ui {

// Makes the window `handle` the foreground window; without windows, nothing.
void BringWindowToFront(int64_t handle);

}  // namespace fewn::ui
