/*
 * Exposes the exchanges with Smalltalk as an automation object whose members are looked up in one
 * static table. Members that talk to Smalltalk come from the kExchanges contract table: a call
 * builds one message in the request path's own storage, sends it there and turns the answer into a
 * Variant. Status, answer entries and command entries are read from that same path, so they are
 * shared by the objects using it, while the version and the two Smalltalk timeouts belong to each
 * object. Start loads the timeouts, and SetSTTimeouts later sends the object's own pair to
 * Smalltalk.
 */
#include "server/st_interface.h"

#include <iostream>
#include <string>
#include <vector>

#include "contracts/add_in.h"
#include "contracts/message_format.h"
#include "contracts/st_interface.h"
#include "platform/base/text.h"
#include "server/dde_thread.h"
#include "server/status.h"
#include "server/timeouts.h"

namespace fewn::server {
namespace {

using automation::Args;
using automation::DispId;
using automation::MemberTable;
using automation::Variant;

using contracts::AnswerKind;
using contracts::st_interface::Exchange;
using contracts::st_interface::kExchanges;
using contracts::st_interface::Side;
namespace member = contracts::st_interface::member;

// The message of an exchanging member: its kind, its request key and its own
// arguments in order, with the side word between the first and the second;
// built in `message`, storage the request path keeps from one exchange to
// the next, so that an exchange allocates nothing for it.
std::string_view BuildMessage(std::string_view kind, const Exchange& e, const contracts::Request& request,
                              Args args, std::string& message) {
  // The expected count leaves out the side word: an exchange with two arguments and Side::Class
  // sends four fields after the kind, namely key, first argument, "class", second argument.
  automation::RequireArgCount(args, static_cast<size_t>(e.arguments));
  message.clear();
  message += kind;
  message += contracts::wire::kSeparator;
  message += request.key;
  for (size_t i = 0; i < args.size(); ++i) {
    message += contracts::wire::kSeparator;
    AppendUtf8(message, args[i].ToText());
    // The side word follows the first argument only, so an exchange without arguments carries none
    // even if it has a side.
    if (i == 0 && e.side != Side::None) {
      message += contracts::wire::kSeparator;
      message += e.side == Side::Class ? "class" : "instance";
    }
  }
  // The view points into `message` and holds only until that storage is next changed, so the path
  // must outlive its use.
  return message;
}

Variant RunExchange(const Exchange& e, Args args) {
  // The result is dereferenced unchecked: each request_key in kExchanges must be one that
  // FindRequest knows.
  const contracts::Request& request = *contracts::FindRequest(e.request_key);
  const bool command = request.kind == AnswerKind::Command;
  // Held for the whole exchange: the DDE thread may end and drop its path
  // while a request is on its way.
  const std::shared_ptr<RequestPath> held = CurrentRequestPath();
  RequestPath& path = *held;
  const std::string_view message = BuildMessage(command ? contracts::wire::kExecute : contracts::wire::kRequest,
                                                e, request, args, path.MessageStorage());
  // The answer kind fixes both the wait and the result type. A command is sent with wait set, so
  // its Boolean reports the finished send, not mere queuing; a list gives its entry count, and the
  // entries are then fetched one by one with RequestNextEntry.
  switch (request.kind) {
    case AnswerKind::Command:
      return Variant(path.SendCommandMessage(message, true));
    case AnswerKind::Query:
      return Variant(path.QueryMessage(message));
    case AnswerKind::Text:
      return Variant(Utf8ToU16(path.TextMessage(request.answer_key, message)));
    case AnswerKind::List:
      return Variant(static_cast<int32_t>(path.ListMessage(request.answer_key, message)));
  }
  return {};
}

class StInterface : public automation::DispatchImpl<StInterface> {
 public:
  StInterface() { EnsureDDEThread(); }
  ~StInterface() override { EndDDEThread(); }
  // A copy would run EndDDEThread in its destructor without having called EnsureDDEThread,
  // upsetting the pairing of the two.
  StInterface(const StInterface&) = delete;
  StInterface& operator=(const StInterface&) = delete;

  static const MemberTable<StInterface>& Members() {
    // Built at the first call and shared by all objects, which is why the handlers receive the
    // object as a parameter instead of capturing it.
    static const MemberTable<StInterface> table = BuildMembers();
    return table;
  }

