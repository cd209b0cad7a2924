// Module `utilities`: the helpers command handlers use to drive the progress
// box and the host window, and two small host helpers.
//
// The progress box is the ProgressBar object held in Global (an
// out-of-process server); every helper is one or two dispatch calls on it,
// by the members' names (StartProgressBox, StartStatusBox, ResetTime,
// HideForm, UpdateStatusMessage, IncrementTick, HasCancelled), their IDs
// looked up once per progress-box object. The calls of every item
// (UpdateStatusMessage, IncrementTick) go one way, without waiting for the
// box; their failure (the box gone) is raised by the next call that waits,
// the HasCancelled of CheckCancelled that every helper but AdvanceProgress
// ends with. Cancel in the box is noticed only by ShowProgressStatus,
// ShowProgressStep and CheckCancelled, which then hide the box and raise the
// user-interrupt error (18).
//
// When activation could not create the progress box (it said so then), the
// progress helpers do nothing and CheckCancelled never cancels, so commands
// still run without the progress display.
//
// Thread-safety: the host's main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"

namespace fewn::addin::utilities {

void StartProgress(std::u16string_view header, int16_t ticks);
void StartStatus(std::u16string_view header);
void ShowProgressStatus(std::u16string_view message);
void AdvanceProgress();
void ShowProgressStep(std::u16string_view message);
void HideProgress();
void CheckCancelled();
// Restarts the progress box's elapsed-time clock (the dispatcher does so
// before every command).
void ResetProgressTime();

// Asks the host for its main window (GetMainWnd, by name) and raises it.
void BringHostToFront();

// "Object"
std::u16string RootClassName();

// The role of `association` that belongs to `cls`, or no object; a failure
// of the host call also gives no object.
host_model::Role GetRoleForClass(const host_model::Association& association, const host_model::Class& cls);

}  // namespace fewn::addin::utilities
