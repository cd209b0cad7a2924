// What became of the last forward engineering run of this load of the
// add-in, and of the load Smalltalk was told to make: the values the add-in
// answers the modelling tool (GetGenerateOutcome, GetLoadOutcome,
// GetLoadFault), so that it can tell success from failure without reading
// the log.
//
// Forward engineering sets the run's outcome and, when it submits its code
// file, marks the load as awaited before LOADCODE is sent (Smalltalk's
// answer may arrive while the send is still in flight); the command
// handling of "ACK_GENERATE" and "NACK_GENERATE" settles an awaited load.
// Every instance of the add-in in the process shares this one state, part
// of the run's state in Global (run_state.h).
//
// Thread-safety: the host's main thread only.
#pragma once

#include <string>
#include <string_view>

#include "contracts/code_generation.h"

namespace fewn::addin::generate_outcome {

using contracts::code_generation::LoadOutcome;
using contracts::code_generation::RunOutcome;

// The start of a run: nothing known yet (the last run's outcome is gone).
void StartRun();
void SetRunOutcome(RunOutcome outcome);
RunOutcome Run();

// Just before LOADCODE is sent.
void AwaitLoad();
// LOADCODE was sent: `delivered` is its result. A load settled meanwhile
// keeps its outcome.
void LoadSent(bool delivered, std::u16string_view why_not = {});
// "ACK_GENERATE" and "NACK_GENERATE": they settle an awaited load; any
// other (a late word for a run already settled) changes nothing. True when
// it settled the load.
bool Accepted();
bool Refused(std::u16string_view fault);
LoadOutcome Load();
// The fault Smalltalk reported, or why LOADCODE was not delivered.
const std::u16string& Fault();

}  // namespace fewn::addin::generate_outcome
