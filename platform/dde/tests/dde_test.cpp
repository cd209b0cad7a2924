#include "platform/dde/dde.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "platform/dde/frame.h"

namespace fewn::dde {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kLong = 10s;  // generous: only reached when something is broken

// Waits, for at most kLong, until `done` holds; its last answer.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return done();
}

// A fresh directory, removed with its contents on destruction. mkdtemp creates it with mode 0700,
// which matters because an instance refuses a rendezvous directory that is open to others.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "fewn-dde-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer that it may change.
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload does not report a failed removal by throwing, which inside a
    // destructor would end the process.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Keeps a test's sockets inside its own directory, away from the directories that
// ResolveRendezvousDirectory would choose by default.
Options In(const fs::path& dir) {
  Options o;
  o.rendezvous_directory = dir;
  o.connect_timeout = kLong;
  return o;
}

// The calls below in the old style, so that each test reads the reason of a
// failure as text.
std::unique_ptr<Instance> MakeInstance(Callbacks callbacks, const Options& options, std::string& error) {
  std::unique_ptr<Instance> instance;
  const Status status = Instance::Create(std::move(callbacks), options, instance);
  // The error text is written only on failure, so a string shared by several calls holds the
  // reason of the latest one that failed.
  if (!status.ok()) error = status.message();
  return instance;
}

bool Register(Instance& instance, std::string_view service, std::string& error) {
  const Status status = instance.RegisterService(service);
  if (!status.ok()) error = status.message();
  return status.ok();
}

Conversation ConnectTo(Instance& instance, std::string_view service, std::string_view topic,
                       std::string& error) {
  Conversation conversation = kNoConversation;
  const Status status = instance.Connect(service, topic, conversation);
  if (!status.ok()) error = status.message();
  return conversation;
}

// An instance living on a thread of its own, running its loop until stopped.
class ServerThread {
 public:
  // Returns only once the service is registered or the start has failed, so a test may connect
  // right after construction.
  ServerThread(const fs::path& dir, std::string service, Callbacks callbacks, Options options = {}) {
    // Options without a directory are replaced as a whole, other settings included. A test that
    // changes a setting has to start from In(dir), as the handshake timeout test does.
    if (options.rendezvous_directory.empty()) options = In(dir);
    std::promise<std::shared_ptr<ThreadQueue>> ready;
    auto started = ready.get_future();
    // The lambda refers to the constructor's own parameters and locals, which are gone once the
    // constructor returns. It must therefore be done with them when it fulfils the promise; after
    // that it uses only its own variables.
    thread_ = std::thread([&, callbacks = std::move(callbacks)]() mutable {
      // Copied out first, because the handler is replaced below by one that filters out kQuit
      // before passing messages on.
      auto user_message = callbacks.on_thread_message;
      // Filled in once the instance exists, and before the queue is handed out, so no kQuit can be
      // posted while it is null. It is declared before the instance and so outlives it.
      Instance* self = nullptr;
      callbacks.on_thread_message = [&self, user_message](std::uint32_t m, std::intptr_t w, std::intptr_t l) {
        if (m == kQuit)
          self->Quit();
        else if (user_message)
          user_message(m, w, l);
      };
      std::string error;
      auto instance = MakeInstance(std::move(callbacks), options, error);
      if (!instance || !Register(*instance, service, error)) {
        ADD_FAILURE() << error;
        // A null queue releases the waiting constructor. Stop then has nothing to post to and just
        // joins the thread.
        ready.set_value(nullptr);
        return;
      }
      self = instance.get();
      // Must be set before the promise is fulfilled: that is what makes the pointer visible to the
      // thread that constructed this object.
      instance_ = self;
      ready.set_value(instance->Queue());
      // Returns after Quit. The instance is then destroyed here, on the thread that created it.
      instance->Run();
    });
    queue_ = started.get();
  }
  ~ServerThread() { Stop(); }
  // May be called more than once: a test can stop the server early and the destructor will call
  // this again. The second post goes to a closed queue and fails, and the joined thread is
  // skipped.
  void Stop() {
    if (queue_) queue_->Post(kQuit);
    if (thread_.joinable()) thread_.join();
  }
  ThreadQueue& queue() { return *queue_; }
  Instance* instance() { return instance_; }  // for calls made from its own callbacks

  // Reserved for Stop and never passed to a test's own handler. Tests that post to a running
  // server use other numbers, such as 0x406.
  static constexpr std::uint32_t kQuit = 0x405;

 private:
  std::thread thread_;
  std::shared_ptr<ThreadQueue> queue_;
  // Stop does not clear this, and the instance is destroyed when its thread ends, so the pointer
  // must not be used after that.
  Instance* instance_ = nullptr;
};

