// Module `Global`: the state shared by every AddIn object of the loaded
// library.
//
// The host creates one AddIn and activates it; the integration server
// creates further AddIn objects to deliver commands from Smalltalk. All of
// them must see the one activation, so the state lives here, once per
// loaded library, and not in the objects.
//
// Everything the add-in keeps between calls lives in this one object: the
// activation, the flags, the warning count, cached answers, the installed
// handlers, the state of the directories above core (Part) and, one of
// those parts, the forward engineering run's state (Run). Nothing else
// in the add-in is process-wide, so one Reset gives a test a fresh library.
//
// Thread-safety: the AddIn class lives on the host's main thread (calls from
// other threads are carried there by the automation layer), so this state
// is read and written on that thread only and needs no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "addin/core/handlers.h"
#include "addin/core/host_model.h"
#include "addin/core/run_state.h"
#include "platform/automation/dispatch.h"

namespace fewn::addin {

// The progress box's member IDs, looked up by name once per box object
// (utilities): the box is another process, and a lookup per call would double
// every exchange.
struct ProgressBoxIds {
  static constexpr std::size_t kCount = 7;
  // The object the IDs belong to; not owned, so that deactivation really
  // releases the progress box (and its process).
  std::weak_ptr<automation::Dispatch> box;
  std::array<automation::DispId, kCount> ids{};
  std::array<bool, kCount> known{};
};

// A number no state made before had (GlobalState::generation).
uint64_t NewStateGeneration();

struct GlobalState {
  // Set from theRoseApp by OnActivate; released by OnDeactivate. Every host
  // operation starts from it.
  host_model::Application application;
  // The integration server (StInterface), created by OnActivate.
  automation::DispatchRef server;
  // The progress box (ProgressBar), created by OnActivate.
  automation::DispatchRef progress_box;
  // Start's result; False until then and after OnDeactivate.
  bool server_started = false;
  // True once SetSTTimeouts has returned True; never cleared while the
  // library is loaded (also not by OnDeactivate).
  bool timeouts_sent = false;
  // Warnings logged since the last ResetMessageCounts (exceptions).
  int16_t warning_count = 0;
  // The code environment's name, asked once per load of the library and
  // kept across deactivation (accessCe); empty until asked.
  std::u16string code_environment_name;
  ProgressBoxIds progress_box_ids;
  // The command handlers the loaded module installed (handlers.h).
  CommandHandlers handlers;
  // The state of the directories above core (the item tables, the run state
  // of forward and reverse engineering), one object per type, made on first
  // use by Global::Part and dropped with everything else by Global::Reset.
  std::map<std::type_index, std::shared_ptr<void>> parts;
  // Different in every state made (Reset makes a new one), never 0.
  uint64_t generation = NewStateGeneration();
};

namespace Global {

// The one state of the loaded library.
GlobalState& State();

// Puts the state back to that of a freshly loaded library: no activation, no
// handlers, no flags, no cached answers, no parts. A loaded library never
// needs it; a test process, which stands for many loads, calls it between
// cases (see addin/core/testing/fresh_state.h).
void Reset();

// The part of type T (default-constructed on first use). Its address is kept
// for as long as the state is the same one, so that the parts' map is
// searched once per type and not at every use (the item tables are used at
// every step of a run).
template <class T>
T& Part() {
  static T* kept = nullptr;
  static uint64_t kept_for = 0;
  GlobalState& state = State();
  if (kept != nullptr && kept_for == state.generation) return *kept;
  std::shared_ptr<void>& slot = state.parts[std::type_index(typeid(T))];
  if (!slot) slot = std::make_shared<T>();
  kept = static_cast<T*>(slot.get());
  kept_for = state.generation;
  return *kept;
}

// The forward engineering run's state (run_state.h).
inline RunState& Run() { return Part<RunState>(); }

// Shorthands for the fields most modules read.
inline const host_model::Application& HostApplication() { return State().application; }
inline const automation::DispatchRef& Server() { return State().server; }
inline const automation::DispatchRef& ProgressBox() { return State().progress_box; }

}  // namespace Global

}  // namespace fewn::addin
