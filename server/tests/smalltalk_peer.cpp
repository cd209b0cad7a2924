/*
 * Runs the Smalltalk side of the tests behind one interface, either as a child process or as a
 * Session on a thread of the test process; StartPeer picks between them. For the thread, the test
 * stores a line or flag under mutex_ and then posts a message that wakes the peer's loop. That
 * loop alternates between delivering what is due and serving DDE, and moves the session's log into
 * output_ around each wait. WaitForOutput polls that text, which is how tests follow either kind.
 */
#include "server/tests/smalltalk_peer.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/dde/dde.h"
#include "server/tests/child_process.h"
#include "smalltalk/command_line.h"
#include "smalltalk/image.h"
#include "smalltalk/session.h"

namespace fewn::server::testing {
namespace {

using Clock = std::chrono::steady_clock;

class ProcessPeer final : public SmalltalkPeer {
 public:
  ProcessPeer(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::filesystem::path& log)
      : child_(argv, env, log) {}
  bool started() const override { return child_.started(); }
  std::string Output() const override { return child_.Output(); }
  void WriteLine(const std::string& line) override { child_.WriteLine(line); }
  void Stop() override { child_.Stop(); }
  void Pause() override { child_.Pause(); }
  void Resume() override { child_.Resume(); }

 private:
  ChildProcess child_;
};

// The Session on a thread of its own, with the loop fewn-smalltalk's serve
// mode runs: serve, then deliver what is due.
class InProcessPeer final : public SmalltalkPeer {
 public:
  InProcessPeer(const std::filesystem::path& image, const std::filesystem::path& rendezvous,
                smalltalk::Hooks hooks) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    // The closure is mutable so that hooks, moved into it, can be moved on into Main. The get()
    // below blocks until Main has set the promise, which it does before each early return and
    // before its loop.
    thread_ = std::thread([this, image, rendezvous, hooks = std::move(hooks), &ready]() mutable {
      Main(image, rendezvous, std::move(hooks), ready);
    });
    started_ = started.get();
  }
  ~InProcessPeer() override { Stop(); }