// A child process running fewn_dde_test_peer; killed and reaped on scope exit.
class PeerProcess {
 public:
  // The child's standard output is a pipe, and the constructor waits for the word "ready" on it,
  // so that a test does not connect before the peer is up.
  PeerProcess(const fs::path& dir, const std::string& service) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    EXPECT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // After a fork in a process with several threads, only async-signal-safe calls are allowed
      // in the child, and building a string is not one. Both tests that use a peer create it
      // first, before any other step.
      std::string exe = std::string(FEWN_BUILD_DIR) + "/bin/fewn_dde_test_peer";
      execl(exe.c_str(), exe.c_str(), dir.c_str(), service.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stream buffers that the
      // child inherited from the test program.
      _exit(127);
    }
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the stream when the child dies early.
    close(out[1]);
    char buf[6] = {};
    std::size_t got = 0;
    // A pipe may deliver the word in pieces. The sixth byte of buf stays zero and ends the string
    // for the comparison.
    while (got < 5) {
      ssize_t n = read(out[0], buf + got, 5 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(out[0]);
    EXPECT_STREQ(buf, "ready");
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  // Returns the raw status from waitpid. Clearing pid_ after the reaping keeps the destructor from
  // signalling a process id that the system may have given to another process; a second call
  // returns 0.
  int Wait() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Gives each test a directory of its own. It is a fixture member, so it is removed only after the
// test body's instances and servers are gone.
class DdeTest : public ::testing::Test {
 protected:
  std::unique_ptr<Instance> Make(Callbacks callbacks = {}) {
    std::string error;
    auto instance = MakeInstance(std::move(callbacks), In(dir_.path()), error);
    EXPECT_TRUE(instance) << error;
    return instance;
  }
  TempDir dir_;
};

TEST_F(DdeTest, ExecuteCarriesBytesAndTheServersAnswerBetweenThreads) {
  std::mutex mutex;
  std::vector<std::string> received;
  std::string seen_topic;
  Callbacks cb;
  cb.on_connect = [&](Conversation, std::string_view service, std::string_view topic) {
    std::lock_guard lock(mutex);
    seen_topic = std::string(service) + "/" + std::string(topic);
    // Returning false refuses the conversation, which the "forbidden" topics below rely on.
    return !topic.starts_with("forbidden");
  };
  cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    std::lock_guard lock(mutex);
    // Recorded before the answer is chosen, so the refused "no" counts too and takes index 1 of
    // the three entries.
    received.emplace_back(data);
    return data != "no";
  };
  ServerThread server(dir_.path(), "svc", cb);

  auto client = Make();
  std::string error;
  Conversation conv = ConnectTo(*client, "svc", "tamsel", error);
  ASSERT_NE(conv, kNoConversation) << error;
  EXPECT_TRUE(client->IsConnected(conv));
  // 7 + 1 + 3 + 2 = 13 bytes. The length is given because a string built from the bare literal
  // would stop at the first zero byte.
  const std::string with_zeros("REQUEST\x02KEY\0\0", 13);
  EXPECT_EQ(client->Execute(conv, with_zeros, kLong), Ack::kAcknowledged);
  EXPECT_EQ(client->Execute(conv, "no", kLong), Ack::kRefused);
  std::string big(3 * 1024 * 1024, 'x');  // larger than any socket buffer
  EXPECT_EQ(client->Execute(conv, big, kLong), Ack::kAcknowledged);
  {
    // Checked before the refused connects below, which overwrite seen_topic. The lock must also be
    // released by then, since on_connect takes the same mutex and would block the server.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen_topic, "svc/tamsel");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], with_zeros);
    EXPECT_EQ(received[2], big);
  }

  EXPECT_EQ(ConnectTo(*client, "svc", "forbidden", error), kNoConversation);
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  // A refusal naming the longest topic still fits its frame.
  EXPECT_EQ(ConnectTo(*client, "svc", "forbidden" + std::string(1024 - 9, 't'), error), kNoConversation);
  // The topic is 9 + 1015 = 1024 bytes, already the whole limit of a kRefuse payload. A reason
  // that quotes it cannot fit in full, so only the beginning of the text is compared.
  EXPECT_NE(error.find("refused the conversation: the service refused the topic \"forbiddenttt"),
            std::string::npos)
      << error;
  EXPECT_EQ(ConnectTo(*client, "nobody", "tamsel", error), kNoConversation);
  EXPECT_NE(error.find("no program serves \"nobody\""), std::string::npos) << error;
  EXPECT_EQ(client->Execute(12345, "x", kLong), Ack::kNoConversation);
}

// An instance belongs to the thread that made it: its callbacks run there,
// and calls from any other thread fail without touching it.
TEST_F(DdeTest, AnInstanceWorksOnlyOnItsOwnThread) {
  std::atomic<std::thread::id> execute_thread{};
  Callbacks cb;
  cb.on_execute = [&](Conversation, std::string_view, RequestId) {
    execute_thread = std::this_thread::get_id();
    return true;
  };
  ServerThread server(dir_.path(), "svc", cb);
  auto client = Make();
  std::string error;
  Conversation conv = ConnectTo(*client, "svc", "t", error);
  ASSERT_NE(conv, kNoConversation) << error;
  // Joined at once, so the client is never used by two threads at the same moment; what is tested
  // is the check of the calling thread, not a race.
  std::thread([&] {
    std::string why;
    EXPECT_EQ(ConnectTo(*client, "svc", "t", why), kNoConversation);
    EXPECT_NE(why.find("thread other than the one that created it"), std::string::npos) << why;
    EXPECT_EQ(client->Execute(conv, "x", kLong), Ack::kNoConversation);
    EXPECT_FALSE(Register(*client, "other", why));
    EXPECT_FALSE(client->Disconnect(conv).ok());
  }).join();
  EXPECT_TRUE(client->IsConnected(conv));
  EXPECT_EQ(client->Execute(conv, "x", kLong), Ack::kAcknowledged);
  // A default id would mean that the callback never ran. The acknowledgement above is given only
  // after the callback returns, so the value is final here.
  EXPECT_NE(execute_thread.load(), std::thread::id());
  EXPECT_NE(execute_thread.load(), std::this_thread::get_id());
}

TEST_F(DdeTest, ThreadMessagesReachTheOwningThreadInOrder) {
  // Written by the server's thread without a lock. That is sound because the test reads it only
  // after the ServerThread's destructor has joined that thread.
  std::vector<std::pair<std::uint32_t, std::intptr_t>> got;
  std::thread::id handler_thread;
  Callbacks cb;
  cb.on_thread_message = [&](std::uint32_t m, std::intptr_t w, std::intptr_t) {
    got.emplace_back(m, w);
    handler_thread = std::this_thread::get_id();
  };
  // Held outside the block so that it outlives the instance and its closed state can be checked
  // afterwards.
  std::shared_ptr<ThreadQueue> queue;
  std::thread::id server_thread;
  {
    ServerThread server(dir_.path(), "svc", cb);
    queue = server.instance()->Queue();
    std::thread poster([&] {
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(queue->Post(0x406, i, 0));
    });
    poster.join();
  }  // the quit message comes after the hundred
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)].second, i);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  // The instance is gone: posting fails instead of queueing into the void.
  EXPECT_FALSE(queue->IsOpen());
  EXPECT_FALSE(queue->Post(0x405));
}

