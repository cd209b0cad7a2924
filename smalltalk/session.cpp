#include "smalltalk/session.h"

#include <algorithm>
#include <charconv>

#include "contracts/commands.h"
#include "contracts/message_format.h"
#include "contracts/requests.h"
#include "platform/base/buffer_file.h"
#include "smalltalk/answers.h"
#include "smalltalk/load_code.h"

namespace fewn::smalltalk {

namespace wire = contracts::wire;
namespace {

// The first `limit` bytes of `text`, or fewer so as not to cut a UTF-8
// character in two.
std::string_view Utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `end` is the first byte left out. If it is a continuation byte (10xxxxxx), the cut would split
  // a character, so it moves back to the lead byte. With 56 ASCII bytes, then a three-byte
  // character and a limit of 57, the result is 56 bytes.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A field list for the log: fields joined by " | ", long ones shortened.
std::string Show(const std::vector<std::string>& fields, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < fields.size(); ++i) {
    if (i > from) out += " | ";
    const std::string& f = fields[i];
    // A field of 61 bytes is cut to at most 57 and gets three dots, so no field takes more than 60
    // bytes in the log.
    if (f.size() > 60) {
      out += Utf8Prefix(f, 57);
      out += "...";
    } else {
      out += f;
    }
  }
  return out;
}

// The longest timeout taken: one day.
constexpr long long kMaxTimeoutMs = 24LL * 3600 * 1000;

bool ParseMilliseconds(const std::string& text, long long& ms) {
  // The whole text must be a number: "250ms" stops at the "m" and is refused, as are an empty text
  // and a value too big for long long. "-5" parses but fails the range test; 86400000 is the
  // largest value taken.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  return ec == std::errc() && end == text.data() + text.size() && ms >= 0 && ms <= kMaxTimeoutMs;
}

}  // namespace

Session::Session(const Image& image, Hooks hooks, std::ostream& out, bool verbose)
    : Session(image, std::move(hooks), out, out, verbose) {}

Session::Session(const Image& image, Hooks hooks, std::ostream& out, std::ostream& err, bool verbose)
    : image_(image), hooks_(std::move(hooks)), out_(out), err_(err), verbose_(verbose) {}

bool Session::Hooked(const std::set<std::string>& keys, std::string_view key) const {
  // Without hooks (the usual case) the key is not copied to be looked up.
  return !keys.empty() && (keys.contains(std::string(key)) || keys.contains("*"));
}

bool Session::OnExecute(std::string_view data, Clock::time_point now, std::uint16_t request) {
  return OnMessage(wire::UpToTerminator(data), now, false, request);
}

void Session::ForgetBufferPath() {
  if (verbose_ && !buffer_path_.empty()) out_ << "buffer file: (none, its host went away)" << std::endl;
  buffer_path_.clear();
}

bool Session::OnMessage(std::string_view message, Clock::time_point now, bool from_buffer,
                        std::uint16_t request) {
  // The kind is looked at in place; a request's fields are kept as they
  // came until its answer is looked up.
  const std::size_t end = message.find(wire::kSeparator);
  const std::string_view kind = message.substr(0, end);
  if (kind == wire::kBuffer && !from_buffer) {
    std::string content;
    if (const Status read = buffer_file::Read(buffer_path_, content); !read.ok()) {
      err_ << "fewn-smalltalk: error: cannot take a long message: " << read.message() << std::endl;
      return false;
    }
    return OnMessage(wire::UpToTerminator(content), now, true, request);
  }
  if (kind == wire::kRequest) {
    if (end == std::string_view::npos) {
      err_ << "fewn-smalltalk: error: a request without a key" << std::endl;
      return false;
    }
    return OnRequest(message.substr(end + 1), now, request);
  }
  if (kind == wire::kExecute) return OnCommand(wire::Split(message), now);
  err_ << "fewn-smalltalk: warning: ignored a message of unknown kind \"" << kind << "\"" << std::endl;
  return false;
}

bool Session::OnRequest(std::string_view fields, Clock::time_point now, std::uint16_t request) {
  const std::string_view key = fields.substr(0, fields.find(wire::kSeparator));
  ++requests_;
  if (verbose_) out_ << "request: " << Show(wire::Split(fields)) << std::endl;
  if (Hooked(hooks_.refuse, key)) {
    out_ << "test hook: refused the request " << key << std::endl;
    return false;
  }
  if (Hooked(hooks_.no_answer, key)) {
    out_ << "test hook: no answer to " << key << std::endl;
    return true;
  }
  // The item starts from the last one delivered, so that its strings have
  // their room already.
  Queued item = std::move(spare_);
  item.due = now;
  item.message.clear();
  item.is_reply = true;
  item.what.clear();
  item.request = request;
  item.what_key = {};
  auto late = hooks_.late_answer.end();
  if (!hooks_.late_answer.empty()) {
    late = hooks_.late_answer.find(std::string(key));
    if (late == hooks_.late_answer.end()) late = hooks_.late_answer.find("*");
  }
  const bool late_hooked = late != hooks_.late_answer.end();
  if (late_hooked) {
    out_ << "test hook: answering " << key << " after " << late->second << " ms" << std::endl;
    item.due = now + std::chrono::milliseconds(late->second);
  }
  item.request_fields.assign(fields);
  item.unanswered = true;
  // A late answer tells the image as it was when asked; any other is looked
  // up when it is delivered, right after the acknowledgement went out, so
  // that the peer is not kept waiting for it.
  if (late_hooked) Answer(item);
  Enqueue(std::move(item));
  return true;
}

