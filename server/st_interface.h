// StInterface: the automation object that is the add-in's only door to the
// Smalltalk environment.
//
// Each of its 52 members asks Smalltalk something and waits for the answer (a
// query, a text request or a list request), tells Smalltalk to do something
// (a command), hands out the next entry of an answer list or of the command
// list, or manages the server (status, timeouts, Start). Members never raise
// for a failed exchange: they return False, an empty text or 0 and leave the
// status for GetStatus. Members are found by dispatch ID and by name without
// regard to case.
//
// Texts arrive and leave as UTF-16 (the Variant's text); everything below the
// members works in UTF-8.
//
// Creating the first object starts the process's DDE thread; destroying an
// object ends it (the link objects, their lists and status go with it).
// All objects of a process share the link objects.
//
// Thread-safety: an object is meant to be called from the host's main thread;
// a call blocks that thread while its exchange is in flight.
#pragma once

#include <string_view>

#include "platform/automation/dispatch.h"

namespace fewn::server {

automation::DispatchRef MakeStInterface();

}  // namespace fewn::server