TEST_F(DdeTest, TimedOutExecuteLeavesTheConversationUsableAndDropsTheLateAnswer) {
  Callbacks cb;
  cb.on_execute = [](Conversation, std::string_view data, RequestId) {
    if (data == "slow") std::this_thread::sleep_for(500ms);
    return data != "slow";  // the late answer is a refusal: it must not be taken for the next one
  };
  ServerThread server(dir_.path(), "svc", cb);
  auto client = Make();
  std::string error;
  Conversation conv = ConnectTo(*client, "svc", "t", error);
  ASSERT_NE(conv, kNoConversation) << error;
  // The client gives up after 50 ms, while the handler sleeps for 500 ms and then refuses.
  EXPECT_EQ(client->Execute(conv, "slow", 50ms), Ack::kTimedOut);
  EXPECT_TRUE(client->IsConnected(conv));
  // The refusal of "slow" arrives about 450 ms into this wait. Taken by order of arrival it would
  // make the result kRefused; the transaction id in the frame is what tells the two answers apart.
  EXPECT_EQ(client->Execute(conv, "fast", kLong), Ack::kAcknowledged);
}

TEST_F(DdeTest, PeersThatAnswerInsideTheirExecuteHandlersDoNotDeadlock) {
  // B answers every execute by executing back to A from inside its handler,
  // the way Smalltalk answers a request; A is blocked in Execute meanwhile.
  ServerThread* b_ptr = nullptr;
  std::atomic<bool> b_answered{false};
  Callbacks b_cb;
  b_cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    Instance* b = b_ptr->instance();
    std::string error;
    Conversation back = ConnectTo(*b, "A", "answers", error);
    if (back == kNoConversation) return false;
    Ack ack = b->Execute(back, "REPLY:" + std::string(data), kLong);
    EXPECT_TRUE(b->Disconnect(back).ok());
    b_answered = ack == Ack::kAcknowledged;
    return b_answered.load();
  };
  ServerThread b(dir_.path(), "B", b_cb);
  // Set after the constructor returns, yet in time: the handler reads it only when an execute
  // arrives, and A sends none before this point.
  b_ptr = &b;

  // Needs no lock, because A's callback runs on this thread, inside the Execute call below.
  std::vector<std::string> a_received;
  Callbacks a_cb;
  a_cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    a_received.emplace_back(data);
    return true;
  };
  auto a = Make(a_cb);
  std::string error;
  // A has to be registered before it asks, since B's handler connects back to the name "A".
  ASSERT_TRUE(Register(*a, "A", error)) << error;
  Conversation conv = ConnectTo(*a, "B", "tamsel", error);
  ASSERT_NE(conv, kNoConversation) << error;
  // The order is: A sends "question", B's handler connects to A and sends "REPLY:question", A
  // accepts and acknowledges it while still waiting, and only then does B's handler return and
  // acknowledge the question.
  EXPECT_EQ(a->Execute(conv, "question", kLong), Ack::kAcknowledged);
  EXPECT_TRUE(b_answered);
  ASSERT_EQ(a_received.size(), 1u);  // served nested, while waiting
  EXPECT_EQ(a_received[0], "REPLY:question");
}

TEST_F(DdeTest, ThreadMessagesWaitWhileATransactionIsInFlight) {
  Callbacks b_cb;
  b_cb.on_execute = [](Conversation, std::string_view, RequestId) {
    // Keeps A waiting for 100 ms with its message already queued, long enough for the message to
    // be served if Execute let it through.
    std::this_thread::sleep_for(100ms);
    return true;
  };
  ServerThread b(dir_.path(), "B", b_cb);
  int served = 0;
  Callbacks a_cb;
  a_cb.on_thread_message = [&](std::uint32_t, std::intptr_t, std::intptr_t) { ++served; };
  auto a = Make(a_cb);
  std::string error;
  Conversation conv = ConnectTo(*a, "B", "t", error);
  ASSERT_NE(conv, kNoConversation) << error;
  a->Queue()->Post(0x406);
  EXPECT_EQ(a->Execute(conv, "x", kLong), Ack::kAcknowledged);
  EXPECT_EQ(served, 0);
  // The message was held back, not lost: the first ordinary serving after the transaction delivers
  // it.
  a->ServeFor(50ms);
  EXPECT_EQ(served, 1);
}

