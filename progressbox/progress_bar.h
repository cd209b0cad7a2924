// ProgressBar: the automation object of the progress box (interface
// `_ProgressBar`), over a ProgressBarForm and the display that draws it.
//
// Members, by dispatch ID (progress_bar_ids.h), in the interface's order:
//   StartProgressBox(header text, ticks 16-bit)   StartStatusBox(header text)
//   ResetTime()   HideForm()   UpdateStatusMessage(message text)
//   IncrementTick()   HasCancelled() -> Boolean
// HasCancelled's answer is also given to the client by notice
// (ServerLoop::NoticeAnswer) whenever it changes, so the client answers it
// without a round trip.
// Wrong argument counts raise the bad-parameter-count error and a tick count
// beyond 16 bits the overflow error (6); both reach the caller as automation
// errors.
//
// MakeProgressBarServer chooses the display from the environment, for the
// box's own process:
//   FEWN_PROGRESSBOX_HEADLESS=DIR   headless: the state is written to
//                                   DIR/state.json after every change, and
//                                   commands are taken from DIR/command
//   FEWN_PROGRESSBOX_MANUAL_CLOCK=1 (headless only) the clock moves only by
//                                   the "advance N" command
//   FEWN_PROGRESSBOX_DISPLAY=none   no display at all (benchmarks)
//   FEWN_PROGRESSBOX_DISPLAY=window a desktop window (Tk), when the build
//                                   has it and there is a desktop; else as
//                                   below
//   otherwise                       the controlling terminal when there is
//                                   one, else no display at all
//
// Thread-safety: none; the object lives on the box's user-interface thread.
#pragma once

#include <memory>

#include "platform/automation/dispatch.h"
#include "platform/automation/local_server.h"
#include "progressbox/progress_bar_form.h"

namespace fewn::progressbox {

using DisplayFactory = std::function<std::unique_ptr<FormDisplay>(FormControls& controls)>;

// A ProgressBar with its own form. `make_display` may return null (no
// display). When `loop` is given, the form's one-second timer runs on it.
automation::DispatchRef MakeProgressBar(Clock clock, const DisplayFactory& make_display,
                                        automation::ServerLoop* loop);

// The object the box's process serves, with the display the environment asks for.
automation::DispatchRef MakeProgressBarServer(automation::ServerLoop& loop);

}  // namespace fewn::progressbox
