#include "addin/environment/accessCe.h"

#include <string_view>
#include <utility>

#include "addin/core/Global.h"
#include "addin/core/checked.h"
#include "addin/core/errors.h"
#include "addin/core/exceptions.h"
#include "addin/environment/accessCe_testing.h"
#include "addin/options/fwOptions.h"
#include "contracts/st_interface.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/automation/variant.h"
#include "platform/base/text.h"

namespace fewn::addin::accessCe {
namespace {

using automation::DispId;
using automation::Variant;

// Dispatch IDs of the StInterface members the add-in calls.
namespace member = contracts::st_interface::member;

// Members the add-in reaches by name; the server matches names without
// regard to case.
constexpr std::u16string_view kNameRequestPackagePackage = u"RequestPackagePackage";
constexpr std::u16string_view kNameRequestClasses = u"requestClasses";
constexpr std::u16string_view kNameQueryExistencePackage = u"QueryExistencePackage";
constexpr std::u16string_view kNameRequestClassType = u"RequestClassType";
constexpr std::u16string_view kNameRequestCodeEnvironmentName = u"RequestCodeEnvironmentName";

// Kept for the whole load of the add-in; see the header.
std::u16string& CachedEnvironmentName() { return Global::State().code_environment_name; }

// Looked up again for each call, so a Retry uses whatever reference Global holds at that moment.
// The test comes before the dereference, so a missing server raises an automation error and never
// reaches the Retry box.
automation::Dispatch& Server() {
  const automation::DispatchRef& server = Global::Server();
  if (!server)
    automation::RaiseUtf8(
        automation::kErrFail,
        "The integration server object is not available; deactivate and activate the add-in.");
  // Global holds the reference until deactivation, which cannot happen
  // during a call on the main thread.
  return *server;
}

// Makes the call without reading the status afterwards. CheckServerStatus and
// RequestMethodProtocol use it directly; other requests go through Checked.
Variant Call(DispId id, std::initializer_list<Variant> args) { return Server().Call(id, args); }

Variant CallByName(std::u16string_view name, std::initializer_list<Variant> args) {
  return Server().CallByName(name, args);
}

// Runs `exchange` until the status check reports success; every failure has
// already asked the user, and Cancel left by the abort error.
template <class Exchange>
auto Checked(Exchange&& exchange) {
  // The exchange must come before the status check, because the status describes the exchange just
  // made. On failure the converted result is thrown away and the exchange runs again. For example,
  // status 4 answered with Retry and then status 0 means two exchanges, with the second result
  // returned. An error raised by the exchange or by Cancel leaves the loop at once.
  for (;;) {
    auto result = exchange();
    if (CheckServerStatus() == 0) return result;
  }
}

// The arguments live until the function returns, so a Retry passes the same
// ones again.
Variant Invoke(DispId id, std::initializer_list<Variant> args) {
  // The list is handed on as a pointer and a length. The caller's braced list has to outlive the
  // call, which it does because Checked finishes before the calling expression ends.
  return Server().Invoke(id, automation::InvokeKind::Method, automation::Args(args.begin(), args.size()));
}

bool CheckedBool(DispId id, std::initializer_list<Variant> args) {
  // The conversion is part of the exchange, so each attempt converts its own answer. If ToBool
  // raises, the error leaves before the status is read.
  return Checked([&] { return Invoke(id, args).ToBool(); });
}

std::u16string CheckedText(DispId id, std::initializer_list<Variant> args) {
  return Checked([&] { return Invoke(id, args).ToText(); });
}

// A count beyond 16 bits raises the overflow error before the status is read.
int16_t CheckedCount(DispId id, std::initializer_list<Variant> args) {
  // 32767 passes and 32768 raises. The error is thrown inside the exchange, so it skips
  // CheckServerStatus and no box appears.
  return Checked([&] { return checked::Narrow(Invoke(id, args).ToInt32()); });
}

Variant Text(const std::u16string& text) { return Variant(text); }

constexpr std::u16string_view kLineBreak = u"\r\n";
// The advice lines are shared by several failure texts, and the tests compare them literally, so a
// change of wording here needs the same change there.
constexpr std::u16string_view kAdviceNotStarted =
    u"This might be due to that the Rose Integration has not been started from the Smalltalk environment.";
constexpr std::u16string_view kAdviceRestart =
    u"If the problem persists it can normally be fixed by restarting restarting Tamsel and the Smalltalk "
    u"environment.";
constexpr std::u16string_view kAdviceReboot =
    u"In extreme cases it may be necessary to reboot your workstation.";

std::u16string JoinLines(std::initializer_list<std::u16string_view> lines) {
  std::u16string text;
  for (auto line : lines) {
    // The break goes in front of a line, and only once there is text, so the result has no
    // trailing break: "a" and "b" give "a", CR LF, "b". Empty lines at the start add nothing.
    if (!text.empty()) text += kLineBreak;
    text += line;
  }
  return text;
}

// The Retry/Cancel text for a failure status, lines joined by CR LF.
std::u16string StatusFailureText(int32_t status) {
  // Statuses 3 and 5 leave out the advice about starting the integration, so their texts have
  // three lines while 1, 2 and 4 have four. Zero must not come here, since it would fall into the
  // default text; CheckServerStatus returns before that.
  switch (status) {
    case 1:
      return JoinLines({u"The Tamsel Integration server failed during a send transaction.", kAdviceNotStarted,
                        kAdviceRestart, kAdviceReboot});
    case 2:
      return JoinLines({u"The Tamsel Integration server failed during a receive transaction.",
                        kAdviceNotStarted, kAdviceRestart, kAdviceReboot});
    case 3:
      return JoinLines({u"The Tamsel Integration server failed when accessing the transaction buffer file",
                        kAdviceRestart, kAdviceReboot});
    case 4:
      return JoinLines({u"The Tamsel Integration server timed out when accessing the Smalltalk environment",
                        kAdviceNotStarted, kAdviceRestart, kAdviceReboot});
    case 5:
      return JoinLines({u"The Tamsel Integration server could not find the requested item.", kAdviceRestart,
                        kAdviceReboot});
    default: {
      // The server defines no other failure; should one appear, the user
      // still gets the choice instead of an endless silent retry.
      const std::u16string first = u"The Tamsel Integration server reported an unknown status " +
                                   Utf8ToU16(std::to_string(status)) + u".";
      // The list holds views, so `first` has to stay alive until JoinLines has copied it. A status
      // of -3 gives a first line ending in "unknown status -3.".
      return JoinLines({first, kAdviceRestart, kAdviceReboot});
    }
  }
}

}  // namespace

int32_t CheckServerStatus() {
  // Uses the plain Call on purpose: Checked calls this function, so reading the status through
  // Checked would recurse without end.
  const int32_t status = Call(member::kGetStatus, {}).ToInt32();
  if (status == 0) return 0;
  // Any answer other than kRetry counts as Cancel. The error number carries the status, which lets
  // the handler tell a timeout (4) from other failures and choose its words.
  if (exceptions::AskRetryCancel(StatusFailureText(status)) != exceptions::kRetry)
    automation::Raise(AbortErrorNumber(status));
  // Reached only after Retry. The value is never 0 here, and that is what keeps the loop in
  // Checked going.
  return status;
}

// Packages.

int16_t RequestPackages(const std::u16string& package) {
  // The result is the number of entries in the answer. The names themselves are read with that
  // many RequestNextEntry calls, before another request replaces the list.
  return CheckedCount(member::kRequestPackages, {Text(package)});
}

std::u16string RequestPackagePackage(const std::u16string& package) {
  // CheckedText takes a dispatch ID, so members reached by name spell out the same steps in their
  // own lambda. The argument is built anew on each attempt from the same unchanged text.
  return Checked([&] { return CallByName(kNameRequestPackagePackage, {Text(package)}).ToText(); });
}

std::u16string RequestPackageComment(const std::u16string& package) {
  return CheckedText(member::kRequestPackageComment, {Text(package)});
}

int16_t RequestClasses(const std::u16string& package) {
  // Narrowing inside the lambda keeps the order used by CheckedCount: overflow is raised before
  // the status is read.
  return Checked([&] { return checked::Narrow(CallByName(kNameRequestClasses, {Text(package)}).ToInt32()); });
}

int16_t RequestExtendedClasses(const std::u16string& package) {
  return CheckedCount(member::kRequestExtendedClasses, {Text(package)});
}

bool QueryExistencePackage(const std::u16string& package) {
  return Checked([&] { return CallByName(kNameQueryExistencePackage, {Text(package)}).ToBool(); });
}

bool BrowseCategory(const std::u16string& package) {
  return CheckedBool(member::kBrowseCategory, {Text(package)});
}

// Classes.

bool QueryExistenceClass(const std::u16string& class_name) {
  // False is a valid answer with status 0, so asking about an unknown class shows no box.
  // Requesting the comment of an unknown class, by contrast, fails with status 5.
  return CheckedBool(member::kQueryExistenceClass, {Text(class_name)});
}

bool QueryExistenceClassInPackage(const std::u16string& class_name, const std::u16string& package) {
  // Arguments are positional and all of them are texts, so swapping class and package would
  // compile and ask about the wrong item. The class comes first in each call that takes both.
  return CheckedBool(member::kQueryExistenceClassInPackage, {Text(class_name), Text(package)});
}

bool QueryIsClassExtended(const std::u16string& class_name, const std::u16string& package) {
  return CheckedBool(member::kQueryIsClassExtended, {Text(class_name), Text(package)});
}

bool QueryIsClassPrivate(const std::u16string& class_name) {
  return CheckedBool(member::kQueryIsClassPrivate, {Text(class_name)});
}

std::u16string RequestClassPackage(const std::u16string& class_name) {
  return CheckedText(member::kRequestClassPackage, {Text(class_name)});
}

std::u16string RequestClassComment(const std::u16string& class_name) {
  return CheckedText(member::kRequestClassComment, {Text(class_name)});
}

std::u16string RequestClassType(const std::u16string& class_name) {
  return Checked([&] { return CallByName(kNameRequestClassType, {Text(class_name)}).ToText(); });
}

std::u16string RequestSuperClass(const std::u16string& class_name) {
  return CheckedText(member::kRequestSuperClass, {Text(class_name)});
}

int16_t RequestClassVariables(const std::u16string& class_name) {
  return CheckedCount(member::kRequestClassVariables, {Text(class_name)});
}

int16_t RequestInstanceVariables(const std::u16string& class_name) {
  return CheckedCount(member::kRequestInstanceVariables, {Text(class_name)});
}

int16_t RequestClassMethodSelsInApp(const std::u16string& class_name, const std::u16string& package) {
  return CheckedCount(member::kRequestClassMethodSelsInApp, {Text(class_name), Text(package)});
}

int16_t RequestInstanceMethodSelsInApp(const std::u16string& class_name, const std::u16string& package) {
  return CheckedCount(member::kRequestInstanceMethodSelsInApp, {Text(class_name), Text(package)});
}

bool BrowseClass(const std::u16string& class_name) {
  return CheckedBool(member::kBrowseClass, {Text(class_name)});
}

bool BrowseClassInPackage(const std::u16string& class_name, const std::u16string& package) {
  return CheckedBool(member::kBrowseClassInPackage, {Text(class_name), Text(package)});
}

// Methods and variables.

bool QueryExistenceInstanceMethod(const std::u16string& class_name, const std::u16string& selector) {
  return CheckedBool(member::kQueryExistenceInstanceMethod, {Text(class_name), Text(selector)});
}

bool QueryExistenceClassMethod(const std::u16string& class_name, const std::u16string& selector) {
  return CheckedBool(member::kQueryExistenceClassMethod, {Text(class_name), Text(selector)});
}

std::u16string RequestInstanceMethodProtocol(const std::u16string& class_name,
                                             const std::u16string& selector) {
  return CheckedText(member::kRequestInstanceMethodProtocol, {Text(class_name), Text(selector)});
}

std::u16string RequestClassMethodProtocol(const std::u16string& class_name, const std::u16string& selector) {
  return CheckedText(member::kRequestClassMethodProtocol, {Text(class_name), Text(selector)});
}

std::u16string RequestInstanceMethodVisibility(const std::u16string& class_name,
                                               const std::u16string& selector) {
  return CheckedText(member::kRequestInstanceMethodVisibility, {Text(class_name), Text(selector)});
}

std::u16string RequestClassMethodVisibility(const std::u16string& class_name,
                                            const std::u16string& selector) {
  return CheckedText(member::kRequestClassMethodVisibility, {Text(class_name), Text(selector)});
}

bool QueryExistenceInstanceVariable(const std::u16string& class_name, const std::u16string& variable) {
  return CheckedBool(member::kQueryExistenceInstanceVariable, {Text(class_name), Text(variable)});
}

bool QueryExistenceClassVariable(const std::u16string& class_name, const std::u16string& variable) {
  return CheckedBool(member::kQueryExistenceClassVariable, {Text(class_name), Text(variable)});
}

int16_t RequestInstanceVariableType(const std::u16string& class_name, const std::u16string& variable) {
  // Despite the name, the result is the number of entries in the answer, not a type.
  // RequestVariableType checks that number; a direct caller has to do so itself.
  return CheckedCount(member::kRequestInstanceVariableType, {Text(class_name), Text(variable)});
}

int16_t RequestClassVariableType(const std::u16string& class_name, const std::u16string& variable) {
  return CheckedCount(member::kRequestClassVariableType, {Text(class_name), Text(variable)});
}

// Side-choosing operations.

std::u16string RequestMethodComment(const std::u16string& class_name, bool instance_side,
                                    const std::u16string& selector) {
  // Read before the member is chosen and outside the retry loop, so a Retry asks for the same kind
  // of comment. With the option on and instance_side false, the ID is
  // kRequestClassMethodBodyComment.
  const bool in_body = fwOptions::MethodCommentsInBody();
  DispId id;
  if (in_body)
    id = instance_side ? member::kRequestInstMethodBodyComment : member::kRequestClassMethodBodyComment;
  else
    id = instance_side ? member::kRequestInstanceMethodComment : member::kRequestClassMethodComment;
  return CheckedText(id, {Text(class_name), Text(selector)});
}

std::u16string RequestMethodSignature(const std::u16string& class_name, bool instance_side,
                                      const std::u16string& selector) {
  return CheckedText(
      instance_side ? member::kRequestInstanceMethodSignature : member::kRequestClassMethodSignature,
      {Text(class_name), Text(selector)});
}

std::u16string RequestMethodProtocol(const std::u16string& class_name, bool instance_side,
                                     const std::u16string& selector) {
  const DispId id =
      instance_side ? member::kRequestInstanceMethodProtocol : member::kRequestClassMethodProtocol;
  // Skips Checked, unlike RequestInstanceMethodProtocol, which calls the same member with the
  // status check. Automation errors still unwind from here. A failure status is left unread, and
  // it stays in place until the next exchange sets it.
  return Call(id, {Text(class_name), Text(selector)}).ToText();
}

bool QueryExistenceMethod(const std::u16string& class_name, bool instance_side,
                          const std::u16string& selector) {
  // Both branches are already checked, so no further status check belongs here.
  return instance_side ? QueryExistenceInstanceMethod(class_name, selector)
                       : QueryExistenceClassMethod(class_name, selector);
}

bool QueryExistenceVariable(const std::u16string& class_name, bool instance_side,
                            const std::u16string& variable) {
  return instance_side ? QueryExistenceInstanceVariable(class_name, variable)
                       : QueryExistenceClassVariable(class_name, variable);
}

void RequestVariableType(const std::u16string& class_name, bool instance_side,
                         const std::u16string& variable) {
  // The count serves only the layout check; the entries stay waiting for the caller. The test's
  // "center" gives three: "1", "Point" and "The centre.". A count of 0 is rejected too. The
  // exchange has succeeded by then, so a wrong layout raises directly, without a Retry box.
  const int16_t entries = instance_side ? RequestInstanceVariableType(class_name, variable)
                                        : RequestClassVariableType(class_name, variable);
  // The multiplicity, "class" when the variable holds a class, the type and
  // the comment: any other count (a separator inside a text) would shift
  // every field read after it.
  if (entries != 3 && entries != 4)
    automation::RaiseUtf8(automation::kErrFail, "Smalltalk's answer about the variable " +
                                                    U16ToUtf8(variable) + " of " + U16ToUtf8(class_name) +
                                                    " cannot be read: it has " + std::to_string(entries) +
                                                    " entries instead of 3 or 4.");
}

// Environment and iteration.

std::u16string GetCodeEnvironmentName() {
  // A reference into Global's state, so the assignment below fills the cache itself. It happens
  // only after Checked returns, so a Cancel or an automation error leaves the cache empty and a
  // later call asks again. Callers receive a copy.
  std::u16string& cached = CachedEnvironmentName();
  if (cached.empty())
    cached = Checked([] { return CallByName(kNameRequestCodeEnvironmentName, {}).ToText(); });
  return cached;
}

const DialectEntry& GetDialectEntry() {
  const std::u16string name = GetCodeEnvironmentName();
  for (const DialectEntry& entry : kDialects)
    if (entry.environment_name == name) return entry;
  return kUnknownDialect;
}

Dialect GetDialect() { return GetDialectEntry().forms; }

const DialectForms& GetForms() { return FormsOf(GetDialect()); }

std::u16string GetDialectName() { return std::u16string(GetDialectEntry().dialect_name); }

std::u16string GetPackageWord() { return std::u16string(GetDialectEntry().package_word); }

// Call it once per counted entry. The status is checked after each entry, and Retry repeats this
// member alone, not the request that produced the list.
std::u16string RequestNextEntry() { return CheckedText(member::kRequestNextEntry, {}); }

std::u16string RequestNextCommandEntry() { return CheckedText(member::kRequestNextCommandEntry, {}); }

namespace testing {
// An empty text is the mark for "not asked yet", so clearing it is enough to make
// GetCodeEnvironmentName ask again.
void ForgetCodeEnvironmentName() { CachedEnvironmentName().clear(); }
}  // namespace testing

}  // namespace fewn::addin::accessCe