TEST_F(DdeTest, ADyingPeerProcessEndsTheConversationWithANotice) {
  PeerProcess peer(dir_.path(), "peer");
  std::vector<std::pair<Conversation, Side>> notices;
  Callbacks cb;
  cb.on_disconnect = [&](Conversation c, Side s) { notices.emplace_back(c, s); };
  auto client = Make(cb);
  std::string error;
  Conversation conv = ConnectTo(*client, "peer", "tamsel", error);
  ASSERT_NE(conv, kNoConversation) << error;
  EXPECT_EQ(client->Execute(conv, "hello", kLong), Ack::kAcknowledged);
  EXPECT_EQ(client->Execute(conv, "refuse", kLong), Ack::kRefused);

  auto start = std::chrono::steady_clock::now();
  // The peer ends without answering. The result has to come from the closed connection, well
  // before the timeout, and the disconnect notice is already delivered when Execute returns.
  EXPECT_EQ(client->Execute(conv, "die", kLong), Ack::kNoConversation);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLong);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, conv);
  EXPECT_EQ(notices[0].second, Side::kClient);
  EXPECT_FALSE(client->IsConnected(conv));
  // An ended conversation gives the same answer again and does not wait.
  EXPECT_EQ(client->Execute(conv, "again", kLong), Ack::kNoConversation);

  // The dead peer left its socket file behind; a new owner may take the name.
  peer.Wait();
  ASSERT_TRUE(Register(*client, "peer", error)) << error;
}

TEST_F(DdeTest, CrossProcessPeerCallsBackWhileWeWait) {
  PeerProcess peer(dir_.path(), "peer");
  std::vector<std::string> received;
  Callbacks cb;
  cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    received.emplace_back(data);
    return true;
  };
  auto self = Make(cb);
  std::string error;
  ASSERT_TRUE(Register(*self, "me", error)) << error;
  Conversation conv = ConnectTo(*self, "peer", "tamsel", error);
  ASSERT_NE(conv, kNoConversation) << error;
  // The peer connects to the service "me" and executes the text after the second colon there. This
  // thread serves that call while it waits for its own acknowledgement.
  EXPECT_EQ(self->Execute(conv, "call:me:REPLY\x02TRUE", kLong), Ack::kAcknowledged);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "REPLY\x02TRUE");
  EXPECT_EQ(self->Execute(conv, "sleep:400", 50ms), Ack::kTimedOut);
  // The peer may still be in its 400 ms sleep, so this call waits out the rest of it before the
  // answer comes.
  EXPECT_EQ(self->Execute(conv, "quit", kLong), Ack::kAcknowledged);
  EXPECT_EQ(WEXITSTATUS(peer.Wait()), 0);
}

TEST_F(DdeTest, ServerSeesDisconnectsAndItsServiceNameIsExclusive) {
  std::vector<Side> notices;
  Callbacks cb;
  cb.on_disconnect = [&](Conversation, Side s) { notices.push_back(s); };
  auto server = Make(cb);
  std::string error;
  ASSERT_TRUE(Register(*server, "svc", error)) << error;
  EXPECT_FALSE(Register(*server, "svc", error));
  // A service name is also the name of its socket file, so a name holding a path would place the
  // socket outside the rendezvous directory.
  EXPECT_FALSE(Register(*server, "../escape", error));
  EXPECT_NE(error.find("not a valid service name"), std::string::npos);

  ServerThread other(dir_.path(), "other", {});
  // A second live owner of "svc" is refused.
  std::promise<std::string> second;
  // The owner's thread is blocked in this join and serves nothing, so the refusal has to come
  // about without the owner answering.
  std::thread([&] {
    std::string e;
    std::string dir = dir_.path();
    auto i = MakeInstance({}, In(dir), e);
    second.set_value(i && !Register(*i, "svc", e) ? e : "registered twice");
  }).join();
  EXPECT_NE(second.get_future().get().find("already registered by another"), std::string::npos);

  // A client on another thread connects and disconnects; our loop notices.
  std::atomic<bool> client_done{false};
  std::thread client([&] {
    std::string e;
    auto c = MakeInstance({}, In(dir_.path()), e);
    // Connect waits for our accept while the test body serves below.
    Conversation conv = c ? ConnectTo(*c, "svc", "t", e) : kNoConversation;
    EXPECT_NE(conv, kNoConversation) << e;
    if (conv != kNoConversation) {
      EXPECT_TRUE(c->Disconnect(conv).ok());
    }
    client_done = true;
  });
  // At most 200 rounds of 50 ms, about 10 s. Both conditions are needed: the client cannot finish
  // unless this loop accepts it, and its disconnect may be noticed only after it is done.
  for (int i = 0; i < 200 && (notices.empty() || !client_done); ++i) server->ServeFor(50ms);
  client.join();
  ASSERT_EQ(notices.size(), 1u);
  // The side is the one this instance held in the conversation, not the side that ended it.
  EXPECT_EQ(notices[0], Side::kServer);

  EXPECT_TRUE(server->UnregisterService("svc").ok());
  EXPECT_FALSE(fs::exists(dir_.path() / "svc"));
  EXPECT_FALSE(server->UnregisterService("svc").ok());
}

// Connects a raw socket to `service` and returns its descriptor.
int RawConnect(const fs::path& dir, const std::string& service) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / service).string();
  // Copies the terminating zero as well. The whole path must fit into sun_path, which holds 108
  // bytes on Linux.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A server that fails to close makes read return -1 after 10 s instead of hanging the test; the
  // callers expect 0. The caller closes the descriptor.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

