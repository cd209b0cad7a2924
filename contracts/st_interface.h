// The integration server's automation class `StInterface`: its identity and
// its 52 members with their fixed dispatch IDs, and for each member that
// exchanges with Smalltalk the request it sends. The server builds its
// dispatch table from this list, the add-in calls the members by these IDs,
// and the tests' doubles answer them.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>
#include <string_view>

#include "contracts/requests.h"

namespace fewn::contracts::st_interface {

// The same text stands in kProgIdWide as UTF-16. Nothing in this header ties the two literals
// together, so a change to one must be made to the other, or narrow and wide callers would ask for
// different classes.
inline constexpr std::string_view kProgId = "QUILLON.STINTERFACE";
inline constexpr std::u16string_view kProgIdWide = u"QUILLON.STINTERFACE";
inline constexpr std::string_view kClassId = "{3f6c2b1e-7d4a-4c59-9e21-5a0b8d7c4e01}";

// Dispatch IDs of the members, numbered as the interface declares them.
namespace member {
// The IDs run from 1 to 52 without a gap or a repeat. Callers use the numbers themselves, so
// renumbering a member, or inserting one in the middle, would send existing calls to the wrong
// member. Version has no row in kExchanges, and the contract test requires every exchange to have
// an ID above this one.
inline constexpr int32_t kVersion = 1;
inline constexpr int32_t kQueryExistenceClass = 2;
inline constexpr int32_t kQueryExistencePackage = 3;
inline constexpr int32_t kBrowseClass = 4;
inline constexpr int32_t kLoadCode = 5;
inline constexpr int32_t kRequestClassType = 6;
inline constexpr int32_t kBrowseCategory = 7;
// This member and the next each send a request key of their own, so the key already tells class
// from instance and their rows carry no side.
inline constexpr int32_t kQueryExistenceClassMethod = 8;
inline constexpr int32_t kQueryExistenceInstanceMethod = 9;
inline constexpr int32_t kRequestClassComment = 10;
// This member and the next share one request key, kRequestMethodComment. Only the side in their
// rows keeps them apart, so swapping the sides would fetch the comment of the wrong method without
// any lookup failing.
inline constexpr int32_t kRequestClassMethodComment = 11;
inline constexpr int32_t kRequestInstanceMethodComment = 12;
// From here the instance member comes before the class member, the reverse of the two comment
// members above. Check the order pair by pair, since it changes again further down.
inline constexpr int32_t kRequestInstanceMethodSource = 13;
inline constexpr int32_t kRequestClassMethodSource = 14;
inline constexpr int32_t kRequestClassPackage = 15;
inline constexpr int32_t kRequestInstanceMethodProtocol = 16;
inline constexpr int32_t kRequestClassMethodProtocol = 17;
inline constexpr int32_t kRequestInstanceMethodSignature = 18;
inline constexpr int32_t kRequestClassMethodSignature = 19;
inline constexpr int32_t kRequestSuperClass = 20;
inline constexpr int32_t kRequestClassMethodSelectors = 21;
inline constexpr int32_t kRequestClassVariables = 22;
inline constexpr int32_t kRequestInstanceMethodSelectors = 23;
inline constexpr int32_t kRequestInstanceVariables = 24;
// Has no row in kExchanges, which is why the table steps from 24 to 26. The contract test checks
// that this ID, and those of RequestNextCommandEntry, GetStatus and ResetStatus, stay out of the
// table.
inline constexpr int32_t kRequestNextEntry = 25;
inline constexpr int32_t kQueryExistenceInstanceVariable = 26;
inline constexpr int32_t kQueryExistenceClassVariable = 27;
inline constexpr int32_t kRequestPackages = 28;
inline constexpr int32_t kRequestClasses = 29;
inline constexpr int32_t kRequestPackageComment = 30;
// Unlike the members for source, protocol and signature, the two visibility members have separate
// request keys and no side: they take two arguments and send two.
inline constexpr int32_t kRequestInstanceMethodVisibility = 31;
inline constexpr int32_t kRequestClassMethodVisibility = 32;
// This member and the next take no arguments, so their requests go out with none on the wire.
inline constexpr int32_t kRequestCodeEnvironmentName = 33;
inline constexpr int32_t kRequestCodeEnvironmentVersion = 34;
inline constexpr int32_t kRequestNextCommandEntry = 35;
inline constexpr int32_t kGetStatus = 36;
inline constexpr int32_t kResetStatus = 37;
inline constexpr int32_t kRequestPackagePackage = 38;
inline constexpr int32_t kRequestInstMethodBodyComment = 39;
inline constexpr int32_t kRequestClassMethodBodyComment = 40;
inline constexpr int32_t kRequestExtendedClasses = 41;
// The member names of this pair say App where their request keys say Pack. The row in kExchanges
// is what joins the two spellings, so a key can't be derived from a member's name.
inline constexpr int32_t kRequestClassMethodSelsInApp = 42;
inline constexpr int32_t kRequestInstanceMethodSelsInApp = 43;
inline constexpr int32_t kBrowseClassInPackage = 44;
inline constexpr int32_t kQueryExistenceClassInPackage = 45;
// Takes two arguments, as QueryIsClassDefined does, and both map to request keys ending in InPack.
// QueryIsClassPrivate takes only one.
inline constexpr int32_t kQueryIsClassExtended = 46;
inline constexpr int32_t kQueryIsClassDefined = 47;
inline constexpr int32_t kRequestInstanceVariableType = 48;
inline constexpr int32_t kRequestClassVariableType = 49;
inline constexpr int32_t kQueryIsClassPrivate = 50;
// Upper bound for the exchanges: the contract test wants their IDs below this one. A new exchange
// numbered after Start would fail that test, as would any change in the total of 52.
inline constexpr int32_t kSetSTTimeouts = 51;
inline constexpr int32_t kStart = 52;
}  // namespace member

// Members with a side put "class" or "instance" between their first and
// second argument on the wire.
enum class Side { None, Class, Instance };

// A member that exchanges with Smalltalk: its ID and name, the number of
// arguments it takes, and the request it sends (whose kind, in kRequests, says
// how the answer is read).
struct Exchange {
  // One of the member constants, used once in the table; the contract test fails on a repeated ID.
  int32_t id;
  // The member's name in UTF-16, spelled as its constant without the leading k.
  std::u16string_view name;
  // Counts what the caller passes, not what goes on the wire. With a side the request carries one
  // argument more: 2 here means 3 sent.
  int arguments;
  // Must be a key that FindRequest knows, and its wire_arguments must agree with the count above
  // plus the side. It need not be unique: two members may share a key if their sides differ.
  std::string_view request_key;
  // Last and defaulted, so that rows without a side can leave it out.
  Side side = Side::None;
};

// Holds 45 rows in ascending ID order; the other seven members (1, 25, 35, 36, 37, 51 and 52) have
// none. Ten rows form five pairs that share a key and differ by side. For example,
// RequestClassMethodComment called with "Shape" and "area" sends "Shape", "class", "area", while
// RequestInstanceMethodComment sends "instance" in the middle under the same key.
inline constexpr Exchange kExchanges[] = {
    {member::kQueryExistenceClass, u"QueryExistenceClass", 1, key::kQueryExistenceClass},
    {member::kQueryExistencePackage, u"QueryExistencePackage", 1, key::kQueryExistencePackage},
    {member::kBrowseClass, u"BrowseClass", 1, key::kBrowseClass},
    {member::kLoadCode, u"LoadCode", 1, key::kLoadCode},
    {member::kRequestClassType, u"RequestClassType", 1, key::kRequestClassType},
    {member::kBrowseCategory, u"BrowseCategory", 1, key::kBrowseCategory},
    {member::kQueryExistenceClassMethod, u"QueryExistenceClassMethod", 2, key::kQueryExistenceClassMethod},
    {member::kQueryExistenceInstanceMethod, u"QueryExistenceInstanceMethod", 2,
     key::kQueryExistenceInstanceMethod},
    {member::kRequestClassComment, u"RequestClassComment", 1, key::kRequestClassComment},
    {member::kRequestClassMethodComment, u"RequestClassMethodComment", 2, key::kRequestMethodComment,
     Side::Class},
    {member::kRequestInstanceMethodComment, u"RequestInstanceMethodComment", 2, key::kRequestMethodComment,
     Side::Instance},
    {member::kRequestInstanceMethodSource, u"RequestInstanceMethodSource", 2, key::kRequestMethodSource,
     Side::Instance},
    {member::kRequestClassMethodSource, u"RequestClassMethodSource", 2, key::kRequestMethodSource,
     Side::Class},
    {member::kRequestClassPackage, u"RequestClassPackage", 1, key::kRequestClassPackage},
    {member::kRequestInstanceMethodProtocol, u"RequestInstanceMethodProtocol", 2, key::kRequestMethodProtocol,
     Side::Instance},
    {member::kRequestClassMethodProtocol, u"RequestClassMethodProtocol", 2, key::kRequestMethodProtocol,
     Side::Class},
    {member::kRequestInstanceMethodSignature, u"RequestInstanceMethodSignature", 2,
     key::kRequestMethodSignature, Side::Instance},
    {member::kRequestClassMethodSignature, u"RequestClassMethodSignature", 2, key::kRequestMethodSignature,
     Side::Class},
    {member::kRequestSuperClass, u"RequestSuperClass", 1, key::kRequestSuperClass},
    {member::kRequestClassMethodSelectors, u"RequestClassMethodSelectors", 1,
     key::kRequestClassMethodSelectors},
    {member::kRequestClassVariables, u"RequestClassVariables", 1, key::kRequestClassVariables},
    {member::kRequestInstanceMethodSelectors, u"RequestInstanceMethodSelectors", 1,
     key::kRequestInstanceMethodSelectors},
    {member::kRequestInstanceVariables, u"RequestInstanceVariables", 1, key::kRequestInstanceVariables},
    {member::kQueryExistenceInstanceVariable, u"QueryExistenceInstanceVariable", 2,
     key::kQueryExistenceInstanceVariable},
    {member::kQueryExistenceClassVariable, u"QueryExistenceClassVariable", 2,
     key::kQueryExistenceClassVariable},
    {member::kRequestPackages, u"RequestPackages", 1, key::kRequestPackages},
    {member::kRequestClasses, u"RequestClasses", 1, key::kRequestClasses},
    {member::kRequestPackageComment, u"RequestPackageComment", 1, key::kRequestPackageComment},
    {member::kRequestInstanceMethodVisibility, u"RequestInstanceMethodVisibility", 2,
     key::kRequestInstanceMethodVisibility},
    {member::kRequestClassMethodVisibility, u"RequestClassMethodVisibility", 2,
     key::kRequestClassMethodVisibility},
    {member::kRequestCodeEnvironmentName, u"RequestCodeEnvironmentName", 0, key::kRequestCodeEnvName},
    {member::kRequestCodeEnvironmentVersion, u"RequestCodeEnvironmentVersion", 0,
     key::kRequestCodeEnvVersion},
    {member::kRequestPackagePackage, u"RequestPackagePackage", 1, key::kRequestPackagePackage},
    {member::kRequestInstMethodBodyComment, u"RequestInstMethodBodyComment", 2,
     key::kRequestMethodBodyComment, Side::Instance},
    {member::kRequestClassMethodBodyComment, u"RequestClassMethodBodyComment", 2,
     key::kRequestMethodBodyComment, Side::Class},
    {member::kRequestExtendedClasses, u"RequestExtendedClasses", 1, key::kRequestExtendedClasses},
    {member::kRequestClassMethodSelsInApp, u"RequestClassMethodSelsInApp", 2,
     key::kRequestClassMethodSelectorsInPack},
    {member::kRequestInstanceMethodSelsInApp, u"RequestInstanceMethodSelsInApp", 2,
     key::kRequestInstanceMethodSelectorsInPack},
    {member::kBrowseClassInPackage, u"BrowseClassInPackage", 2, key::kBrowseClassInPack},
    {member::kQueryExistenceClassInPackage, u"QueryExistenceClassInPackage", 2,
     key::kQueryExistenceClassInPack},
    {member::kQueryIsClassExtended, u"QueryIsClassExtended", 2, key::kQueryExtendedClassInPack},
    {member::kQueryIsClassDefined, u"QueryIsClassDefined", 2, key::kQueryDefinedClassInPack},
    {member::kRequestInstanceVariableType, u"RequestInstanceVariableType", 2,
     key::kRequestInstanceVariableType},
    {member::kRequestClassVariableType, u"RequestClassVariableType", 2, key::kRequestClassVariableType},
    {member::kQueryIsClassPrivate, u"QueryIsClassPrivate", 1, key::kQueryIsClassPrivate},
};

}  // namespace fewn::contracts::st_interface
