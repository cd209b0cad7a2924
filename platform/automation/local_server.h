// Local servers: automation objects that live in a process of their own.
//
// Creating an object of a class registered with ServerKind::Local starts the
// class's executable (posix_spawn, no shell) with these additions:
//
//   argv[1]                    "--local-server"
//   FEWN_LOCAL_SERVER_FD       the number of the inherited descriptor (3):
//                              one end of a socketpair, so nothing outside
//                              the two processes can reach the channel
//   FEWN_LOCAL_SERVER_CLASS    the class ID being created
//
// Standard input is /dev/null; standard output and error are the client's;
// every other descriptor of the client is closed in the child. The server
// answers with a Ready message (see local_server_wire.h for the encoding)
// and then serves GetIdOfName and Invoke requests one at a time, in the
// order they were sent. One process serves one object: each CreateObject
// starts a new process.
//
// Client side (through CreateObject, or StartLocalServer directly):
// - member calls cross with their arguments and result; automation errors
//   come back with their number, description and source line;
// - a server that has ended (or broke the protocol) turns the call in flight
//   and every later call into kErrServerDied, "The server process of
//   <ProgID> has ended";
// - releasing the last reference closes the channel and waits for the
//   process to exit; one that is still running after kReleaseGracePeriod is
//   killed and reaped, so no zombie or orphan remains.
// - calls have no time limit (a member may legitimately take long); only the
//   start-up does (kStartTimeout). With more than one CPU the client looks
//   for the answer without sleeping for up to 50 microseconds first (most
//   answers come sooner; a wake-up across CPUs costs more).
// - a member the server gives answer notices for (ServerLoop::NoticeAnswer)
//   is answered from the last notice, after one recv that does not wait
//   takes what arrived; a notice that comes while a call waits for its
//   answer is taken in passing. A server that has ended is still seen so.
//   After one-way calls (below) such a member is asked like any other until
//   an answer has come, so that its answer follows theirs.
// - InvokeOneWay (a method, for its effect only) returns without waiting
//   for the server, which runs the call in order with every other call.
//   With more than one CPU it is sent at once. On one CPU it waits in the
//   client, encoded, until the next call that waits sends it in front of its
//   own request, in the same send (so that the server is not woken for each
//   one), for 20 ms at most: a thread of the reference sends what has waited
//   that long (a display redraws no faster), and 16 kB of them are sent at
//   once. Its failure is raised by the next call that waits for
//   an answer (after that call has run), the first failure only; a server
//   that has ended meanwhile, or a channel that broke in the send, likewise
//   ("has ended"). Once the end is known, a one-way call raises it at once.
//   A server that falls behind fills the socket's buffer and the send waits:
//   the client holds no more than those 16 kB.
//
// Server side: the executable calls ServeLocalObject from main(). Its loop
// runs on one thread, the server's user-interface thread: it serves the
// channel, the descriptors and timers the object's display registers
// (terminal keys, a clock), and SIGTERM/SIGHUP, which end it cleanly. So a
// member never runs in the middle of a display event and needs no locking.
// While calls come one after the other the loop waits for the next request
// in recv itself, a few milliseconds at most, instead of polling everything
// between two calls: a call then costs the server one recv and one send.
// With more than one CPU it first looks for it without sleeping, for up to
// 200 microseconds, so that a client's next call rarely has to wake it.
// Timers still run on time (the wait is not taken when one falls due within
// it), and watched descriptors and end signals are seen within one such wait.
// A request that comes in parts is put together between events; it never
// holds the loop up. The server's process runs under SCHED_BATCH: a call
// that wakes it does not preempt its client on a shared CPU, so one-way calls
// are taken together when the client waits.
// A one-way call that fails sends its failure to the client, unless one was
// sent since the last answer (local_server_wire.h).
// When the client goes away (it released the object, or it crashed) the
// channel closes and ServeLocalObject returns, destroying the object first.
// SIGINT is ignored: Ctrl-C on a shared terminal belongs to the client.
//
// Thread-safety: a client reference may be called from any thread; calls are
// serialised in the order they take the reference's lock. The ServerLoop
// belongs to the thread that runs ServeLocalObject.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/automation/class_registry.h"
#include "platform/automation/dispatch.h"

namespace fewn::automation {

inline constexpr const char* kLocalServerArgument = "--local-server";
inline constexpr const char* kLocalServerFdVariable = "FEWN_LOCAL_SERVER_FD";
inline constexpr const char* kLocalServerClassVariable = "FEWN_LOCAL_SERVER_CLASS";
inline constexpr std::chrono::milliseconds kStartTimeout{30000};
inline constexpr std::chrono::milliseconds kReleaseGracePeriod{3000};

// ---- client side ----

// Starts the executable of `entry` and returns a reference to its object.
// Raises kErrServerExecFailure, in plain words, when the executable cannot
// be started or does not become ready.
DispatchRef StartLocalServer(const ClassEntry& entry);

// The process ID behind a reference made by StartLocalServer, else 0. For
// diagnostics and tests.
int LocalServerProcessId(const DispatchRef& object);

// ---- server side ----

// The server's event loop, handed to the object's factory so that its
// display can register what it needs. Callbacks run on the loop's thread,
// between requests.
class ServerLoop {
 public:
  using Callback = std::function<void()>;
  virtual ~ServerLoop() = default;

  // Calls `on_readable` whenever `fd` has input (or has hung up).
  virtual void WatchReadable(int fd, Callback on_readable) = 0;
  virtual void StopWatching(int fd) = 0;
  // A repeating timer; the first call comes one interval from now.
  virtual int AddTimer(std::chrono::milliseconds interval, Callback on_tick) = 0;
  virtual void RemoveTimer(int timer_id) = 0;
  // Ends the loop after the current event.
  virtual void Quit() = 0;
  // Tells the client, in a one-way notice, that `member` (invoked without
  // arguments, as a method or a property get) answers `value` from now on,
  // until the next notice for it; the client then answers it from the
  // notice without a round trip (local_server_wire.h). The object must give
  // a notice whenever that answer changes. A loop without a client ignores
  // it: every call is then asked of the object.
  virtual void NoticeAnswer(DispId /*member*/, const Variant& /*value*/) {}
};

// True when argv asks for a local-server start (kLocalServerArgument).
bool IsLocalServerLaunch(int argc, char** argv);

// Makes the object for `class_id`, or returns nullptr when this executable
// does not serve that class.
using LocalObjectFactory = std::function<DispatchRef(std::string_view class_id, ServerLoop& loop)>;

// Serves the object over the inherited channel until the client goes away,
// a SIGTERM or SIGHUP arrives, or the loop is told to quit. Returns the
// process exit code: 0 after a normal end, 1 when there was no channel to
// serve or no object for the class (the reason is on standard error).
int ServeLocalObject(const LocalObjectFactory& make_object);

// Self-registration of a local server: writes (or removes) the entry of a
// class served by the running executable in the default class registry.
Status RegisterLocalServerClass(std::string_view class_id, std::string_view prog_id,
                                Threading threading = Threading::Free);
Status UnregisterLocalServerClass(std::string_view class_id);

}  // namespace fewn::automation
