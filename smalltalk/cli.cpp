/*
 * Parses the command line, loads the image and then checks it, loads file-ins into it, or runs the
 * DDE loop that serves requests and sends commands. In that loop the callbacks hand work to the
 * Session and end the current wait, after which the loop delivers what is due through RoseLink.
 * Script lines and signals are read on detached threads, which reach the DDE thread only through
 * Lines and messages posted to its queue.
 */
#include "smalltalk/cli.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "contracts/message_format.h"
#include "contracts/services.h"
#include "platform/base/command_line.h"
#include "platform/base/process.h"
#include "platform/dde/dde.h"
#include "smalltalk/command_line.h"
#include "smalltalk/image.h"
#include "smalltalk/load_code.h"
#include "smalltalk/session.h"

namespace fewn::smalltalk {

namespace wire = contracts::wire;
namespace {

using namespace std::chrono_literals;

// Thread messages of the Smalltalk side's DDE thread.
constexpr std::uint32_t kLineMessage = 0x0401;  // a script line waits in Lines
// Posted by the signal watcher. A quit line in the script travels through Lines like the other
// lines instead.
constexpr std::uint32_t kQuitMessage = 0x0405;

// Shared by all subcommands. The option parser writes straight into these fields, so an
// initializer here is the default of an option left out.
struct Settings {
  std::string image_path;
  std::string dde_dir;
  std::string service{contracts::services::kSmalltalkService};
  std::string rose_service{contracts::services::kModellingToolService};
  std::string topic{contracts::services::kSmalltalkTopic};
  bool verbose = false;
  bool save_image = false;
  Hooks hooks;
  // The raw KEY:MS words; ParseLateAnswers moves them into the hooks once parsing is done.
  std::vector<std::string> late_answer;
  // serve
  std::string script;
  // send
  std::vector<std::string> entries;
  int linger_ms = 0;
  // load
  std::vector<std::string> code_files;
};

// Script lines read on another thread, handed to the DDE thread.
class Lines {
 public:
  void Push(ScriptLine line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns false at once when nothing waits, so the DDE thread does not sit waiting for script
  // input.
  bool Pop(ScriptLine& line) {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<ScriptLine> lines_;
};

// Sends to "FEWN_Rose" through one conversation, opened when first needed and
// again after the peer went away. Failures are written to `err`.
class RoseLink final : public Outgoing {
 public:
  // Keeps references only: the instance, the settings and the stream must outlive the link.
  RoseLink(dde::Instance& instance, const Settings& settings, std::ostream& err)
      : instance_(instance), settings_(settings), err_(err) {}

  // Returns at once while the conversation is alive, so it can be called before every send. With
  // `quiet` a failure is not reported, for the attempt at startup, when the peer may not be
  // running yet.
  bool Connect(bool quiet) {
    if (conversation_ != dde::kNoConversation && instance_.IsConnected(conversation_)) return true;
    const Status connected = instance_.Connect(settings_.rose_service, settings_.topic, conversation_);
    if (!connected.ok() && !quiet)
      err_ << "fewn-smalltalk: error: cannot reach " << settings_.rose_service << ": " << connected.message()
           << std::endl;
    return connected.ok();
  }

  // Only a lost conversation leads to a second attempt. Any other answer than an acknowledgement
  // is reported and final, so a message the peer has refused is not sent again.
  bool Send(const std::string& data, std::chrono::milliseconds timeout, std::uint16_t request) override {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!Connect(false)) return false;
      dde::Ack ack = instance_.Execute(conversation_, data, timeout, request);
      if (ack == dde::Ack::kAcknowledged) return true;
      if (ack != dde::Ack::kNoConversation) {
        err_ << "fewn-smalltalk: error: " << settings_.rose_service << " answered: " << dde::AckName(ack)
             << std::endl;
        return false;
      }
      conversation_ = dde::kNoConversation;  // gone: connect once more
    }
    return false;
  }

  // Called for every conversation that ends, including those opened by peers, hence the
  // comparison.
  void Forget(dde::Conversation conversation) {
    if (conversation == conversation_) conversation_ = dde::kNoConversation;
  }

