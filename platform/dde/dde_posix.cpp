// The DDE layer on POSIX: one poll loop per instance over its listening
// sockets, its conversations and the wake pipe of its thread queue.
//
// Conversations are shared_ptr-held so that a callback may end the very
// conversation whose frame is being dispatched (or any other) without the
// loop that called it touching freed memory: closing only removes the entry
// from the map and closes the socket.
//
// Lending: the instance's state is behind one mutex (in the Desk, shared with
// the lenders so that it outlives the instance). The owning thread holds it
// in everything it does and lets go only while it waits; a borrower takes it
// for the whole of its work. The owner's idle wait (its loop's own rounds)
// is an epoll set of the thread queue's pipe and a second epoll set that
// holds every conversation and the listeners, watched one-shot: while
// borrowers come one after the other the owner leaves that second set to
// them, so it is not woken by the traffic they carry, and watches it again
// once it finds, looking every millisecond, that no borrow began since its
// last look (WaitInLoop). The borrower itself waits on the second set.
// Nested waits of the owner, and the loop of an instance that never handed
// out its lender, poll the descriptors directly (for those a poll costs less
// than the two epoll waits of a round).
//
// An execute first waits for its acknowledgement in a receive on its own
// conversation, for at most a few milliseconds (AwaitOnConversation): a peer
// acknowledges before it sends anything else for the execute, and a thread
// woken from a receive costs its waker less than one woken from a poll. In
// the same way, a wait for what a peer sends next (ServeUntil: an answer
// after its request's acknowledgement; ServeFor: a peer's next request)
// first waits in a receive on the peer's conversation when it is the only
// one a peer opened and the wait found its frame there at least half of the
// times of late (AwaitOnPeer): the wait and the read in one system call.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>

#include "platform/base/buffer_file.h"
#include "platform/dde/dde.h"
#include "platform/dde/frame.h"

namespace fewn::dde {
namespace {

using Clock = std::chrono::steady_clock;
using wire::Frame;
using wire::FrameKind;

bool ValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return name != "." && name != "..";
}

Status MakeAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path)
    return Status::Error("the socket path " + s + " is too long for a Unix-domain socket");
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return Status::Ok();
}

// True when a program accepts connections on the socket at `addr`. The
// probe never blocks: a program too busy to accept, whose backlog is full
// (EAGAIN), is alive all the same.
bool SocketIsLive(const sockaddr_un& addr) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const bool live = probe >= 0 && (connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                                   errno == EAGAIN);
  if (probe >= 0) close(probe);
  return live;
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
  // The pipe is closed only here: a poster that holds the queue may still
  // write its wake byte after Close.
  ~QueueImpl() override {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
  }

  bool Post(std::uint32_t message, std::intptr_t wparam, std::intptr_t lparam) override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || write_fd_ < 0) return false;
      // Only the first message of a batch needs a wake byte: the loop takes
      // every queued message once it wakes.
      wake = messages_.empty();
      messages_.push_back({message, wparam, lparam});
    }
    if (wake) WakeByte();
    return true;
  }
  bool IsOpen() const override {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    messages_.clear();
  }

  int ReadFd() const { return read_fd_; }

  // One read takes every wake byte: at most one is written per batch of
  // messages, and the pipe holds far more than a loop round can leave.
  void Drain() {
    char buf[512];
    [[maybe_unused]] auto n = read(read_fd_, buf, sizeof buf);
  }

  void Rewake() {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || messages_.empty()) return;
    }
    WakeByte();
  }

  // Wakes the loop with no message (it then finds none).
  void Wake() { WakeByte(); }

  bool Pop(Message& message) {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return false;
    message = messages_.front();
    messages_.pop_front();
    return true;
  }

 private:
  void WakeByte() {
    char byte = 1;
    // A full pipe already wakes the loop; the byte itself carries nothing.
    [[maybe_unused]] auto n = write(write_fd_, &byte, 1);
  }

  mutable std::mutex mutex_;
  std::deque<Message> messages_;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_
  int read_fd_ = -1;              // fixed after construction
  int write_fd_ = -1;             // fixed after construction
};

// Whether a read without waiting, before a wait, is worth its system call:
// it saves the wait when the peer's frame is there already and is one call
// more (it ends in EAGAIN) when it is not. So it is made while it found
// something at least half of the times of late (a running average), and
// otherwise only every kProbeEvery-th time, to notice when the peer's
// rhythm changes back.
class ReadAhead {
 public:
  bool Worth() {
    if (score_ >= kFull / 2) return true;
    if (++since_probe_ < kProbeEvery) return false;
    since_probe_ = 0;
    return true;
  }
  void Saw(bool found) { score_ += ((found ? kFull : 0) - score_) / 8; }

 private:
  static constexpr int kFull = 1024;
  static constexpr int kProbeEvery = 16;
  int score_ = kFull;
  int since_probe_ = 0;
};

struct Connection {
  enum class State { kHandshaking, kOpen, kRefused };

  Conversation id = kNoConversation;
  Side side = Side::kClient;
  int fd = -1;
  State state = State::kHandshaking;
  Clock::time_point handshake_deadline = Clock::time_point::max();  // server side, until the Hello
  std::string service;  // the listener's service (server side) or the target (client side)
  std::string refusal;  // client side: the server's reason
  wire::FrameReader reader;
  std::string outbox;
  std::uint32_t next_transaction = 0;
  bool watching_output = false;  // registered for EPOLLOUT in the conversations' epoll set
  // A blocking socket with a receive timeout of kDirectWait, waited on in a
  // receive (client side: AwaitOnConversation; server side: AwaitOnPeer).
  bool direct_wait = false;
  // Client side: the executes waiting for their acknowledgement, with the
  // acknowledgement once it came. More than one only in nested waits; the
  // vector keeps its room, so an execute allocates nothing here.
  struct Awaited {
    std::uint32_t transaction;
    std::optional<Ack> ack;
  };
  std::vector<Awaited> awaited;
  Awaited* FindAwaited(std::uint32_t transaction) {
    for (auto& a : awaited)
      if (a.transaction == transaction) return &a;
    return nullptr;
  }
  bool closed = false;
  // Server side: whether a read before a wait finds something here, in
  // ServeUntil (an answer after its request's acknowledgement) and in
  // ServeFor (a peer's next request); and the bytes read so far, to tell.
  ReadAhead answer_read_ahead;
  ReadAhead loop_read_ahead;
  // Server side: whether a receive that waits finds the peer's next frame
  // within kDirectWait, in ServeUntil and in ServeFor (AwaitOnPeer).
  ReadAhead answer_direct;
  ReadAhead loop_direct;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_before_read_ahead = 0;
};

