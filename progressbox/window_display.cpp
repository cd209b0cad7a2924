/*
 * Shows the form's state in a Tk window and passes a press of Cancel back to the form's controls.
 * With Tk built in, MakeWindowDisplay creates a WindowDisplay and its Start prepares the
 * interpreter, the layout and a timer on the server loop. State then flows in through Update,
 * which fills Tcl variables and runs a small script, while user events flow out when the timer
 * serves them. Without Tk the same two functions exist but report that there is no window.
 */
#include "progressbox/window_display.h"

#include <algorithm>
#include <string>

#ifdef FEWN_HAVE_TK
#include <tcl.h>
#include <tk.h>
#endif

namespace fewn::progressbox {

#ifdef FEWN_HAVE_TK
namespace {

// A click can wait about this long before it is handled.
constexpr auto kEventInterval = std::chrono::milliseconds(20);

// The window, laid out once; Update only sets variables and options.
constexpr const char* kLayout = R"tcl(
wm withdraw .
wm title . "FEWN Progress"
wm resizable . 0 0
wm protocol . WM_DELETE_WINDOW fewn_cancel
ttk::frame .f -padding 12
ttk::label .f.header -textvariable fewn(header) -width 48
ttk::label .f.status -textvariable fewn(status) -width 48
ttk::progressbar .f.bar -orient horizontal -mode determinate -length 300
ttk::label .f.count -textvariable fewn(count) -width 12 -anchor e
ttk::label .f.timetitle -textvariable fewn(timetitle)
ttk::label .f.time -textvariable fewn(time)
ttk::button .f.cancel -textvariable fewn(cancel) -command fewn_cancel
grid .f -sticky nsew
grid .f.header -row 0 -column 0 -columnspan 3 -sticky w -pady 2
grid .f.status -row 1 -column 0 -columnspan 3 -sticky w -pady 2
grid .f.bar -row 2 -column 0 -columnspan 2 -sticky ew -pady 6
grid .f.count -row 2 -column 2 -sticky e -padx 6
grid .f.timetitle -row 3 -column 0 -sticky w
grid .f.time -row 3 -column 1 -sticky w -padx 6
grid .f.cancel -row 3 -column 2 -sticky e
grid columnconfigure .f 1 -weight 1
# The bar's row keeps its height in a status box, where the bar is hidden, so
# that the window keeps its size and the Cancel button its place.
update idletasks
grid rowconfigure .f 2 -minsize [expr {[winfo reqheight .f.bar] + 12}]
)tcl";

class WindowDisplay : public FormDisplay {
 public:
  // Both references are kept, so the loop and the controls must outlive the display.
  WindowDisplay(automation::ServerLoop& loop, FormControls& controls) : loop_(loop), controls_(controls) {}

  ~WindowDisplay() override {
    // The timer stops before the window and interpreter go, so no event is served during the
    // teardown. Both checks are needed because Start can fail before either exists.
    if (timer_) loop_.RemoveTimer(timer_);
    if (interp_) {
      Tcl_Eval(interp_, "destroy .");
      Tcl_DeleteInterp(interp_);
    }
  }

  bool Start(std::string& error) {
    interp_ = Tcl_CreateInterp();
    // Tk needs an initialised Tcl, and the short circuit leaves the message of whichever step
    // failed as the result.
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
      error = Tcl_GetStringResult(interp_);
      return false;
    }
    // The layout names this command for the button and for closing the window. It carries this
    // object's address, so the display must stay where it is.
    Tcl_CreateObjCommand(interp_, "fewn_cancel", &WindowDisplay::OnCancel, this, nullptr);
    if (Tcl_Eval(interp_, kLayout) != TCL_OK) {
      error = Tcl_GetStringResult(interp_);
      return false;
    }
    timer_ = loop_.AddTimer(kEventInterval, [] {
      // Takes everything that is pending and then returns; without TCL_DONT_WAIT it would block
      // the box's loop.
      while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
      }
    });
    return true;
  }

  void Update(const FormState& s) override {
    Set("header", s.header);
    Set("status", s.status);
    Set("timetitle", s.time_title);
    Set("time", s.time_text);
    Set("cancel", s.cancel_caption);
    // A value of 4 with a maximum of 10 reads "4/10"; a status box shows no count.
    Set("count", s.bar_visible ? std::to_string(s.bar_value) + "/" + std::to_string(s.bar_max) : "");
    // Only numbers and fixed words are ever put into a script.
    const std::string bar = ".f.bar configure -maximum " +
                            std::to_string(std::max<int>(1, s.bar_max - s.bar_min)) + " -value " +
                            std::to_string(s.bar_value - s.bar_min) + "\n" +
                            (s.bar_visible ? "grid .f.bar\n" : "grid remove .f.bar\n") +
                            (s.visible && s.loaded ? "wm deiconify .\n" : "wm withdraw .\n");
    // The script moves the range to start at zero: from 2 to 12 with value 5 gives maximum 10 and
    // value 3. An empty range gets maximum 1. "grid remove" remembers the bar's cell options, so a
    // plain "grid" puts it back in its place.
    Tcl_Eval(interp_, bar.c_str());
    // Redraw now; clicks wait for the loop's timer, so that Cancel never
    // runs inside a member call.
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
  }

 private:
  void Set(const char* name, const std::string& value) {
    // The labels and the button watch elements of the global array fewn, so setting one changes
    // the text shown.
    Tcl_SetVar2(interp_, "fewn", name, value.c_str(), TCL_GLOBAL_ONLY);
  }

  static int OnCancel(ClientData self, Tcl_Interp*, int, Tcl_Obj* const[]) {
    // Run from the loop's own timer (see Update), never inside a member call.
    static_cast<WindowDisplay*>(self)->controls_.PressCancel();
    return TCL_OK;
  }

  automation::ServerLoop& loop_;
  FormControls& controls_;
  Tcl_Interp* interp_ = nullptr;
  int timer_ = 0;
};

}  // namespace

// This speaks of the build alone; whether a desktop can be reached shows in Start.
bool WindowDisplayAvailable() { return true; }

std::unique_ptr<FormDisplay> MakeWindowDisplay(automation::ServerLoop& loop, FormControls& controls,
                                               std::string& error) {
  auto display = std::make_unique<WindowDisplay>(loop, controls);
  // The reason has been copied into error by now, so it survives the interpreter that is destroyed
  // with the display.
  if (!display->Start(error)) return nullptr;
  return display;
}

#else

bool WindowDisplayAvailable() { return false; }

std::unique_ptr<FormDisplay> MakeWindowDisplay(automation::ServerLoop&, FormControls&, std::string& error) {
  error = "this build has no window display (Tk was not found when it was built)";
  return nullptr;
}

#endif

}  // namespace fewn::progressbox
