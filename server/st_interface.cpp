#include "server/st_interface.h"

#include <iostream>
#include <string>
#include <vector>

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

enum class Kind { Query, Text, List, Command };
// Members with a side insert "class" or "instance" between their two
// arguments on the wire.
enum class Side { None, Class, Instance };

// One exchanging member: what it sends and how its answer is read.
struct Exchange {
  DispId id;
  std::u16string_view name;
  Kind kind;
  int arg_count;
  std::string_view key;
  std::string_view answer_key = {};
  Side side = Side::None;
};

constexpr Exchange kExchanges[] = {
    {2, u"QueryExistenceClass", Kind::Query, 1, "QUERYEXISTENCECLASS"},
    {3, u"QueryExistencePackage", Kind::Query, 1, "QUERYEXISTENCEPACKAGE"},
    {4, u"BrowseClass", Kind::Command, 1, "BROWSECLASS"},
    {5, u"LoadCode", Kind::Command, 1, "LOADCODE"},
    {6, u"RequestClassType", Kind::Text, 1, "REQUESTCLASSTYPE", "TYPE"},
    {7, u"BrowseCategory", Kind::Command, 1, "BROWSECATEGORY"},
    {8, u"QueryExistenceClassMethod", Kind::Query, 2, "QUERYEXISTENCECLASSMETHOD"},
    {9, u"QueryExistenceInstanceMethod", Kind::Query, 2, "QUERYEXISTENCEINSTANCEMETHOD"},
    {10, u"RequestClassComment", Kind::Text, 1, "REQUESTCLASSCOMMENT", "COMMENT"},
    {11, u"RequestClassMethodComment", Kind::Text, 2, "REQUESTMETHODCOMMENT", "METHODCOMMENT", Side::Class},
    {12, u"RequestInstanceMethodComment", Kind::Text, 2, "REQUESTMETHODCOMMENT", "METHODCOMMENT", Side::Instance},
    {13, u"RequestInstanceMethodSource", Kind::Text, 2, "REQUESTMETHODSOURCE", "METHODSOURCE", Side::Instance},
    {14, u"RequestClassMethodSource", Kind::Text, 2, "REQUESTMETHODSOURCE", "METHODSOURCE", Side::Class},
    {15, u"RequestClassPackage", Kind::Text, 1, "REQUESTCLASSPACKAGE", "PACKAGE"},
    {16, u"RequestInstanceMethodProtocol", Kind::Text, 2, "REQUESTMETHODPROTOCOL", "METHODPROTOCOL", Side::Instance},
    {17, u"RequestClassMethodProtocol", Kind::Text, 2, "REQUESTMETHODPROTOCOL", "METHODPROTOCOL", Side::Class},
    {18, u"RequestInstanceMethodSignature", Kind::Text, 2, "REQUESTMETHODSIGNATURE", "METHODSIGNATURE",
     Side::Instance},
    {19, u"RequestClassMethodSignature", Kind::Text, 2, "REQUESTMETHODSIGNATURE", "METHODSIGNATURE", Side::Class},
    {20, u"RequestSuperClass", Kind::Text, 1, "REQUESTSUPERCLASS", "SUPERCLASS"},
    {21, u"RequestClassMethodSelectors", Kind::List, 1, "REQUESTCLASSMETHODSELECTORS", "CLASSMETHODSELECTORS"},
    {22, u"RequestClassVariables", Kind::List, 1, "REQUESTCLASSVARIABLES", "CLASSVARIABLES"},
    {23, u"RequestInstanceMethodSelectors", Kind::List, 1, "REQUESTINSTANCEMETHODSELECTORS",
     "INSTANCEMETHODSELECTORS"},
    {24, u"RequestInstanceVariables", Kind::List, 1, "REQUESTINSTANCEVARIABLES", "INSTANCEVARIABLES"},
    {26, u"QueryExistenceInstanceVariable", Kind::Query, 2, "QUERYEXISTENCEINSTANCEVARIABLE"},
    {27, u"QueryExistenceClassVariable", Kind::Query, 2, "QUERYEXISTENCECLASSVARIABLE"},
    {28, u"RequestPackages", Kind::List, 1, "REQUESTPACKAGES", "PACKAGES"},
    {29, u"RequestClasses", Kind::List, 1, "REQUESTCLASSES", "CLASSES"},
    {30, u"RequestPackageComment", Kind::Text, 1, "REQUESTPACKAGECOMMENT", "PACKAGECOMMENT"},
    {31, u"RequestInstanceMethodVisibility", Kind::Text, 2, "REQUESTINSTANCEMETHODVISIBILITY",
     "INSTANCEMETHODVISIBILITY"},
    {32, u"RequestClassMethodVisibility", Kind::Text, 2, "REQUESTCLASSMETHODVISIBILITY", "CLASSMETHODVISIBILITY"},
    {33, u"RequestCodeEnvironmentName", Kind::Text, 0, "REQUESTCODEENVNAME", "CODEENVNAME"},
    {34, u"RequestCodeEnvironmentVersion", Kind::Text, 0, "REQUESTCODEENVVERSION", "CODEENVVERSION"},
    {38, u"RequestPackagePackage", Kind::Text, 1, "REQUESTPACKAGEPACKAGE", "PACKAGEPACKAGE"},
    {39, u"RequestInstMethodBodyComment", Kind::Text, 2, "REQUESTMETHODBODYCOMMENT", "METHODBODYCOMMENT",
     Side::Instance},
    {40, u"RequestClassMethodBodyComment", Kind::Text, 2, "REQUESTMETHODBODYCOMMENT", "METHODBODYCOMMENT",
     Side::Class},
    {41, u"RequestExtendedClasses", Kind::List, 1, "REQUESTEXTENDEDCLASSES", "EXTENDEDCLASSES"},
    {42, u"RequestClassMethodSelsInApp", Kind::List, 2, "REQUESTCLASSMETHODSELECTORSINPACK",
     "CLASSMETHODSELECTORSINPACK"},
    {43, u"RequestInstanceMethodSelsInApp", Kind::List, 2, "REQUESTINSTANCEMETHODSELECTORSINPACK",
     "INSTANCEMETHODSELECTORSINPACK"},
    {44, u"BrowseClassInPackage", Kind::Command, 2, "BROWSECLASSINPACK"},
    {45, u"QueryExistenceClassInPackage", Kind::Query, 2, "QUERYEXISTENCECLASSINPACK"},
    {46, u"QueryIsClassExtended", Kind::Query, 2, "QUERYEXTENDEDCLASSINPACK"},
    {47, u"QueryIsClassDefined", Kind::Query, 2, "QUERYDEFINEDCLASSINPACK"},
    {48, u"RequestInstanceVariableType", Kind::List, 2, "REQUESTINSTANCEVARIABLETYPE", "INSTANCEVARIABLETYPE"},
    {49, u"RequestClassVariableType", Kind::List, 2, "REQUESTCLASSVARIABLETYPE", "CLASSVARIABLETYPE"},
    {50, u"QueryIsClassPrivate", Kind::Query, 1, "QUERYISCLASSPRIVATE"},
};

