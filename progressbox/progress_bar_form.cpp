/*
 * Keeps the box's state and applies the rules for changing it. Client calls, Cancel and the timer
 * all alter the same state, and Changed then hands the whole of it to the display, if there is
 * one. Changes to the cancelled flag go through SetCancelled, which also tells the listener.
 */
#include "progressbox/progress_bar_form.h"

namespace fewn::progressbox {

std::string FormatElapsed(std::chrono::steady_clock::duration elapsed) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // Clamps negative durations to zero. As an example, 3725 seconds gives 1, 62 % 60 = 2 and 5:
  // "1:2:5".
  const long long seconds = total < 0 ? 0 : total;
  return std::to_string(seconds / 3600) + ":" + std::to_string(seconds / 60 % 60) + ":" +
         std::to_string(seconds % 60);
}

ProgressBarForm::ProgressBarForm(Clock clock) : clock_(std::move(clock)) {
  start_ = clock_();
  RefreshTime();
}

void ProgressBarForm::SetDisplay(FormDisplay* display) {
  display_ = display;
  Changed();
}

void ProgressBarForm::StartProgressBox(std::string header, int16_t ticks) {
  state_.loaded = true;
  // A new box withdraws an earlier Cancel, and the listener hears of it before the display is
  // updated.
  SetCancelled(false);
  state_.header = std::move(header);
  state_.status = "Setting up...";
  state_.bar_min = 0;
  state_.bar_value = 0;
  state_.timer_on = true;
  if (ticks < 1) {
    // A status box: the bar is hidden and `bar_max` keeps its old value.
    state_.bar_visible = false;
  } else {
    state_.bar_visible = true;
    state_.bar_max = ticks;
  }
  state_.visible = true;
  Changed();
}

void ProgressBarForm::ResetTime() {
  start_ = clock_();
  RefreshTime();
  Changed();
}

void ProgressBarForm::HideForm() {
  state_.timer_on = false;
  state_.visible = false;
  Changed();
}

void ProgressBarForm::UpdateStatusMessage(std::string message) {
  state_.status = std::move(message);
  Changed();
}

void ProgressBarForm::IncrementTick() {
  // Ticks beyond the maximum are ignored: at 20 of 20 the bar stays put and nothing is redrawn.
  if (state_.bar_max > state_.bar_value) {
    ++state_.bar_value;
    Changed();
  }
}

void ProgressBarForm::Unload() {
  state_.timer_on = false;
  state_.visible = false;
  state_.loaded = false;
  Changed();
}

void ProgressBarForm::PressCancel() {
  // The flag is set before hiding, so the one update that HideForm sends already carries it.
  SetCancelled(true);
  HideForm();
}

void ProgressBarForm::SetCancelled(bool cancelled) {
  if (state_.has_cancelled == cancelled) return;
  state_.has_cancelled = cancelled;
  if (cancelled_listener_) cancelled_listener_(cancelled);
}

void ProgressBarForm::TimerTick() {
  if (!state_.timer_on) return;
  const std::string before = state_.time_text;
  RefreshTime();
  // Redraws only when the shown second has changed.
  if (state_.time_text != before) Changed();
}

void ProgressBarForm::RefreshTime() { state_.time_text = FormatElapsed(clock_() - start_); }

void ProgressBarForm::Changed() {
  if (display_) display_->Update(state_);
}

}  // namespace fewn::progressbox
