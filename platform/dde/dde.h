// Dynamic data exchange between processes of one user, over Unix-domain sockets.
//
// What this layer gives its users is the small part of a DDE management
// library that the integration server and the stand-in Smalltalk side need:
//
// - An `Instance` belongs to the thread that created it. Everything it does
//   (serving connections, calling the callbacks, carrying transactions) runs on
//   that thread, from that thread's loop (`Run` / `ServeFor`). The same loop
//   serves the thread's own "thread messages": a posted-message queue that any
//   thread may post to (a message id and two integer parameters), handled by
//   `Callbacks::on_thread_message` on the owning thread.
// - A service name is a socket file "<rendezvous directory>/<service>". The
//   rendezvous directory is private to the user: mode 0700, owned by the
//   effective uid, not a symbolic link. An instance refuses to work with a
//   directory that fails these checks. Every connection's peer credentials are
//   checked (same uid only, both on accepting and on connecting).
// - Conversations: a client connects to (service, topic) and gets a handle;
//   the server's callback sees the connect (with the topic) and may refuse it.
//   Execute transactions are synchronous: the client sends a byte string and
//   waits, with a timeout, for the server's acknowledgement or refusal.
// - While a synchronous call (Connect or Execute) waits for its answer, the
//   instance keeps serving incoming connects, executes and disconnects on the
//   same thread, so callbacks may run nested inside the waiting call. Two
//   peers that each answer from inside their execute handler therefore never
//   deadlock. Thread messages are NOT served while a call waits: they stay
//   queued until the outermost loop takes them, so a thread-message handler is
//   never re-entered from inside a transaction.
// - A conversation ends with `Disconnect`, with the peer's end (its process
//   dying, its instance destroyed), or with a frame that breaks the protocol.
//   The other side is told by `on_disconnect`; later executes on the handle
//   return `Ack::kNoConversation` at once. The side that calls `Disconnect`
//   gets no notice for it.
//
// The wire format (length-prefixed, versioned, tagged frames) is documented in
// docs/protocol.md and defined in platform/dde/frame.h. Frames that do not fit
// (bad magic, unknown version or kind, oversize payload, a frame out of turn)
// end the conversation; they never crash the process.
//
// Request ids: an execute may name a request (a number from 1 to 65535, 0
// for none) in its frame. The integration server names each request it
// sends; the Smalltalk side names, in the execute that carries an answer, the
// request it answers. The layer only carries the number.
//
// Connections that do not send their Hello within Options::handshake_timeout
// are closed, and when accepting fails for lack of descriptors the instance
// stops accepting for a short while (instead of spinning) and keeps serving
// the conversations it has.
//
// Lending: another thread may borrow the instance for a short exchange of
// its own (`Lender::Borrow`), so that a request and its answer need not be
// handed to the owning thread and back. While a borrower holds the instance
// it may call the members a waiting call may (Execute, ServeUntil,
// Disconnect, IsConnected), every callback but on_thread_message runs on the
// borrower's thread, and the owning thread waits as soon as it leaves its
// poll; the owner gets the instance back when the borrow ends. The owner
// lends only while it waits in poll (at any depth), never in the middle of a
// callback.
//
// Failures are reported as fewn::Status with the reason in plain words.
//
// Thread-safety: an `Instance` and all its members may be used only on the
// thread that created it, or by a thread inside `Lender::Borrow` (calls from
// another thread fail with an error), with these exceptions:
// `ThreadQueue::Post` and `ThreadQueue::Close`, and `Lender::Borrow`, may be
// called from any thread at any time, also after the instance is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace fewn::dde {

// Identifies one conversation within an instance. Handles are never reused
// by an instance; 0 means "no conversation".
using Conversation = std::uint64_t;
inline constexpr Conversation kNoConversation = 0;

// Outcome of an execute transaction.
enum class Ack {
  kAcknowledged,    // the server's callback accepted the data (DDE_FACK)
  kRefused,         // the server's callback refused it (or has none)
  kTimedOut,        // no answer within the timeout; the conversation stays
  kNoConversation,  // unknown handle, or the conversation has ended
};
const char* AckName(Ack ack);

// The request an execute names; 0 names none.
using RequestId = std::uint16_t;
inline constexpr RequestId kNoRequest = 0;

// Which end of a conversation this instance holds.
enum class Side {
  kClient,  // this instance connected (Connect)
  kServer,  // a peer connected to one of this instance's services
};

// What the owning thread is told. Every callback runs on the owning thread,
// from its loop or nested inside a waiting Connect/Execute. A callback may
// call any member of the instance (Execute, Connect, Disconnect, Quit...).
// Exceptions must not leave a callback (they would be reported and ignored).
struct Callbacks {
  // A peer connects to `service` with `topic`. Return false to refuse.
  // Unset: every connection is accepted.
  std::function<bool(Conversation conversation, std::string_view service, std::string_view topic)> on_connect;
  // Data of an execute transaction on a server-side conversation, and the
  // request it names (kNoRequest for none). Return true to acknowledge,
  // false to refuse. Unset: every execute is refused. `data` is valid only
  // during the call.
  std::function<bool(Conversation conversation, std::string_view data, RequestId request)> on_execute;
  // A conversation of either side ended from the far end (or broke). Not
  // called for the instance's own Disconnect, nor while it is destroyed.
  std::function<void(Conversation conversation, Side side)> on_disconnect;
  // A thread message posted through the instance's ThreadQueue.
  std::function<void(std::uint32_t message, std::intptr_t wparam, std::intptr_t lparam)> on_thread_message;
};