void Session::Answer(Queued& item) {
  // The key, and the arguments as they are, into storage kept from one
  // request to the next.
  const std::string_view fields = item.request_fields;
  std::size_t end = fields.find(wire::kSeparator);
  const std::string_view key = fields.substr(0, end);
  std::size_t count = 0;
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = fields.find(wire::kSeparator, start);
    const std::string_view argument = fields.substr(start, end == std::string_view::npos ? end : end - start);
    if (count < arguments_.size())
      arguments_[count].assign(argument);
    else
      arguments_.emplace_back(argument);
    ++count;
  }
  arguments_.resize(count);
  const std::vector<std::string>& arguments = arguments_;
  const RequestSpec* spec = FindRequest(key);
  std::vector<std::string> answer;
  if (!spec) {
    err_ << "fewn-smalltalk: warning: unknown request key \"" << key << "\"; answering FALSE" << std::endl;
    answer = {"FALSE"};
  } else if (arguments.size() != static_cast<std::size_t>(spec->wire_arguments)) {
    err_ << "fewn-smalltalk: warning: " << key << " takes " << spec->wire_arguments << " argument(s), got "
         << arguments.size() << "; answering FALSE" << std::endl;
    answer = {"FALSE"};
  } else {
    answer = AnswerRequest(image_, key, arguments);
  }
  if (Hooked(hooks_.answer_false, key)) {
    out_ << "test hook: answering FALSE to " << key << std::endl;
    answer = {"FALSE"};
  }
  if (Hooked(hooks_.wrong_key, key)) {
    out_ << "test hook: wrong answer key for " << key << std::endl;
    if (answer.empty() || answer[0] == "FALSE" || answer[0] == "TRUE")
      answer = {"WRONGKEY"};
    else
      answer[0] = "WRONGKEY";
  }
  // "REPLY" and the answer's fields, built once with room for the
  // terminators that DeliverDue appends.
  std::size_t size = wire::kReply.size() + 2;
  for (const auto& field : answer) size += 1 + field.size();
  item.message.clear();
  item.message.reserve(size);
  item.message += wire::kReply;
  for (const auto& field : answer) {
    item.message += wire::kSeparator;
    item.message += field;
  }
  // The log text is built only when it will be printed in full; otherwise
  // the table's key names the answer.
  if (verbose_)
    item.what = "answer to " + std::string(key) + ": " + Show(answer);
  else if (spec)
    item.what_key = spec->key;
  else
    item.what = "answer to " + std::string(key);
  item.unanswered = false;
}

void Session::AnswerQueuedRequests() {
  for (Queued& item : queue_)
    if (item.unanswered) Answer(item);
}

