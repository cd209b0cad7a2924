// accessCe: the add-in's typed view of the code environment (the Smalltalk
// side, reached through the integration server object held in Global).
//
// Every operation calls exactly one StInterface member, by dispatch ID or,
// where the server's contract has the add-in do so, by name; it converts the
// result to the add-in's types (texts, Booleans, 16-bit counts) and then runs
// CheckServerStatus. A failed exchange puts a Retry/Cancel box in front of the
// user: Retry repeats the same member call with the same arguments, Cancel
// raises the abort error (AbortErrorNumber(status) of core/errors.h, no
// description), which
// unwinds the whole command to the dispatcher and its HandleError.
//
// Counts above 32767 raise the overflow error (6) before the status is read:
// the add-in's tables cannot hold more, so there is nothing to retry.
// A failure of the automation call itself (no server object, a dead server)
// unwinds as the automation error it is; there is no Retry box for it.
//
// The code environment name (the dialect: "VA", "VW" or "VST") is asked once
// per load of the add-in and then kept; an empty answer is not kept, so the
// next call asks again. Deactivation does not forget it.
//
// Thread-safety: the add-in's main thread only (as every host and server
// call); the cached environment name is unguarded module state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/environment/dialects.h"

namespace fewn::addin::accessCe {

// Packages (Smalltalk applications or categories).
int16_t RequestPackages(const std::u16string& package);
std::u16string RequestPackagePackage(const std::u16string& package);
std::u16string RequestPackageComment(const std::u16string& package);
int16_t RequestClasses(const std::u16string& package);
int16_t RequestExtendedClasses(const std::u16string& package);
bool QueryExistencePackage(const std::u16string& package);
// True when the browse command was delivered.
bool BrowseCategory(const std::u16string& package);

// Classes.
bool QueryExistenceClass(const std::u16string& class_name);
bool QueryExistenceClassInPackage(const std::u16string& class_name, const std::u16string& package);
bool QueryIsClassExtended(const std::u16string& class_name, const std::u16string& package);
bool QueryIsClassPrivate(const std::u16string& class_name);
std::u16string RequestClassPackage(const std::u16string& class_name);
std::u16string RequestClassComment(const std::u16string& class_name);
std::u16string RequestClassType(const std::u16string& class_name);
std::u16string RequestSuperClass(const std::u16string& class_name);
int16_t RequestClassVariables(const std::u16string& class_name);
int16_t RequestInstanceVariables(const std::u16string& class_name);
int16_t RequestClassMethodSelsInApp(const std::u16string& class_name, const std::u16string& package);
int16_t RequestInstanceMethodSelsInApp(const std::u16string& class_name, const std::u16string& package);
bool BrowseClass(const std::u16string& class_name);
bool BrowseClassInPackage(const std::u16string& class_name, const std::u16string& package);

// Methods and variables.
bool QueryExistenceInstanceMethod(const std::u16string& class_name, const std::u16string& selector);
bool QueryExistenceClassMethod(const std::u16string& class_name, const std::u16string& selector);
std::u16string RequestInstanceMethodProtocol(const std::u16string& class_name,
                                             const std::u16string& selector);
std::u16string RequestClassMethodProtocol(const std::u16string& class_name, const std::u16string& selector);
std::u16string RequestInstanceMethodVisibility(const std::u16string& class_name,
                                               const std::u16string& selector);
std::u16string RequestClassMethodVisibility(const std::u16string& class_name, const std::u16string& selector);
bool QueryExistenceInstanceVariable(const std::u16string& class_name, const std::u16string& variable);
bool QueryExistenceClassVariable(const std::u16string& class_name, const std::u16string& variable);
int16_t RequestInstanceVariableType(const std::u16string& class_name, const std::u16string& variable);
int16_t RequestClassVariableType(const std::u16string& class_name, const std::u16string& variable);

// Operations that choose the instance side (instanceSide True) or the class
// side of the server's members.
//
// RequestMethodComment reads "Place for method comments" once per call: on
// "Method body" it asks for the comment inside the method body, otherwise for
// the method comment.
std::u16string RequestMethodComment(const std::u16string& class_name, bool instance_side,
                                    const std::u16string& selector);
std::u16string RequestMethodSignature(const std::u16string& class_name, bool instance_side,
                                      const std::u16string& selector);
// Unchecked: a missing method or a failed exchange gives an empty text and no
// box.
std::u16string RequestMethodProtocol(const std::u16string& class_name, bool instance_side,
                                     const std::u16string& selector);
bool QueryExistenceMethod(const std::u16string& class_name, bool instance_side,
                          const std::u16string& selector);
bool QueryExistenceVariable(const std::u16string& class_name, bool instance_side,
                            const std::u16string& variable);
// The count is not returned: the caller reads the fixed layout of type
// entries with RequestNextEntry. An answer of another layout (not 3 or 4
// entries) raises an error instead of handing out shifted fields.
void RequestVariableType(const std::u16string& class_name, bool instance_side,
                         const std::u16string& variable);

// Environment and iteration.
std::u16string GetCodeEnvironmentName();
// The environment's row of kDialects (kUnknownDialect for any other name).
const DialectEntry& GetDialectEntry();
// The forms of generated source for the environment (kOther when unknown).
Dialect GetDialect();
// Their row of kForms.
const DialectForms& GetForms();
// "VisualAge", "VisualWorks", "Visual Smalltalk", "GNU Smalltalk", or empty
// for any other name.
std::u16string GetDialectName();
// "application", "category", "package", or empty for any other name.
std::u16string GetPackageWord();
// The next entry of the last list answer, and of the commands Smalltalk sent.
// Neither exchanges anything: the status they check is the last exchange's.
std::u16string RequestNextEntry();
std::u16string RequestNextCommandEntry();

// Reads the server status; 0 means success. For a failure (1 send, 2
// receive, 3 buffer file, 4 timeout, 5 item not found) it asks Retry or
// Cancel with the fixed text of that status: Retry returns the status (the
// caller repeats its exchange), Cancel raises the abort error. The server
// sets no other value; should one appear (negative ones included), it is
// treated as a failure with a text naming the number, so that the user can
// still cancel instead of the exchange being repeated without end.
int32_t CheckServerStatus();

}  // namespace fewn::addin::accessCe