constexpr std::string_view kSetClientTimeout = "SETCLIENTTIMEOUT";
constexpr std::string_view kSetReplyClientTimeout = "SETREPLYCLIENTTIMEOUT";

// The wire arguments of an exchanging member: its own, in order, with the
// side word between the first and the second.
std::vector<std::string> WireArguments(const Exchange& e, Args args) {
  automation::RequireArgCount(args, static_cast<size_t>(e.arg_count));
  std::vector<std::string> wire;
  for (const auto& arg : args) wire.push_back(U16ToUtf8(arg.ToText()));
  if (e.side != Side::None) wire.insert(wire.begin() + 1, e.side == Side::Class ? "class" : "instance");
  return wire;
}

Variant RunExchange(const Exchange& e, Args args) {
  auto wire = WireArguments(e, args);
  RequestPath& path = *CurrentRequestPath();
  switch (e.kind) {
    case Kind::Command: return Variant(path.SendCommand(e.key, wire, true));
    case Kind::Query: return Variant(path.Query(e.key, wire));
    case Kind::Text: return Variant(Utf8ToU16(path.Text(e.key, e.answer_key, wire)));
    case Kind::List: return Variant(static_cast<int32_t>(path.List(e.key, e.answer_key, wire)));
  }
  return {};
}

class StInterface : public automation::DispatchImpl<StInterface> {
 public:
  StInterface() { EnsureDDEThread(); }
  ~StInterface() override { EndDDEThread(); }
  StInterface(const StInterface&) = delete;
  StInterface& operator=(const StInterface&) = delete;