TEST_F(DdeTest, GarbageFramesDropTheConnectionAndTheServerCarriesOn) {
  std::atomic<int> executes{0};
  Callbacks cb;
  cb.on_execute = [&](Conversation, std::string_view, RequestId) {
    ++executes;
    return true;
  };
  ServerThread server(dir_.path(), "svc", cb);
  using wire::Encode;
  using wire::FrameKind;
  std::string hello = Encode({FrameKind::kHello, 0, wire::EncodeHello("svc", "t")});
  std::string bad_len = Encode({FrameKind::kExecute, 1, {}});
  // Byte 15 is the highest byte of the little-endian length, so the header now announces
  // 0xff000000 bytes, and none of them are sent. The server has to refuse on the header alone.
  bad_len[15] = static_cast<char>(0xff);
  // Each entry is all the bytes of one connection. The plain text has 18 bytes and the trailing
  // garbage 40, so both fill a 16-byte header; anything shorter would only make the reader wait
  // for more. The malformed hello has a one-byte payload, too short even for its first length
  // field.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain text", "GET / HTTP/1.0\r\n\r\n"},
      {"execute before hello", Encode({FrameKind::kExecute, 1, "x"})},
      {"hello for another service", Encode({FrameKind::kHello, 0, wire::EncodeHello("other", "t")})},
      {"malformed hello", Encode({FrameKind::kHello, 0, "\x05"})},
      {"oversize execute", hello + bad_len},
      {"ack sent to a server", hello + Encode({FrameKind::kAck, 1, {}})},
      {"garbage after a good execute",
       hello + Encode({FrameKind::kExecute, 1, "ok"}) + std::string(40, '\xee')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = RawConnect(dir_.path(), "svc");
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // The server answers what was valid and then closes: read to the end.
    char buf[4096];
    ssize_t n;
    // Discards the answers to the valid frames that came first, such as the one to a good hello.
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    // 0 is an orderly close; -1 would be the receive timeout or a reset.
    EXPECT_EQ(n, 0) << "the server did not close the connection";
    close(fd);
  }
  // Final by now, since each connection was read to its end. An execute sent before the hello must
  // not reach the callback.
  EXPECT_EQ(executes.load(), 1);  // only the good execute before the garbage

  auto client = Make();
  std::string error;
  Conversation conv = ConnectTo(*client, "svc", "t", error);
  ASSERT_NE(conv, kNoConversation) << error;
  EXPECT_EQ(client->Execute(conv, "still serving", kLong), Ack::kAcknowledged);
}

// A peer that acknowledges an execute a byte at a time does not keep the
// waiting instance from serving its other conversations: the execute's first,
// receive-side wait is bounded as a whole, not only per receive.
TEST_F(DdeTest, AnAcknowledgementThatTricklesInDoesNotStopTheOtherConversations) {
  using wire::Encode;
  using wire::FrameKind;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir_.path() / "slow").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  ServerThread* peer_ptr = nullptr;
  std::atomic<int> ping_ack{-1};
  Callbacks peer_cb;
  peer_cb.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
    if (message != 0x40A) return;
    std::string error;
    const Conversation c = ConnectTo(*peer_ptr->instance(), "home", "t", error);
    EXPECT_NE(c, kNoConversation) << error;
    ping_ack = static_cast<int>(peer_ptr->instance()->Execute(c, "ping", kLong));
  };
  ServerThread peer(dir_.path(), "peer", peer_cb);
  peer_ptr = &peer;

  // The slow service: accepts, then sends two acknowledgements for other
  // transactions and the real one, a byte every 3 ms (well within a receive
  // timeout each), and asks the peer to send its ping once it has begun.
  std::thread slow([&] {
    const int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    char buf[4096];
    ASSERT_GT(read(fd, buf, sizeof buf), 0);  // the hello
    const std::string accept_frame = Encode({FrameKind::kAccept, 0, {}});
    ASSERT_EQ(write(fd, accept_frame.data(), accept_frame.size()), static_cast<ssize_t>(accept_frame.size()));
    ASSERT_GT(read(fd, buf, sizeof buf), 0);  // the execute, transaction 1
    const std::string acks = Encode({FrameKind::kAck, 7, {}}) + Encode({FrameKind::kAck, 8, {}}) +
                             Encode({FrameKind::kAck, 1, {}});
    for (std::size_t i = 0; i < acks.size(); ++i) {
      ASSERT_EQ(write(fd, acks.data() + i, 1), 1);
      if (i == 0) peer.queue().Post(0x40A);
      std::this_thread::sleep_for(3ms);
    }
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  });

  std::atomic<bool> pinged{false};
  Callbacks home_cb;
  home_cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    if (data == "ping") pinged = true;
    return true;
  };
  auto home = Make(home_cb);
  std::string error;
  ASSERT_TRUE(Register(*home, "home", error)) << error;
  const Conversation conversation = ConnectTo(*home, "slow", "t", error);
  ASSERT_NE(conversation, kNoConversation) << error;
  EXPECT_EQ(home->Execute(conversation, "x", kLong), Ack::kAcknowledged);
  EXPECT_TRUE(pinged.load()) << "the ping was not served while the acknowledgement trickled in";
  home.reset();
  slow.join();
  close(listener);
  Eventually([&] { return ping_ack.load() != -1; });
  EXPECT_EQ(ping_ack.load(), static_cast<int>(Ack::kAcknowledged));
}

// A connection that never sends its Hello is closed after the handshake
// timeout, so that idle connections cannot pile up; a conversation that is
// open stays.
TEST_F(DdeTest, AConnectionThatSendsNoHelloIsClosedAfterTheHandshakeTimeout) {
  Options options = In(dir_.path());
  options.handshake_timeout = 200ms;
  Callbacks cb;
  cb.on_execute = [](Conversation, std::string_view, RequestId) { return true; };
  ServerThread server(dir_.path(), "svc", cb, options);
  auto client = Make();
  std::string error;
  // Opened before the silent connection, so by the end it has been open for longer than the
  // handshake timeout.
  Conversation conv = ConnectTo(*client, "svc", "t", error);
  ASSERT_NE(conv, kNoConversation) << error;

  const int fd = RawConnect(dir_.path(), "svc");
  const auto start = std::chrono::steady_clock::now();
  char byte;
  EXPECT_EQ(read(fd, &byte, 1), 0) << "the server did not close the silent connection";
  const auto took = std::chrono::steady_clock::now() - start;
  // Lower than the 200 ms timeout because the server may start counting before this thread takes
  // its start time.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 5s);
  close(fd);
  // Lets the open conversation sit idle for longer than the handshake timeout before it is used.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(client->Execute(conv, "still open", kLong), Ack::kAcknowledged);
}