  bool started() const override { return started_; }
  std::string Output() const override {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // The line is stored before the message goes, so the handler finds it. One message may take
  // several lines; a later one then finds the list empty.
  void WriteLine(const std::string& line) override {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    Post(kLine);
  }
  void Stop() override {
    // A held thread never reaches kQuit, so without this the join would not end. A second Stop, as
    // from the destructor, finds no queue and nothing to join.
    Resume();
    Post(kQuit);
    if (thread_.joinable()) thread_.join();
  }
  // Returns once the peer's thread holds: a request sent after Pause is not
  // served before it.
  void Pause() override {
    {
      std::lock_guard lock(mutex_);
      // Set before kHold is posted: the handler holds only while paused_ is true and would
      // otherwise pass straight through. Needs a started peer that has not been stopped, since
      // only its loop sets holding_.
      paused_ = true;
    }
    Post(kHold);
    std::unique_lock lock(mutex_);
    holding_changed_.wait(lock, [&] { return holding_; });
  }
  void Resume() override {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    resumed_.notify_all();
  }

 private:
  static constexpr std::uint32_t kQuit = 0x405;
  static constexpr std::uint32_t kLine = 0x401;
  static constexpr std::uint32_t kHold = 0x402;

  class Link final : public smalltalk::Outgoing {
   public:
    explicit Link(dde::Instance& instance) : instance_(instance) {}
    // Connects on first use. If the conversation turns out to be gone during Execute, it is
    // dropped and the data is sent once more over a new one; any other failure returns false
    // without a second attempt.
    bool Send(const std::string& data, std::chrono::milliseconds timeout, std::uint16_t request) override {
      for (int attempt = 0; attempt < 2; ++attempt) {
        if (conversation_ == dde::kNoConversation || !instance_.IsConnected(conversation_))
          if (!instance_.Connect("FEWN_Rose", "tamsel", conversation_).ok()) return false;
        const dde::Ack ack = instance_.Execute(conversation_, data, timeout, request);
        if (ack != dde::Ack::kNoConversation) return ack == dde::Ack::kAcknowledged;
        conversation_ = dde::kNoConversation;
      }
      return false;
    }
    void Forget(dde::Conversation conversation) {
      if (conversation == conversation_) conversation_ = dde::kNoConversation;
    }

   private:
    dde::Instance& instance_;
    dde::Conversation conversation_ = dde::kNoConversation;
  };

  void Post(std::uint32_t message) {
    // The copy keeps the queue alive while posting outside the lock, even if Main resets queue_
    // meanwhile. Before the service is registered and after the loop has ended the pointer is null
    // and the message is dropped.
    std::shared_ptr<dde::ThreadQueue> queue;
    {
      std::lock_guard lock(mutex_);
      queue = queue_;
    }
    if (queue) queue->Post(message);
  }

  void Flush(std::ostringstream& log) {
    const std::string text = log.str();
    // Emptied so that the next Flush does not append the same text again.
    log.str({});
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    output_ += text;
  }

  void Main(const std::filesystem::path& image_path, const std::filesystem::path& rendezvous,
            smalltalk::Hooks hooks, std::promise<bool>& ready) {
    std::ostringstream log;
    std::string error;
    auto image = smalltalk::LoadImage(image_path.string(), error);
    if (!image) {
      ready.set_value(false);
      return;
    }
    smalltalk::Session session(*image, std::move(hooks), log, /*verbose=*/true);
    // The callbacks are built before the instance exists, so they reach it through this pointer,
    // filled in after Create.
    dde::Instance* self = nullptr;
    std::unique_ptr<Link> rose;
    dde::Conversation host = dde::kNoConversation;
    bool stop = false;
    dde::Callbacks callbacks;
    callbacks.on_connect = [](dde::Conversation, std::string_view, std::string_view topic) {
      return topic == "tamsel";
    };
    callbacks.on_execute = [&](dde::Conversation conversation, std::string_view data,
                               dde::RequestId request) {
      host = conversation;
      const bool ack = session.OnExecute(data, Clock::now(), request);
      // Ends the current ServeFor, so that the loop calls DeliverDue now and not after a wait of
      // up to a second.
      self->Quit();
      return ack;
    };
    callbacks.on_disconnect = [&](dde::Conversation conversation, dde::Side side) {
      if (rose) rose->Forget(conversation);
      // Only the end of the incoming conversation that last executed something means the host has
      // left; when another one ends, the buffer path stays.
      if (side == dde::Side::kServer && conversation == host) {
        host = dde::kNoConversation;
        session.ForgetBufferPath();
      }
      self->Quit();  // back to the loop, which passes the log on
    };
    callbacks.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
      if (message == kQuit) stop = true;
      if (message == kHold) {
        std::unique_lock lock(mutex_);
        holding_ = true;
        holding_changed_.notify_all();
        // Waiting inside the callback stops the whole thread, DDE service included. The wait
        // releases mutex_, so Resume can clear paused_.
        resumed_.wait(lock, [&] { return !paused_; });
        holding_ = false;
      }
      if (message == kLine) {
        std::vector<std::string> lines;
        {
          std::lock_guard lock(mutex_);
          lines.swap(lines_);
        }
        for (const auto& text : lines) {
          smalltalk::ScriptLine line;
          // Lines that do not parse, or are not commands, are dropped without a message.
          if (smalltalk::ParseScriptLine(text, line, error) &&
              line.kind == smalltalk::ScriptLine::Kind::kCommand)
            session.QueueCommand(line.entries);
        }
      }
      self->Quit();
    };
    dde::Options options;
    options.rendezvous_directory = rendezvous;
    // Declared after the session, rose and the log, so it is destroyed before the objects its
    // callbacks refer to.
    std::unique_ptr<dde::Instance> instance;
    if (!dde::Instance::Create(std::move(callbacks), options, instance).ok() ||
        !instance->RegisterService("FEWN_Smalltalk").ok()) {
      ready.set_value(false);
      return;
    }
    self = instance.get();
    rose = std::make_unique<Link>(*instance);
    {
      std::lock_guard lock(mutex_);
      // Published before ready is set, so a message posted right after construction reaches the
      // loop.
      queue_ = instance->Queue();
      output_ += "serving FEWN_Smalltalk (in the test process)\n";
    }
    ready.set_value(true);
    dde::Conversation hello = dde::kNoConversation;
    // A failed connect is ignored, as the host may start later; Link connects for itself when it
    // has something to send.
    if (instance->Connect("FEWN_Rose", "tamsel", hello).ok()) rose->Forget(hello);
    while (!stop) {
      const Clock::time_point next = session.DeliverDue(*rose);
      Flush(log);
      // Rounding up avoids zero-length waits just before the due time: 0.4 ms left waits 1 ms. An
      // overdue time is clamped to 0, and 1500 ms to 1000, after which the loop looks again.
      const auto wait = next == Clock::time_point::max()
                            ? std::chrono::milliseconds(1000)
                            : std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      instance->ServeFor(std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(1000)));
      Flush(log);
    }
    std::lock_guard lock(mutex_);
    queue_.reset();
  }

  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  std::condition_variable holding_changed_;
  bool holding_ = false;                     // the thread waits in its hold; guarded by mutex_
  std::string output_;                       // guarded by mutex_
  std::vector<std::string> lines_;           // guarded by mutex_
  std::shared_ptr<dde::ThreadQueue> queue_;  // guarded by mutex_
  bool paused_ = false;                      // guarded by mutex_
  bool started_ = false;
  std::thread thread_;
};

