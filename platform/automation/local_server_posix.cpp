#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include "platform/automation/local_server.h"
#include "platform/automation/local_server_wire.h"
#include "platform/base/status.h"
#include "platform/base/text.h"

extern char** environ;

namespace fewn::automation {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChannelFd = 3;

// ---- frames over a stream socket ----

// One frame, header and payload together, in one send (more only when the
// socket takes less at once).
bool SendBytes(int fd, std::string_view bytes) {
  const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(bytes.size())) return true;
  return WriteAll(fd, bytes.substr(static_cast<size_t>(std::max<ssize_t>(n, 0))), "the local-server channel")
      .ok();
}

bool WriteFrame(int fd, wire::Writer& message) { return SendBytes(fd, message.Frame()); }

enum class FrameResult { Frame, Closed, Broken };

// The frames of one channel, received into one buffer that is kept across
// reads (and grown only for a frame larger than it). A small frame comes in
// with one recv; what a recv brings beyond a frame stays for the next one.
class FrameReader {
 public:
  enum class Received { Data, Closed, Again, Failed };

  // Takes the next whole frame out of the buffer: Frame with its payload
  // (valid until the next Receive), Broken for a header no frame may have,
  // else (nothing or part of a frame buffered) nullopt.
  std::optional<FrameResult> Take(std::string_view& payload) {
    if (Buffered() < wire::kFrameHeaderBytes) return std::nullopt;
    const uint32_t length = wire::FrameLength(buffer_.data() + begin_);
    if (length == 0 || length > wire::kMaxFrameBytes) return FrameResult::Broken;
    if (Buffered() < wire::kFrameHeaderBytes + length) return std::nullopt;
    payload = std::string_view(buffer_.data() + begin_ + wire::kFrameHeaderBytes, length);
    begin_ += wire::kFrameHeaderBytes + length;
    return FrameResult::Frame;
  }

  // One recv into the buffer, with room for at least the rest of the frame
  // being read. Again: interrupted by a signal, or nothing came within the
  // socket's receive timeout (or, with MSG_DONTWAIT in `flags`, nothing was
  // there).
  Received Receive(int fd, int flags = 0) {
    MakeRoom();
    const ssize_t n = ::recv(fd, buffer_.data() + end_, buffer_.size() - end_, flags);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return Received::Data;
    }
    if (n == 0) return Received::Closed;
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Received::Again : Received::Failed;
  }

  // Waits for the next whole frame. With `spin`, first looks for it without
  // sleeping for up to that long (see SpinBeforeSleep).
  FrameResult Read(int fd, std::string_view& payload, Clock::duration spin = Clock::duration::zero()) {
    const auto spin_until = spin > Clock::duration::zero() ? Clock::now() + spin : Clock::time_point::min();
    for (;;) {
      if (const auto frame = Take(payload)) return *frame;
      const bool spinning = spin_until != Clock::time_point::min() && Clock::now() < spin_until;
      if (spinning) {
        const Received got = Receive(fd, MSG_DONTWAIT);
        if (got == Received::Again) {
          std::this_thread::yield();
          continue;
        }
        if (got == Received::Data) continue;
        return Buffered() == 0 ? FrameResult::Closed : FrameResult::Broken;
      }
      const Received got = Receive(fd);
      if (got == Received::Closed || got == Received::Failed)
        return Buffered() == 0 ? FrameResult::Closed : FrameResult::Broken;
    }
  }

  // Part of a frame is buffered.
  bool Partial() const { return Buffered() > 0; }

 private:
  static constexpr size_t kChunk = 4096;
  // A buffer grown for a large frame is given back once it is empty again.
  static constexpr size_t kKeptBytes = 1u << 20;

  size_t Buffered() const { return end_ - begin_; }

  void MakeRoom() {
    if (begin_ == end_) {
      begin_ = end_ = 0;
      if (buffer_.size() > kKeptBytes) buffer_ = std::vector<char>(kChunk);
    }
    size_t want = kChunk;
    if (Buffered() >= wire::kFrameHeaderBytes) {
      const uint32_t length = wire::FrameLength(buffer_.data() + begin_);
      if (length <= wire::kMaxFrameBytes)
        want = std::max(want, wire::kFrameHeaderBytes + length - Buffered());
    }
    if (buffer_.size() - end_ >= want) return;
    std::memmove(buffer_.data(), buffer_.data() + begin_, Buffered());
    end_ -= begin_;
    begin_ = 0;
    if (buffer_.size() - end_ < want) buffer_.resize(end_ + want);
  }

  std::vector<char> buffer_ = std::vector<char>(kChunk);
  size_t begin_ = 0;
  size_t end_ = 0;
};