 private:
  dde::Instance& instance_;
  const Settings& settings_;
  std::ostream& err_;
  dde::Conversation conversation_ = dde::kNoConversation;
};

// Turns each KEY:MS word into a hook entry and stops at the first malformed one, with `error` set.
// If a key is given twice, the later delay replaces the earlier.
bool ParseLateAnswers(Settings& s, std::string& error) {
  for (const auto& item : s.late_answer) {
    // Searching from the right lets a key contain colons: "A:B:50" is key "A:B" with 50 ms.
    auto colon = item.rfind(':');
    int ms = -1;
    if (colon != std::string::npos && colon > 0) {
      try {
        std::size_t used = 0;
        ms = std::stoi(item.substr(colon + 1), &used);
        // stoi stops quietly at the first character that is no digit. For "KEY:50x" it uses 2 of 3
        // characters, so the word is refused.
        if (used != item.size() - colon - 1) ms = -1;
      } catch (const std::exception&) {
        // stoi throws when there is no number or it does not fit an int.
        ms = -1;
      }
    }
    if (ms < 0) {
      error = "--late-answer takes KEY:MILLISECONDS, got \"" + item + "\"";
      return false;
    }
    s.hooks.late_answer[item.substr(0, colon)] = ms;
  }
  return true;
}

// Blocks SIGINT and SIGTERM in every thread and turns them into a quit
// message for the DDE thread.
void WatchSignals(std::shared_ptr<dde::ThreadQueue> queue) {
  // Detached, so it may still be waiting when Serve returns; its own shared pointer keeps the
  // queue alive until then.
  std::thread([queue] {
    if (WaitForQuitSignal()) queue->Post(kQuitMessage);
  }).detach();
}

void ReadScript(std::istream* in, std::unique_ptr<std::istream> owned, std::shared_ptr<Lines> lines,
                std::shared_ptr<dde::ThreadQueue> queue, std::string name) {
  // Everything is captured by value because this thread can outlive Serve. `owned` keeps a script
  // file open for as long as `in` is read and is null for standard input.
  std::thread([in, owned = std::move(owned), lines, queue, name] {
    std::string text;
    int number = 0;
    // The end of the input ends only this thread; serving goes on until a quit line or a signal.
    while (std::getline(*in, text)) {
      // Counts every line, also skipped ones, so a warning names the line as an editor shows it.
      ++number;
      ScriptLine line;
      std::string error;
      if (!ParseScriptLine(text, line, error)) {
        std::cerr << "fewn-smalltalk: warning: " << name << ":" << number << ": " << error
                  << "; the line is skipped\n";
        continue;
      }
      if (line.kind == ScriptLine::Kind::kSleep) {
        // Sleeps on the reader thread: later script lines wait while the DDE thread keeps
        // answering requests.
        std::this_thread::sleep_for(std::chrono::milliseconds(line.sleep_ms));
        continue;
      }
      if (line.kind == ScriptLine::Kind::kNothing) continue;
      // The line must be in the queue before the message is posted, or the DDE thread could wake
      // up and find nothing.
      lines->Push(std::move(line));
      if (!queue->Post(kLineMessage)) return;
    }
  }).detach();
}

// Runs the DDE side until told to stop; `one_shot` is the send subcommand, which leaves once its
// command is sent and any linger time is over. Returns 1 when setup or a send failed, else 0.
int Serve(const Settings& settings, const Image& image, bool one_shot) {
  // Comes before any thread is started, because a new thread inherits the signal mask of its
  // creator.
  BlockQuitSignals();

  std::ostream& out = std::cout;
  Session session(image, settings.hooks, out, std::cerr, settings.verbose);
  if (settings.save_image) session.SaveLoadedImageTo(settings.image_path);
  auto lines = std::make_shared<Lines>();
  bool stop = false;
  // The callbacks have to exist before the instance does, so they capture this pointer and `rose`
  // by reference, and both are filled in after Create. What the callbacks refer to is declared
  // ahead of the instance and is therefore destroyed after it.
  dde::Instance* self = nullptr;
  std::unique_ptr<RoseLink> rose;

  dde::Callbacks callbacks;
  callbacks.on_connect = [&](dde::Conversation, std::string_view, std::string_view topic) {
    // Both directions use the same topic setting, so a peer with another topic is turned away
    // here.
    if (topic != settings.topic) {
      std::cerr << "fewn-smalltalk: warning: refused a conversation on topic \"" << topic << "\""
                << std::endl;
      return false;
    }
    return true;
  };
  // The host's request conversation: the one that announced the buffer file.
  dde::Conversation host = dde::kNoConversation;
  callbacks.on_execute = [&](dde::Conversation conversation, std::string_view data, dde::RequestId request) {
    host = conversation;
    bool ack = session.OnExecute(data, Clock::now(), request);
    // Without this the answer could wait for the rest of the current ServeFor, up to a second.
    self->Quit();  // back to the loop below, which delivers the answer
    return ack;
  };
  callbacks.on_disconnect = [&](dde::Conversation conversation, dde::Side side) {
    if (rose) rose->Forget(conversation);
    // The buffer path belongs to the conversation that last sent something. The end of another
    // conversation, or of our own one to the peer, leaves it in place.
    if (side == dde::Side::kServer && conversation == host) {
      host = dde::kNoConversation;
      session.ForgetBufferPath();
    }
  };
  callbacks.on_thread_message = [&](std::uint32_t message, std::intptr_t, std::intptr_t) {
    if (message == kQuitMessage) stop = true;
    ScriptLine line;
    // Empties the whole queue, since several lines may have arrived by now; the messages posted
    // for those lines then find nothing left to do.
    while (lines->Pop(line)) {
      if (line.kind == ScriptLine::Kind::kQuit) stop = true;
      // Only queued here; DeliverDue sends it from the loop.
      if (line.kind == ScriptLine::Kind::kCommand) session.QueueCommand(line.entries);
      if (line.kind == ScriptLine::Kind::kCountRequests) out << "requests: " << session.requests() << std::endl;
    }
    self->Quit();
  };

  dde::Options options;
  options.rendezvous_directory = settings.dde_dir;
  std::unique_ptr<dde::Instance> instance;
  if (const Status made = dde::Instance::Create(std::move(callbacks), options, instance); !made.ok()) {
    std::cerr << "fewn-smalltalk: error: " << made.message() << "\n";
    return 1;
  }
  self = instance.get();
  rose = std::make_unique<RoseLink>(*instance, settings, std::cerr);
  // One process serves the image; a one-shot sender without an image, or
  // whose image is already served by another process, only sends.
  Status registered = Status::Error("no image to serve");
  if (!settings.image_path.empty()) registered = instance->RegisterService(settings.service);
  const bool serving = registered.ok();
  // A service name that cannot be registered is fatal for serve, while send carries on without
  // answering requests.
  if (!serving && !one_shot) {
    std::cerr << "fewn-smalltalk: error: " << registered.message() << "\n";
    return 1;
  }
  WatchSignals(instance->Queue());

  if (one_shot) {
    session.QueueCommand(settings.entries);
  } else {
    // Printed only after registration, and flushed by endl, so a process waiting for this line on
    // a pipe can connect as soon as it sees it.
    out << "serving " << settings.service << " (topic \"" << settings.topic << "\") in "
        << instance->RendezvousDirectory().string() << "; " << image.classes.size() << " classes, "
        << image.packages.size() << " packages" << std::endl;
    // Connecting tells a running integration server to connect back.
    rose->Connect(/*quiet=*/true);
    if (!settings.script.empty()) {
      auto file = std::make_unique<std::ifstream>(settings.script);
      if (!*file) {
        std::cerr << "fewn-smalltalk: error: cannot read the script " << settings.script << "\n";
        return 1;
      }
      // Taken before the call: the order in which arguments are evaluated is unspecified, so get()
      // inside the call could run after the move and return null.
      std::istream* in = file.get();
      ReadScript(in, std::move(file), lines, instance->Queue(), settings.script);
    } else {
      ReadScript(&std::cin, nullptr, lines, instance->Queue(), "standard input");
    }
  }

  // The maximum stands for "linger not started yet".
  auto linger_until = Clock::time_point::max();
  while (!stop) {
    // Sends whatever is due and returns when the next item is; the maximum means that nothing is
    // scheduled.
    Clock::time_point next = session.DeliverDue(*rose);
    if (one_shot && !session.HasQueued()) {
      // Without a registered service no request can arrive, so there is nothing to linger for.
      if (!serving || settings.linger_ms <= 0) break;
      if (linger_until == Clock::time_point::max())
        linger_until = Clock::now() + std::chrono::milliseconds(settings.linger_ms);
      // Lingering is counted from the moment the queue was first found empty, not from the start
      // of the program. The wait is cut to its end so that the loop wakes up in time.
      if (Clock::now() >= linger_until) break;
      next = std::min(next, linger_until);
    }
    // Rounded up, because a remainder of 0.4 ms cut to 0 would make the loop spin until the item
    // is due. An item due in 2.3 ms gives a wait of 3 ms.
    auto wait = next == Clock::time_point::max()
                    ? std::chrono::milliseconds(1000)
                    : std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    // An item already overdue gives a negative wait, which becomes 0. One due in 5 s is reached
    // through several waits of at most 1000 ms.
    instance->ServeFor(std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(1000)));
  }
  std::cout.flush();
  // A failed send does not stop the loop; it shows only in the exit status.
  return session.failed_sends() == 0 ? 0 : 1;
}

}  // namespace

