// DDEThread: the one thread per process that owns the server's DDE instance.
// It registers the service "FEWN_Rose", keeps the request conversation to
// "FEWN_Smalltalk" connected, carries every send, and receives every answer
// and command message; a command message starts a notifier thread.
//
// The thread serves its thread messages and the DDE traffic from one loop:
//   WM_USER+5 quit, WM_USER+6 perform the pending send, WM_USER+7 disconnect
//   the request conversation, WM_USER+8 connect it if it is not connected.
// Every incoming connection (any topic) is accepted and answered with a
// connect message, so both directions come back after Smalltalk restarts.
// The DDE thread never waits for the add-in or the main thread.
//
// Process-wide state: the running thread and the two link objects
// (DDEClient, DDEServer). The link objects are made on first use; when a
// thread ends it drops the ones it used, so the next use makes new ones with
// default values (and the old buffer file is deleted).
//
// Thread-safety: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "server/dde_client.h"
#include "server/dde_server.h"

namespace fewn::server {

inline constexpr uint32_t kWmUser = 0x400;
inline constexpr uint32_t kQuitMessage = kWmUser + 5;
inline constexpr uint32_t kSendRequestMessage = kWmUser + 6;
inline constexpr uint32_t kDisconnectMessage = kWmUser + 7;
inline constexpr uint32_t kConnectMessage = kWmUser + 8;

struct Links {
  std::shared_ptr<DDEServer> server;
  std::shared_ptr<DDEClient> client;
};

// The process-wide link objects, made on first use.
Links CurrentLinks();

// Starts the DDE thread when none is running (or the last one ended) and
// waits until it has initialised DDE, successfully or not.
void EnsureDDEThread();
// Posts the disconnect and the quit message to the running thread and, when
// the quit message could be posted, forgets the thread.
void EndDDEThread();
// True while a DDE thread is remembered and its loop still runs.
bool DDEThreadRunning();
// Waits until every forgotten thread has ended. For tests and process exit.
void JoinEndedDDEThreads();

}  // namespace fewn::server
