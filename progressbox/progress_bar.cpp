/*
 * Puts the progress box's form behind an automation interface and picks the display that draws it.
 * A client's call goes through the member table to the form, which changes its state and passes it
 * to the display; the user's Cancel comes back from the display to the form. From there a listener
 * sends the new HasCancelled answer to the client through the server loop. The environment is read
 * once, when the served object is made.
 */
#include "progressbox/progress_bar.h"

#include <cstdlib>
#include <iostream>

#include "contracts/progress_bar.h"
#include "platform/automation/local_server_terminal.h"
#include "platform/base/text.h"
#include "progressbox/headless_display.h"
#include "progressbox/terminal_display.h"
#include "progressbox/window_display.h"

namespace fewn::progressbox {
namespace {

using automation::Args;
using automation::DispatchImpl;
using automation::MemberTable;
using automation::RequireArgCount;
using automation::Variant;

// Owns the form and its display and ties both to the loop. The loop is optional: without one there
// is no one-second timer and no notices, but the members still work.
class ProgressBar : public DispatchImpl<ProgressBar> {
 public:
  ProgressBar(Clock clock, const DisplayFactory& make_display, automation::ServerLoop* loop)
      : form_(std::move(clock)), loop_(loop) {
    if (make_display) display_ = make_display(form_);
    // Also pushes the initial state, so a display has something to show before the first call. A
    // null display is accepted.
    form_.SetDisplay(display_.get());
    if (loop_) {
      timer_ = loop_->AddTimer(std::chrono::milliseconds(1000), [this] { form_.TimerTick(); });
      // The client answers HasCancelled from these notices, so Cancel costs
      // a message only when it is pressed, not a round trip per question.
      loop_->NoticeAnswer(contracts::progress_bar::member::kHasCancelled, Variant(form_.HasCancelled()));
      form_.OnCancelledChange([this](bool cancelled) {
        loop_->NoticeAnswer(contracts::progress_bar::member::kHasCancelled, Variant(cancelled));
      });
    }
  }

  // The order matters. The listener and the timer go first, since both hold `this`. Unload then
  // gives the display a last state, hidden and not loaded, and only after that is the display
  // detached. It is destroyed before the form, which would otherwise keep a pointer to it.
  ~ProgressBar() override {
    form_.OnCancelledChange(nullptr);
    if (loop_) loop_->RemoveTimer(timer_);
    form_.Unload();
    form_.SetDisplay(nullptr);
  }

  static const MemberTable<ProgressBar>& Members() {
    // Built on the first call and shared by all objects; the handlers capture nothing and get
    // their object as `p`.
    static const auto table =
        MemberTable<ProgressBar>()
            .Method(contracts::progress_bar::member::kStartProgressBox, u"StartProgressBox",
                    [](ProgressBar& p, Args a) {
                      // The count is checked before any argument is indexed; the other members do
                      // the same.
                      RequireArgCount(a, 2);
                      // Both arguments are converted before the form is entered, so a tick count
                      // that does not fit in 16 bits leaves the box unchanged.
                      p.form_.StartProgressBox(U16ToUtf8(a[0].ToText()), a[1].ToInt16());
                      return Variant();
                    })
            .Method(contracts::progress_bar::member::kStartStatusBox, u"StartStatusBox",
                    [](ProgressBar& p, Args a) {
                      RequireArgCount(a, 1);
                      p.form_.StartStatusBox(U16ToUtf8(a[0].ToText()));
                      return Variant();
                    })
            .Method(contracts::progress_bar::member::kResetTime, u"ResetTime",
                    [](ProgressBar& p, Args a) {
                      RequireArgCount(a, 0);
                      p.form_.ResetTime();
                      return Variant();
                    })
            .Method(contracts::progress_bar::member::kHideForm, u"HideForm",
                    [](ProgressBar& p, Args a) {
                      RequireArgCount(a, 0);
                      p.form_.HideForm();
                      return Variant();
                    })
            .Method(contracts::progress_bar::member::kUpdateStatusMessage, u"UpdateStatusMessage",
                    [](ProgressBar& p, Args a) {
                      RequireArgCount(a, 1);
                      p.form_.UpdateStatusMessage(U16ToUtf8(a[0].ToText()));
                      return Variant();
                    })
            .Method(contracts::progress_bar::member::kIncrementTick, u"IncrementTick",
                    [](ProgressBar& p, Args a) {
                      RequireArgCount(a, 0);
                      p.form_.IncrementTick();
                      return Variant();
                    })
            .Method(contracts::progress_bar::member::kHasCancelled, u"HasCancelled",
                    [](ProgressBar& p, Args a) {
                      RequireArgCount(a, 0);
                      return Variant(p.form_.HasCancelled());
                    });
    return table;
  }

 private:
  // Declared before `display_` so that it outlives it: the display holds a reference to the form
  // as its FormControls.
  ProgressBarForm form_;
  std::unique_ptr<FormDisplay> display_;
  automation::ServerLoop* loop_;
  int timer_ = 0;
};

}  // namespace

automation::DispatchRef MakeProgressBar(Clock clock, const DisplayFactory& make_display,
                                        automation::ServerLoop* loop) {
  return std::make_shared<ProgressBar>(std::move(clock), make_display, loop);
}

automation::DispatchRef MakeProgressBarServer(automation::ServerLoop& loop) {
  const char* headless = std::getenv("FEWN_PROGRESSBOX_HEADLESS");
  // An empty value counts as unset. When it is set, this branch returns, so
  // FEWN_PROGRESSBOX_DISPLAY is not looked at.
  if (headless && *headless) {
    const char* manual = std::getenv("FEWN_PROGRESSBOX_MANUAL_CLOCK");
    std::shared_ptr<ManualClock> manual_clock;
    Clock clock = [] { return std::chrono::steady_clock::now(); };
    if (manual && std::string_view(manual) == "1") {
      manual_clock = std::make_shared<ManualClock>();
      // The form's clock and the display share one ManualClock: after "advance 5" the display's
      // tick makes the form read a time 5 seconds later. With the real clock the pointer stays
      // null, and the display refuses "advance".
      clock = [manual_clock] { return manual_clock->Now(); };
    }
    const std::filesystem::path dir = headless;
    return MakeProgressBar(
        clock, [&](FormControls& controls) { return MakeHeadlessDisplay(dir, loop, controls, manual_clock); },
        &loop);
  }
  const char* display = std::getenv("FEWN_PROGRESSBOX_DISPLAY");
  const std::string_view wanted = display ? display : "";
  // Opened for "window" as well, as the fallback when no window can be made.
  auto terminal = wanted == "none" ? nullptr : automation::OpenControllingTerminal();
  // The terminal is captured by reference because std::function needs a copyable callable and the
  // terminal can only be moved. Moving it out means the factory can supply a terminal display
  // once.
  DisplayFactory make_display = [&](FormControls& controls) -> std::unique_ptr<FormDisplay> {
    if (wanted == "window") {
      std::string error;
      if (auto window = MakeWindowDisplay(loop, controls, error)) return window;
      std::cerr << "fewn-progressbar: warning: no window (" << error << "); using the terminal\n";
    }
    if (terminal)
      return MakeTerminalDisplay(std::move(terminal), loop, controls,
                                 automation::TerminalAbilitiesFromEnvironment());
    return nullptr;
  };
  return MakeProgressBar([] { return std::chrono::steady_clock::now(); }, make_display, &loop);
}

}  // namespace fewn::progressbox
