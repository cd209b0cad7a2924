// The DDE layer on POSIX: one poll loop per instance over its listening
// sockets, its conversations and the wake pipe of its thread queue.
//
// Conversations are shared_ptr-held so that a callback may end the very
// conversation whose frame is being dispatched (or any other) without the
// loop that called it touching freed memory: closing only removes the entry
// from the map and closes the socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/dde/dde.h"
#include "platform/dde/frame.h"

namespace fewn::dde {
namespace {

using Clock = std::chrono::steady_clock;
using wire::Frame;
using wire::FrameKind;

std::string ErrnoText(int err) { return std::strerror(err); }

bool ValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return name != "." && name != "..";
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& addr, std::string& error) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) {
    error = "the socket path " + s + " is too long for a Unix-domain socket";
    return false;
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The uid of the process at the other end of a connected socket.
bool PeerUid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  uid = cred.uid;
  return true;
}

class QueueImpl final : public ThreadQueue {
 public:
  struct Message {
    std::uint32_t id;
    std::intptr_t wparam;
    std::intptr_t lparam;
  };

  QueueImpl() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
  }
  ~QueueImpl() override { Close(); }

  bool Post(std::uint32_t message, std::intptr_t wparam, std::intptr_t lparam) override {
    std::lock_guard lock(mutex_);
    if (closed_ || write_fd_ < 0) return false;
    messages_.push_back({message, wparam, lparam});
    char byte = 1;
    // A full pipe already wakes the loop; the byte itself carries nothing.
    [[maybe_unused]] auto n = write(write_fd_, &byte, 1);
    return true;
  }
  bool IsOpen() const override {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    messages_.clear();
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
    read_fd_ = write_fd_ = -1;
  }

  int ReadFd() const { return read_fd_; }

  void Drain() {
    char buf[256];
    while (read(read_fd_, buf, sizeof buf) > 0) {
    }
  }

  void Rewake() {
    std::lock_guard lock(mutex_);
    if (closed_ || messages_.empty()) return;
    char byte = 1;
    [[maybe_unused]] auto n = write(write_fd_, &byte, 1);
  }

  bool Pop(Message& message) {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return false;
    message = messages_.front();
    messages_.pop_front();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Message> messages_;
  bool closed_ = false;
  int read_fd_ = -1;
  int write_fd_ = -1;
};

struct Connection {
  enum class State { kHandshaking, kOpen, kRefused };

  Conversation id = kNoConversation;
  Side side = Side::kClient;
  int fd = -1;
  State state = State::kHandshaking;
  std::string service;  // the listener's service (server side) or the target (client side)
  std::string refusal;  // client side: the server's reason
  wire::FrameReader reader;
  std::string outbox;
  std::uint32_t next_transaction = 0;
  std::set<std::uint32_t> pending;             // client side: executes waiting for an answer
  std::map<std::uint32_t, Ack> answers;        // client side: answers not yet taken
  bool closed = false;
};

struct Listener {
  std::string service;
  std::filesystem::path path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

class InstanceImpl final : public Instance {
 public:
  InstanceImpl(Callbacks callbacks, const Options& options, std::filesystem::path directory)
      : callbacks_(std::move(callbacks)),
        options_(options),
        directory_(std::move(directory)),
        owner_(std::this_thread::get_id()),
        queue_(std::make_shared<QueueImpl>()) {}

  ~InstanceImpl() override {
    for (auto& [id, conn] : connections_) {
      Send(*conn, Frame{FrameKind::kBye, 0, {}});
      CloseSocket(*conn);
    }
    connections_.clear();
    for (auto& listener : listeners_) RemoveListener(listener);
    listeners_.clear();
    queue_->Close();
  }

  bool Ready(std::string& error) const {
    if (queue_->ReadFd() < 0) {
      error = "cannot create the thread-message pipe";
      return false;
    }
    return true;
  }