struct Options {
  // Rendezvous directory. Empty: the environment variable FEWN_DDE_DIR, else
  // "$XDG_RUNTIME_DIR/fewn-dde", else "/tmp/fewn-<uid>". It is created (mode
  // 0700) when missing; its parent must exist.
  std::filesystem::path rendezvous_directory;
  // How long Connect waits for the server's accept or refusal.
  std::chrono::milliseconds connect_timeout{5000};
  // How long an accepted connection may take to send its Hello before it is
  // closed.
  std::chrono::milliseconds handshake_timeout{2000};
  // How long accepting pauses when it fails for lack of descriptors.
  std::chrono::milliseconds accept_backoff{100};
};

// The rendezvous directory that `options` leads to (without checking it).
std::filesystem::path ResolveRendezvousDirectory(const Options& options);

// Creates `directory` with mode 0700 if it is missing, then checks that it is
// a real directory (no symbolic link), owned by the effective uid, with no
// access for group or others.
Status PrepareRendezvousDirectory(const std::filesystem::path& directory);

// True when a live program serves `service` in `directory` (its socket
// accepts a connection). Any thread.
bool ServiceIsLive(const std::filesystem::path& directory, std::string_view service);

// A posted-message queue owned by one thread's instance. Shared, so that a
// poster may keep it beyond the instance: posting to a closed queue fails.
class ThreadQueue {
 public:
  virtual ~ThreadQueue() = default;
  // Queues a message for the owning thread's on_thread_message. Returns false
  // when the queue is closed (its instance destroyed). Any thread.
  virtual bool Post(std::uint32_t message, std::intptr_t wparam = 0, std::intptr_t lparam = 0) = 0;
  // True until the instance is destroyed.
  virtual bool IsOpen() const = 0;
};

class Instance;

// Lends an instance to other threads; shared, so that a borrower may keep it
// beyond the instance: borrowing from a destroyed instance fails.
class Lender {
 public:
  virtual ~Lender() = default;
  // Runs `work` on the calling thread with the instance lent to it, waiting
  // until the owning thread is in its poll. Returns false without running
  // `work` when the instance is gone, or when the caller is the owning
  // thread or already holds the instance. `work` should be short: the owner
  // serves no thread message while it runs.
  virtual bool Borrow(const std::function<void(Instance& instance)>& work) = 0;
};

class Instance {
 public:
  // Initialises an instance for the calling thread: checks (and creates) the
  // rendezvous directory. `instance` stays null when that fails.
  static Status Create(Callbacks callbacks, const Options& options, std::unique_ptr<Instance>& instance);

  // Ends every conversation (the peers get disconnect notices), unregisters
  // every service (removes its socket file) and closes the thread queue.
  virtual ~Instance() = default;

  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Registers `service` (letters, digits, '_', '-', '.'; at most 64
  // characters). Fails when another live instance holds the name; a stale
  // socket file left by a dead process is replaced.
  virtual Status RegisterService(std::string_view service) = 0;
  // Removes the service: no new connections; existing conversations stay.
  // Fails when the instance did not hold it.
  virtual Status UnregisterService(std::string_view service) = 0;

  // Opens a conversation to (service, topic) and waits (serving nested, see
  // above) for the server's accept; `conversation` is set to its handle, or
  // kNoConversation on failure: nobody serves the name, the peer is another
  // user, the server refuses, or no answer comes within
  // Options::connect_timeout.
  virtual Status Connect(std::string_view service, std::string_view topic, Conversation& conversation) = 0;
  // Ends a conversation of either side; the peer gets a disconnect notice.
  // Fails for an unknown handle.
  virtual Status Disconnect(Conversation conversation) = 0;
  // True while the conversation is alive as far as this side knows.
  virtual bool IsConnected(Conversation conversation) const = 0;

  // Sends `data` (any bytes, at most kMaxExecuteBytes), naming `request`, on
  // a client-side conversation and waits for the acknowledgement, serving
  // nested meanwhile. A late acknowledgement after a timeout is recognised
  // and dropped.
  virtual Ack Execute(Conversation conversation, std::string_view data, std::chrono::milliseconds timeout,
                      RequestId request = kNoRequest) = 0;
  // The same for a request that its server answers with an execute of its
  // own, on the one conversation it opened to us: the wait begins in a
  // receive on that conversation, serving what comes there, until
  // `answered` is true or a few milliseconds have passed (a server
  // acknowledges before it answers, so the acknowledgement is there by
  // then), and then takes the acknowledgement as Execute does. One sleeping
  // wait instead of two.
  virtual Ack ExecuteRequest(Conversation conversation, std::string_view data, std::chrono::milliseconds timeout,
                             RequestId request, const std::function<bool()>& answered) = 0;

  // Serves DDE traffic as a waiting call does (thread messages stay queued)
  // until `done` returns true or `timeout` passes; true when `done` did.
  // `done` is asked before every round.
  virtual bool ServeUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) = 0;

  // The loop of the owning thread: serves DDE traffic and thread messages
  // until Quit() is called (from a callback). Returns at once if Quit() was
  // already called and not yet consumed.
  virtual void Run() = 0;
  // Serves for at most `timeout` (or until Quit()); returns true when it
  // ended through Quit(). Useful for loops that do other work between.
  virtual bool ServeFor(std::chrono::milliseconds timeout) = 0;
  // Makes Run / ServeFor return once the current callback has returned.
  virtual void Quit() = 0;

  // The queue that other threads post thread messages to. Any thread.
  virtual std::shared_ptr<ThreadQueue> Queue() const = 0;
  // The lender through which other threads borrow the instance. Any thread.
  virtual std::shared_ptr<Lender> Lending() const = 0;

  virtual const std::filesystem::path& RendezvousDirectory() const = 0;

  static constexpr std::size_t kMaxExecuteBytes = 64u * 1024u * 1024u;

 protected:
  Instance() = default;
};

}  // namespace fewn::dde