  static const MemberTable<StInterface>& Members() {
    static const MemberTable<StInterface> table = BuildMembers();
    return table;
  }

 private:
  static MemberTable<StInterface> BuildMembers() {
    MemberTable<StInterface> table;
    std::move(table).Property(
        1, u"Version", [](StInterface& s, Args) { return Variant(s.version_); },
        [](StInterface& s, Args, const Variant& v) { s.version_ = v.ToInt32(); });
    for (const Exchange& e : kExchanges)
      std::move(table).Method(e.id, std::u16string(e.name), [&e](StInterface&, Args args) { return RunExchange(e, args); });
    std::move(table)
        .Method(25, u"RequestNextEntry",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  return Variant(Utf8ToU16(CurrentRequestPath()->NextAnswerEntry()));
                })
        .Method(35, u"RequestNextCommandEntry",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  return Variant(Utf8ToU16(CurrentRequestPath()->NextCommandEntry()));
                })
        .Method(36, u"GetStatus",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  return Variant(CurrentRequestPath()->Status());
                })
        .Method(37, u"ResetStatus",
                [](StInterface&, Args args) {
                  automation::RequireArgCount(args, 0);
                  CurrentRequestPath()->SetStatus(kStatusOk);
                  return Variant();
                })
        .Method(51, u"SetSTTimeouts", [](StInterface& s, Args args) { return Variant(s.SetSTTimeouts(args)); })
        .Method(52, u"Start", [](StInterface& s, Args args) { return Variant(s.Start(args)); });
    return table;
  }

  bool SetSTTimeouts(Args args) {
    automation::RequireArgCount(args, 0);
    RequestPath& client = *CurrentRequestPath();
    // Both are sent even when the first fails.
    const bool client_sent = client.SendCommand(kSetClientTimeout, {std::to_string(st_client_timeout_)}, true);
    const bool reply_sent = client.SendCommand(kSetReplyClientTimeout, {std::to_string(st_reply_timeout_)}, true);
    return client_sent && reply_sent;
  }

  // Start(host application, add-in): the host application is not used.
  bool Start(Args args) {
    automation::RequireArgCount(args, 2);
    st_client_timeout_ = 10000;
    st_reply_timeout_ = 10000;
    std::unique_ptr<TimeoutKey> key;
    try {
      if (const auto add_in = args[1].ToDispatch()) {
        const std::string name = U16ToUtf8(add_in->Call(kGetRegistryKeyId).ToText());
        key = OpenTimeoutKey(name);
      }
    } catch (const std::exception& e) {
      // Start cannot fail: without the add-in's key the defaults apply.
      std::cerr << "QUILLON: cannot ask the add-in for its registry key: " << e.what() << "\n";
    }
    const Timeouts t = ReadTimeouts(key.get());
    st_client_timeout_ = t.st_client_ms;
    st_reply_timeout_ = t.st_reply_client_ms;
    RequestPath& path = *CurrentRequestPath();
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
