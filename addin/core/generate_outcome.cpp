/*
 * Settles each awaited load once: after AwaitLoad, the first of a failed send, an acceptance or a
 * refusal decides, and later ones change nothing.
 */
#include "addin/core/generate_outcome.h"

#include "addin/core/Global.h"

namespace fewn::addin::generate_outcome {
namespace {

RunState::Outcome& S() { return Global::Run().outcome; }

}  // namespace

void StartRun() { S() = RunState::Outcome{}; }
void SetRunOutcome(RunOutcome outcome) { S().run = outcome; }
RunOutcome Run() { return S().run; }

void AwaitLoad() {
  S().load = LoadOutcome::kAwaiting;
  // Accepted leaves the text alone, so an earlier load's fault would otherwise survive it.
  S().fault.clear();
}

void LoadSent(bool delivered, std::u16string_view why_not) {
  // Delivery alone settles nothing: the load stays kAwaiting until Smalltalk answers.
  if (delivered || S().load != LoadOutcome::kAwaiting) return;
  S().load = LoadOutcome::kNotDelivered;
  S().fault = why_not;
}

bool Accepted() {
  if (S().load != LoadOutcome::kAwaiting) return false;
  S().load = LoadOutcome::kAccepted;
  return true;
}

bool Refused(std::u16string_view fault) {
  if (S().load != LoadOutcome::kAwaiting) return false;
  S().load = LoadOutcome::kRefused;
  S().fault = fault;
  return true;
}

LoadOutcome Load() { return S().load; }
// Refers to the live text, which the next StartRun or AwaitLoad clears.
const std::u16string& Fault() { return S().fault; }

}  // namespace fewn::addin::generate_outcome
