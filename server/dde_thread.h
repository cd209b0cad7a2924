// DDEThread: the one thread per process that owns the server's DDE instance.
// It registers the service "FEWN_Rose", keeps the request conversation to
// "FEWN_Smalltalk" connected, carries every send, and receives every answer
// and command message; a command message goes to the command queue
// (notifier.h).
//
// The thread serves its thread messages and the DDE traffic from one loop:
//   WM_USER+5 quit, WM_USER+6 perform the pending send, WM_USER+7 disconnect
//   the request conversation, WM_USER+8 connect it if it is not connected.
// Every incoming connection (any topic) is accepted and answered with a
// connect message, so both directions come back after Smalltalk restarts.
// The DDE thread never waits for the add-in. It waits for a calling thread
// only while that thread borrows its instance for an exchange (see
// request_path.h): at most one transaction and kAnswerOnCallingThread.
//
// When another program (a second modelling tool) already serves "FEWN_Rose",
// this process's thread neither serves nor connects to Smalltalk: answers
// would go to the other program, and its buffer file would be replaced by
// ours. Every exchange then fails with status 1, and the user is told once
// per start of the thread.
//
// Process-wide state: the running thread and its request path. The path is
// made on first use; when the thread is told to end its buffer file is
// deleted at once, and the next use makes a new path with default values.
// Starting a thread deletes the buffer files of processes that died.
//
// Thread-safety: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "server/request_path.h"

namespace fewn::server {

inline constexpr uint32_t kWmUser = 0x400;
inline constexpr uint32_t kQuitMessage = kWmUser + 5;
inline constexpr uint32_t kSendRequestMessage = kWmUser + 6;
inline constexpr uint32_t kDisconnectMessage = kWmUser + 7;
inline constexpr uint32_t kConnectMessage = kWmUser + 8;

inline constexpr std::string_view kListenerTakenText =
    "Another modelling tool is already connected to Smalltalk (it serves \"FEWN_Rose\"). This one will not "
    "exchange anything with Smalltalk until the other one ends and this model is activated again.";

// The process-wide request path, made on first use.
std::shared_ptr<RequestPath> CurrentRequestPath();

// Starts the DDE thread when none is running (or the last one ended) and
// waits until it has initialised DDE, successfully or not.
void EnsureDDEThread();
// Posts the disconnect and the quit message to the running thread, deletes
// the buffer file and, when the quit message could be posted, forgets the
// thread.
void EndDDEThread();
// True while a DDE thread is remembered and its loop still runs.
bool DDEThreadRunning();
// Waits until every forgotten thread has ended. For tests and process exit.
void JoinEndedDDEThreads();

}  // namespace fewn::server