// An execute names a request (or none); the server's callback is told which.
TEST_F(DdeTest, ExecutesCarryTheRequestTheyName) {
  std::mutex mutex;
  std::vector<RequestId> named;
  Callbacks cb;
  cb.on_execute = [&](Conversation, std::string_view, RequestId request) {
    std::lock_guard lock(mutex);
    named.push_back(request);
    return true;
  };
  ServerThread server(dir_.path(), "svc", cb);
  auto client = Make();
  std::string error;
  Conversation conv = ConnectTo(*client, "svc", "t", error);
  ASSERT_NE(conv, kNoConversation) << error;
  // 65535 is the largest id that fits the header's 16-bit field. The unnamed execute that follows
  // must report kNoRequest, not the id of the frame before it, and the 100000-byte one shows that
  // an id also survives with a large payload.
  EXPECT_EQ(client->Execute(conv, "a", kLong, 65535), Ack::kAcknowledged);
  EXPECT_EQ(client->Execute(conv, "b", kLong), Ack::kAcknowledged);
  EXPECT_EQ(client->Execute(conv, std::string(100000, 'c'), kLong, 7), Ack::kAcknowledged);
  std::lock_guard lock(mutex);
  EXPECT_EQ(named, (std::vector<RequestId>{65535, kNoRequest, 7}));
}

// A request and its answer made by a thread that borrows the instance, the
// way the integration server's caller does: "svc" answers "ask" by executing
// "answer" back to "home" from inside its handler. The borrower's
// transaction and the answer's callback run on the borrowing thread; the
// owner's thread messages wait until the borrow ends; the owner itself, a
// borrower inside its borrow, and anyone after the instance is gone cannot
// borrow.
TEST_F(DdeTest, ABorrowingThreadMakesTheExchangeItselfWhileTheOwnerWaits) {
  ServerThread* peer_ptr = nullptr;
  Callbacks peer_cb;
  peer_cb.on_execute = [&](Conversation, std::string_view data, RequestId request) {
    if (data != "ask") return false;
    std::string error;
    const Conversation back = ConnectTo(*peer_ptr->instance(), "home", "answers", error);
    EXPECT_NE(back, kNoConversation) << error;
    EXPECT_EQ(peer_ptr->instance()->Execute(back, "answer", kLong, request), Ack::kAcknowledged);
    return true;
  };
  ServerThread peer(dir_.path(), "svc", peer_cb);
  peer_ptr = &peer;

  std::atomic<Conversation> to_peer{kNoConversation};
  std::atomic<bool> owner_could_borrow{true}, message_served{false};
  std::atomic<std::thread::id> answer_thread{};
  ServerThread* home_ptr = nullptr;
  Callbacks home_cb;
  home_cb.on_execute = [&](Conversation, std::string_view data, RequestId request) {
    if (data == "answer" && request == 9) answer_thread = std::this_thread::get_id();
    return true;
  };
  home_cb.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
    Instance& self = *home_ptr->instance();
    if (message == 0x406) {
      std::string error;
      const Conversation conversation = ConnectTo(self, "svc", "tamsel", error);
      EXPECT_NE(conversation, kNoConversation) << error;
      owner_could_borrow = self.Lending()->Borrow([](Instance&) {});
      to_peer = conversation;  // last: the test goes on once it is set
    } else if (message == 0x407) {
      message_served = true;
    }
  };
  ServerThread home(dir_.path(), "home", home_cb);
  home_ptr = &home;
  home.queue().Post(0x406);
  const std::shared_ptr<Lender> lender = home.instance()->Lending();
  Eventually([&] { return to_peer.load() != kNoConversation; });
  ASSERT_NE(to_peer.load(), kNoConversation);
  EXPECT_FALSE(owner_could_borrow.load());

  bool ran = false;
  EXPECT_TRUE(lender->Borrow([&](Instance& instance) {
    ran = true;
    EXPECT_EQ(instance.Execute(to_peer, "ask", kLong, 9), Ack::kAcknowledged);
    EXPECT_TRUE(instance.ServeUntil(kLong, [&] { return answer_thread.load() != std::thread::id(); }));
    home.queue().Post(0x407);
    EXPECT_FALSE(instance.ServeUntil(50ms, [] { return false; }));
    EXPECT_FALSE(message_served.load());
    EXPECT_FALSE(lender->Borrow([](Instance&) {}));
  }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(answer_thread.load(), std::this_thread::get_id());
  Eventually([&] { return message_served.load(); });
  EXPECT_TRUE(message_served.load());
  // Outside a borrow the instance is the owner's alone.
  EXPECT_EQ(home.instance()->Execute(to_peer, "ask", kLong), Ack::kNoConversation);

  home.Stop();
  EXPECT_FALSE(lender->Borrow([](Instance&) { ADD_FAILURE() << "borrowed a destroyed instance"; }));
}

// While borrowers come one after the other the owner leaves the
// conversations to them and is not woken by their traffic; a peer that
// connects and sends a message right after the last borrow is still accepted
// and served by the owner.
TEST_F(DdeTest, APeerMessageRightAfterABurstOfBorrowsIsServedByTheOwner) {
  ServerThread* peer_ptr = nullptr;
  std::atomic<int> command_ack{-1};
  Callbacks peer_cb;
  peer_cb.on_execute = [](Conversation, std::string_view data, RequestId) { return data == "ping"; };
  peer_cb.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
    if (message != 0x408) return;
    std::string error;
    const Conversation back = ConnectTo(*peer_ptr->instance(), "home", "commands", error);
    EXPECT_NE(back, kNoConversation) << error;
    command_ack = static_cast<int>(peer_ptr->instance()->Execute(back, "command", kLong));
  };
  ServerThread peer(dir_.path(), "svc", peer_cb);
  peer_ptr = &peer;

  std::atomic<std::thread::id> owner_thread{}, command_thread{};
  Callbacks home_cb;
  home_cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    if (data == "command") command_thread = std::this_thread::get_id();
    return true;
  };
  home_cb.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
    if (message == 0x409) owner_thread = std::this_thread::get_id();
  };
  ServerThread home(dir_.path(), "home", home_cb);
  const std::shared_ptr<Lender> lender = home.instance()->Lending();
  home.queue().Post(0x409);
  Eventually([&] { return owner_thread.load() != std::thread::id(); });
  ASSERT_NE(owner_thread.load(), std::thread::id());

  Conversation to_peer = kNoConversation;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(lender->Borrow([&](Instance& instance) {
      if (to_peer == kNoConversation) {
        std::string error;
        to_peer = ConnectTo(instance, "svc", "tamsel", error);
        ASSERT_NE(to_peer, kNoConversation) << error;
      }
      EXPECT_EQ(instance.Execute(to_peer, "ping", kLong), Ack::kAcknowledged);
    }));
  }
  peer.queue().Post(0x408);
  Eventually([&] { return command_ack.load() != -1; });
  EXPECT_EQ(command_ack.load(), static_cast<int>(Ack::kAcknowledged));
  EXPECT_EQ(command_thread.load(), owner_thread.load());
}

