// A stand-in for the integration server object (header-only, so that the
// tests of other add-in directories can use it too): a dispatch object with the
// StInterface members the add-in calls (same dispatch IDs and names), which
// records every call and plays scripted answers and statuses.
//
// Each exchange (every member but GetStatus, RequestNextEntry and
// RequestNextCommandEntry) takes the next status from the script, 0 when the
// script is used up, as the real server sets the status afresh per exchange.
// Answers are scripted per member name; a member without one answers an
// empty variant (empty text, False, count 0).
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/base/text.h"

namespace fewn::addin::testing {

struct ServerCall {
  automation::DispId id;
  std::string member;             // the table's name, whatever case the caller used
  std::vector<std::string> args;  // texts in UTF-8

  bool operator==(const ServerCall&) const = default;
};

class FakeServer : public automation::DispatchImpl<FakeServer> {
 public:
  static const automation::MemberTable<FakeServer>& Members();

  // Every answer of `member` until changed.
  void Answer(const std::string& member, automation::Variant value) { answers_[member] = std::move(value); }
  void PlayStatuses(std::initializer_list<int32_t> statuses) { statuses_.insert(statuses_.end(), statuses); }
  void SetEntries(std::vector<std::u16string> entries) { entries_.assign(entries.begin(), entries.end()); }

  // The calls in order, with or without the GetStatus reads.
  const std::vector<ServerCall>& calls() const { return calls_; }
  std::vector<std::string> ExchangeNames() const;
  int CountOf(const std::string& member) const;

 private:
  automation::Variant Serve(automation::DispId id, const char* member, automation::Args args);

  std::map<std::string, automation::Variant> answers_;
  std::deque<int32_t> statuses_;
  std::deque<std::u16string> entries_;
  int32_t status_ = 0;
  std::vector<ServerCall> calls_;
};

namespace detail {

struct MemberSpec {
  automation::DispId id;
  const char* name;
};

// The members of the server contract that the add-in's client calls.
inline constexpr MemberSpec kMembers[] = {
    {2, "QueryExistenceClass"},
    {3, "QueryExistencePackage"},
    {4, "BrowseClass"},
    {6, "RequestClassType"},
    {7, "BrowseCategory"},
    {8, "QueryExistenceClassMethod"},
    {9, "QueryExistenceInstanceMethod"},
    {10, "RequestClassComment"},
    {11, "RequestClassMethodComment"},
    {12, "RequestInstanceMethodComment"},
    {13, "RequestInstanceMethodSource"},
    {14, "RequestClassMethodSource"},
    {15, "RequestClassPackage"},
    {16, "RequestInstanceMethodProtocol"},
    {17, "RequestClassMethodProtocol"},
    {18, "RequestInstanceMethodSignature"},
    {19, "RequestClassMethodSignature"},
    {20, "RequestSuperClass"},
    {21, "RequestClassMethodSelectors"},
    {22, "RequestClassVariables"},
    {23, "RequestInstanceMethodSelectors"},
    {24, "RequestInstanceVariables"},
    {25, "RequestNextEntry"},
    {26, "QueryExistenceInstanceVariable"},
    {27, "QueryExistenceClassVariable"},
    {28, "RequestPackages"},
    {29, "RequestClasses"},
    {30, "RequestPackageComment"},
    {31, "RequestInstanceMethodVisibility"},
    {32, "RequestClassMethodVisibility"},
    {33, "RequestCodeEnvironmentName"},
    {35, "RequestNextCommandEntry"},
    {36, "GetStatus"},
    {38, "RequestPackagePackage"},
    {39, "RequestInstMethodBodyComment"},
    {40, "RequestClassMethodBodyComment"},
    {41, "RequestExtendedClasses"},
    {42, "RequestClassMethodSelsInApp"},
    {43, "RequestInstanceMethodSelsInApp"},
    {44, "BrowseClassInPackage"},
    {45, "QueryExistenceClassInPackage"},
    {46, "QueryIsClassExtended"},
    {47, "QueryIsClassDefined"},
    {48, "RequestInstanceVariableType"},
    {49, "RequestClassVariableType"},
    {50, "QueryIsClassPrivate"},
};

inline bool IsExchange(const char* member) {
  return std::strcmp(member, "GetStatus") != 0 && std::strcmp(member, "RequestNextEntry") != 0 &&
         std::strcmp(member, "RequestNextCommandEntry") != 0;
}

}  // namespace detail

inline const automation::MemberTable<FakeServer>& FakeServer::Members() {
  static const auto table = [] {
    automation::MemberTable<FakeServer> t;
    for (const auto& m : detail::kMembers) {
      std::move(t).Method(m.id, Utf8ToU16(m.name), [m](FakeServer& self, automation::Args args) {
        return self.Serve(m.id, m.name, args);
      });
    }
    return t;
  }();
  return table;
}

inline automation::Variant FakeServer::Serve(automation::DispId id, const char* member,
                                             automation::Args args) {
  ServerCall call{id, member, {}};
  for (const auto& a : args) call.args.push_back(U16ToUtf8(a.ToText()));
  calls_.push_back(call);

  if (std::strcmp(member, "GetStatus") == 0) return automation::Variant(status_);
  if (std::strcmp(member, "RequestNextEntry") == 0 || std::strcmp(member, "RequestNextCommandEntry") == 0) {
    if (entries_.empty()) return automation::Variant(std::u16string());
    std::u16string next = entries_.front();
    entries_.pop_front();
    return automation::Variant(next);
  }
  if (detail::IsExchange(member)) {
    status_ = 0;
    if (!statuses_.empty()) {
      status_ = statuses_.front();
      statuses_.pop_front();
    }
  }
  auto it = answers_.find(member);
  return it == answers_.end() ? automation::Variant() : it->second;
}

inline std::vector<std::string> FakeServer::ExchangeNames() const {
  std::vector<std::string> names;
  for (const auto& c : calls_)
    if (c.member != "GetStatus") names.push_back(c.member);
  return names;
}

inline int FakeServer::CountOf(const std::string& member) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [&](const ServerCall& c) { return c.member == member; }));
}

}  // namespace fewn::addin::testing