class InstanceImpl;


// What an instance shares with its lenders: the mutex over its state, the
// thread that holds it now (none while the owner waits and nobody
// borrows) and the instance itself (null once it is destroyed).
struct Desk {
  std::mutex mutex;
  std::atomic<std::thread::id> holder{};
  InstanceImpl* instance = nullptr;  // guarded by mutex
};

// Holds the desk for the current scope unless this thread holds it already.
class Hold {
 public:
  explicit Hold(Desk& desk) : desk_(desk) {
    if (desk_.holder.load() == std::this_thread::get_id()) return;
    desk_.mutex.lock();
    desk_.holder = std::this_thread::get_id();
    owned_ = true;
  }
  ~Hold() {
    if (!owned_) return;
    desk_.holder = std::thread::id();
    desk_.mutex.unlock();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Desk& desk_;
  bool owned_ = false;
};

class LenderImpl final : public Lender {
 public:
  LenderImpl(std::shared_ptr<Desk> desk, std::thread::id owner) : desk_(std::move(desk)), owner_(owner) {}
  bool Borrow(const std::function<void(Instance& instance)>& work) override;

 private:
  const std::shared_ptr<Desk> desk_;
  const std::thread::id owner_;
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
        queue_(std::make_shared<QueueImpl>()),
        desk_(std::make_shared<Desk>()),
        lender_(std::make_shared<LenderImpl>(desk_, owner_)) {
    std::lock_guard lock(desk_->mutex);
    desk_->instance = this;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    conversations_epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || conversations_epoll_ < 0 || !Watch(epoll_, queue_->ReadFd(), EPOLLIN, kQueueTag) ||
        !Watch(epoll_, conversations_epoll_, EPOLLIN | EPOLLONESHOT, kConversationsTag)) {
      // Without epoll every wait polls the descriptors directly.
      CloseEpoll();
    }
  }

  ~InstanceImpl() override {
    Hold hold(*desk_);  // waits for a borrower to finish
    desk_->instance = nullptr;
    for (auto& [id, conn] : connections_) {
      Send(*conn, FrameKind::kBye, 0, kNoRequest, {});
      CloseSocket(*conn);
    }
    connections_.clear();
    for (auto& listener : listeners_) RemoveListener(listener);
    listeners_.clear();
    CloseEpoll();
    queue_->Close();
  }

  Status Ready() const {
    if (queue_->ReadFd() < 0) return Status::Error("cannot create the thread-message pipe");
    return Status::Ok();
  }