// True when this process may run on more than one CPU now (a server
// inherits its client's CPUs). Asked when a reference or a server loop
// starts, as a process may change its CPUs between two objects.
bool SeveralCpus() {
  cpu_set_t cpus;
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

// How long a client looks for its answer (a receive that does not wait, then
// a yield of the CPU, in turns) before it sleeps in a receive. A member's
// answer usually comes within microseconds; waking a thread that slept costs
// more than that when the server runs on another CPU (a forward engineering
// run of 4,000 items on four CPUs: median wall 0.57 s against 0.70 s without
// the spin, and no more CPU time in all, as the wake-ups cost CPU too). With
// one CPU the server cannot answer while the client spins, so it does not.
Clock::duration SpinBeforeSleep(bool several_cpus) {
  return several_cpus ? Clock::duration(std::chrono::microseconds(50)) : Clock::duration::zero();
}

// How long the server looks for the next request in the same way after
// serving one, before it sleeps in a receive. Most calls of a busy client now
// go one way, so each one that finds the server asleep pays a wake-up across
// CPUs in the send, and so does the answer to the next call that waits. A
// client that calls at all calls again within this (a forward engineering
// run: every 100 us or so). Four CPUs, 4,000 items, seven interleaved runs:
// median 101 us per item against 149 without the spin (118 with 50 us), and
// no more CPU time in all. On one CPU it would only keep the client off the
// CPU, so there is none.
Clock::duration SpinBeforeNextRequest(bool several_cpus) {
  return several_cpus ? Clock::duration(std::chrono::microseconds(200)) : Clock::duration::zero();
}

// Waits up to `timeout` for `fd` to become readable; false on timeout.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read report the failure
  }
}