  bool RegisterService(std::string_view service, std::string& error) override {
    if (!OnOwnerThread(error)) return false;
    if (!ValidServiceName(service)) {
      error = "\"" + std::string(service) +
              "\" is not a valid service name (letters, digits, '_', '-' and '.', at most 64)";
      return false;
    }
    for (const auto& l : listeners_)
      if (l.service == service) {
        error = "the service \"" + std::string(service) + "\" is already registered by this instance";
        return false;
      }
    Listener listener;
    listener.service = std::string(service);
    listener.path = directory_ / listener.service;
    sockaddr_un addr{};
    if (!MakeAddress(listener.path, addr, error)) return false;

    struct stat st {};
    if (lstat(listener.path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        error = "cannot register \"" + listener.service + "\": " + listener.path.string() +
                " exists and is not a socket";
        return false;
      }
      int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (probe >= 0) close(probe);
      if (live) {
        error = "the service \"" + listener.service + "\" is already registered by another running program";
        return false;
      }
      unlink(listener.path.c_str());  // stale: its owner died without removing it
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = "cannot create a socket: " + ErrnoText(errno);
      return false;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
      int err = errno;
      close(fd);
      error = "cannot register the service \"" + listener.service + "\" at " + listener.path.string() + ": " +
              (err == EADDRINUSE ? std::string("another program registered it just now") : ErrnoText(err));
      return false;
    }
    SetNonBlocking(fd);
    if (lstat(listener.path.c_str(), &st) == 0) {
      listener.device = st.st_dev;
      listener.inode = st.st_ino;
    }
    listener.fd = fd;
    listeners_.push_back(std::move(listener));
    return true;
  }

