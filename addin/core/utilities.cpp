#include "addin/core/utilities.h"

#include <array>
#include <memory>

#include "addin/core/Global.h"
#include "addin/core/errors.h"
#include "platform/automation/error.h"
#include "platform/ui/window.h"

namespace fewn::addin::utilities {
namespace {

using automation::DispatchRef;
using automation::DispId;
using automation::Variant;

// The values index both kMemberNames and the cached IDs, so a new member needs its name at the
// same position and must stand before kMemberCount.
enum Member {
  kStartProgressBox,
  kStartStatusBox,
  kResetTime,
  kHideForm,
  kUpdateStatusMessage,
  kIncrementTick,
  kHasCancelled,
  kMemberCount
};

constexpr std::array<std::u16string_view, kMemberCount> kMemberNames = {
    u"StartProgressBox",    u"StartStatusBox", u"ResetTime",   u"HideForm",
    u"UpdateStatusMessage", u"IncrementTick",  u"HasCancelled"};

// Stops the build when a member is added here but the cache in ProgressBoxIds is not enlarged with
// it.
static_assert(kMemberCount == ProgressBoxIds::kCount);

// The dispatch ID of `member` on `box`, looked up once per box object.
DispId MemberId(const DispatchRef& box, Member member) {
  ProgressBoxIds& cache = Global::State().progress_box_ids;
  // Another object has another control block: a weak reference keeps its
  // block alive, so no later object can have the block of an expired one.
  if (cache.box.owner_before(box) || box.owner_before(cache.box)) cache = ProgressBoxIds{box, {}, {}};
  if (!cache.known[member]) {
    cache.ids[member] = box->GetIdOfName(kMemberNames[member]);
    cache.known[member] = true;
  }
  return cache.ids[member];
}

// Calls `member` on the progress box; nothing (an empty result) when there
// is no progress box.
Variant CallBox(Member member, std::initializer_list<Variant> args = {}) {
  const DispatchRef& box = Global::State().progress_box;
  if (!box) return {};
  return box->Call(MemberId(box, member), args);
}

// Calls `member`, which answers nothing, without waiting for the box: the
// call goes out at once, or on one CPU with the next call that waits (or
// within 20 ms), and its failure is raised by the next call on the box that
// waits (every helper that sends one but AdvanceProgress ends with one,
// CheckCancelled).
void SendToBox(Member member, std::initializer_list<Variant> args = {}) {
  const DispatchRef& box = Global::State().progress_box;
  if (!box) return;
  box->CallOneWay(MemberId(box, member), args);
}

}  // namespace

void StartProgress(std::u16string_view header, int16_t ticks) {
  CallBox(kStartProgressBox, {Variant(std::u16string(header)), Variant(ticks)});
}

void StartStatus(std::u16string_view header) { CallBox(kStartStatusBox, {Variant(std::u16string(header))}); }

void ShowProgressStatus(std::u16string_view message) {
  SendToBox(kUpdateStatusMessage, {Variant(std::u16string(message))});
  CheckCancelled();
}

void AdvanceProgress() { SendToBox(kIncrementTick); }

void ShowProgressStep(std::u16string_view message) {
  SendToBox(kUpdateStatusMessage, {Variant(std::u16string(message))});
  SendToBox(kIncrementTick);
  CheckCancelled();
}

void HideProgress() { CallBox(kHideForm); }

void CheckCancelled() {
  // Returning here keeps the empty result CallBox gives without a box from being converted to a
  // Boolean.
  if (!Global::State().progress_box) return;
  if (!CallBox(kHasCancelled).ToBool()) return;
  // The box is hidden first because nothing after the raise runs.
  CallBox(kHideForm);
  automation::Raise(kErrUserInterrupt, u"The current operation was cancelled");
}

void ResetProgressTime() { CallBox(kResetTime); }

void BringHostToFront() {
  const int32_t handle = Global::State().application.GetMainWnd();
  ui::BringWindowToFront(handle);
}

std::u16string RootClassName() { return u"Object"; }

host_model::Role GetRoleForClass(const host_model::Association& association, const host_model::Class& cls) {
  // Failures other than automation errors still reach the caller.
  try {
    return association.GetCorrespondingRole(cls);
  } catch (const automation::Error&) {
    return host_model::Role();
  }
}

}  // namespace fewn::addin::utilities