// ---- the child process ----

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() { Reap(kReleaseGracePeriod); }
  pid_t pid() const { return pid_; }
  // Hands the process over to a new owner; this object forgets it.
  pid_t Release() {
    const pid_t pid = pid_;
    pid_ = 0;
    return pid;
  }

  // Waits up to `grace` for the process to end by itself, then kills it; in
  // both cases the process is reaped. Idempotent.
  void Reap(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || reaped_) return;
    const auto deadline = Clock::now() + grace;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;  // ended, or reaped elsewhere (ECHILD)
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;  // the ID stays for diagnostics, never waited for again
  }

  std::string Outcome() const {
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
    return "unknown status";
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The environment of the child: ours, minus any channel variables we may
// have inherited ourselves, plus the new ones.
std::vector<std::string> ChildEnvironment(const ClassEntry& entry) {
  std::vector<std::string> env;
  const std::string fd_prefix = std::string(kLocalServerFdVariable) + "=";
  const std::string class_prefix = std::string(kLocalServerClassVariable) + "=";
  for (char** e = environ; e && *e; ++e) {
    const std::string_view item(*e);
    if (item.starts_with(fd_prefix) || item.starts_with(class_prefix)) continue;
    env.emplace_back(item);
  }
  env.push_back(fd_prefix + std::to_string(kChannelFd));
  env.push_back(class_prefix + entry.class_id);
  return env;
}

// ---- the client's reference ----

// On one CPU, one-way calls wait in the client, encoded, for a send to take
// them along: the next call that waits sends them in front of its own
// request, in one send, so that the server is not woken for each of them
// (and then run at each of the client's other waits). None waits longer than
// kHoldOneWay (a flusher thread sends them then; a display does not redraw
// more often than that anyway), and no more than kMaxHeldBytes wait (a call
// that would hold more sends them at once). One CPU, 4,000 items, seven
// interleaved runs: median 96 us per item against 108. With more than one
// CPU each is sent at once: the server, looking for the next call on a CPU
// of its own, takes it without a wake-up, and holding them made the run
// slower (four CPUs, the same runs: 150 us per item against 128).
constexpr auto kHoldOneWay = std::chrono::milliseconds(20);
constexpr size_t kMaxHeldBytes = 16 * 1024;
// The flusher looks every kHoldOneWay while one-way calls come, and sleeps
// until the next one once none has come for this long.
constexpr auto kFlusherIdleAfter = std::chrono::seconds(1);

class LocalServerProxy : public Dispatch {
 public:
  LocalServerProxy(std::string prog_id, int channel, pid_t pid, FrameReader reader)
      : prog_id_(std::move(prog_id)), channel_(channel), reader_(std::move(reader)), child_(pid) {}
  ~LocalServerProxy() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      SendHeld();
    }
    flusher_wake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    // Closing the channel tells the server to end; the child's destructor
    // then waits for it (and kills it after the grace period).
    if (channel_.get() >= 0) ::shutdown(channel_.get(), SHUT_RDWR);
    channel_.Close();
  }

  DispId GetIdOfName(std::u16string_view name) override {
    std::lock_guard lock(mutex_);
    wire::WriteGetIdOfName(request_, name);
    const std::string_view reply = Exchange();
    return Guarded([&] { return wire::ReadDispIdAnswer(reply); });
  }

  Variant Invoke(DispId id, InvokeKind kind, Args args) override {
    std::lock_guard lock(mutex_);
    if (args.empty() && kind != InvokeKind::PropertyPut && !one_way_sent_ && Noticed(id)) {
      // A member whose answer the server gives by notice: what arrived
      // meanwhile is taken first, without waiting. After one-way calls the
      // question is asked instead, so that its answer comes after theirs
      // (a Cancel pressed while the server worked through them is seen).
      LookAtChannel();
      RaiseOneWayFailure();
      if (const Variant* known = Noticed(id)) return *known;
    }
    wire::WriteInvoke(request_, id, kind, args);  // refuses object references before anything is sent
    const std::string_view reply = Exchange();
    return Guarded([&] { return wire::ReadValueAnswer(reply); });
  }

  // Sends the call and goes on: the server runs it in order with the other
  // calls. A channel that breaks here, and a failure the server sends back,
  // are raised by the next call that waits (Exchange, LookAtChannel). While
  // the server falls behind, the socket's buffer fills and the send waits:
  // nothing piles up here.
  void InvokeOneWay(DispId id, Args args) override {
    std::lock_guard lock(mutex_);
    if (channel_.get() < 0) RaiseEnded();
    if (send_failed_) return;
    wire::WriteOneWayInvoke(request_, id, args);  // refuses object references before anything is sent
    last_one_way_ = Clock::now();
    if (held_.empty()) held_since_ = last_one_way_;
    held_ += request_.Frame();
    one_way_sent_ = true;
    if (several_cpus_ || held_.size() >= kMaxHeldBytes) {
      SendHeld();
      return;
    }
    if (!flusher_.joinable()) flusher_ = std::thread([this] { Flusher(); });
    if (!flusher_looking_) {
      flusher_looking_ = true;
      flusher_wake_.notify_one();
    }
  }

  pid_t pid() const { return child_.pid(); }

 private:
  // REQUIRES: mutex_ is held. Sends the request in request_ and returns its
  // answer (valid until the next exchange).
  // A one-way call that failed before it is raised here instead of the answer.
  std::string_view Exchange() {
    if (channel_.get() < 0) RaiseEnded();
    if (!held_.empty()) {
      held_ += request_.Frame();
      SendHeld();
    } else if (!send_failed_ && !WriteFrame(channel_.get(), request_)) {
      send_failed_ = true;
    }
    if (send_failed_) Died();
    std::string_view reply;
    do {
      if (reader_.Read(channel_.get(), reply, SpinBeforeSleep(several_cpus_)) != FrameResult::Frame) Died();
    } while (TakeIfNotice(reply));
    one_way_sent_ = false;
    RaiseOneWayFailure();
    return reply;
  }

  // REQUIRES: mutex_ is held. Takes the notices that have arrived, with one
  // recv that does not wait (no answer is due, so only notices can come).
  void LookAtChannel() {
    if (channel_.get() < 0) RaiseEnded();
    if (send_failed_ ||
        reader_.Receive(channel_.get(), MSG_DONTWAIT) == FrameReader::Received::Closed)
      Died();
    // A failed look leaves the failure to the next exchange.
    std::string_view payload;
    while (const auto frame = reader_.Take(payload)) {
      if (*frame != FrameResult::Frame || !TakeIfNotice(payload)) ProtocolFailure();
    }
  }

  // REQUIRES: mutex_ is held. Sends the one-way calls that wait (and what
  // was put behind them); a send that breaks is raised by the next call
  // that waits.
  void SendHeld() {
    if (held_.empty()) return;
    if (channel_.get() >= 0 && !send_failed_ && !SendBytes(channel_.get(), held_)) send_failed_ = true;
    held_.clear();
  }

  // The flusher thread: sends one-way calls that have waited kHoldOneWay.
  void Flusher() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!flusher_looking_) {
        flusher_wake_.wait(lock);
        continue;
      }
      flusher_wake_.wait_for(lock, kHoldOneWay);
      if (stopping_) break;
      const auto now = Clock::now();
      if (!held_.empty() && now - held_since_ >= kHoldOneWay) SendHeld();
      if (held_.empty() && now - last_one_way_ >= kFlusherIdleAfter) flusher_looking_ = false;
    }
  }

  // REQUIRES: mutex_ is held. Raises the failure of a one-way call the
  // server sent back, once.
  void RaiseOneWayFailure() {
    if (!one_way_failure_) return;
    Error failure = std::move(*one_way_failure_);
    one_way_failure_.reset();
    throw failure;
  }

  // REQUIRES: mutex_ is held. Keeps the answer a notice gives, and the first
  // one-way failure; false for any other message.
  bool TakeIfNotice(std::string_view payload) {
    if (wire::IsOneWayFailure(payload)) {
      Error failure = Guarded([&] { return wire::ReadOneWayFailure(payload); });
      if (!one_way_failure_) one_way_failure_.emplace(std::move(failure));
      return true;
    }
    if (!wire::IsAnswerNotice(payload)) return false;
    wire::AnswerNotice notice = Guarded([&] { return wire::ReadAnswerNotice(payload); });
    for (auto& [id, value] : noticed_)
      if (id == notice.id) {
        value = std::move(notice.value);
        return true;
      }
    noticed_.emplace_back(notice.id, std::move(notice.value));
    return true;
  }

  // REQUIRES: mutex_ is held.
  const Variant* Noticed(DispId id) const {
    for (const auto& [known, value] : noticed_)
      if (known == id) return &value;
    return nullptr;
  }

  // REQUIRES: mutex_ is held. Reads the answer with `read`: an error answer
  // is raised as it came, an answer that cannot be read stops the server.
  template <class Read>
  auto Guarded(Read&& read) -> decltype(read()) {
    try {
      return read();
    } catch (const wire::MalformedMessage&) {
      ProtocolFailure();
    }
  }

  [[noreturn]] void RaiseEnded() {
    RaiseUtf8(kErrServerDied, "The server process of " + prog_id_ + " has ended");
  }

  // The server closed the channel or the channel broke: the server is gone
  // for this client. The process is reaped (killed if it lingers).
  [[noreturn]] void Died() {
    held_.clear();
    channel_.Close();
    child_.Reap(kReleaseGracePeriod);
    RaiseEnded();
  }

  // A server that answers what cannot be read is stopped: its state is unknown.
  [[noreturn]] void ProtocolFailure() {
    held_.clear();
    channel_.Close();
    child_.Reap(std::chrono::milliseconds(0));
    RaiseUtf8(kErrServerDied,
              "The server process of " + prog_id_ + " sent an answer that cannot be read and was stopped");
  }

  const std::string prog_id_;
  const bool several_cpus_ = SeveralCpus();  // as the server was started
  std::mutex mutex_;
  Descriptor channel_;                               // guarded by mutex_ after construction
  FrameReader reader_;                               // guarded by mutex_
  ChildProcess child_;                               // guarded by mutex_ after construction
  wire::Writer request_{wire::MessageType::Invoke};  // guarded by mutex_
  // The answers the server gives by notice, by member (a few at most).
  std::vector<std::pair<DispId, Variant>> noticed_;  // guarded by mutex_
  bool one_way_sent_ = false;            // one-way calls went since the last answer; guarded by mutex_
  bool send_failed_ = false;             // a one-way call could not be sent; guarded by mutex_
  std::optional<Error> one_way_failure_;  // the first one-way failure not yet raised; guarded by mutex_
  // The one-way calls that wait for a send, as frames, since held_since_.
  std::string held_;                // guarded by mutex_
  Clock::time_point held_since_;    // guarded by mutex_
  Clock::time_point last_one_way_;  // guarded by mutex_
  // The flusher thread, started at the first one-way call; it looks at held_
  // while flusher_looking_, and ends with the proxy.
  std::thread flusher_;             // started and joined under the owner's calls
  std::condition_variable flusher_wake_;
  bool flusher_looking_ = false;  // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
};