// fewn-smalltalk's hook options as the Session's hooks.
smalltalk::Hooks ParseHooks(const std::vector<std::string>& options) {
  smalltalk::Hooks hooks;
  for (const auto& option : options) {
    const auto equals = option.find('=');
    const std::string name = option.substr(0, equals);
    const std::string key = equals == std::string::npos ? std::string() : option.substr(equals + 1);
    if (name == "--no-answer") hooks.no_answer.insert(key);
    if (name == "--wrong-key") hooks.wrong_key.insert(key);
    if (name == "--answer-false") hooks.answer_false.insert(key);
    if (name == "--refuse") hooks.refuse.insert(key);
    if (name == "--late-answer") {
      // "--late-answer=REQUESTCLASSCOMMENT:200" splits at the last colon into
      // late_answer["REQUESTCLASSCOMMENT"] = 200. The number is required: std::stoi throws without
      // one.
      const auto colon = key.rfind(':');
      hooks.late_answer[key.substr(0, colon)] = std::stoi(key.substr(colon + 1));
    }
  }
  return hooks;
}

}  // namespace

// Searches the whole log each time, so text logged before the call counts too. A timeout of zero
// returns false without looking.
bool SmalltalkPeer::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::unique_ptr<SmalltalkPeer> StartPeer(PeerKind kind, const std::filesystem::path& image,
                                         const std::filesystem::path& rendezvous,
                                         const std::vector<std::string>& hooks,
                                         const std::filesystem::path& log,
                                         const std::vector<std::string>& extra_env) {
  // An in-process peer uses neither log nor extra_env; its output stays in memory.
  if (kind == PeerKind::kInProcess)
    return std::make_unique<InProcessPeer>(image, rendezvous, ParseHooks(hooks));
  // The hooks take lists of keys: each is followed by another option, so
  // that it does not take the image for one more key.
  std::vector<std::string> argv{std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk"};
  argv.insert(argv.end(), hooks.begin(), hooks.end());
  for (const std::string& option :
       {std::string("--dde-dir"), rendezvous.string(), std::string("--verbose"), image.string()})
    argv.push_back(option);
  argv.push_back("serve");
  return std::make_unique<ProcessPeer>(argv, extra_env, log);
}

// Used as the suffix of parameterized test names, where GoogleTest accepts only letters, digits
// and underscores and needs each name to be unique.
std::string PeerName(PeerKind kind) { return kind == PeerKind::kProcess ? "FewnSmalltalk" : "InProcess"; }

}  // namespace fewn::server::testing
