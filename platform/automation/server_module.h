// What an in-process server (a shared library) exports, and the helpers that
// implement its four entry points.
//
// A server lists its classes once and declares its entry points with
// FEWN_INPROC_SERVER:
//
//   const fewn::automation::ServerClass kClasses[] = {
//       {"{...}", "Quillon1.AddIn", Threading::Main, [] { return MakeAddIn(); }},
//   };
//   FEWN_INPROC_SERVER(kClasses)
//
// The loader never unloads a library once loaded (objects and their code
// may be referenced from other threads), so CanUnloadNow always answers
// "not now".
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "platform/automation/class_registry.h"
#include "platform/automation/dispatch.h"

namespace fewn::automation {

struct ServerClass {
  std::string_view class_id;
  std::string_view prog_id;
  Threading threading;
  DispatchRef (*create)();
};

class ClassFactory {
 public:
  virtual ~ClassFactory() = default;
  virtual DispatchRef CreateInstance() = 0;
};

// Results of the entry points, as their callers test them.
inline constexpr int kServerOk = 0;
inline constexpr int kServerFailed = 1;

// Implementations behind the exported entry points.
int RegisterServerClasses(const char* module_path, std::span<const ServerClass> classes);
int UnregisterServerClasses(std::span<const ServerClass> classes);
ClassFactory* ServerClassFactory(const char* class_id, std::span<const ServerClass> classes);

// Names of the exported entry points.
inline constexpr const char* kRegisterServerSymbol = "FewnDllRegisterServer";
inline constexpr const char* kUnregisterServerSymbol = "FewnDllUnregisterServer";
inline constexpr const char* kGetClassObjectSymbol = "FewnDllGetClassObject";
inline constexpr const char* kCanUnloadNowSymbol = "FewnDllCanUnloadNow";

using RegisterServerFn = int (*)(const char* module_path);
using UnregisterServerFn = int (*)();
using GetClassObjectFn = ClassFactory* (*)(const char* class_id);
using CanUnloadNowFn = int (*)();

}  // namespace fewn::automation

#define FEWN_EXPORT __attribute__((visibility("default")))

#define FEWN_INPROC_SERVER(classes)                                                                \
  extern "C" FEWN_EXPORT int FewnDllRegisterServer(const char* module_path) {                      \
    return ::fewn::automation::RegisterServerClasses(module_path, classes);                        \
  }                                                                                                \
  extern "C" FEWN_EXPORT int FewnDllUnregisterServer() {                                           \
    return ::fewn::automation::UnregisterServerClasses(classes);                                   \
  }                                                                                                \
  extern "C" FEWN_EXPORT ::fewn::automation::ClassFactory* FewnDllGetClassObject(const char* id) { \
    return ::fewn::automation::ServerClassFactory(id, classes);                                    \
  }                                                                                                \
  extern "C" FEWN_EXPORT int FewnDllCanUnloadNow() { return ::fewn::automation::kServerFailed; }
