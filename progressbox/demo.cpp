/*
 * Plays the part of a client of the progress box: it creates the box through the class registry
 * and drives it by dispatch calls alone. A bar moves in fixed steps, then a status box without a
 * bar takes over, and after each pause the box is asked whether Cancel was pressed. An automation
 * error ends the run with status 1, with one message for a box that cannot be created and another
 * for one that fails later.
 */
#include "progressbox/demo.h"

#include <chrono>
#include <string>
#include <thread>

#include "contracts/progress_bar.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"
#include "platform/automation/error.h"

namespace fewn::progressbox {
namespace {

namespace member = contracts::progress_bar::member;
constexpr std::u16string_view kClasses[] = {u"Shape", u"Circle", u"Rectangle", u"Point", u"Drawing"};

}  // namespace

int RunDemo(int seconds, std::ostream& out, std::ostream& err) {
  automation::DispatchRef box;
  try {
    box = automation::CreateObject(contracts::progress_bar::kProgIdWide);
  } catch (const automation::Error& e) {
    err << "fewn-progressbar: error: the progress box could not be created from the class registry "
        << automation::ClassRegistry::DefaultLocation().string() << ": " << e.what()
        << ". Register it with fewn-progressbar --regserver (the build and the package do this)."
        << std::endl;
    return 1;
  }
  out << "Showing the progress box for about " << seconds
      << " seconds, as forward engineering shows it; press c (or Esc) in the box to cancel." << std::endl;
  // Two thirds of the time on the bar, one tick per step; the rest as a
  // status box, as the add-in shows the load into Smalltalk.
  constexpr int kSteps = 20;
  // With 6 seconds this is 6000 * 2 / 3 / 20 = 200 ms a step, which leaves 2000 ms for the status
  // box. The calls themselves take time on top.
  const auto step = std::chrono::milliseconds(seconds * 1000 * 2 / 3 / kSteps);
  const auto polls = std::chrono::milliseconds(100);
  try {
    // Starting a box does not touch the start time, so it is reset here once, and the elapsed time
    // runs on into the status box.
    box->Call(member::kResetTime);
    box->Call(member::kStartProgressBox, {std::u16string(u"Generating code"), static_cast<int16_t>(kSteps)});
    for (int i = 0; i < kSteps; ++i) {
      // Spreads the 20 steps evenly over the 5 names: steps 0 to 3 give index 0, step 4 gives 4 *
      // 5 / 20 = 1, and step 19 gives 4.
      const std::u16string name(kClasses[i * std::size(kClasses) / kSteps]);
      box->Call(member::kUpdateStatusMessage, {u"Class " + name});
      box->Call(member::kIncrementTick);
      std::this_thread::sleep_for(step);
      if (box->Call(member::kHasCancelled).ToBool()) {
        out << "Cancelled in the box at step " << i + 1 << " of " << kSteps << "." << std::endl;
        // HideForm is not called here because pressing Cancel has already hidden the form.
        return 0;
      }
    }
    box->Call(member::kStartStatusBox, {std::u16string(u"Loading the code into Smalltalk")});
    box->Call(member::kUpdateStatusMessage, {std::u16string(u"Waiting for Smalltalk")});
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(seconds * 1000 / 3);
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(polls);
      if (box->Call(member::kHasCancelled).ToBool()) {
        out << "Cancelled in the box while loading." << std::endl;
        return 0;
      }
    }
    box->Call(member::kHideForm);
  } catch (const automation::Error& e) {
    err << "fewn-progressbar: error: the progress box failed: " << e.what() << std::endl;
    return 1;
  }
  out << "The demo has ended." << std::endl;
  return 0;
}

}  // namespace fewn::progressbox