bool Session::OnCommand(const std::vector<std::string>& fields, Clock::time_point now) {
  if (fields.size() < 2) {
    err_ << "fewn-smalltalk: error: a command without a key" << std::endl;
    return false;
  }
  const std::string& key = fields[1];
  auto arg = [&](std::size_t i) -> const std::string& {
    static const std::string kNone;
    return fields.size() > i + 2 ? fields[i + 2] : kNone;
  };
  const std::size_t count = fields.size() - 2;
  if (verbose_) out_ << "command: " << Show(fields, 1) << std::endl;
  if (Hooked(hooks_.refuse, key)) {
    out_ << "test hook: refused the command " << key << std::endl;
    return false;
  }
  auto wrong_count = [&](std::size_t expected) {
    err_ << "fewn-smalltalk: error: " << key << " takes " << expected << " argument(s), got " << count
         << std::endl;
    return false;
  };

  if (key == contracts::key::kSetBufferPath) {
    if (count != 1) return wrong_count(1);
    if (const Status checked = buffer_file::CheckPath(arg(0)); !checked.ok()) {
      err_ << "fewn-smalltalk: error: refused the buffer file: " << checked.message() << std::endl;
      buffer_path_.clear();
      return false;
    }
    buffer_path_ = arg(0);
    if (verbose_) out_ << "buffer file: " << (buffer_path_.empty() ? "(none)" : buffer_path_) << std::endl;
    return true;
  }
  if (key == contracts::key::kSetClientTimeout || key == contracts::key::kSetReplyClientTimeout) {
    if (count != 1) return wrong_count(1);
    long long ms = 0;
    if (!ParseMilliseconds(arg(0), ms)) {
      err_ << "fewn-smalltalk: error: " << key << " needs a number of milliseconds, got \"" << arg(0) << "\""
           << std::endl;
      return false;
    }
    (key == contracts::key::kSetClientTimeout ? client_timeout_ : reply_timeout_) =
        std::chrono::milliseconds(ms);
    if (verbose_)
      out_ << (key == contracts::key::kSetClientTimeout ? "client" : "reply") << " timeout: " << ms << " ms"
           << std::endl;
    return true;
  }
  if (key == contracts::key::kBrowseClass) {
    if (count != 1) return wrong_count(1);
    if (!image_.FindClass(arg(0))) {
      out_ << "cannot browse: there is no class " << arg(0) << std::endl;
      return false;
    }
    out_ << "browse class " << arg(0) << std::endl;
    return true;
  }
  if (key == contracts::key::kBrowseCategory) {
    if (count != 1) return wrong_count(1);
    if (!image_.FindPackage(arg(0))) {
      out_ << "cannot browse: there is no package " << arg(0) << std::endl;
      return false;
    }
    out_ << "browse package " << arg(0) << std::endl;
    return true;
  }
  if (key == contracts::key::kBrowseClassInPack) {
    if (count != 2) return wrong_count(2);
    const Class* c = image_.FindClass(arg(0));
    if (!c || (c->package != arg(1) && !c->IsExtendedIn(arg(1)))) {
      out_ << "cannot browse: there is no class " << arg(0) << " in package " << arg(1) << std::endl;
      return false;
    }
    out_ << "browse class " << arg(0) << " in package " << arg(1) << std::endl;
    return true;
  }
  if (key == contracts::key::kLoadCode) {
    if (count != 1) return wrong_count(1);
    // Requests that came before are answered from the image as it was.
    AnswerQueuedRequests();
    out_ << "load code " << arg(0) << std::endl;
    std::string fault;
    const bool loaded = LoadCodeFile(image_, arg(0), save_path_, out_, err_, &fault);
    // The outcome is sent at once: "ACK_GENERATE" after a load, or
    // "NACK_GENERATE" with the fault, so that the modelling tool need not
    // wait in vain. The test hook --late-answer ACK_GENERATE:MS (or
    // NACK_GENERATE:MS) delays it (not "*": it is no answer).
    const std::string word(loaded ? contracts::command::kAckGenerate : contracts::command::kNackGenerate);
    Clock::time_point due = now;
    if (const auto late = hooks_.late_answer.find(word); late != hooks_.late_answer.end()) {
      out_ << "test hook: " << (loaded ? "acknowledging" : "reporting the failed load") << " after "
           << late->second << " ms" << std::endl;
      due = now + std::chrono::milliseconds(late->second);
    }
    if (loaded)
      QueueCommand({word}, due);
    else
      QueueCommand({word, fault}, due);
    return true;
  }
  err_ << "fewn-smalltalk: error: unknown command \"" << key << "\"" << std::endl;
  return false;
}

void Session::QueueCommand(const std::vector<std::string>& entries, Clock::time_point now) {
  std::vector<std::string> fields{std::string(wire::kExecute)};
  fields.insert(fields.end(), entries.begin(), entries.end());
  Enqueue({now, wire::Join(fields), false, "command " + Show(fields, 1), 0, false, {}});
}

void Session::Enqueue(Queued item) {
  // Keep the queue ordered by due time; equal times keep their order.
  auto at = std::upper_bound(queue_.begin(), queue_.end(), item.due,
                             [](Clock::time_point due, const Queued& q) { return due < q.due; });
  // With 5, 10 and 20 queued, another 10 goes between 10 and 20. DeliverDue depends on this order,
  // because it looks at the front only.
  queue_.insert(at, std::move(item));
}

Clock::time_point Session::DeliverDue(Outgoing& outgoing, Clock::time_point now) {
  while (!queue_.empty() && queue_.front().due <= now) {
    Queued item = std::move(queue_.front());
    queue_.erase(queue_.begin());
    if (item.unanswered) Answer(item);
    std::string& message = item.message;
    if (message.size() > wire::kMaxDirectLength) {
      // The host deletes the file before a request that follows a message
      // through it, so it may be made again, but only while that host is there (the path is forgotten when
      // it goes).
      Status written = buffer_path_.empty() ? Status::Error("no host has announced a buffer file")
                                            : buffer_file::CheckPath(buffer_path_);
      if (written.ok()) written = buffer_file::Write(buffer_path_, message, /*create=*/true);
      if (written.ok())
        message.assign(wire::kBuffer);
      else
        err_ << "fewn-smalltalk: warning: sending a long message directly: " << written.message()
             << std::endl;
    }
    // The transaction data: the message and its two terminators, appended
    // in place.
    message += wire::kTerminator;
    message += wire::kTerminator;
    bool ok = outgoing.Send(message, item.is_reply ? reply_timeout_ : client_timeout_, item.request);
    if (!ok) {
      ++failed_sends_;
      err_ << "fewn-smalltalk: error: could not deliver the " << item.What() << std::endl;
    } else if (verbose_ || !item.is_reply) {
      out_ << "sent " << item.What() << std::endl;
    }
    spare_ = std::move(item);
  }
  return queue_.empty() ? Clock::time_point::max() : queue_.front().due;
}

}  // namespace fewn::smalltalk