// ---- the server's loop ----

int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_end_signalled = 0;

// Installed without SA_RESTART, so that the signal also cuts short a recv
// the loop is waiting in.
void OnEndSignal(int) {
  g_end_signalled = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

// How long the loop waits in recv for the next request after serving one
// (the kernel rounds it up to its tick) before it goes back to poll; see
// local_server.h. A signal cuts the wait short; one that comes just before
// it is seen when it ends.
constexpr auto kNextRequestWait = std::chrono::milliseconds(10);

// Sends an error answer in `reply`; a client that cannot take it is seen
// gone at the next read.
void SendError(int channel, wire::Writer& reply, int32_t number, std::u16string_view description,
               int32_t line) {
  reply.Start(wire::MessageType::ErrorReply);
  reply.I32(number);
  reply.I32(line);
  reply.Text(description);
  WriteFrame(channel, reply);
}

// Serves the requests of the channel to one object. The request and the
// answer are kept across calls, so serving a call allocates only what its
// arguments and result need.
class RequestServer {
 public:
  RequestServer(int channel, Dispatch& object) : channel_(channel), object_(object) {}

  // Serves one request; false when the client broke the protocol or the
  // answer cannot be sent.
  bool Serve(std::string_view payload) {
    try {
      wire::ReadRequest(payload, request_);
      if (request_.type == wire::MessageType::OneWayInvoke) return ServeOneWay();
      if (request_.type == wire::MessageType::GetIdOfName) {
        const DispId id = object_.GetIdOfName(request_.name);
        reply_.Start(wire::MessageType::DispIdReply);
        reply_.I32(id);
      } else {
        const Variant value =
            object_.Invoke(request_.id, request_.kind, Args(request_.args.data(), request_.args.size()));
        reply_.Start(wire::MessageType::ValueReply);
        reply_.Value(value);
      }
    } catch (const wire::MalformedMessage& e) {
      std::cerr << "local server: unreadable request (" << e.what() << "); ending\n";
      return false;
    } catch (const Error& e) {
      return AnswerError(e.number(), e.description(), e.line());
    } catch (const std::bad_alloc&) {
      return AnswerError(kErrOutOfMemory, u"Out of memory", 0);
    } catch (const std::exception& e) {
      return AnswerError(kErrFail, Utf8ToU16(e.what()), 0);
    }
    one_way_failed_ = false;
    return WriteFrame(channel_, reply_);
  }

 private:
  bool AnswerError(int32_t number, std::u16string_view description, int32_t line) {
    SendError(channel_, reply_, number, description, line);
    one_way_failed_ = false;
    return true;
  }

  // Runs the one-way invoke in request_; no answer. Its failure goes to the
  // client unless one has gone since the last answer: the client raises only
  // the first anyway, and a client that sends without reading must not find
  // its channel filled up with them.
  bool ServeOneWay() {
    try {
      object_.Invoke(request_.id, request_.kind, Args(request_.args.data(), request_.args.size()));
      return true;
    } catch (const Error& e) {
      return OneWayFailed(e.number(), e.description(), e.line());
    } catch (const std::bad_alloc&) {
      return OneWayFailed(kErrOutOfMemory, u"Out of memory", 0);
    } catch (const std::exception& e) {
      return OneWayFailed(kErrFail, Utf8ToU16(e.what()), 0);
    }
  }
  bool OneWayFailed(int32_t number, std::u16string_view description, int32_t line) {
    if (one_way_failed_) return true;
    one_way_failed_ = true;
    wire::WriteOneWayFailure(reply_, number, description, line);
    WriteFrame(channel_, reply_);  // a client that cannot take it is seen gone at the next read
    return true;
  }

  const int channel_;
  Dispatch& object_;
  wire::Request request_;
  wire::Writer reply_{wire::MessageType::ValueReply};
  bool one_way_failed_ = false;  // a one-way failure was sent since the last answer
};

// The loop: the channel, the end-signal pipe, the watched descriptors and the
// timers. Watches and timers live in entries of their own, so a callback may
// add or remove any of them (itself too): a removed entry is only marked
// while callbacks run and dropped after them.
class ChannelServerLoop : public ServerLoop {
 public:
  void WatchReadable(int fd, Callback on_readable) override {
    MarkWatchRemoved(fd);
    Sweep();
    watches_.push_back(std::make_unique<Watch>(Watch{fd, std::move(on_readable)}));
    poll_set_stale_ = true;
  }
  void StopWatching(int fd) override {
    MarkWatchRemoved(fd);
    Sweep();
  }
  int AddTimer(std::chrono::milliseconds interval, Callback on_tick) override {
    const int id = ++last_timer_;
    timers_.push_back(
        std::make_unique<Timer>(Timer{id, interval, Clock::now() + interval, std::move(on_tick)}));
    UpdateDeadline();
    return id;
  }
  void RemoveTimer(int timer_id) override {
    for (auto& t : timers_)
      if (t->id == timer_id) t->removed = true;
    Sweep();
    UpdateDeadline();
  }
  void Quit() override { quit_ = true; }
  // Sent at once while the loop runs; notices given before (while the object
  // is made) wait for Run, so that they follow the ready message. A client
  // that cannot take one is seen gone at the next read.
  void NoticeAnswer(DispId member, const Variant& value) override {
    if (channel_ < 0) {
      pending_notices_.emplace_back(member, value);
      return;
    }
    wire::WriteAnswerNotice(notice_, member, value);
    WriteFrame(channel_, notice_);
  }

  // Serves `channel` with `server` until Quit, an end signal (`signal_fd`
  // becomes readable), or the client's going away.
  void Run(int channel, int signal_fd, RequestServer& server) {
    channel_ = channel;
    signal_fd_ = signal_fd;
    for (const auto& [member, value] : pending_notices_) NoticeAnswer(member, value);
    pending_notices_.clear();
    poll_set_stale_ = true;
    const auto next_request_wait = SetReceiveTimeout(channel, kNextRequestWait);
    const auto spin = SpinBeforeNextRequest(SeveralCpus());
    bool busy = false;  // the last round brought data or served a request
    auto last_poll = Clock::now();
    while (!Ending()) {
      auto now = Clock::now();
      if (now >= next_deadline_) {
        RunDueTimers(now);
        if (Ending()) return;
        now = Clock::now();
      }
      switch (ServeBuffered(server)) {
        case Served::One:
          busy = true;
          continue;
        case Served::End:
          return;
        case Served::None:
          break;
      }
      if (busy && next_request_wait > Clock::duration::zero() && next_deadline_ - now >= next_request_wait &&
          (watches_.empty() || now - last_poll < next_request_wait)) {
        auto got = FrameReader::Received::Again;
        if (spin > Clock::duration::zero()) {
          const auto until = Clock::now() + spin;
          do {
            got = reader_.Receive(channel, MSG_DONTWAIT);
            if (got != FrameReader::Received::Again || Ending()) break;
            std::this_thread::yield();
          } while (Clock::now() < until);
        }
        if (got == FrameReader::Received::Again && !Ending()) got = reader_.Receive(channel);
        if (got == FrameReader::Received::Closed || got == FrameReader::Received::Failed) break;
        busy = got == FrameReader::Received::Data;
        continue;
      }
      busy = false;
      if (!Poll(now)) return;
      last_poll = Clock::now();
      if (pollfds_[1].revents) return;  // SIGTERM or SIGHUP: end cleanly
      if (pollfds_[0].revents) {
        const auto got = reader_.Receive(channel);
        if (got == FrameReader::Received::Closed || got == FrameReader::Received::Failed) break;
        busy = got == FrameReader::Received::Data;
        if (ServeBuffered(server) == Served::End) return;
      }
      DispatchWatches();
    }
    // The client closed the channel (or it failed): silent unless it did so
    // in the middle of a request.
    if (!Ending() && reader_.Partial()) std::cerr << "local server: the client's channel broke\n";
  }

 private:
  struct Watch {
    int fd;
    Callback on_readable;
    bool removed = false;
  };
  struct Timer {
    int id;
    std::chrono::milliseconds interval;
    Clock::time_point next;
    Callback on_tick;
    bool removed = false;
  };
  enum class Served { None, One, End };

  bool Ending() const { return quit_ || g_end_signalled; }

  // Sets the channel's receive timeout and returns it as the kernel keeps
  // it; zero when it cannot be set (every wait then goes through poll).
  static Clock::duration SetReceiveTimeout(int channel, std::chrono::milliseconds wait) {
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
    socklen_t size = sizeof tv;
    if (::setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::getsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0)
      return Clock::duration::zero();
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
  }

  // Serves the next whole request in the buffer, if there is one.
  Served ServeBuffered(RequestServer& server) {
    std::string_view payload;
    const auto frame = reader_.Take(payload);
    if (!frame) return Served::None;
    if (*frame == FrameResult::Broken) {
      std::cerr << "local server: the client's channel broke\n";
      return Served::End;
    }
    return server.Serve(payload) ? Served::One : Served::End;
  }

  // Waits in poll until a descriptor is ready or the next timer is due;
  // false when poll fails.
  bool Poll(Clock::time_point now) {
    if (poll_set_stale_) {
      pollfds_.assign({{channel_, POLLIN, 0}, {signal_fd_, POLLIN, 0}});
      for (const auto& w : watches_)
        if (!w->removed) pollfds_.push_back({w->fd, POLLIN, 0});
      poll_set_stale_ = false;
    }
    int timeout = -1;
    if (next_deadline_ != Clock::time_point::max()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next_deadline_ - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int>::max()));
    }
    if (::poll(pollfds_.data(), pollfds_.size(), timeout) >= 0) return true;
    if (errno != EINTR) {
      std::cerr << "local server: poll failed: " << ErrnoText(errno) << "\n";
      return false;
    }
    for (auto& p : pollfds_) p.revents = 0;  // interrupted: nothing is ready
    return true;
  }

  void RunDueTimers(Clock::time_point now) {
    dispatching_ = true;
    // Timers added meanwhile wait for the next round.
    const size_t count = timers_.size();
    for (size_t i = 0; i < count && !Ending(); ++i) {
      Timer& t = *timers_[i];
      if (t.removed || t.next > now) continue;
      // Keep the cadence without piling up ticks after a long member call.
      t.next = std::max(t.next + t.interval, now);
      t.on_tick();
    }
    dispatching_ = false;
    Sweep();
    UpdateDeadline();
  }

  void DispatchWatches() {
    dispatching_ = true;
    for (size_t i = 2; i < pollfds_.size() && !Ending(); ++i) {
      if (!pollfds_[i].revents) continue;
      // A callback may have changed the watch list: look it up afresh.
      if (Watch* w = FindWatch(pollfds_[i].fd)) w->on_readable();
    }
    dispatching_ = false;
    Sweep();
  }

  Watch* FindWatch(int fd) const {
    for (const auto& w : watches_)
      if (w->fd == fd && !w->removed) return w.get();
    return nullptr;
  }

  void MarkWatchRemoved(int fd) {
    if (Watch* w = FindWatch(fd)) {
      w->removed = true;
      poll_set_stale_ = true;
    }
  }

  // Drops removed entries, unless a callback (which may be one of them) is running.
  void Sweep() {
    if (dispatching_) return;
    std::erase_if(watches_, [](const auto& w) { return w->removed; });
    std::erase_if(timers_, [](const auto& t) { return t->removed; });
  }

  void UpdateDeadline() {
    next_deadline_ = Clock::time_point::max();
    for (const auto& t : timers_)
      if (!t->removed) next_deadline_ = std::min(next_deadline_, t->next);
  }

  FrameReader reader_;
  int channel_ = -1;
  int signal_fd_ = -1;
  wire::Writer notice_{wire::MessageType::AnswerNotice};
  std::vector<std::pair<DispId, Variant>> pending_notices_;
  std::vector<std::unique_ptr<Watch>> watches_;
  std::vector<std::unique_ptr<Timer>> timers_;
  std::vector<pollfd> pollfds_;  // channel, signal pipe, then the watches; rebuilt when they change
  bool poll_set_stale_ = true;
  Clock::time_point next_deadline_ = Clock::time_point::max();
  int last_timer_ = 0;
  bool dispatching_ = false;
  bool quit_ = false;
};

