// The Smalltalk side's half of the integration, without the transport.
//
// `Session` takes every execute transaction that arrives on the service
// "FEWN_Smalltalk" (requests, commands, the buffer indirection), decides the
// acknowledgement, and queues what must go back to "FEWN_Rose": the answer of
// a request ("REPLY", ...) and the command lists the user asks to send
// ("EXECUTE", ...). Nothing is sent from inside the transaction: the caller
// acknowledges first and then delivers the queue with `DeliverDue`, so an
// answer never holds up the acknowledgement of its request (it is looked up
// only then, from the image as it is when no LOADCODE came between), and a
// deliberately late answer (a test hook) delays only itself.
//
// LOADCODE loads the generated file-in it names into the session's own copy
// of the image (load_code.h); later requests are answered from the updated
// image, and "EXECUTE" "ACK_GENERATE" is queued for "FEWN_Rose" once the load
// succeeded. A file that does not load is reported in the log, changes
// nothing, and "EXECUTE" "NACK_GENERATE" with the fault is queued instead;
// the transaction is acknowledged either way (the command arrived).
//
// Test hooks (see `Hooks`) change what is answered for chosen request or
// command keys, so that the integration server's failure paths can be driven
// from another process: no answer, a late answer, a wrong answer key, the
// answer "FALSE", or a refused transaction.
//
// Thread-safety: a Session is used by one thread (the DDE loop's).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "smalltalk/image.h"

namespace fewn::smalltalk {

using Clock = std::chrono::steady_clock;

struct Hooks {
  // Keys are request keys ("REQUESTCLASSES") or command keys ("LOADCODE");
  // "*" stands for every key.
  std::set<std::string> no_answer;         // never answer these requests
  std::map<std::string, int> late_answer;  // answer these requests (or send ACK_GENERATE) after N ms
  std::set<std::string> wrong_key;         // answer with the answer key "WRONGKEY"
  std::set<std::string> answer_false;      // answer "FALSE"
  std::set<std::string> refuse;            // refuse the transaction itself
};

// Delivers one message to "FEWN_Rose" as one execute transaction.
class Outgoing {
 public:
  virtual ~Outgoing() = default;
  // `data` is the transaction data (message and two zeros); `request` is the
  // id of the request it answers, 0 for none. True when the peer
  // acknowledged it.
  virtual bool Send(const std::string& data, std::chrono::milliseconds timeout, std::uint16_t request) = 0;
};

class Session {
 public:
  // The session serves a copy of `image`. What it does is written to `out`;
  // what goes wrong ("fewn-smalltalk: error: ..." and "fewn-smalltalk:
  // warning: ..." lines) to `err`, which is `out` in the first form.
  Session(const Image& image, Hooks hooks, std::ostream& out, bool verbose);
  Session(const Image& image, Hooks hooks, std::ostream& out, std::ostream& err, bool verbose);

  // After each successful LOADCODE, write the image to `path` (atomically);
  // by default the loaded image is kept in memory only.
  void SaveLoadedImageTo(std::string path) { save_path_ = std::move(path); }
  const Image& image() const { return image_; }

  // One execute transaction on "FEWN_Smalltalk", naming `request` (0 for
  // none); returns true to acknowledge. The answer of a request names the
  // same request.
  bool OnExecute(std::string_view data, Clock::time_point now = Clock::now(), std::uint16_t request = 0);

  // The host that announced the buffer file went away: the file is its, and
  // is not used (nor made again) until a host announces one.
  void ForgetBufferPath();

  // Queues a command list ("EXECUTE" and `entries`) for "FEWN_Rose".
  void QueueCommand(const std::vector<std::string>& entries, Clock::time_point now = Clock::now());

  // Sends every queued message that is due, in order. Returns the time the
  // next queued message falls due (time_point::max() when none is queued).
  Clock::time_point DeliverDue(Outgoing& outgoing, Clock::time_point now = Clock::now());

  bool HasQueued() const { return !queue_.empty(); }
  // Messages whose delivery failed since the start.
  int failed_sends() const { return failed_sends_; }
  // Requests taken since the start (whatever a test hook then did with them).
  long long requests() const { return requests_; }

  const std::string& buffer_path() const { return buffer_path_; }
  std::chrono::milliseconds client_timeout() const { return client_timeout_; }
  std::chrono::milliseconds reply_timeout() const { return reply_timeout_; }

 private:
  struct Queued {
    Clock::time_point due;
    std::string message;  // fields joined, no terminator
    bool is_reply;
    std::string what;           // for the log
    std::uint16_t request = 0;  // the request an answer answers
    // A request whose answer is still to be looked up: its key and
    // arguments as they came (joined by the separator); `message` holds the
    // answer once it is looked up.
    bool unanswered = false;
    std::string request_fields;
    // An answer's log text when `what` is empty: "answer to" and this key
    // of the request table (built only when it is printed).
    std::string_view what_key = {};
    std::string What() const { return what.empty() ? "answer to " + std::string(what_key) : what; }
  };

  bool OnMessage(std::string_view message, Clock::time_point now, bool from_buffer, std::uint16_t request);
  // `fields`: the request's key and arguments, joined as they came.
  bool OnRequest(std::string_view fields, Clock::time_point now, std::uint16_t request);
  bool OnCommand(const std::vector<std::string>& fields, Clock::time_point now);
  // Looks up the answer of a queued request and fills in its message.
  void Answer(Queued& item);
  void AnswerQueuedRequests();
  void Enqueue(Queued item);
  bool Hooked(const std::set<std::string>& keys, std::string_view key) const;

  Image image_;
  std::string save_path_;
  Hooks hooks_;
  std::ostream& out_;
  std::ostream& err_;
  bool verbose_;
  std::string buffer_path_;
  std::chrono::milliseconds client_timeout_{10000};
  std::chrono::milliseconds reply_timeout_{10000};
  // Ordered by due time; a vector, as it holds a message or two at a time
  // and keeps its room from one to the next.
  std::vector<Queued> queue_;
  // The last message delivered, whose strings keep their room for the next
  // request's; and the arguments of the request being answered, kept so too.
  // So a request and its answer allocate next to nothing.
  Queued spare_;
  std::vector<std::string> arguments_;
  int failed_sends_ = 0;
  long long requests_ = 0;
};

}  // namespace fewn::smalltalk
