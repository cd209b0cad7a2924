/*
 * Stands in for a screen by mirroring the form's state into a JSON file and turning a command file
 * into button presses and clock moves. The form pushes each state in through Update, while a
 * repeating timer on the server loop polls for commands and feeds them back through FormControls.
 * Most commands therefore end in another Update, which writes the new state before the command
 * file is removed.
 */
#include "progressbox/headless_display.h"

#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/atomic_file.h"
#include "platform/base/process.h"

namespace fewn::progressbox {
namespace {

namespace fs = std::filesystem;

class HeadlessDisplay : public FormDisplay {
 public:
  HeadlessDisplay(fs::path dir, automation::ServerLoop& loop, FormControls& controls,
                  std::shared_ptr<ManualClock> clock)
      : dir_(std::move(dir)), loop_(loop), controls_(controls), clock_(std::move(clock)) {
    // The callback holds `this`, so the destructor has to take the timer off the loop again.
    timer_ = loop_.AddTimer(std::chrono::milliseconds(25), [this] { TakeCommand(); });
  }
  ~HeadlessDisplay() override {
    loop_.RemoveTimer(timer_);
    loop_.RemoveTimer(press_timer_);
  }

  void Update(const FormState& s) override {
    if (cancel_at_tick_ > 0 && s.visible && s.bar_value >= cancel_at_tick_) {
      // Pressed between two calls, as a user's click would land: after the
      // box has answered the call that reached the tick.
      cancel_at_tick_ = 0;
      // Update runs inside the call that moved the bar, so the press waits for the loop. With N =
      // 3 the third tick is first written with has_cancelled false; the press then causes a second
      // write with it true. The timer removes itself so that it presses once.
      press_timer_ = loop_.AddTimer(std::chrono::milliseconds(0), [this] {
        loop_.RemoveTimer(press_timer_);
        controls_.PressCancel();
      });
    }
    const nlohmann::json json = {
        {"pid", ProcessId()},
        {"loaded", s.loaded},
        {"visible", s.visible},
        {"caption", s.caption},
        {"header", s.header},
        {"status", s.status},
        {"bar_visible", s.bar_visible},
        {"bar_min", s.bar_min},
        {"bar_max", s.bar_max},
        {"bar_value", s.bar_value},
        {"time_title", s.time_title},
        {"time_text", s.time_text},
        {"timer_on", s.timer_on},
        {"cancel_caption", s.cancel_caption},
        {"has_cancelled", s.has_cancelled},
    };
    const std::string text = json.dump(1) + "\n";
    // Calls that change nothing visible, such as the same status text twice, cost no write.
    // `written_` is set only after a successful write, so a failed one is tried again at the next
    // Update.
    if (text == written_) return;
    if (const Status written = WriteFileAtomically(dir_ / "state.json", text); !written.ok()) {
      std::cerr << "fewn-progressbar: error: cannot write the headless state: " << written.message() << "\n";
      return;
    }
    written_ = text;
  }

 private:
  void TakeCommand() {
    const fs::path file = dir_ / "command";
    std::string command;
    // No readable file is the usual case between commands, so it is not reported.
    if (!ReadWholeFile(file, command).ok()) return;
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (verb == "cancel") {
      controls_.PressCancel();
    } else if (verb == "cancel-at-tick") {
      // Only stored here; the next Update compares it with the bar. A value of 0 or less never
      // triggers a press.
      words >> cancel_at_tick_;
    } else if (verb == "advance" && clock_) {
      long long seconds = 0;
      words >> seconds;
      // The clock must move before the tick, because the tick reads it to work out the elapsed
      // time.
      clock_->Advance(std::chrono::seconds(seconds));
      controls_.TimerTick();
    } else {
      // "advance" without a manual clock ends here too. The file is still removed below, so the
      // warning is not repeated at every poll.
      std::cerr << "fewn-progressbar: warning: unknown headless command: " << command << "\n";
    }
    std::error_code ec;
    fs::remove(file, ec);
  }

  fs::path dir_;
  automation::ServerLoop& loop_;
  FormControls& controls_;
  std::shared_ptr<ManualClock> clock_;
  std::string written_;
  int timer_ = 0;
  int press_timer_ = 0;
  int cancel_at_tick_ = 0;
};

}  // namespace

std::unique_ptr<FormDisplay> MakeHeadlessDisplay(fs::path dir, automation::ServerLoop& loop,
                                                 FormControls& controls, std::shared_ptr<ManualClock> clock) {
  return std::make_unique<HeadlessDisplay>(std::move(dir), loop, controls, std::move(clock));
}

}  // namespace fewn::progressbox