// Parses first, then checks what the parser cannot, then loads the image, and only then runs the
// chosen subcommand. A bad command line or image therefore ends with its own status before any DDE
// work starts.
int RunCli(int argc, char** argv) {
  Settings s;
  CLI::App app{
      "fewn-smalltalk: the stand-in Smalltalk side of the integration. It serves an image\n"
      "file over DDE as service FEWN_Smalltalk (topic \"tamsel\"), answers every request of\n"
      "the integration server from the image, and sends command lists to FEWN_Rose.\n",
      "fewn-smalltalk"};
  app.footer(
      "Test hooks take one KEY each and may be repeated; KEY is a request key (REQUESTCLASSES)\n"
      "or, for --refuse, also a command key (LOADCODE). Printed lines: \"serving ...\" once the\n"
      "service is registered, \"browse ...\" and \"load code PATH\" for those commands, \"sent ...\"\n"
      "for each command list sent, \"loaded: ...\" for each change a LOADCODE made, \"test hook:\n"
      "...\" when a hook acts; with --verbose also \"request: ...\", \"command: ...\", \"buffer file:\n"
      "PATH\" and the timeouts. These go to standard output; failures (\"fewn-smalltalk: error: ...\")\n"
      "and warnings (\"fewn-smalltalk: warning: ...\") to standard error. Exit status: 0 done,\n"
      "1 a failure while serving, sending or loading, 2 a bad command line or image, 70 a fault of\n"
      "fewn-smalltalk itself. SETCLIENTTIMEOUT and SETREPLYCLIENTTIMEOUT take 0 to 86400000 ms\n"
      "(one day); a larger or malformed value is refused.");
  app.require_subcommand(1);
  // Lets the general options follow the subcommand, as in `load FILE --save-image`. Subcommands
  // inherit this when they are added, so it has to be set before them.
  app.fallthrough();
  cli::AddVersionFlag(app, "fewn-smalltalk");
  app.add_option("image", s.image_path,
                 "The image file (JSON, see docs/image-format.md); `send` needs none when another process "
                 "serves the image");
  app.add_option("--dde-dir", s.dde_dir,
                 "Rendezvous directory of the DDE services (default: $FEWN_DDE_DIR, else "
                 "$XDG_RUNTIME_DIR/fewn-dde, else /tmp/fewn-<uid>)");
  app.add_option("--service", s.service, "Service name to serve")->capture_default_str();
  app.add_option("--rose-service", s.rose_service, "Service that answers and commands go to")
      ->capture_default_str();
  app.add_option("--topic", s.topic, "Topic of both conversations")->capture_default_str();
  app.add_flag("-v,--verbose", s.verbose, "Print every request, answer and setting");
  app.add_flag("--save-image", s.save_image,
               "After each file-in loaded (LOADCODE, or the load command), write the image back to its file");
  const std::string hooks = "Test hooks";
  // A list option would otherwise also take the words after its value, such as the image path.
  // With extra arguments off, each use takes one KEY and the option is repeated for more.
  app.add_option("--no-answer", s.hooks.no_answer, "Acknowledge but never answer request KEY (\"*\": all)")
      ->allow_extra_args(false)
      ->group(hooks)
      ->type_name("KEY");
  app.add_option("--late-answer", s.late_answer,
                 "Answer request KEY only after MS milliseconds (ACK_GENERATE: send the acknowledgement of a "
                 "load that late; NACK_GENERATE: the report of a failed load)")
      ->allow_extra_args(false)
      ->group(hooks)
      ->type_name("KEY:MS");
  app.add_option("--wrong-key", s.hooks.wrong_key, "Answer request KEY with the answer key WRONGKEY")
      ->allow_extra_args(false)
      ->group(hooks)
      ->type_name("KEY");
  app.add_option("--answer-false", s.hooks.answer_false, "Answer request KEY with FALSE")
      ->allow_extra_args(false)
      ->group(hooks)
      ->type_name("KEY");
  app.add_option("--refuse", s.hooks.refuse, "Refuse the transaction of request or command KEY")
      ->allow_extra_args(false)
      ->group(hooks)
      ->type_name("KEY");

  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serve the image until interrupted. Command lists to send are read one per line from\n"
      "standard input (or --script): words separated by blanks, \"\" for an empty entry,\n"
      "'#' comments, \".sleep MS\", \".quit\" and \".requests\" (prints \"requests: N\", the\n"
      "requests taken so far). Prints a line starting with \"serving\"\n"
      "when the service is registered.");
  serve->add_option("--script", s.script, "Read the command lines from FILE instead of standard input")
      ->type_name("FILE");
  CLI::App* send = app.add_subcommand(
      "send",
      "Send one command list to FEWN_Rose, e.g. `send EXPORTCLASSES Circle Shapes \"\" \"\"`, and\n"
      "exit (status 1 when it was not acknowledged). Given an image that no other process serves,\n"
      "this one registers the service and answers requests for --linger milliseconds afterwards.");
  send->add_option("entries", s.entries, "The command word and its argument entries")->required();
  send->add_option("--linger", s.linger_ms, "Keep answering requests this long after sending (ms)")
      ->capture_default_str();
  CLI::App* check = app.add_subcommand("check", "Load the image, report errors or a summary, and exit");
  CLI::App* load = app.add_subcommand(
      "load",
      "Load generated file-ins (Smalltalk chunk format, see docs/fileins.md) into the image, in order,\n"
      "as LOADCODE does, print every change, and exit (status 1 when a file did not load; the files\n"
      "after it are not loaded). With --save-image the image file is updated.");
  load->add_option("files", s.code_files, "The file-ins")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Requests for help arrive here too, since CLI11 reports them as exceptions of this type.
    return cli::ReportParseError(app, e, "fewn-smalltalk", std::cout, std::cerr);
  }
  std::string error;
  if (!ParseLateAnswers(s, error)) {
    std::cerr << "fewn-smalltalk: error: " << error << "\n";
    return 2;
  }
  // Only send can work without an image.
  if (s.image_path.empty() && !send->parsed()) {
    const char* command = check->parsed() ? "check" : load->parsed() ? "load" : "serve";
    std::cerr << "fewn-smalltalk: error: " << command << " needs an image file: fewn-smalltalk IMAGE "
              << command << "\n";
    return 2;
  }
  // For send without an image an empty one stands in; Serve sees the empty path and does not
  // register the service.
  auto image = s.image_path.empty() ? std::optional<Image>(Image{}) : LoadImage(s.image_path, error);
  if (!image) {
    std::cerr << "fewn-smalltalk: error: " << error << "\n";
    return 2;
  }
  if (check->parsed()) {
    std::size_t methods = 0;
    for (const auto& c : image->classes) methods += c.methods.size();
    std::cout << s.image_path << ": " << image->environment_name << " " << image->environment_version << ", "
              << image->packages.size() << " packages, " << image->classes.size() << " classes, " << methods
              << " methods\n";
    return 0;
  }
  if (load->parsed()) {
    // The files change the same image in turn, so a later one can build on what an earlier one
    // added.
    for (const auto& file : s.code_files)
      if (!LoadCodeFile(*image, file, s.save_image ? s.image_path : std::string(), std::cout, std::cerr))
        return 1;
    return 0;
  }
  // The separator divides the fields of a message, so an entry containing it would reach the peer
  // as two. The list is filled only by send and is empty for serve.
  for (const auto& entry : s.entries)
    if (entry.find(wire::kSeparator) != std::string::npos) {
      std::cerr << "fewn-smalltalk: error: an entry may not contain the character 0x02\n";
      return 2;
    }
  return Serve(s, *image, send->parsed());
}

}  // namespace fewn::smalltalk
