// A stand-in for the integration server object that answers from an image
// in the process: every exchange member of the server contract is turned
// into its request (the side word in place) and answered as fewn-smalltalk
// answers it (smalltalk/answers.h), so that reverse engineering can be run
// against a whole image without a peer process. Command entries are played
// from a list, like the command list the server keeps.
//
// The status follows the server's rules: 0 after an answer with the right
// key, 5 after "FALSE" to a text or list request; a query's "FALSE" is an
// answer. Calls are counted per request key.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "contracts/st_interface.h"
#include "platform/automation/dispatch.h"
#include "platform/base/text.h"
#include "smalltalk/answers.h"
#include "smalltalk/image.h"

namespace fewn::addin::testing {

class ImageServer : public automation::DispatchImpl<ImageServer> {
 public:
  explicit ImageServer(smalltalk::Image image) : image_(std::move(image)) {}

  static const automation::MemberTable<ImageServer>& Members() {
    namespace st = contracts::st_interface;
    static const auto table = [] {
      automation::MemberTable<ImageServer> t;
      for (const st::Exchange& exchange : st::kExchanges)
        std::move(t).Method(
            exchange.id, std::u16string(exchange.name),
            [&exchange](ImageServer& self, automation::Args args) { return self.Serve(exchange, args); });
      std::move(t)
          .Method(st::member::kRequestNextEntry, u"RequestNextEntry",
                  [](ImageServer& self, automation::Args) { return Pop(self.list_); })
          .Method(st::member::kRequestNextCommandEntry, u"RequestNextCommandEntry",
                  [](ImageServer& self, automation::Args) { return Pop(self.commands_); })
          .Method(st::member::kGetStatus, u"GetStatus",
                  [](ImageServer& self, automation::Args) { return automation::Variant(self.status_); })
          .Method(st::member::kResetStatus, u"ResetStatus", [](ImageServer& self, automation::Args) {
            self.status_ = 0;
            return automation::Variant();
          });
      return t;
    }();
    return table;
  }

  void SetCommandEntries(std::vector<std::u16string> entries) {
    commands_.assign(entries.begin(), entries.end());
  }
  // The command entries not read yet.
  size_t PendingCommandEntries() const { return commands_.size(); }
  int RequestsSent() const { return requests_; }
  // The last request answered with a failure, with its arguments.
  const std::string& LastFailure() const { return last_failure_; }
  // From now on, every request with this key is answered with `answer`
  // (key first) in place of the image's answer: for answers an image file
  // cannot hold, such as an empty name in a list.
  void OverrideAnswer(std::string key, std::vector<std::string> answer) {
    overrides_[std::move(key)] = std::move(answer);
  }
  int CountOf(std::string_view key) const {
    const auto found = per_key_.find(std::string(key));
    return found == per_key_.end() ? 0 : found->second;
  }

 private:
  static automation::Variant Pop(std::deque<std::u16string>& entries) {
    if (entries.empty()) return automation::Variant(std::u16string());
    std::u16string next = std::move(entries.front());
    entries.pop_front();
    return automation::Variant(std::move(next));
  }

  automation::Variant Serve(const contracts::st_interface::Exchange& exchange, automation::Args args) {
    using contracts::AnswerKind;
    using contracts::st_interface::Side;
    std::vector<std::string> wire;
    for (const auto& arg : args) wire.push_back(U16ToUtf8(arg.ToText()));
    if (exchange.side != Side::None)
      wire.insert(wire.begin() + (wire.empty() ? 0 : 1),
                  exchange.side == Side::Instance ? "instance" : "class");
    ++requests_;
    ++per_key_[std::string(exchange.request_key)];
    const contracts::Request* request = contracts::FindRequest(exchange.request_key);
    const auto overridden = overrides_.find(std::string(exchange.request_key));
    const std::vector<std::string> answer = overridden != overrides_.end()
                                                ? overridden->second
                                                : smalltalk::AnswerRequest(image_, exchange.request_key, wire);
    status_ = 0;
    if (request == nullptr || request->kind == AnswerKind::Command) return automation::Variant(true);
    if (request->kind == AnswerKind::Query)
      return automation::Variant(!answer.empty() && answer[0] == "TRUE");
    if (answer.empty() || answer[0] != request->answer_key) {
      status_ = 5;
      last_failure_ = std::string(exchange.request_key);
      for (const auto& w : wire) last_failure_ += " " + w;
      return request->kind == AnswerKind::List ? automation::Variant(int32_t{0})
                                               : automation::Variant(std::u16string());
    }
    if (request->kind == AnswerKind::Text) {
      std::string text;
      for (size_t i = 1; i < answer.size(); ++i) text += (i > 1 ? "\x02" : "") + answer[i];
      return automation::Variant(Utf8ToU16(text));
    }
    list_.clear();
    for (size_t i = 1; i < answer.size(); ++i) list_.push_back(Utf8ToU16(answer[i]));
    return automation::Variant(static_cast<int32_t>(list_.size()));
  }

  smalltalk::Image image_;
  std::deque<std::u16string> list_;
  std::deque<std::u16string> commands_;
  int32_t status_ = 0;
  int requests_ = 0;
  std::map<std::string, int> per_key_;
  std::map<std::string, std::vector<std::string>> overrides_;
  std::string last_failure_;
};

}  // namespace fewn::addin::testing