  Status RegisterService(std::string_view service) override {
    if (Status status = OnOwnerThread(); !status.ok()) return status;
    Hold hold(*desk_);
    if (!ValidServiceName(service))
      return Status::Error("\"" + std::string(service) +
                           "\" is not a valid service name (letters, digits, '_', '-' and '.', at most 64)");
    for (const auto& l : listeners_)
      if (l.service == service)
        return Status::Error("the service \"" + std::string(service) +
                             "\" is already registered by this instance");
    Listener listener;
    listener.service = std::string(service);
    listener.path = directory_ / listener.service;
    sockaddr_un addr{};
    if (Status status = MakeAddress(listener.path, addr); !status.ok()) return status;

    struct stat st {};
    if (lstat(listener.path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode))
        return Status::Error("cannot register \"" + listener.service + "\": " + listener.path.string() +
                             " exists and is not a socket");
      if (SocketIsLive(addr))
        return Status::Error("the service \"" + listener.service +
                             "\" is already registered by another running program");
      unlink(listener.path.c_str());  // stale: its owner died without removing it
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Status::FromErrno("cannot create a socket", errno);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
      int err = errno;
      close(fd);
      return Status::Error(
          "cannot register the service \"" + listener.service + "\" at " + listener.path.string() + ": " +
          (err == EADDRINUSE ? std::string("another program registered it just now") : ErrnoText(err)));
    }
    SetNonBlocking(fd);
    if (lstat(listener.path.c_str(), &st) == 0) {
      listener.device = st.st_dev;
      listener.inode = st.st_ino;
    }
    listener.fd = fd;
    if (conversations_epoll_ >= 0 &&
        !Watch(conversations_epoll_, fd, listening_ ? std::uint32_t{EPOLLIN} : 0u,
               kListenerTag | static_cast<unsigned>(fd)))
      AbandonEpoll();
    listeners_.push_back(std::move(listener));
    return Status::Ok();
  }

  Status UnregisterService(std::string_view service) override {
    if (Status status = OnOwnerThread(); !status.ok()) return status;
    Hold hold(*desk_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->service == service) {
        RemoveListener(*it);
        listeners_.erase(it);
        return Status::Ok();
      }
    }
    return Status::Error("the service \"" + std::string(service) + "\" is not registered by this instance");
  }

  Status Connect(std::string_view service, std::string_view topic, Conversation& conversation) override {
    conversation = kNoConversation;
    if (Status status = OnOwnerThread(); !status.ok()) return status;
    Hold hold(*desk_);
    if (!ValidServiceName(service))
      return Status::Error("\"" + std::string(service) + "\" is not a valid service name");
    if (topic.size() > 1024) return Status::Error("the topic name is longer than 1024 bytes");
    std::filesystem::path path = directory_ / std::string(service);
    sockaddr_un addr{};
    if (Status status = MakeAddress(path, addr); !status.ok()) return status;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Status::FromErrno("cannot create a socket", errno);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      close(fd);
      return Status::Error(
          "no program serves \"" + std::string(service) + "\"" +
          (err == ENOENT || err == ECONNREFUSED ? std::string() : " (" + ErrnoText(err) + ")"));
    }
    uid_t peer = 0;
    if (!PeerUid(fd, peer) || peer != geteuid()) {
      close(fd);
      return Status::Error("the program serving \"" + std::string(service) +
                           "\" runs as another user; refused");
    }
    // Our own conversations stay in blocking mode, with a receive timeout of
    // kDirectWait, so that Execute can wait for its acknowledgement in the
    // receive itself (AwaitOnConversation); every other call on them passes
    // MSG_DONTWAIT. Not a conversation with a service of this very instance:
    // its acknowledgement comes only once this thread serves the execute.
    const bool ours = std::any_of(listeners_.begin(), listeners_.end(),
                                  [&](const Listener& l) { return l.service == service; });
    const bool direct = !ours && SetDirectWindow(fd);
    if (!direct) SetNonBlocking(fd);
    auto conn = std::make_shared<Connection>();
    conn->id = ++last_id_;
    conn->side = Side::kClient;
    conn->direct_wait = direct;
    conn->fd = fd;
    conn->service = std::string(service);
    connections_[conn->id] = conn;
    WatchConversation(*conn);
    Send(*conn, FrameKind::kHello, 0, kNoRequest, wire::EncodeHello(service, topic));

    auto deadline = Clock::now() + options_.connect_timeout;
    WaitScope scope(*this);
    while (!conn->closed && conn->state == Connection::State::kHandshaking && Clock::now() < deadline)
      ServeOnce(deadline, /*thread_messages=*/false);
    if (!conn->closed && conn->state == Connection::State::kOpen) {
      conversation = conn->id;
      return Status::Ok();
    }

    std::string error;
    if (conn->state == Connection::State::kRefused)
      error = "\"" + std::string(service) + "\" refused the conversation" +
              (conn->refusal.empty() ? std::string() : ": " + conn->refusal);
    else if (conn->closed)
      error = "\"" + std::string(service) + "\" closed the connection before accepting it";
    else
      error = "\"" + std::string(service) + "\" did not accept the conversation within " +
              std::to_string(options_.connect_timeout.count()) + " ms";
    Close(conn, /*notify=*/false);
    return Status::Error(error);
  }

  Status Disconnect(Conversation conversation) override {
    if (Status status = OnOwnerThread(); !status.ok()) return status;
    Hold hold(*desk_);
    auto it = connections_.find(conversation);
    if (it == connections_.end()) return Status::Error("no such conversation");
    auto conn = it->second;
    Send(*conn, FrameKind::kBye, 0, kNoRequest, {});
    Close(conn, /*notify=*/false);
    return Status::Ok();
  }

  bool IsConnected(Conversation conversation) const override {
    if (!OnOwnerThread().ok()) return false;
    Hold hold(*desk_);
    auto it = connections_.find(conversation);
    return it != connections_.end() && it->second->state == Connection::State::kOpen;
  }

  Ack Execute(Conversation conversation, std::string_view data, std::chrono::milliseconds timeout,
              RequestId request) override {
    return Transact(conversation, data, timeout, request, nullptr);
  }

  Ack ExecuteRequest(Conversation conversation, std::string_view data, std::chrono::milliseconds timeout,
                     RequestId request, const std::function<bool()>& answered) override {
    return Transact(conversation, data, timeout, request, &answered);
  }

  // Execute and ExecuteRequest (`answered` set).
  Ack Transact(Conversation conversation, std::string_view data, std::chrono::milliseconds timeout,
               RequestId request, const std::function<bool()>* answered) {
    if (!OnOwnerThread().ok()) return Ack::kNoConversation;
    Hold hold(*desk_);
    auto it = connections_.find(conversation);
    if (it == connections_.end()) return Ack::kNoConversation;
    auto conn = it->second;
    if (conn->side != Side::kClient || conn->state != Connection::State::kOpen) return Ack::kNoConversation;
    if (data.size() > kMaxExecuteBytes) return Ack::kRefused;

    std::uint32_t txn = ++conn->next_transaction;
    if (txn == 0) txn = ++conn->next_transaction;
    conn->awaited.push_back({txn, std::nullopt});
    Send(*conn, FrameKind::kExecute, txn, request, data);

    auto deadline = Clock::now() + timeout;
    WaitScope scope(*this);
    // A request's answer comes after its acknowledgement: waiting for the
    // answer first takes both with one wait (on one processor the peer runs
    // meanwhile and sends both).
    if (answered && conn->direct_wait && timeout >= kDirectWait)
      AwaitOnPeer(&Connection::answer_direct, deadline, [&] { return conn->closed || (*answered)(); });
    if (conn->direct_wait && timeout >= kDirectWait) AwaitOnConversation(conn, txn);
    // Looked up by transaction each time: a nested execute may add entries.
    while (!conn->closed && !conn->FindAwaited(txn)->ack && Clock::now() < deadline)
      ServeOnce(deadline, /*thread_messages=*/false);
    const std::optional<Ack> ack = conn->FindAwaited(txn)->ack;
    std::erase_if(conn->awaited, [txn](const Connection::Awaited& a) { return a.transaction == txn; });
    if (ack) return *ack;
    if (conn->closed) return Ack::kNoConversation;
    return Ack::kTimedOut;
  }

  bool ServeUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) override {
    if (!OnOwnerThread().ok()) return false;
    Hold hold(*desk_);
    const auto deadline = Clock::now() + timeout;
    WaitScope scope(*this);
    if (done()) return true;
    // What is awaited usually comes from a peer on a conversation it opened
    // to us (an answer after the acknowledgement of its request): waited
    // for in a receive there, or, when that cannot be, often there already,
    // so that one read of those saves a wait, while it is there often enough
    // (ReadAhead).
    if (!AwaitOnPeer(&Connection::answer_direct, deadline, done))
      ReadPeersConversations(&Connection::answer_read_ahead);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      ServeOnce(deadline, /*thread_messages=*/false);
    }
    return true;
  }

  void Run() override {
    if (!OnOwnerThread().ok()) return;
    Hold hold(*desk_);
    while (!quit_) ServeOnce(Clock::time_point::max(), wait_depth_ == 0);
    quit_ = false;
  }

  bool ServeFor(std::chrono::milliseconds timeout) override {
    if (!OnOwnerThread().ok()) return false;
    Hold hold(*desk_);
    auto deadline = Clock::now() + timeout;
    // A loop that serves a peer in turns (its request, our answer, its next
    // request) often finds the peer's next message there already: one read
    // of the peers' conversations saves a wait, while it is there often
    // enough (a peer that works between its requests sends the next one
    // only later: ReadAhead). Better still, the next request is waited for
    // in a receive on the peer's conversation, when that can be; the wait
    // ends with the first frame served, so thread messages wait for it at
    // most kDirectWait.
    if (wait_depth_ == 0) {
      const std::uint64_t served = frames_served_;
      if (!AwaitOnPeer(&Connection::loop_direct, deadline, [&] { return quit_ || frames_served_ != served; }))
        ReadPeersConversations(&Connection::loop_read_ahead);
    }
    while (!quit_) {
      ServeOnce(deadline, wait_depth_ == 0);
      if (Clock::now() >= deadline) break;
    }
    bool quitted = quit_;
    quit_ = false;
    return quitted;
  }

  void Quit() override { quit_ = true; }

  std::shared_ptr<ThreadQueue> Queue() const override { return queue_; }
  std::shared_ptr<Lender> Lending() const override {
    lending_ = true;
    return lender_;
  }

  // Runs a borrower's work; the borrower holds the desk. The owner's loop
  // leaves the conversations to the borrower meanwhile (see WaitInLoop).
  void Lend(const std::function<void(Instance& instance)>& work) {
    struct Borrowing {
      InstanceImpl& instance;
      explicit Borrowing(InstanceImpl& i) : instance(i) {
        instance.borrows_.fetch_add(1);
        instance.borrowing_ = true;
      }
      ~Borrowing() { instance.borrowing_ = false; }
    } borrowing(*this);
    WaitScope scope(*this);
    work(*this);
  }

  const std::filesystem::path& RendezvousDirectory() const override { return directory_; }

 private:
  // The poll loop's working vectors, one set per nesting depth.
  struct Round {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Connection>> polled;
    std::vector<std::pair<std::shared_ptr<Connection>, short>> active;
    std::vector<int> accepting;
    bool woken = false;  // the loop's epoll wait saw the thread queue's pipe
  };

  struct WaitScope {
    explicit WaitScope(InstanceImpl& i) : instance(i) { ++instance.wait_depth_; }
    ~WaitScope() { --instance.wait_depth_; }
    InstanceImpl& instance;
  };

  Status OnOwnerThread() const {
    const std::thread::id self = std::this_thread::get_id();
    if (self == owner_ || desk_->holder.load() == self) return Status::Ok();
    Status status = Status::Error("a DDE instance was used from a thread other than the one that created it");
    std::cerr << "fewn_dde: " << status.message() << '\n';
    return status;
  }

  void RemoveListener(Listener& listener) {
    if (listener.fd >= 0 && conversations_epoll_ >= 0)
      epoll_ctl(conversations_epoll_, EPOLL_CTL_DEL, listener.fd, nullptr);
    if (listener.fd >= 0) close(listener.fd);
    listener.fd = -1;
    // Remove the socket file only if it is still ours, not a successor's.
    struct stat st {};
    if (lstat(listener.path.c_str(), &st) == 0 && st.st_dev == listener.device && st.st_ino == listener.inode)
      unlink(listener.path.c_str());
  }

  void CloseSocket(Connection& conn) {
    if (conn.fd >= 0) {
      if (conversations_epoll_ >= 0) epoll_ctl(conversations_epoll_, EPOLL_CTL_DEL, conn.fd, nullptr);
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

  // Queues one frame and writes what the socket takes now. With nothing
  // queued before it, header and payload go out in one sendmsg, without
  // being copied into the outbox.
  void Send(Connection& conn, FrameKind kind, std::uint32_t transaction, RequestId request,
            std::string_view payload) {
    if (conn.closed) return;
    char header[wire::kHeaderBytes];
    wire::EncodeHeader(kind, transaction, request, payload.size(), header);
    std::size_t sent = 0;
    const std::size_t total = sizeof header + payload.size();
    if (conn.outbox.empty() && conn.fd >= 0) {
      // A small frame is copied behind its header and sent with send(), which
      // costs less than a sendmsg with two parts; a large one goes out from
      // where it lies.
      char small[kSmallFrameBytes];
      iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = payload.empty() ? 1 : 2;
      const bool copied = total <= sizeof small;
      if (copied) {
        std::memcpy(small, header, sizeof header);
        if (!payload.empty()) std::memcpy(small + sizeof header, payload.data(), payload.size());
      }
      for (;;) {
        const ssize_t n = copied ? send(conn.fd, small, total, kNoWait) : sendmsg(conn.fd, &message, kNoWait);
        if (n >= 0) {
          sent = static_cast<std::size_t>(n);
          break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;  // broken: the next read sees it
        break;
      }
      if (sent == total) return;
    }
    if (sent < sizeof header) conn.outbox.append(header + sent, sizeof header - sent);
    const std::size_t payload_sent = sent > sizeof header ? sent - sizeof header : 0;
    conn.outbox.append(payload.substr(payload_sent));
    Flush(conn);
  }

  // Writes as much of the outbox as the socket takes now. Returns false
  // when the connection broke.
  bool Flush(Connection& conn) {
    while (!conn.outbox.empty() && conn.fd >= 0) {
      ssize_t n = send(conn.fd, conn.outbox.data(), conn.outbox.size(), kNoWait);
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
  // then serves it. The vectors are members, reused from round to round; a
  // nested round (a callback that waits) uses its own set.
  void ServeOnce(Clock::time_point deadline, bool thread_messages) {
    Round& round = CurrentRound();

    const bool owner = std::this_thread::get_id() == owner_;
    if (owner && epoll_abandoned_ && epoll_ >= 0) CloseEpoll();
    if (thread_messages && epoll_ >= 0 && owner && lending_.load()) {
      if (WaitInLoop(deadline, round)) Process(round, /*wake=*/round.woken);
      return;
    }
    if (!owner && epoll_ >= 0 && !epoll_abandoned_) {
      // A borrower waits on the conversations' set (listeners included).
      if (WaitAsBorrower(deadline, round)) Process(round, /*wake=*/false);
      return;
    }

    const Clock::time_point now = Clock::now();
    Clock::time_point wake_at = deadline;
    if (thread_messages) round.fds.push_back({queue_->ReadFd(), POLLIN, 0});
    const bool accepting = now >= accept_paused_until_;
    if (!accepting) wake_at = std::min(wake_at, accept_paused_until_);
    const std::size_t first_listener = round.fds.size();
    if (accepting)
      for (const auto& l : listeners_) round.fds.push_back({l.fd, POLLIN, 0});
    const std::size_t first_connection = round.fds.size();
    for (const auto& [id, conn] : connections_) {
      short events = POLLIN;
      if (!conn->outbox.empty()) events |= POLLOUT;
      round.fds.push_back({conn->fd, events, 0});
      round.polled.push_back(conn);
      wake_at = std::min(wake_at, conn->handshake_deadline);
    }

    const int timeout_ms = TimeoutMs(wake_at, now);
    int ready = 0;
    {
      Unhold unhold(*this);
      ready = poll(round.fds.data(), round.fds.size(), timeout_ms);
    }
    if (ready < 0) return;
    if (ready == 0) {
      CloseSilentConnections();
      return;
    }

    const bool wake = thread_messages && (round.fds[0].revents & POLLIN) != 0;
    for (std::size_t i = first_listener; i < first_connection; ++i)
      if (round.fds[i].revents & POLLIN) round.accepting.push_back(round.fds[i].fd);
    for (std::size_t i = 0; i < round.polled.size(); ++i) {
      const short revents = round.fds[first_connection + i].revents;
      if (revents) round.active.emplace_back(round.polled[i], revents);
    }
    round.polled.clear();  // drop the references before callbacks of later rounds
    Process(round, wake);
  }

  // Reads, without waiting, the open conversations that peers opened where
  // something is usually there by now (`guess`: each conversation's own
  // record; an idle one is left to the wait).
  void ReadPeersConversations(ReadAhead Connection::*guess) {
    Round& round = CurrentRound();
    for (const auto& [id, conn] : connections_)
      if (conn->side == Side::kServer && conn->state == Connection::State::kOpen && ((*conn).*guess).Worth()) {
        conn->bytes_before_read_ahead = conn->bytes_read;
        round.active.emplace_back(conn, POLLIN);
        round.polled.push_back(conn);
      }
    if (round.active.empty()) return;
    Process(round, /*wake=*/false);
    for (const auto& conn : round.polled) ((*conn).*guess).Saw(conn->bytes_read != conn->bytes_before_read_ahead);
    round.polled.clear();
  }

  // The working vectors of a round at the current depth, emptied.
  Round& CurrentRound() {
    const std::size_t depth = static_cast<std::size_t>(wait_depth_);
    if (rounds_.size() <= depth) rounds_.resize(depth + 1);
    Round& round = rounds_[depth];
    round.fds.clear();
    round.polled.clear();
    round.active.clear();
    round.accepting.clear();
    return round;
  }

  // Serves what a round found ready.
  void Process(Round& round, bool wake) {
    for (int fd : round.accepting) Accept(fd);
    // Conversations that peers opened come first: there a peer may wait for
    // our acknowledgement, while on ours it is we who wait for the peer's,
    // so a peer's message answered first lets the peer go on sooner.
    if (round.active.size() > 1)
      std::stable_partition(round.active.begin(), round.active.end(),
                            [](const auto& entry) { return entry.first->side == Side::kServer; });
    for (auto& [conn, revents] : round.active) {
      if (conn->closed) continue;
      if (revents & POLLOUT) {
        if (!Flush(*conn)) {
          Close(conn, true);
          continue;
        }
      }
      if (revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(conn);
    }
    round.active.clear();  // drop the references before callbacks of later rounds
    CloseSilentConnections();
    if (wake) ServeThreadMessages();
  }

  // The owner lets go of the desk while it waits, so that another thread may
  // borrow the instance meanwhile; a borrower keeps it throughout.
  struct Unhold {
    explicit Unhold(InstanceImpl& i)
        : instance(i), lent(std::this_thread::get_id() == i.owner_ && i.desk_->holder.load() == i.owner_) {
      if (!lent) return;
      instance.desk_->holder = std::thread::id();
      instance.desk_->mutex.unlock();
    }
    ~Unhold() {
      if (!lent) return;
      instance.desk_->mutex.lock();
      instance.desk_->holder = instance.owner_;
    }
    InstanceImpl& instance;
    const bool lent;
  };

  static int TimeoutMs(Clock::time_point wake_at, Clock::time_point now) {
    if (wake_at == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  }

  // The owner's loop round: one wait on the epoll set. Fills `round` with
  // what is ready; false when nothing is (the wait timed out or failed).
  //
  // The conversations' set is watched one-shot: the owner looks at it again
  // only once it has served what woke it. While borrowers come one after
  // the other, the owner leaves it unwatched, so that the traffic the
  // borrowers carry does not wake it, and looks again every
  // kUnwatchedLook; once a look finds that no borrow began since the last
  // one, it watches the set again (what arrived meanwhile wakes it at once).
  // A borrower thus costs the owner nothing in the usual case, and a peer's
  // message that arrives between borrows waits at most two looks.
  bool WaitInLoop(Clock::time_point deadline, Round& round) {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake_at = std::min(deadline, Rewatch(now));
    if (!WatchConversationsUnlessBorrowed()) wake_at = std::min(wake_at, now + kUnwatchedLook);
    epoll_event events[16];
    int ready = 0;
    {
      Unhold unhold(*this);
      ready = epoll_wait(epoll_, events, 16, TimeoutMs(wake_at, now));
      // What wakes the owner while a borrower works is the borrower's
      // traffic or the owner's own look: it waits on without the desk.
      while (ready >= 0 && borrowing_.load() && !QueueIsAmong(events, ready)) {
        if (ready > 0) conversations_watched_ = false;  // the one shot is spent
        ready = epoll_wait(epoll_, events, 16, static_cast<int>(kUnwatchedLook.count()));
      }
    }
    round.woken = false;
    if (ready <= 0) {
      if (ready == 0) CloseSilentConnections();
      return false;
    }
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kQueueTag) {
        round.woken = true;
      } else if (tag == kConversationsTag) {
        conversations_watched_ = false;  // the one shot is spent
        TakeReadyConversations(0, round);
      }
    }
    return true;
  }

  // A borrower's round: one wait on the conversations' epoll set.
  bool WaitAsBorrower(Clock::time_point deadline, Round& round) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point wake_at = std::min(deadline, Rewatch(now));
    const int ready = TakeReadyConversations(TimeoutMs(wake_at, now), round);
    if (ready == 0) CloseSilentConnections();
    return ready > 0;
  }

  // Brings the conversations' set up to date: the listeners watched only
  // while accepting, output watched exactly for the conversations with
  // something queued. Returns when the next round must wake at the latest
  // (the end of an accept pause, the earliest hello deadline).
  Clock::time_point Rewatch(Clock::time_point now) {
    Clock::time_point earliest = Clock::time_point::max();
    const bool accepting = now >= accept_paused_until_;
    if (!accepting) earliest = accept_paused_until_;
    if (accepting != listening_) {
      listening_ = accepting;
      for (const auto& l : listeners_)
        Rewatch(conversations_epoll_, l.fd, accepting ? std::uint32_t{EPOLLIN} : 0u,
                kListenerTag | static_cast<unsigned>(l.fd));
    }
    for (const auto& [id, conn] : connections_) {
      earliest = std::min(earliest, conn->handshake_deadline);
      const bool output = !conn->outbox.empty();
      if (output != conn->watching_output && conn->fd >= 0) {
        conn->watching_output = output;
        Rewatch(conversations_epoll_, conn->fd,
                output ? std::uint32_t{EPOLLIN | EPOLLOUT} : std::uint32_t{EPOLLIN}, conn->id);
      }
    }
    return earliest;
  }

  // Waits up to `timeout_ms` on the conversations' set and adds what is
  // ready to the round; the number of ready entries (or -1).
  int TakeReadyConversations(int timeout_ms, Round& round) {
    epoll_event ready[64];
    const int n = epoll_wait(conversations_epoll_, ready, 64, timeout_ms);
    for (int j = 0; j < n; ++j) {
      // Copied out: epoll_event is packed, its fields are not aligned.
      const std::uint64_t id = ready[j].data.u64;
      const std::uint32_t events = ready[j].events;
      if ((id & kListenerTag) != 0) {
        if (listening_) round.accepting.push_back(static_cast<int>(id & 0xffffffffu));
        continue;
      }
      const auto it = connections_.find(id);
      if (it != connections_.end()) round.active.emplace_back(it->second, PollEvents(events));
    }
    return n;
  }

  static short PollEvents(std::uint32_t epoll_events) {
    short events = 0;
    if (epoll_events & EPOLLIN) events |= POLLIN;
    if (epoll_events & EPOLLOUT) events |= POLLOUT;
    if (epoll_events & EPOLLHUP) events |= POLLHUP;
    if (epoll_events & EPOLLERR) events |= POLLERR;
    return events;
  }

  static bool Watch(int epoll, int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
  }
  static void Rewatch(int epoll, int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
  }
  void WatchConversation(Connection& conn) {
    if (conversations_epoll_ >= 0 && !Watch(conversations_epoll_, conn.fd, EPOLLIN, conn.id)) AbandonEpoll();
  }
  // Watches the conversations' set in the owner's loop again, unless a
  // borrow is under way or began since the last look; true when watched.
  bool WatchConversationsUnlessBorrowed() {
    if (conversations_watched_) return true;
    const std::uint64_t borrows = borrows_.load();
    if (borrowing_.load() || borrows != borrows_seen_) {
      borrows_seen_ = borrows;
      return false;
    }
    Rewatch(epoll_, conversations_epoll_, EPOLLIN | EPOLLONESHOT, kConversationsTag);
    conversations_watched_ = true;
    return true;
  }
  static bool QueueIsAmong(const epoll_event* events, int ready) {
    for (int i = 0; i < ready; ++i)
      if (events[i].data.u64 == kQueueTag) return true;
    return false;
  }
  // A descriptor could not be added to the epoll sets: from the owner's next
  // round on, every wait polls the descriptors directly. The owner may be
  // waiting on the sets now, so it is woken to leave them.
  void AbandonEpoll() {
    epoll_abandoned_ = true;
    queue_->Wake();
  }
  void CloseEpoll() {
    if (epoll_ >= 0) close(epoll_);
    if (conversations_epoll_ >= 0) close(conversations_epoll_);
    epoll_ = conversations_epoll_ = -1;
  }

  // Accepted connections that did not send their Hello in time are closed,
  // so that idle connections cannot fill the descriptor table.
  void CloseSilentConnections() {
    const bool any = std::any_of(connections_.begin(), connections_.end(), [](const auto& entry) {
      return entry.second->state == Connection::State::kHandshaking;
    });
    if (!any) return;  // the usual case: no clock read
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Connection>> silent;
    for (const auto& [id, conn] : connections_)
      if (conn->state == Connection::State::kHandshaking && conn->handshake_deadline <= now)
        silent.push_back(conn);
    for (const auto& conn : silent) {
      std::cerr << "fewn_dde: closed a connection to \"" << conn->service << "\" that sent no hello within "
                << options_.handshake_timeout.count() << " ms\n";
      Close(conn, false);
    }
  }

  void Accept(int listen_fd) {
    const Listener* listener = nullptr;
    for (const auto& l : listeners_)
      if (l.fd == listen_fd) listener = &l;
    if (!listener) return;  // unregistered by a callback in this round
    for (;;) {
      // Blocking, with a receive timeout, so that AwaitOnPeer can wait in
      // a receive; every other call on it passes MSG_DONTWAIT.
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: the pending connection stays in the backlog
          // and would wake every round. Pause accepting instead of spinning.
          if (!accept_paused_logged_) {
            // Written straight to the descriptor: with the table full, the
            // stream machinery may itself need one.
            const std::string text = "fewn_dde: cannot accept a connection to \"" + listener->service +
                                     "\": " + ErrnoText(errno) + "; accepting pauses for " +
                                     std::to_string(options_.accept_backoff.count()) + " ms at a time\n";
            [[maybe_unused]] const Status written = WriteAll(2, text, "standard error");
          }
          accept_paused_logged_ = true;
          accept_paused_until_ = Clock::now() + options_.accept_backoff;
        }
        return;
      }
      accept_paused_logged_ = false;
      uid_t peer = 0;
      if (!PeerUid(fd, peer) || peer != geteuid()) {
        std::cerr << "fewn_dde: refused a connection to \"" << listener->service
                  << "\" from a process of another user\n";
        close(fd);
        continue;
      }
      const bool direct = SetDirectWindow(fd);
      if (!direct) SetNonBlocking(fd);
      auto conn = std::make_shared<Connection>();
      conn->id = ++last_id_;
      conn->side = Side::kServer;
      conn->direct_wait = direct;
      conn->fd = fd;
      conn->service = listener->service;
      conn->handshake_deadline = Clock::now() + options_.handshake_timeout;
      connections_[conn->id] = conn;
      WatchConversation(*conn);
    }
  }

  void ReadFrom(const std::shared_ptr<Connection>& conn) {
    char buf[64 * 1024];
    bool eof = false;
    for (;;) {
      ssize_t n = recv(conn->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        conn->bytes_read += static_cast<std::uint64_t>(n);
        conn->reader.Append(buf, static_cast<std::size_t>(n));
        // A short read took everything there was: no second call for EAGAIN.
        if (static_cast<std::size_t>(n) < sizeof buf) break;
        if (conn->reader.Buffered() >= 4u * 1024 * 1024) break;  // dispatch before reading more
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      eof = true;  // orderly end, or a reset by a dying peer
      break;
    }
    DispatchReceived(conn);
    if (eof && !conn->closed) Close(conn, true);
  }

  // Dispatches every complete frame that the conversation's reader holds.
  void DispatchReceived(const std::shared_ptr<Connection>& conn) {
    while (!conn->closed) {
      // The payload is read into the room of the last one (a nested
      // dispatch, which finds it taken, makes its own), so a frame of the
      // usual size allocates nothing.
      Frame frame;
      frame.payload.swap(spare_payload_);
      std::string error;
      auto result = conn->reader.Next(frame, error);
      if (result == wire::FrameReader::Result::kFrame) Dispatch(conn, frame);
      if (frame.payload.capacity() > spare_payload_.capacity() && frame.payload.capacity() <= kKeptPayload)
        spare_payload_.swap(frame.payload);
      if (result == wire::FrameReader::Result::kNeedMore) break;
      if (result == wire::FrameReader::Result::kError) {
        std::cerr << "fewn_dde: dropped a conversation on \"" << conn->service << "\": " << error << '\n';
        Close(conn, true);
        return;
      }
    }
  }

  // Waits for the acknowledgement of `transaction` in a receive on its own
  // conversation, for at most kDirectWait: a peer acknowledges an execute
  // before it sends anything else for it, and a thread woken from a receive
  // costs its waker less than one woken from a poll. Meanwhile nothing else
  // is served, which is why the wait is short; what it leaves undone, the
  // general wait serves.
  void AwaitOnConversation(const std::shared_ptr<Connection>& conn, std::uint32_t transaction) {
    char buf[4096];
    // Bounded as a whole too: a peer that sends a byte at a time does not
    // keep the thread here.
    const Clock::time_point until = Clock::now() + kDirectWait;
    while (!conn->closed && !conn->FindAwaited(transaction)->ack && Clock::now() < until) {
      const ssize_t n = recv(conn->fd, buf, sizeof buf, 0);
      if (n > 0) {
        conn->reader.Append(buf, static_cast<std::size_t>(n));
        DispatchReceived(conn);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) Close(conn, true);  // the peer went away
      return;                         // the window ended, or a failure the general wait sees
    }
  }

  // The receive timeout of a conversation waited on in a receive; false
  // when the socket does not take it.
  static bool SetDirectWindow(int fd) {
    const timeval window{0, static_cast<suseconds_t>(
                                std::chrono::duration_cast<std::chrono::microseconds>(kDirectWait).count())};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &window, sizeof window) == 0;
  }

  // Waits for a peer's next frames in a receive on its conversation, until
  // `stop` is true (it is asked before every receive and after every frame)
  // or kDirectWait has passed, and serves them; false, without waiting, when
  // that is not for now: `deadline` is sooner, more than one conversation
  // that a peer opened is open (the others would wait), a lender was handed
  // out and this is the owner (a borrower would wait for the desk), or the
  // peer's frame seldom came within the window of late (`guess`). Nothing
  // else is served meanwhile, which is why the window is short.
  template <typename Stop>
  bool AwaitOnPeer(ReadAhead Connection::*guess, Clock::time_point deadline, Stop&& stop) {
    Clock::time_point now = Clock::now();
    if (deadline - now < kDirectWait) return false;
    if (std::this_thread::get_id() == owner_ && lending_.load()) return false;
    std::shared_ptr<Connection> peer;
    for (const auto& [id, conn] : connections_) {
      if (conn->side != Side::kServer || conn->state != Connection::State::kOpen) continue;
      if (peer) return false;
      peer = conn;
    }
    if (!peer || !peer->direct_wait || !((*peer).*guess).Worth()) return false;
    const std::uint64_t before = peer->bytes_read;
    const Clock::time_point until = now + kDirectWait;
    char buf[64 * 1024];
    while (!peer->closed && !stop() && now < until) {
      const ssize_t n = recv(peer->fd, buf, sizeof buf, 0);
      if (n > 0) {
        peer->bytes_read += static_cast<std::uint64_t>(n);
        peer->reader.Append(buf, static_cast<std::size_t>(n));
        DispatchReceived(peer);
        now = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) Close(peer, true);  // the peer went away
      break;                          // the window ended, or a failure the general wait sees
    }
    ((*peer).*guess).Saw(peer->bytes_read != before);
    return true;
  }

  void ProtocolError(const std::shared_ptr<Connection>& conn, const std::string& what) {
    std::cerr << "fewn_dde: dropped a conversation on \"" << conn->service << "\": " << what << '\n';
    Close(conn, true);
  }

  void Dispatch(const std::shared_ptr<Connection>& conn, Frame& frame) {
    ++frames_served_;
    if (frame.kind == FrameKind::kBye) {
      Close(conn, true);
      return;
    }
    if (conn->side == Side::kServer)
      DispatchOnServer(conn, frame);
    else
      DispatchOnClient(conn, frame);
  }

  void DispatchOnServer(const std::shared_ptr<Connection>& conn, const Frame& frame) {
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
      if (callbacks_.on_connect)
        accept = Guard([&] { return callbacks_.on_connect(conn->id, service, topic); });
      if (conn->closed) return;
      if (!accept) {
        Refuse(conn, "the service refused the topic \"" + topic + "\"");
        return;
      }
      conn->state = Connection::State::kOpen;
      conn->handshake_deadline = Clock::time_point::max();
      Send(*conn, FrameKind::kAccept, 0, kNoRequest, {});
      return;
    }
    if (frame.kind != FrameKind::kExecute) {
      ProtocolError(conn, "unexpected frame of kind " + std::to_string(static_cast<int>(frame.kind)));
      return;
    }
    bool ack = false;
    if (callbacks_.on_execute)
      ack = Guard([&] { return callbacks_.on_execute(conn->id, frame.payload, frame.request); });
    if (conn->closed) return;
    Send(*conn, ack ? FrameKind::kAck : FrameKind::kNack, frame.transaction, kNoRequest, {});
  }

  // Refuses a connection with `reason`, cut to what a Refuse frame may carry
  // (a long topic would otherwise make the refusal itself break the protocol).
  void Refuse(const std::shared_ptr<Connection>& conn, std::string reason) {
    const std::size_t limit = wire::MaxPayload(FrameKind::kRefuse);
    if (reason.size() > limit) reason = reason.substr(0, limit - 3) + "...";
    Send(*conn, FrameKind::kRefuse, 0, kNoRequest, reason);
    Close(conn, false);
  }

  void DispatchOnClient(const std::shared_ptr<Connection>& conn, const Frame& frame) {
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
    if (Connection::Awaited* awaited = conn->FindAwaited(frame.transaction))
      awaited->ack = frame.kind == FrameKind::kAck ? Ack::kAcknowledged : Ack::kRefused;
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
  std::shared_ptr<Desk> desk_;
  std::shared_ptr<LenderImpl> lender_;
  // How long Execute waits for its acknowledgement in a receive on its own
  // conversation before it serves every conversation while it waits.
  static constexpr std::chrono::milliseconds kDirectWait{5};
  // Sends never block: our own conversations are in blocking mode.
  static constexpr int kNoWait = MSG_NOSIGNAL | MSG_DONTWAIT;
  // The largest frame that Send copies behind its header for one send().
  static constexpr std::size_t kSmallFrameBytes = 1024;
  // The owner's loop waits on epoll_ (the queue's pipe and
  // conversations_epoll_, which holds every conversation and, while
  // accepting, the listeners).
  static constexpr std::uint64_t kQueueTag = 0;
  static constexpr std::uint64_t kConversationsTag = 1;
  static constexpr std::uint64_t kListenerTag = std::uint64_t{1} << 32;
  int epoll_ = -1;
  int conversations_epoll_ = -1;
  bool listening_ = true;  // the listeners are watched in conversations_epoll_
  // The owner's loop watches conversations_epoll_ (one-shot); owner only.
  bool conversations_watched_ = true;
  std::uint64_t borrows_seen_ = 0;  // borrows_ at the owner's last look; owner only
  std::uint64_t frames_served_ = 0;  // frames dispatched, ever
  // The room of the last frame's payload, for the next one (DispatchReceived);
  // a room grown for a long message beyond kKeptPayload is given back.
  std::string spare_payload_;
  static constexpr std::size_t kKeptPayload = 64 * 1024;
  // How often an owner that leaves the conversations to borrowers looks again.
  static constexpr std::chrono::milliseconds kUnwatchedLook{1};
  std::atomic<std::uint64_t> borrows_{0};  // borrows begun, ever
  std::atomic<bool> borrowing_{false};     // a borrower works now
  bool epoll_abandoned_ = false;
  // Set once a lender was handed out: only then does the loop wait on the
  // epoll sets (one wait more per round than a poll when nobody borrows).
  mutable std::atomic<bool> lending_{false};
  std::vector<Listener> listeners_;
  std::map<Conversation, std::shared_ptr<Connection>> connections_;
  Conversation last_id_ = kNoConversation;
  int wait_depth_ = 0;
  bool quit_ = false;
  Clock::time_point accept_paused_until_{};
  bool accept_paused_logged_ = false;

  std::deque<Round> rounds_;  // a deque: a nested round never moves an outer one
};

bool LenderImpl::Borrow(const std::function<void(Instance& instance)>& work) {
  const std::thread::id self = std::this_thread::get_id();
  if (self == owner_ || desk_->holder.load() == self) return false;
  Hold hold(*desk_);
  if (!desk_->instance) return false;
  desk_->instance->Lend(work);
  return true;
}

}  // namespace

const char* AckName(Ack ack) {
  switch (ack) {
    case Ack::kAcknowledged:
      return "acknowledged";
    case Ack::kRefused:
      return "refused";
    case Ack::kTimedOut:
      return "timed out";
    case Ack::kNoConversation:
      return "no conversation";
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

Status PrepareRendezvousDirectory(const std::filesystem::path& directory) {
  return buffer_file::PreparePrivateDirectory(directory, "the rendezvous directory");
}

bool ServiceIsLive(const std::filesystem::path& directory, std::string_view service) {
  if (!ValidServiceName(service)) return false;
  sockaddr_un addr{};
  return MakeAddress(directory / std::string(service), addr).ok() && SocketIsLive(addr);
}

Status Instance::Create(Callbacks callbacks, const Options& options, std::unique_ptr<Instance>& instance) {
  instance.reset();
  std::filesystem::path directory = ResolveRendezvousDirectory(options);
  if (Status status = PrepareRendezvousDirectory(directory); !status.ok()) return status;
  auto made = std::make_unique<InstanceImpl>(std::move(callbacks), options, directory);
  if (Status status = made->Ready(); !status.ok()) return status;
  instance = std::move(made);
  return Status::Ok();
}

}  // namespace fewn::dde
