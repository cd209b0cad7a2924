// `fewn-progressbar --demo`: shows the progress box as a long command of the
// add-in does, so that a person can see it (and try Cancel) without a model
// or Smalltalk. It creates Quillon2.ProgressBar through the class registry,
// like the add-in, which starts a second fewn-progressbar as the box.
//
// Thread-safety: called once, from main().
#pragma once

#include <ostream>

namespace fewn::progressbox {

// Runs the demo for about `seconds` seconds: a progress box with a bar over
// a few classes, then a status box. Returns the exit status: 0 when it ran
// (cancelled or not), 1 when the box could not be created or failed.
int RunDemo(int seconds, std::ostream& out, std::ostream& err);

}  // namespace fewn::progressbox