  bool UnregisterService(std::string_view service) override {
    std::string error;
    if (!OnOwnerThread(error)) return false;
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->service == service) {
        RemoveListener(*it);
        listeners_.erase(it);
        return true;
      }
    }
    return false;
  }

  Conversation Connect(std::string_view service, std::string_view topic, std::string& error) override {
    if (!OnOwnerThread(error)) return kNoConversation;
    if (!ValidServiceName(service)) {
      error = "\"" + std::string(service) + "\" is not a valid service name";
      return kNoConversation;
    }
    if (topic.size() > 1024) {
      error = "the topic name is longer than 1024 bytes";
      return kNoConversation;
    }
    std::filesystem::path path = directory_ / std::string(service);
    sockaddr_un addr{};
    if (!MakeAddress(path, addr, error)) return kNoConversation;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = "cannot create a socket: " + ErrnoText(errno);
      return kNoConversation;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      close(fd);
      error = "no program serves \"" + std::string(service) + "\"" +
              (err == ENOENT || err == ECONNREFUSED ? std::string() : " (" + ErrnoText(err) + ")");
      return kNoConversation;
    }
    uid_t peer = 0;
    if (!PeerUid(fd, peer) || peer != geteuid()) {
      close(fd);
      error = "the program serving \"" + std::string(service) + "\" runs as another user; refused";
      return kNoConversation;
    }
    SetNonBlocking(fd);
    auto conn = std::make_shared<Connection>();
    conn->id = ++last_id_;
    conn->side = Side::kClient;
    conn->fd = fd;
    conn->service = std::string(service);
    connections_[conn->id] = conn;
    Send(*conn, Frame{FrameKind::kHello, 0, wire::EncodeHello(service, topic)});

    auto deadline = Clock::now() + options_.connect_timeout;
    WaitScope scope(*this);
    while (!conn->closed && conn->state == Connection::State::kHandshaking && Clock::now() < deadline)
      ServeOnce(deadline, /*thread_messages=*/false);
    if (!conn->closed && conn->state == Connection::State::kOpen) return conn->id;

    if (conn->state == Connection::State::kRefused)
      error = "\"" + std::string(service) + "\" refused the conversation" +
              (conn->refusal.empty() ? std::string() : ": " + conn->refusal);
    else if (conn->closed)
      error = "\"" + std::string(service) + "\" closed the connection before accepting it";
    else
      error = "\"" + std::string(service) + "\" did not accept the conversation within " +
              std::to_string(options_.connect_timeout.count()) + " ms";
    Close(conn, /*notify=*/false);
    return kNoConversation;
  }

  bool Disconnect(Conversation conversation) override {
    std::string error;
    if (!OnOwnerThread(error)) return false;
    auto it = connections_.find(conversation);
    if (it == connections_.end()) return false;
    auto conn = it->second;
    Send(*conn, Frame{FrameKind::kBye, 0, {}});
    Close(conn, /*notify=*/false);
    return true;
  }

  bool IsConnected(Conversation conversation) const override {
    auto it = connections_.find(conversation);
    return it != connections_.end() && it->second->state == Connection::State::kOpen;
  }

  Ack Execute(Conversation conversation, std::string_view data, std::chrono::milliseconds timeout) override {
    std::string error;
    if (!OnOwnerThread(error)) return Ack::kNoConversation;
    auto it = connections_.find(conversation);
    if (it == connections_.end()) return Ack::kNoConversation;
    auto conn = it->second;
    if (conn->side != Side::kClient || conn->state != Connection::State::kOpen) return Ack::kNoConversation;
    if (data.size() > kMaxExecuteBytes) return Ack::kRefused;

    std::uint32_t txn = ++conn->next_transaction;
    if (txn == 0) txn = ++conn->next_transaction;
    conn->pending.insert(txn);
    Send(*conn, Frame{FrameKind::kExecute, txn, std::string(data)});

    auto deadline = Clock::now() + timeout;
    WaitScope scope(*this);
    while (!conn->closed && !conn->answers.contains(txn) && Clock::now() < deadline)
      ServeOnce(deadline, /*thread_messages=*/false);
    conn->pending.erase(txn);
    if (auto a = conn->answers.find(txn); a != conn->answers.end()) {
      Ack ack = a->second;
      conn->answers.erase(a);
      return ack;
    }
    if (conn->closed) return Ack::kNoConversation;
    return Ack::kTimedOut;
  }

  void Run() override {
    std::string error;
    if (!OnOwnerThread(error)) return;
    while (!quit_) ServeOnce(Clock::time_point::max(), wait_depth_ == 0);
    quit_ = false;
  }

  bool ServeFor(std::chrono::milliseconds timeout) override {
    std::string error;
    if (!OnOwnerThread(error)) return false;
    auto deadline = Clock::now() + timeout;
    do {
      if (quit_) break;
      ServeOnce(deadline, wait_depth_ == 0);
    } while (!quit_ && Clock::now() < deadline);
    bool quitted = quit_;
    quit_ = false;
    return quitted;
  }

  void Quit() override { quit_ = true; }

  std::shared_ptr<ThreadQueue> Queue() const override { return queue_; }

  const std::filesystem::path& RendezvousDirectory() const override { return directory_; }

 private:
  struct WaitScope {
    explicit WaitScope(InstanceImpl& i) : instance(i) { ++instance.wait_depth_; }
    ~WaitScope() { --instance.wait_depth_; }
    InstanceImpl& instance;
  };

  bool OnOwnerThread(std::string& error) const {
    if (std::this_thread::get_id() == owner_) return true;
    error = "a DDE instance was used from a thread other than the one that created it";
    std::cerr << "fewn_dde: " << error << '\n';
    return false;
  }

  void RemoveListener(Listener& listener) {
    if (listener.fd >= 0) close(listener.fd);
    listener.fd = -1;
    // Remove the socket file only if it is still ours, not a successor's.
    struct stat st {};
    if (lstat(listener.path.c_str(), &st) == 0 && st.st_dev == listener.device && st.st_ino == listener.inode)
      unlink(listener.path.c_str());
  }

  void CloseSocket(Connection& conn) {
    if (conn.fd >= 0) {
      shutdown(conn.fd, SHUT_RDWR);
      close(conn.fd);
    }
    conn.fd = -1;
    conn.closed = true;
  }

  void Close(const std::shared_ptr<Connection>& conn, bool notify) {
    if (conn->closed) return;
    // Hand what is already queued (a refusal, a last Bye) to the kernel first.
    Flush(*conn);
    bool was_open = conn->state == Connection::State::kOpen;
    CloseSocket(*conn);
    connections_.erase(conn->id);
    if (notify && was_open && callbacks_.on_disconnect) {
      try {
        callbacks_.on_disconnect(conn->id, conn->side);
      } catch (const std::exception& e) {
        std::cerr << "fewn_dde: the disconnect callback failed: " << e.what() << '\n';
      }
    }
  }

  void Send(Connection& conn, const Frame& frame) {
    if (conn.closed) return;
    conn.outbox += wire::Encode(frame);
    Flush(conn);
  }

  // Writes as much of the outbox as the socket takes now. Returns false
  // when the connection broke.
  bool Flush(Connection& conn) {
    while (!conn.outbox.empty() && conn.fd >= 0) {
      ssize_t n = send(conn.fd, conn.outbox.data(), conn.outbox.size(), MSG_NOSIGNAL);
      if (n > 0) {
        conn.outbox.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        conn.outbox.clear();
        return false;
      }
    }
    return true;
  }

  // One round of the loop: waits until something is ready or `deadline`,
  // then serves it.
  void ServeOnce(Clock::time_point deadline, bool thread_messages) {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Connection>> polled;
    std::vector<int> listener_fds;
    if (thread_messages) fds.push_back({queue_->ReadFd(), POLLIN, 0});
    for (const auto& l : listeners_) {
      fds.push_back({l.fd, POLLIN, 0});
      listener_fds.push_back(l.fd);
    }
    for (const auto& [id, conn] : connections_) {
      short events = POLLIN;
      if (!conn->outbox.empty()) events |= POLLOUT;
      fds.push_back({conn->fd, events, 0});
      polled.push_back(conn);
    }

    int timeout_ms = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready <= 0) return;

    std::size_t index = 0;
    bool wake = false;
    if (thread_messages) wake = (fds[index++].revents & POLLIN) != 0;
    std::vector<int> accepting;
    for (int fd : listener_fds)
      if (fds[index++].revents & POLLIN) accepting.push_back(fd);
    std::vector<std::pair<std::shared_ptr<Connection>, short>> active;
    for (const auto& conn : polled) {
      short revents = fds[index++].revents;
      if (revents) active.emplace_back(conn, revents);
    }

    for (int fd : accepting) Accept(fd);
    for (auto& [conn, revents] : active) {
      if (conn->closed) continue;
      if (revents & POLLOUT) {
        if (!Flush(*conn)) {
          Close(conn, true);
          continue;
        }
      }
      if (revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(conn);
    }
    if (wake) ServeThreadMessages();
  }

  void Accept(int listen_fd) {
    const Listener* listener = nullptr;
    for (const auto& l : listeners_)
      if (l.fd == listen_fd) listener = &l;
    if (!listener) return;  // unregistered by a callback in this round
    for (;;) {
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      uid_t peer = 0;
      if (!PeerUid(fd, peer) || peer != geteuid()) {
        std::cerr << "fewn_dde: refused a connection to \"" << listener->service
                  << "\" from a process of another user\n";
        close(fd);
        continue;
      }
      auto conn = std::make_shared<Connection>();
      conn->id = ++last_id_;
      conn->side = Side::kServer;
      conn->fd = fd;
      conn->service = listener->service;
      connections_[conn->id] = conn;
    }
  }

  void ReadFrom(const std::shared_ptr<Connection>& conn) {
    char buf[64 * 1024];
    bool eof = false;
    for (;;) {
      ssize_t n = recv(conn->fd, buf, sizeof buf, 0);
      if (n > 0) {
        conn->reader.Append(buf, static_cast<std::size_t>(n));
        if (conn->reader.Buffered() >= 4u * 1024 * 1024) break;  // dispatch before reading more
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      eof = true;  // orderly end, or a reset by a dying peer
      break;
    }
    while (!conn->closed) {
      Frame frame;
      std::string error;
      auto result = conn->reader.Next(frame, error);
      if (result == wire::FrameReader::Result::kNeedMore) break;
      if (result == wire::FrameReader::Result::kError) {
        std::cerr << "fewn_dde: dropped a conversation on \"" << conn->service << "\": " << error << '\n';
        Close(conn, true);
        return;
      }
      Dispatch(conn, std::move(frame));
    }
    if (eof && !conn->closed) Close(conn, true);
  }

  void ProtocolError(const std::shared_ptr<Connection>& conn, const std::string& what) {
    std::cerr << "fewn_dde: dropped a conversation on \"" << conn->service << "\": " << what << '\n';
    Close(conn, true);
  }

  void Dispatch(const std::shared_ptr<Connection>& conn, Frame frame) {
    if (frame.kind == FrameKind::kBye) {
      Close(conn, true);
      return;
    }
    if (conn->side == Side::kServer)
      DispatchOnServer(conn, std::move(frame));
    else
      DispatchOnClient(conn, std::move(frame));
  }

  void DispatchOnServer(const std::shared_ptr<Connection>& conn, Frame frame) {
    if (conn->state == Connection::State::kHandshaking) {
      std::string service, topic;
      if (frame.kind != FrameKind::kHello || !wire::DecodeHello(frame.payload, service, topic)) {
        ProtocolError(conn, "the first frame is not a valid hello");
        return;
      }
      if (service != conn->service) {
        Refuse(conn, "this socket serves \"" + conn->service + "\"");
        return;
      }
      bool accept = true;
      if (callbacks_.on_connect) accept = Guard([&] { return callbacks_.on_connect(conn->id, service, topic); });
      if (conn->closed) return;
      if (!accept) {
        Refuse(conn, "the service refused the topic \"" + topic + "\"");
        return;
      }
      conn->state = Connection::State::kOpen;
      Send(*conn, Frame{FrameKind::kAccept, 0, {}});
      return;
    }
    if (frame.kind != FrameKind::kExecute) {
      ProtocolError(conn, "unexpected frame of kind " + std::to_string(static_cast<int>(frame.kind)));
      return;
    }
    bool ack = false;
    if (callbacks_.on_execute) ack = Guard([&] { return callbacks_.on_execute(conn->id, frame.payload); });
    if (conn->closed) return;
    Send(*conn, Frame{ack ? FrameKind::kAck : FrameKind::kNack, frame.transaction, {}});
  }

  // Refuses a connection with `reason`, cut to what a Refuse frame may carry
  // (a long topic would otherwise make the refusal itself break the protocol).
  void Refuse(const std::shared_ptr<Connection>& conn, std::string reason) {
    const std::size_t limit = wire::MaxPayload(FrameKind::kRefuse);
    if (reason.size() > limit) reason = reason.substr(0, limit - 3) + "...";
    Send(*conn, Frame{FrameKind::kRefuse, 0, std::move(reason)});
    Close(conn, false);
  }

  void DispatchOnClient(const std::shared_ptr<Connection>& conn, Frame frame) {
    if (conn->state == Connection::State::kHandshaking) {
      if (frame.kind == FrameKind::kAccept) {
        conn->state = Connection::State::kOpen;
      } else if (frame.kind == FrameKind::kRefuse) {
        conn->state = Connection::State::kRefused;
        conn->refusal = frame.payload;
      } else {
        ProtocolError(conn, "the server did not answer the hello");
      }
      return;
    }
    if (frame.kind != FrameKind::kAck && frame.kind != FrameKind::kNack) {
      ProtocolError(conn, "unexpected frame of kind " + std::to_string(static_cast<int>(frame.kind)));
      return;
    }
    // Answers to executes nobody waits for any more (timed out) are dropped.
    if (conn->pending.contains(frame.transaction))
      conn->answers[frame.transaction] = frame.kind == FrameKind::kAck ? Ack::kAcknowledged : Ack::kRefused;
  }

  void ServeThreadMessages() {
    queue_->Drain();
    QueueImpl::Message message{};
    while (!quit_ && queue_->Pop(message)) {
      if (!callbacks_.on_thread_message) continue;
      Guard([&] {
        callbacks_.on_thread_message(message.id, message.wparam, message.lparam);
        return true;
      });
    }
    // Messages left behind by Quit must wake the next loop.
    if (quit_) queue_->Rewake();
  }

  template <typename Fn>
  bool Guard(Fn&& fn) {
    try {
      return fn();
    } catch (const std::exception& e) {
      std::cerr << "fewn_dde: a callback failed: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "fewn_dde: a callback failed\n";
    }
    return false;
  }

  Callbacks callbacks_;
  Options options_;
  std::filesystem::path directory_;
  std::thread::id owner_;
  std::shared_ptr<QueueImpl> queue_;
  std::vector<Listener> listeners_;
  std::map<Conversation, std::shared_ptr<Connection>> connections_;
  Conversation last_id_ = kNoConversation;
  int wait_depth_ = 0;
  bool quit_ = false;
};

}  // namespace

