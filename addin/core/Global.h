// Module `Global`: the state shared by every AddIn object of the loaded
// library.
//
// The host creates one AddIn and activates it; the integration server
// creates further AddIn objects to deliver commands from Smalltalk. All of
// them must see the one activation, so the state lives here, once per
// loaded library, and not in the objects.
//
// Thread-safety: the AddIn class lives on the host's main thread (calls from
// other threads are carried there by the automation layer), so this state
// is read and written on that thread only and needs no lock.
#pragma once

#include "addin/core/host_model.h"
#include "platform/automation/dispatch.h"

namespace fewn::addin {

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
};

namespace Global {

// The one state of the loaded library.
GlobalState& State();

// Shorthands for the fields most modules read.
inline const host_model::Application& HostApplication() { return State().application; }
inline const automation::DispatchRef& Server() { return State().server; }
inline const automation::DispatchRef& ProgressBox() { return State().progress_box; }

}  // namespace Global

}  // namespace fewn::addin
