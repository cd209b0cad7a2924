// The window display: the box as a real desktop window, drawn with Tk.
//
// Asked for with FEWN_PROGRESSBOX_DISPLAY=window (and a desktop to show it
// on, DISPLAY). The window "FEWN Progress" holds the controls of the form
// (header, status line, bar, "Elapsed time:" and the time, the Cancel
// button); closing it counts as Cancel. Tk's events are served from the
// box's own loop every 20 ms, on the box's one thread, so a click is handled
// between the host's calls like every other event. Texts reach Tk only as
// variable values, never as script.
//
// Thread-safety: none; it lives on the box's user-interface thread.
#pragma once

#include <memory>
#include <string>

#include "platform/automation/local_server.h"
#include "progressbox/progress_bar_form.h"

namespace fewn::progressbox {

// True when this build has the window display.
bool WindowDisplayAvailable();

// The window display, or nullptr with `error` saying why (no desktop, no Tk).
std::unique_ptr<FormDisplay> MakeWindowDisplay(automation::ServerLoop& loop, FormControls& controls,
                                               std::string& error);

}  // namespace fewn::progressbox
