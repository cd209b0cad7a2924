// The requests the integration server puts to Smalltalk and the keys of the
// answers Smalltalk sends back: the one list that the server, the stand-in
// Smalltalk side and their tests read.
//
// A request travels as "REQUEST", its key and its arguments (docs/protocol.md);
// methods that have a side carry "class" or "instance" as their second wire
// argument. A query is answered "TRUE" or "FALSE"; a text or list request is
// answered with its answer key and the text or the entries, or "FALSE" when
// the item does not exist. Commands are sent as "EXECUTE" and only
// acknowledged.
//
// Thread-safety: constants only.
#pragma once

#include <string_view>

namespace fewn::contracts {

enum class AnswerKind { Query, Text, List, Command };

// Request and command keys, as the wire spells them.
namespace key {
inline constexpr std::string_view kQueryExistenceClass = "QUERYEXISTENCECLASS";
inline constexpr std::string_view kQueryExistencePackage = "QUERYEXISTENCEPACKAGE";
inline constexpr std::string_view kBrowseClass = "BROWSECLASS";
inline constexpr std::string_view kLoadCode = "LOADCODE";
inline constexpr std::string_view kRequestClassType = "REQUESTCLASSTYPE";
inline constexpr std::string_view kBrowseCategory = "BROWSECATEGORY";
inline constexpr std::string_view kQueryExistenceClassMethod = "QUERYEXISTENCECLASSMETHOD";
inline constexpr std::string_view kQueryExistenceInstanceMethod = "QUERYEXISTENCEINSTANCEMETHOD";
inline constexpr std::string_view kRequestClassComment = "REQUESTCLASSCOMMENT";
inline constexpr std::string_view kRequestMethodComment = "REQUESTMETHODCOMMENT";
inline constexpr std::string_view kRequestMethodSource = "REQUESTMETHODSOURCE";
inline constexpr std::string_view kRequestClassPackage = "REQUESTCLASSPACKAGE";
inline constexpr std::string_view kRequestMethodProtocol = "REQUESTMETHODPROTOCOL";
inline constexpr std::string_view kRequestMethodSignature = "REQUESTMETHODSIGNATURE";
inline constexpr std::string_view kRequestSuperClass = "REQUESTSUPERCLASS";
inline constexpr std::string_view kRequestClassMethodSelectors = "REQUESTCLASSMETHODSELECTORS";
inline constexpr std::string_view kRequestClassVariables = "REQUESTCLASSVARIABLES";
inline constexpr std::string_view kRequestInstanceMethodSelectors = "REQUESTINSTANCEMETHODSELECTORS";
inline constexpr std::string_view kRequestInstanceVariables = "REQUESTINSTANCEVARIABLES";
inline constexpr std::string_view kQueryExistenceInstanceVariable = "QUERYEXISTENCEINSTANCEVARIABLE";
inline constexpr std::string_view kQueryExistenceClassVariable = "QUERYEXISTENCECLASSVARIABLE";
inline constexpr std::string_view kRequestPackages = "REQUESTPACKAGES";
inline constexpr std::string_view kRequestClasses = "REQUESTCLASSES";
inline constexpr std::string_view kRequestPackageComment = "REQUESTPACKAGECOMMENT";
inline constexpr std::string_view kRequestInstanceMethodVisibility = "REQUESTINSTANCEMETHODVISIBILITY";
inline constexpr std::string_view kRequestClassMethodVisibility = "REQUESTCLASSMETHODVISIBILITY";
inline constexpr std::string_view kRequestCodeEnvName = "REQUESTCODEENVNAME";
inline constexpr std::string_view kRequestCodeEnvVersion = "REQUESTCODEENVVERSION";
inline constexpr std::string_view kRequestPackagePackage = "REQUESTPACKAGEPACKAGE";
inline constexpr std::string_view kRequestMethodBodyComment = "REQUESTMETHODBODYCOMMENT";
inline constexpr std::string_view kRequestExtendedClasses = "REQUESTEXTENDEDCLASSES";
inline constexpr std::string_view kRequestClassMethodSelectorsInPack = "REQUESTCLASSMETHODSELECTORSINPACK";
inline constexpr std::string_view kRequestInstanceMethodSelectorsInPack =
    "REQUESTINSTANCEMETHODSELECTORSINPACK";
inline constexpr std::string_view kBrowseClassInPack = "BROWSECLASSINPACK";
inline constexpr std::string_view kQueryExistenceClassInPack = "QUERYEXISTENCECLASSINPACK";
inline constexpr std::string_view kQueryExtendedClassInPack = "QUERYEXTENDEDCLASSINPACK";
inline constexpr std::string_view kQueryDefinedClassInPack = "QUERYDEFINEDCLASSINPACK";
inline constexpr std::string_view kRequestInstanceVariableType = "REQUESTINSTANCEVARIABLETYPE";
inline constexpr std::string_view kRequestClassVariableType = "REQUESTCLASSVARIABLETYPE";
inline constexpr std::string_view kQueryIsClassPrivate = "QUERYISCLASSPRIVATE";
// Commands of the server itself.
inline constexpr std::string_view kSetClientTimeout = "SETCLIENTTIMEOUT";
inline constexpr std::string_view kSetReplyClientTimeout = "SETREPLYCLIENTTIMEOUT";
inline constexpr std::string_view kSetBufferPath = "SETBUFFERPATH";
}  // namespace key

// One request as both sides see it: its key, the number of wire arguments
// (the side word counted), what kind of answer it gets and the key that
// answer carries.
struct Request {
  std::string_view key;
  int wire_arguments;
  AnswerKind kind;
  std::string_view answer_key;
};

inline constexpr Request kRequests[] = {
    {key::kQueryExistenceClass, 1, AnswerKind::Query, ""},
    {key::kQueryExistencePackage, 1, AnswerKind::Query, ""},
    {key::kBrowseClass, 1, AnswerKind::Command, ""},
    {key::kLoadCode, 1, AnswerKind::Command, ""},
    {key::kRequestClassType, 1, AnswerKind::Text, "TYPE"},
    {key::kBrowseCategory, 1, AnswerKind::Command, ""},
    {key::kQueryExistenceClassMethod, 2, AnswerKind::Query, ""},
    {key::kQueryExistenceInstanceMethod, 2, AnswerKind::Query, ""},
    {key::kRequestClassComment, 1, AnswerKind::Text, "COMMENT"},
    {key::kRequestMethodComment, 3, AnswerKind::Text, "METHODCOMMENT"},
    {key::kRequestMethodSource, 3, AnswerKind::Text, "METHODSOURCE"},
    {key::kRequestClassPackage, 1, AnswerKind::Text, "PACKAGE"},
    {key::kRequestMethodProtocol, 3, AnswerKind::Text, "METHODPROTOCOL"},
    {key::kRequestMethodSignature, 3, AnswerKind::Text, "METHODSIGNATURE"},
    {key::kRequestSuperClass, 1, AnswerKind::Text, "SUPERCLASS"},
    {key::kRequestClassMethodSelectors, 1, AnswerKind::List, "CLASSMETHODSELECTORS"},
    {key::kRequestClassVariables, 1, AnswerKind::List, "CLASSVARIABLES"},
    {key::kRequestInstanceMethodSelectors, 1, AnswerKind::List, "INSTANCEMETHODSELECTORS"},
    {key::kRequestInstanceVariables, 1, AnswerKind::List, "INSTANCEVARIABLES"},
    {key::kQueryExistenceInstanceVariable, 2, AnswerKind::Query, ""},
    {key::kQueryExistenceClassVariable, 2, AnswerKind::Query, ""},
    {key::kRequestPackages, 1, AnswerKind::List, "PACKAGES"},
    {key::kRequestClasses, 1, AnswerKind::List, "CLASSES"},
    {key::kRequestPackageComment, 1, AnswerKind::Text, "PACKAGECOMMENT"},
    {key::kRequestInstanceMethodVisibility, 2, AnswerKind::Text, "INSTANCEMETHODVISIBILITY"},
    {key::kRequestClassMethodVisibility, 2, AnswerKind::Text, "CLASSMETHODVISIBILITY"},
    {key::kRequestCodeEnvName, 0, AnswerKind::Text, "CODEENVNAME"},
    {key::kRequestCodeEnvVersion, 0, AnswerKind::Text, "CODEENVVERSION"},
    {key::kRequestPackagePackage, 1, AnswerKind::Text, "PACKAGEPACKAGE"},
    {key::kRequestMethodBodyComment, 3, AnswerKind::Text, "METHODBODYCOMMENT"},
    {key::kRequestExtendedClasses, 1, AnswerKind::List, "EXTENDEDCLASSES"},
    {key::kRequestClassMethodSelectorsInPack, 2, AnswerKind::List, "CLASSMETHODSELECTORSINPACK"},
    {key::kRequestInstanceMethodSelectorsInPack, 2, AnswerKind::List, "INSTANCEMETHODSELECTORSINPACK"},
    {key::kBrowseClassInPack, 2, AnswerKind::Command, ""},
    {key::kQueryExistenceClassInPack, 2, AnswerKind::Query, ""},
    {key::kQueryExtendedClassInPack, 2, AnswerKind::Query, ""},
    {key::kQueryDefinedClassInPack, 2, AnswerKind::Query, ""},
    {key::kRequestInstanceVariableType, 2, AnswerKind::List, "INSTANCEVARIABLETYPE"},
    {key::kRequestClassVariableType, 2, AnswerKind::List, "CLASSVARIABLETYPE"},
    {key::kQueryIsClassPrivate, 1, AnswerKind::Query, ""},
    {key::kSetClientTimeout, 1, AnswerKind::Command, ""},
    {key::kSetReplyClientTimeout, 1, AnswerKind::Command, ""},
};

// The request with this key; nullptr for a key that is not one.
constexpr const Request* FindRequest(std::string_view request_key) {
  for (const Request& r : kRequests)
    if (r.key == request_key) return &r;
  return nullptr;
}

}  // namespace fewn::contracts
