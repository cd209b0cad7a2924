// The steps of a file write that change what is on disk (creating a
// temporary, each write to it, the flush, each rename, removing a journal)
// pass through WriteStep, so that a test can make the N-th of them fail or
// stop the process there and check what a reader then finds.
//
// FEWN_TEST_WRITE_STEP="fail:N" makes the N-th step of the process fail as
// on a full disk ("No space left on device"); "kill:N" makes the process
// kill itself (SIGKILL) at the N-th step, before it is taken. Unset, or any
// other value, every step goes ahead. Steps are counted from the start of
// the process.
//
// Thread-safety: any thread; the count is shared by the whole process.
#pragma once

#include <string_view>

#include "platform/base/status.h"

namespace fewn {

// `what` says what the step does to which file ("cannot write /m/x.cat"):
// it begins the reason of a simulated failure.
Status WriteStep(std::string_view what);

// The steps taken so far by this process (a test adds its N to it).
long WriteStepsTaken();

}  // namespace fewn