// Most calls a local server gets need no answer right away (one-way calls).
// Under SCHED_BATCH a wake-up of the server does not preempt the client that
// sent the call: on a shared CPU the client goes on, and the server takes
// every call that came meanwhile in one turn when the client waits (for an
// answer, or for anything else), instead of one switch to it and back per
// call. A forward engineering run of 4,000 items, five interleaved runs: one
// CPU median 99 us per item against 104, four CPUs 105 against 134, and no
// more CPU time. The server keeps its share of the CPU and its nice value.
// Best effort: a refusal leaves the usual policy.
void RunWithoutPreemptingTheClient() {
  sched_param none{};
  none.sched_priority = 0;
  ::sched_setscheduler(0, SCHED_BATCH, &none);
}

std::string RunningExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

DispatchRef StartLocalServer(const ClassEntry& entry) {
  const std::string what = "the server of " + entry.prog_id + " (" + entry.path.string() + ")";
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    RaiseUtf8(kErrServerExecFailure, "Cannot start " + what + ": no channel: " + ErrnoText(errno));
  Descriptor ours(pair[0]);
  // Moved above the fixed number first, so that dup2 always makes a fresh
  // descriptor without close-on-exec.
  Descriptor theirs(::fcntl(pair[1], F_DUPFD_CLOEXEC, kChannelFd + 1));
  ::close(pair[1]);
  if (theirs.get() < 0) RaiseUtf8(kErrServerExecFailure, "Cannot start " + what + ": " + ErrnoText(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server reads no standard input: the client's stays the client's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChannelFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kChannelFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = entry.path.string();
  std::vector<std::string> env = ChildEnvironment(entry);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path, arg1 = kLocalServerArgument;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  theirs.Close();
  if (spawned != 0) RaiseUtf8(kErrServerExecFailure, "Cannot start " + what + ": " + ErrnoText(spawned));

  ChildProcess process(pid);
  ChildProcess* child = &process;
  if (!WaitReadable(ours.get(), kStartTimeout)) {
    child->Reap(std::chrono::milliseconds(0));
    RaiseUtf8(kErrServerExecFailure, "Cannot start " + what + ": it did not answer within " +
                                         std::to_string(kStartTimeout.count() / 1000) + " seconds");
  }
  std::string_view payload;
  FrameReader reader;
  if (reader.Read(ours.get(), payload) != FrameResult::Frame) {
    child->Reap(kReleaseGracePeriod);
    RaiseUtf8(kErrServerExecFailure,
              "Cannot start " + what + ": it ended before it was ready (" + child->Outcome() + ")");
  }
  try {
    wire::Reader hello(payload);
    const auto type = hello.Type();
    if (type == wire::MessageType::ErrorReply) {
      const int32_t number = hello.I32();
      hello.I32();
      const std::u16string description = hello.Text();
      child->Reap(kReleaseGracePeriod);
      Raise(number, u"Cannot start " + Utf8ToU16(what) + u": " + description);
    }
    if (type != wire::MessageType::Ready || hello.U32() != wire::kProtocolVersion)
      throw wire::MalformedMessage("no ready message of this version");
  } catch (const wire::MalformedMessage&) {
    child->Reap(std::chrono::milliseconds(0));
    RaiseUtf8(kErrServerExecFailure,
              "Cannot start " + what + ": it does not speak the local-server protocol");
  }
  auto proxy =
      std::make_shared<LocalServerProxy>(entry.prog_id, ours.get(), process.pid(), std::move(reader));
  ours.Release();
  process.Release();
  return proxy;
}

int LocalServerProcessId(const DispatchRef& object) {
  const auto* proxy = dynamic_cast<const LocalServerProxy*>(object.get());
  return proxy ? static_cast<int>(proxy->pid()) : 0;
}

bool IsLocalServerLaunch(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == kLocalServerArgument) return true;
  return false;
}

int ServeLocalObject(const LocalObjectFactory& make_object) {
  const char* fd_text = std::getenv(kLocalServerFdVariable);
  const char* class_id = std::getenv(kLocalServerClassVariable);
  int channel = -1;
  if (fd_text && *fd_text) channel = std::atoi(fd_text);
  if (channel < 0 || ::fcntl(channel, F_GETFD) < 0 || !class_id) {
    std::cerr
        << "This program is started by its clients as a local server; there is no client channel to serve.\n";
    return 1;
  }
  ::fcntl(channel, F_SETFD, FD_CLOEXEC);
  ::unsetenv(kLocalServerFdVariable);
  ::unsetenv(kLocalServerClassVariable);

  RunWithoutPreemptingTheClient();
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  // A display that checks it owns the terminal must not be stopped by it.
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "local server: " << ErrnoText(errno) << "\n";
    return 1;
  }
  struct sigaction end {};
  end.sa_handler = OnEndSignal;  // no SA_RESTART: see OnEndSignal
  sigemptyset(&end.sa_mask);
  ::sigaction(SIGTERM, &end, nullptr);
  ::sigaction(SIGHUP, &end, nullptr);

  int code = 0;
  {
    ChannelServerLoop loop;
    DispatchRef object;
    wire::Writer refusal(wire::MessageType::ErrorReply);
    try {
      object = make_object(class_id, loop);
      if (!object) Raise(kErrClassNotRegistered, u"this program does not serve class " + Utf8ToU16(class_id));
    } catch (const Error& e) {
      SendError(channel, refusal, e.number(), e.description(), e.line());
      std::cerr << "local server: " << e.what() << "\n";
      code = 1;
    } catch (const std::exception& e) {
      SendError(channel, refusal, kErrFail, Utf8ToU16(e.what()), 0);
      std::cerr << "local server: " << e.what() << "\n";
      code = 1;
    }
    if (object) {
      wire::Writer ready(wire::MessageType::Ready);
      ready.U32(wire::kProtocolVersion);
      ready.I32(static_cast<int32_t>(::getpid()));
      RequestServer server(channel, *object);
      if (WriteFrame(channel, ready)) loop.Run(channel, g_signal_pipe[0], server);
      object.reset();  // the object (and its display) goes before the loop it registered with
    }
  }
  ::close(channel);
  return code;
}

Status RegisterLocalServerClass(std::string_view class_id, std::string_view prog_id, Threading threading) {
  const std::string path = RunningExecutable();
  if (path.empty()) return Status::Error("cannot tell where the running program is");
  ClassEntry entry{std::string(class_id), std::string(prog_id), ServerKind::Local, path, threading};
  return ClassRegistry::Default().Register(entry);
}

Status UnregisterLocalServerClass(std::string_view class_id) {
  return ClassRegistry::Default().Unregister(class_id);
}

}  // namespace fewn::automation
