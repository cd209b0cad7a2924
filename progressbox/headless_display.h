// The headless display: the box's state for a test to read, and a way for
// the test to press Cancel.
//
// After every change the whole state is written, atomically, to
// DIR/state.json:
//   {"pid": 123, "loaded": true, "visible": true, "caption": "FEWN Progress",
//    "header": "...", "status": "...", "bar_visible": true, "bar_min": 0,
//    "bar_max": 10, "bar_value": 3, "time_title": "Elapsed time:",
//    "time_text": "0:0:5", "timer_on": true, "cancel_caption": "Cancel",
//    "has_cancelled": false}
// A test gives a command by writing DIR/command (atomically, one command per
// file); the box takes the file away once it has carried the command out,
// and the new state.json is already written by then:
//   cancel       presses the Cancel button
//   advance N    moves the manual clock N seconds on and delivers the timer
//                tick (only with a manual clock)
//   cancel-at-tick N
//                presses Cancel once the shown bar reaches N, right after
//                the box has answered the call that got it there (so a test
//                can cancel in the middle of a command it cannot pause)
// The command file is looked at every 25 ms on the box's own loop.
//
// Thread-safety: none; it lives on the box's user-interface thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/automation/local_server.h"
#include "progressbox/progress_bar_form.h"

namespace fewn::progressbox {

// A clock that moves only when told: the elapsed time becomes a value a test
// chooses instead of one it must race against.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point Now() const { return base_ + offset_; }
  void Advance(std::chrono::seconds by) { offset_ += by; }

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration offset_{};
};

std::unique_ptr<FormDisplay> MakeHeadlessDisplay(std::filesystem::path dir, automation::ServerLoop& loop,
                                                 FormControls& controls, std::shared_ptr<ManualClock> clock);

}  // namespace fewn::progressbox
