#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>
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

// One frame, header and payload together, in one sendmsg (more only when
// the socket takes less at once).
bool WriteFrame(int fd, const std::string& payload) {
  char header[4];
  const auto size = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t n;
  do {
    n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  const size_t sent = static_cast<size_t>(n);
  constexpr std::string_view kWhat = "the local-server channel";
  if (sent < sizeof header)
    return WriteAll(fd, std::string_view(header + sent, sizeof header - sent), kWhat).ok() &&
           WriteAll(fd, payload, kWhat).ok();
  return WriteAll(fd, std::string_view(payload).substr(sent - sizeof header), kWhat).ok();
}

enum class FrameResult { Frame, Closed, Broken };

// The frames of one channel. A small frame comes in with one recv; what a
// recv brings beyond the frame is kept for the next Read.
class FrameReader {
 public:
  FrameResult Read(int fd, std::string& payload) {
    for (;;) {
      if (const auto frame = Take(payload)) return *frame;
      char chunk[4096];
      const size_t want = std::max(sizeof chunk, Needed());
      ssize_t n;
      if (want > sizeof chunk) {
        // A large frame: its rest goes straight into the buffer.
        const size_t at = buffer_.size();
        buffer_.resize(at + want);
        do {
          n = ::recv(fd, buffer_.data() + at, want, 0);
        } while (n < 0 && errno == EINTR);
        buffer_.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      } else {
        do {
          n = ::recv(fd, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
      }
      if (n <= 0) return Buffered() == 0 ? FrameResult::Closed : FrameResult::Broken;
    }
  }
  // A whole frame is waiting in the buffer.
  bool HasFrame() const { return Complete(); }

 private:
  size_t Buffered() const { return buffer_.size() - offset_; }
  uint32_t Length() const {
    const auto* h = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    return h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
  }
  bool Complete() const { return Buffered() >= 4 && Buffered() >= 4 + static_cast<size_t>(Length()); }
  // Bytes still missing for the frame being read.
  size_t Needed() const {
    if (Buffered() < 4) return 4 - Buffered();
    const uint32_t length = Length();
    if (length == 0 || length > wire::kMaxFrameBytes) return 0;
    return 4 + length - Buffered();
  }
  std::optional<FrameResult> Take(std::string& payload) {
    if (Buffered() < 4) return std::nullopt;
    const uint32_t length = Length();
    if (length == 0 || length > wire::kMaxFrameBytes) return FrameResult::Broken;
    if (!Complete()) return std::nullopt;
    payload.assign(buffer_, offset_ + 4, length);
    offset_ += 4 + length;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    return FrameResult::Frame;
  }

  std::string buffer_;
  size_t offset_ = 0;
};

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

class LocalServerProxy : public Dispatch {
 public:
  LocalServerProxy(std::string prog_id, int channel, pid_t pid, FrameReader reader)
      : prog_id_(std::move(prog_id)), channel_(channel), reader_(std::move(reader)), child_(pid) {}
  ~LocalServerProxy() override {
    // Closing the channel tells the server to end; the child's destructor
    // then waits for it (and kills it after the grace period).
    if (channel_.get() >= 0) ::shutdown(channel_.get(), SHUT_RDWR);
    channel_.Close();
  }

  DispId GetIdOfName(std::u16string_view name) override {
    wire::Request request;
    request.name = name;
    const std::string bytes = wire::EncodeRequest(request);
    std::lock_guard lock(mutex_);
    Exchange(bytes);
    return Guarded([&] { return wire::ReadDispIdAnswer(reply_); });
  }

  Variant Invoke(DispId id, InvokeKind kind, Args args) override {
    wire::Request request;
    request.type = wire::MessageType::Invoke;
    request.id = id;
    request.kind = kind;
    request.args.assign(args.begin(), args.end());
    const std::string bytes =
        wire::EncodeRequest(request);  // refuses object references before anything is sent
    std::lock_guard lock(mutex_);
    Exchange(bytes);
    return Guarded([&] { return wire::ReadValueAnswer(reply_); });
  }

  pid_t pid() const { return child_.pid(); }

 private:
  // REQUIRES: mutex_ is held. Sends the request and reads its answer into
  // reply_.
  void Exchange(const std::string& request) {
    if (channel_.get() < 0) RaiseEnded();
    if (!WriteFrame(channel_.get(), request)) Died();
    if (reader_.Read(channel_.get(), reply_) != FrameResult::Frame) Died();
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
    channel_.Close();
    child_.Reap(kReleaseGracePeriod);
    RaiseEnded();
  }

  // A server that answers what cannot be read is stopped: its state is unknown.
  [[noreturn]] void ProtocolFailure() {
    channel_.Close();
    child_.Reap(std::chrono::milliseconds(0));
    RaiseUtf8(kErrServerDied,
              "The server process of " + prog_id_ + " sent an answer that cannot be read and was stopped");
  }

  const std::string prog_id_;
  std::mutex mutex_;
  Descriptor channel_;  // guarded by mutex_ after construction
  FrameReader reader_;  // guarded by mutex_
  ChildProcess child_;  // guarded by mutex_ after construction
  std::string reply_;   // guarded by mutex_
};

// ---- the server's loop ----

int g_signal_pipe[2] = {-1, -1};

void OnEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

class PollServerLoop : public ServerLoop {
 public:
  void WatchReadable(int fd, Callback on_readable) override { watched_[fd] = std::move(on_readable); }
  void StopWatching(int fd) override { watched_.erase(fd); }
  int AddTimer(std::chrono::milliseconds interval, Callback on_tick) override {
    const int id = ++last_timer_;
    timers_[id] = {interval, Clock::now() + interval, std::move(on_tick)};
    return id;
  }
  void RemoveTimer(int timer_id) override { timers_.erase(timer_id); }
  void Quit() override { quit_ = true; }

  // Runs until Quit; `channel` is served by `serve`, which returns false
  // when the client has gone.
  void Run(int channel, int signal_fd, const std::function<bool()>& serve) {
    while (!quit_) {
      std::vector<pollfd> fds{{channel, POLLIN, 0}, {signal_fd, POLLIN, 0}};
      for (const auto& [fd, _] : watched_) fds.push_back({fd, POLLIN, 0});
      const int n = ::poll(fds.data(), fds.size(), NextTimeout());
      if (n < 0 && errno != EINTR) {
        std::cerr << "local server: poll failed: " << ErrnoText(errno) << "\n";
        return;
      }
      RunDueTimers();
      if (n <= 0) continue;
      if (fds[1].revents) {
        return;  // SIGTERM or SIGHUP: end cleanly
      }
      if (fds[0].revents && !serve()) return;
      for (size_t i = 2; i < fds.size() && !quit_; ++i) {
        if (!fds[i].revents) continue;
        // The callback may change the watch list: look it up afresh.
        if (auto it = watched_.find(fds[i].fd); it != watched_.end()) {
          const Callback callback = it->second;
          callback();
        }
      }
    }
  }

 private:
  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point next;
    Callback on_tick;
  };

  int NextTimeout() const {
    if (timers_.empty()) return -1;
    auto next = Clock::time_point::max();
    for (const auto& [_, t] : timers_) next = std::min(next, t.next);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<int64_t>(0, ms));
  }

  void RunDueTimers() {
    const auto now = Clock::now();
    std::vector<int> due;
    for (const auto& [id, t] : timers_)
      if (t.next <= now) due.push_back(id);
    for (int id : due) {
      auto it = timers_.find(id);
      if (it == timers_.end() || quit_) continue;
      // Keep the cadence without piling up ticks after a long member call.
      it->second.next = std::max(it->second.next + it->second.interval, now);
      const Callback callback = it->second.on_tick;
      callback();
    }
  }

  std::map<int, Callback> watched_;
  std::map<int, Timer> timers_;
  int last_timer_ = 0;
  bool quit_ = false;
};

void SendError(int channel, int32_t number, std::u16string_view description, int32_t line) {
  wire::Writer reply(wire::MessageType::ErrorReply);
  reply.I32(number);
  reply.I32(line);
  reply.Text(description);
  WriteFrame(channel, reply.bytes());
}

// Serves one request; false when the client has gone or broke the protocol.
bool ServeOneRequest(int channel, FrameReader& reader, Dispatch& object) {
  std::string payload;
  const FrameResult result = reader.Read(channel, payload);
  if (result == FrameResult::Closed) return false;
  if (result == FrameResult::Broken) {
    std::cerr << "local server: the client's channel broke\n";
    return false;
  }
  wire::Writer reply(wire::MessageType::ValueReply);
  try {
    const wire::Request request = wire::ReadRequest(payload);
    if (request.type == wire::MessageType::GetIdOfName) {
      const DispId id = object.GetIdOfName(request.name);
      reply = wire::Writer(wire::MessageType::DispIdReply);
      reply.I32(id);
    } else {
      const Variant value =
          object.Invoke(request.id, request.kind, Args(request.args.data(), request.args.size()));
      reply.Value(value);
    }
  } catch (const wire::MalformedMessage& e) {
    std::cerr << "local server: unreadable request (" << e.what() << "); ending\n";
    return false;
  } catch (const Error& e) {
    SendError(channel, e.number(), e.description(), e.line());
    return true;
  } catch (const std::bad_alloc&) {
    SendError(channel, kErrOutOfMemory, u"Out of memory", 0);
    return true;
  } catch (const std::exception& e) {
    SendError(channel, kErrFail, Utf8ToU16(e.what()), 0);
    return true;
  }
  return WriteFrame(channel, reply.bytes());
}

// Serves the request that made the channel readable, and any whole request
// that came in with it.
bool ServeRequest(int channel, FrameReader& reader, Dispatch& object) {
  do {
    if (!ServeOneRequest(channel, reader, object)) return false;
  } while (reader.HasFrame());
  return true;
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
  std::string payload;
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
  end.sa_handler = OnEndSignal;
  sigemptyset(&end.sa_mask);
  ::sigaction(SIGTERM, &end, nullptr);
  ::sigaction(SIGHUP, &end, nullptr);

  int code = 0;
  {
    PollServerLoop loop;
    DispatchRef object;
    try {
      object = make_object(class_id, loop);
      if (!object) Raise(kErrClassNotRegistered, u"this program does not serve class " + Utf8ToU16(class_id));
    } catch (const Error& e) {
      SendError(channel, e.number(), e.description(), e.line());
      std::cerr << "local server: " << e.what() << "\n";
      code = 1;
    } catch (const std::exception& e) {
      SendError(channel, kErrFail, Utf8ToU16(e.what()), 0);
      std::cerr << "local server: " << e.what() << "\n";
      code = 1;
    }
    if (object) {
      wire::Writer ready(wire::MessageType::Ready);
      ready.U32(wire::kProtocolVersion);
      ready.I32(static_cast<int32_t>(::getpid()));
      if (WriteFrame(channel, ready.bytes()))
        loop.Run(channel, g_signal_pipe[0],
                 [&, reader = FrameReader()]() mutable { return ServeRequest(channel, reader, *object); });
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