const char* AckName(Ack ack) {
  switch (ack) {
    case Ack::kAcknowledged: return "acknowledged";
    case Ack::kRefused: return "refused";
    case Ack::kTimedOut: return "timed out";
    case Ack::kNoConversation: return "no conversation";
  }
  return "unknown";
}

std::filesystem::path ResolveRendezvousDirectory(const Options& options) {
  if (!options.rendezvous_directory.empty()) return options.rendezvous_directory;
  if (const char* dir = std::getenv("FEWN_DDE_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::filesystem::path(runtime) / "fewn-dde";
  return "/tmp/fewn-" + std::to_string(geteuid());
}

std::string PrepareRendezvousDirectory(const std::filesystem::path& directory) {
  const std::string where = "the rendezvous directory " + directory.string();
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + where + ": " + ErrnoText(errno);
  struct stat st {};
  if (lstat(directory.c_str(), &st) != 0) return "cannot examine " + where + ": " + ErrnoText(errno);
  if (S_ISLNK(st.st_mode)) return where + " is a symbolic link; refusing to use it";
  if (!S_ISDIR(st.st_mode)) return where + " is not a directory; refusing to use it";
  if (st.st_uid != geteuid())
    return where + " belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
           std::to_string(geteuid()) + "); refusing to use it";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return where + " has mode " + mode +
           "; it must give no access to group or others (mode 0700); refusing to use it";
  }
  return {};
}

std::unique_ptr<Instance> Instance::Create(Callbacks callbacks, const Options& options, std::string& error) {
  std::filesystem::path directory = ResolveRendezvousDirectory(options);
  if (std::string problem = PrepareRendezvousDirectory(directory); !problem.empty()) {
    error = problem;
    return nullptr;
  }
  auto instance = std::make_unique<InstanceImpl>(std::move(callbacks), options, directory);
  if (!instance->Ready(error)) return nullptr;
  return instance;
}

}  // namespace fewn::dde
