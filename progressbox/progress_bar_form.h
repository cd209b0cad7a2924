// ProgressBarForm: the progress box's one window, as state and behaviour,
// apart from how it is drawn.
//
// The form holds what its controls show (header, status line, bar, elapsed
// time, Cancel) and the window state (start time, HasCancelled). Every
// change is handed to a FormDisplay, which draws it on a terminal, writes it
// for a test to read, or does nothing. Displays report the user's Cancel and
// the display's clock back through FormControls.
//
// The elapsed time is measured on a monotonic clock from the last ResetTime,
// so it neither jumps with the wall clock nor goes negative after midnight;
// it is shown as hours, minutes and seconds without leading zeros ("0:2:5").
//
// Thread-safety: none; the form lives on the box's user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace fewn::progressbox {

struct FormState {
  bool loaded = true;
  bool visible = false;
  std::string caption = "FEWN Progress";
  std::string header;       // HeaderMessage
  std::string status;       // StatusMessage
  bool bar_visible = true;  // Progress
  int16_t bar_min = 0;
  int16_t bar_max = 100;
  int16_t bar_value = 0;
  std::string time_title = "Elapsed time:";  // TimeTitleMessage
  std::string time_text;                     // TimeMessage
  bool timer_on = false;                     // TimerForTimeMessage
  std::string cancel_caption = "Cancel";     // CancelButton
  bool has_cancelled = false;

  bool operator==(const FormState&) const = default;
};

// What a display may do to the form: press Cancel, and deliver the timer
// tick that refreshes the elapsed time.
class FormControls {
 public:
  virtual ~FormControls() = default;
  virtual void PressCancel() = 0;
  virtual void TimerTick() = 0;
};

class FormDisplay {
 public:
  virtual ~FormDisplay() = default;
  // Called after every change of the form's state.
  virtual void Update(const FormState& state) = 0;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// "H:M:S" without leading zeros.
std::string FormatElapsed(std::chrono::steady_clock::duration elapsed);

class ProgressBarForm : public FormControls {
 public:
  // Loads the window (not shown) and resets the clock.
  explicit ProgressBarForm(Clock clock);

  // The display to notify; not owned, may be null.
  void SetDisplay(FormDisplay* display);
  // Called with the new answer of HasCancelled whenever it changes (Cancel
  // pressed, a new box started after one).
  void OnCancelledChange(std::function<void(bool)> listener) { cancelled_listener_ = std::move(listener); }

  void StartProgressBox(std::string header, int16_t ticks);
  void StartStatusBox(std::string header) { StartProgressBox(std::move(header), 0); }
  void ResetTime();
  void HideForm();
  void UpdateStatusMessage(std::string message);
  void IncrementTick();
  bool HasCancelled() const { return state_.has_cancelled; }
  // Unloads the window: hidden, timer off. Done when the object is released.
  void Unload();

  void PressCancel() override;
  void TimerTick() override;

  const FormState& state() const { return state_; }

 private:
  void RefreshTime();
  void Changed();
  void SetCancelled(bool cancelled);

  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  FormState state_;
  FormDisplay* display_ = nullptr;
  std::function<void(bool)> cancelled_listener_;
};

}  // namespace fewn::progressbox