 private:
  static MemberTable<StInterface> BuildMembers() {
    MemberTable<StInterface> table;
    std::move(table).Property(
        member::kVersion, u"Version", [](StInterface& s, Args) { return Variant(s.version_); },
        [](StInterface& s, Args, const Variant& v) { s.version_ = v.ToInt32(); });
    // Each handler keeps a reference to its kExchanges entry, so the loop variable must stay a
    // reference to the lasting table, not a copy.
    for (const Exchange& e : kExchanges)
      std::move(table).Method(e.id, std::u16string(e.name),
                              [&e](StInterface&, Args args) { return RunExchange(e, args); });
    std::move(table)
        .Method(member::kRequestNextEntry, u"RequestNextEntry",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  // The temporary shared_ptr lives to the end of the full expression, which keeps
                  // the path alive for this one call.
                  return Variant(Utf8ToU16(CurrentRequestPath()->NextAnswerEntry()));
                })
        .Method(member::kRequestNextCommandEntry, u"RequestNextCommandEntry",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  return Variant(Utf8ToU16(CurrentRequestPath()->NextCommandEntry()));
                })
        .Method(member::kGetStatus, u"GetStatus",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  return Variant(CurrentRequestPath()->Status());
                })
        .Method(member::kResetStatus, u"ResetStatus",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  CurrentRequestPath()->SetStatus(kStatusOk);
                  return Variant();
                })
        .Method(member::kSetSTTimeouts, u"SetSTTimeouts",
                [](StInterface& s, Args args) { return Variant(s.SetSTTimeouts(args)); })
        .Method(member::kStart, u"Start", [](StInterface& s, Args args) { return Variant(s.Start(args)); });
    return table;
  }

  // Sends the values as decimal text, such as "10000", which is what goes out if Start has not
  // run.
  bool SetSTTimeouts(Args args) {
    automation::RequireArgCount(args, 0);
    const std::shared_ptr<RequestPath> held = CurrentRequestPath();
    RequestPath& client = *held;
    // Both are sent even when the first fails.
    const bool client_sent =
        client.SendCommand(contracts::key::kSetClientTimeout, {std::to_string(st_client_timeout_)}, true);
    const bool reply_sent =
        client.SendCommand(contracts::key::kSetReplyClientTimeout, {std::to_string(st_reply_timeout_)}, true);
    return client_sent && reply_sent;
  }

  // Start(host application, add-in): the host application is not used.
  bool Start(Args args) {
    automation::RequireArgCount(args, 2);
    // Set first so that a repeated Start does not keep earlier values if a later step throws.
    st_client_timeout_ = 10000;
    st_reply_timeout_ = 10000;
    std::unique_ptr<TimeoutKey> key;
    try {
      if (const auto add_in = args[1].ToDispatch()) {
        const std::string name = U16ToUtf8(add_in->Call(contracts::add_in::member::kGetRegistryKey).ToText());
        key = OpenTimeoutKey(name);
      }
    } catch (const std::exception& e) {
      // Start cannot fail: without the add-in's key the defaults apply.
      std::cerr << "QUILLON: cannot ask the add-in for its registry key: " << e.what() << "\n";
    }
    // The key is null here when the argument held no object or the calls above threw.
    const Timeouts t = ReadTimeouts(key.get());
    st_client_timeout_ = t.st_client_ms;
    st_reply_timeout_ = t.st_reply_client_ms;
    const std::shared_ptr<RequestPath> held = CurrentRequestPath();
    RequestPath& path = *held;
    // These two take effect in the path at once; the Smalltalk pair stays in this object until
    // SetSTTimeouts is called.
    path.SetRequestTimeout(std::chrono::milliseconds(t.request_ms));
    path.SetTransactionTimeout(std::chrono::milliseconds(t.transaction_ms));
    return true;
  }

  int32_t version_ = 2;
  int32_t st_client_timeout_ = 10000;
  int32_t st_reply_timeout_ = 10000;
};

}  // namespace

automation::DispatchRef MakeStInterface() { return std::make_shared<StInterface>(); }

}  // namespace fewn::server