// A loop that serves one peer in turns waits for the peer's next execute in
// a receive on that peer's conversation, but only for a few milliseconds:
// while the peer says nothing, a thread message and a second peer that
// connects and sends an execute are each served long before the loop's
// timeout.
TEST_F(DdeTest, AWaitOnTheOnePeersConversationLeavesNothingElseWaiting) {
  std::atomic<int> pings{0};
  Instance* self = nullptr;
  Callbacks home_cb;
  home_cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    if (data == "ping" && ++pings >= 2) self->Quit();
    return true;
  };
  home_cb.on_thread_message = [&](std::uint32_t, std::intptr_t, std::intptr_t) { self->Quit(); };
  auto home = Make(home_cb);
  self = home.get();
  std::string error;
  ASSERT_TRUE(Register(*home, "home", error)) << error;

  // Each peer, told by a thread message, connects to home and sends a ping.
  std::atomic<int> acks{0};
  auto pinger = [&](ServerThread*& peer) {
    Callbacks cb;
    cb.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
      if (message != 0x40A) return;
      std::string failure;
      const Conversation c = ConnectTo(*peer->instance(), "home", "t", failure);
      EXPECT_NE(c, kNoConversation) << failure;
      if (peer->instance()->Execute(c, "ping", kLong) == Ack::kAcknowledged) ++acks;
    };
    return cb;
  };
  ServerThread* first_ptr = nullptr;
  ServerThread* second_ptr = nullptr;
  ServerThread first(dir_.path(), "first", pinger(first_ptr));
  first_ptr = &first;
  ServerThread second(dir_.path(), "second", pinger(second_ptr));
  second_ptr = &second;

  first.queue().Post(0x40A);
  const auto until = std::chrono::steady_clock::now() + kLong;
  while (pings.load() < 1 && std::chrono::steady_clock::now() < until) home->ServeFor(10ms);
  ASSERT_EQ(pings.load(), 1);

  // The first peer is silent now: its conversation is the only one a peer
  // opened, and a wait may begin in a receive there.
  using Clock = std::chrono::steady_clock;
  home->Queue()->Post(0x500);
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(home->ServeFor(2s)) << "the thread message did not end the loop";
  EXPECT_LT(Clock::now() - start, 500ms) << "the thread message waited for the peer";

  second.queue().Post(0x40A);
  start = Clock::now();
  EXPECT_TRUE(home->ServeFor(2s)) << "the second peer's ping did not end the loop";
  EXPECT_LT(Clock::now() - start, 1s) << "the second peer waited for the first";
  EXPECT_EQ(pings.load(), 2);
  Eventually([&] { return acks.load() == 2; });
  EXPECT_EQ(acks.load(), 2);
  home.reset();
}

// A request waits for its answer first, on the conversation the peer
// opened to us, and then takes its acknowledgement; a request that is
// acknowledged but not answered, or refused, ends in a few milliseconds
// with what the peer sent, not at the end of its timeout.
TEST_F(DdeTest, ARequestTakesItsAnswerAndThenItsAcknowledgement) {
  ServerThread* peer_ptr = nullptr;
  Conversation back = kNoConversation;  // the peer's conversation to home; peer thread only
  Callbacks peer_cb;
  peer_cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    if (data == "answer") peer_ptr->queue().Post(0x40C);  // answers once its Ack has gone
    return data != "refuse";
  };
  peer_cb.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
    std::string error;
    if (message == 0x40B) back = ConnectTo(*peer_ptr->instance(), "home", "t", error);
    if (message == 0x40C) peer_ptr->instance()->Execute(back, "reply", kLong);
  };
  ServerThread peer(dir_.path(), "svc", peer_cb);
  peer_ptr = &peer;

  std::atomic<int> connected{0}, replies{0};
  Callbacks home_cb;
  home_cb.on_connect = [&](Conversation, std::string_view, std::string_view) {
    ++connected;
    return true;
  };
  home_cb.on_execute = [&](Conversation, std::string_view data, RequestId) {
    if (data == "reply") ++replies;
    return true;
  };
  auto home = Make(home_cb);
  std::string error;
  ASSERT_TRUE(Register(*home, "home", error)) << error;
  peer.queue().Post(0x40B);
  const auto until = std::chrono::steady_clock::now() + kLong;
  while (connected.load() == 0 && std::chrono::steady_clock::now() < until) home->ServeFor(10ms);
  home->ServeFor(20ms);  // the peer's conversation is open
  const Conversation conversation = ConnectTo(*home, "svc", "t", error);
  ASSERT_NE(conversation, kNoConversation) << error;

  struct Case {
    const char* request;
    Ack ack;
    int replies;
  };
  for (const Case& c : {Case{"answer", Ack::kAcknowledged, 1}, Case{"silent", Ack::kAcknowledged, 0},
                        Case{"refuse", Ack::kRefused, 0}, Case{"answer", Ack::kAcknowledged, 1}}) {
    SCOPED_TRACE(c.request);
    replies = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(home->ExecuteRequest(conversation, c.request, kLong, 1, [&] { return replies.load() > 0; }), c.ack);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    home->ServeUntil(200ms, [&] { return replies.load() >= c.replies; });
    EXPECT_EQ(replies.load(), c.replies);
  }
  home.reset();
}

TEST_F(DdeTest, UnsafeRendezvousDirectoriesAreRefused) {
  fs::path wide = dir_.path() / "wide";
  fs::create_directory(wide);
  // Set explicitly, because the mode given at creation is subject to the umask.
  chmod(wide.c_str(), 0755);
  fs::path group = dir_.path() / "group";
  fs::create_directory(group);
  chmod(group.c_str(), 0770);
  fs::path link = dir_.path() / "link";
  fs::path target = dir_.path() / "target";
  fs::create_directory(target);
  // The target itself would be acceptable, so the link is the only reason left to refuse.
  chmod(target.c_str(), 0700);
  fs::create_directory_symlink(target, link);
  fs::path file = dir_.path() / "file";
  { std::ofstream(file) << "x"; }
  // Root can make a directory and give it to another user. Anyone else uses "/", which normally
  // belongs to root; its mode is usually open as well, so the owner has to be reported before the
  // mode.
  fs::path foreign = geteuid() == 0 ? dir_.path() / "foreign" : fs::path("/");
  if (geteuid() == 0) {
    fs::create_directory(foreign);
    chmod(foreign.c_str(), 0700);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  // Each refusal must name its own cause. In the last case the parent is missing too, and only the
  // final directory of a path is created.
  struct Case {
    fs::path dir;
    const char* says;
  } cases[] = {
      {wide, "mode 0755"},         {group, "mode 0770"},
      {link, "symbolic link"},     {file, "not a directory"},
      {foreign, "belongs to uid"}, {dir_.path() / "missing" / "deeper", "cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    std::string error;
    EXPECT_FALSE(MakeInstance({}, In(c.dir), error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // A missing directory whose parent exists is made private.
  std::string error;
  fs::path fresh = dir_.path() / "fresh";
  ASSERT_TRUE(MakeInstance({}, In(fresh), error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RendezvousDirectory, ResolvesOptionThenEnvironmentThenDefaults) {
  Options o;
  o.rendezvous_directory = "/explicit";
  EXPECT_EQ(ResolveRendezvousDirectory(o), "/explicit");
  setenv("FEWN_DDE_DIR", "/from/env", 1);
  EXPECT_EQ(ResolveRendezvousDirectory(Options{}), "/from/env");
  // Each variable is removed again before the next source is tried, since an earlier source would
  // hide the later ones.
  unsetenv("FEWN_DDE_DIR");
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(ResolveRendezvousDirectory(Options{}), "/run/user/7/fewn-dde");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ResolveRendezvousDirectory(Options{}), "/tmp/fewn-" + std::to_string(geteuid()));
}

TEST_F(DdeTest, ConnectionsFromAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  std::atomic<int> connects{0};
  Callbacks cb;
  cb.on_connect = [&](Conversation, std::string_view, std::string_view) {
    ++connects;
    return true;
  };
  // Started while the directory is still private, because the directory is examined when the
  // instance is created. It is opened to others only afterwards.
  ServerThread server(dir_.path(), "svc", cb);
  // Let the other user reach the socket, so that only the credential check stands.
  chmod(dir_.path().c_str(), 0711);
  chmod((dir_.path() / "svc").c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    // The group is changed first: after setuid the process is no longer root and could not change
    // it. Exit code 3 means the switch failed, 4 that the server sent an answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = RawConnect(dir_.path(), "svc");
    // A valid hello for a service that exists, so the user is the only ground for refusing it.
    std::string hello = wire::Encode({wire::FrameKind::kHello, 0, wire::EncodeHello("svc", "t")});
    // The server may already have closed: no SIGPIPE, the answer is in the read.
    [[maybe_unused]] auto w = send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    _exit(n <= 0 ? 0 : 4);  // closed (or reset) without an answer
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(dir_.path().c_str(), 0700);
  // The exit code has a meaning only if the child ended normally and not by a signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The refusal has to come before the service is asked, so on_connect must not have run at all.
  EXPECT_EQ(connects.load(), 0);
}

}  // namespace
}  // namespace fewn::dde
