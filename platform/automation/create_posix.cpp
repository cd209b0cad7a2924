/*
 * Turns a class name into a live object. CreateObject finds the registry entry, then either asks a
 * loaded library's factory or hands the entry to the local-server launcher. Threads share the
 * table of loaded libraries, guarded by a mutex, and the atomic launcher pointer.
 */
#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/automation/create.h"
#include "platform/automation/local_server.h"
#include "platform/automation/main_thread.h"
#include "platform/automation/server_module.h"
#include "platform/base/text.h"

namespace fewn::automation {
namespace {

// Null selects StartLocalServer.
std::atomic<LocalServerLauncher> g_local_launcher{nullptr};

// Libraries stay loaded for the life of the process: objects they made may
// still be referenced from other threads.
GetClassObjectFn LoadServer(const ClassEntry& entry) {
  // The lock is held while loading, so two threads cannot load the same path at once. Classes in
  // one library share an entry; a failure raises before the emplace, so the next request tries
  // again.
  static std::mutex mutex;
  static std::map<std::string, GetClassObjectFn> loaded;
  std::lock_guard lock(mutex);
  const std::string key = entry.path.string();
  if (auto it = loaded.find(key); it != loaded.end()) return it->second;
  // RTLD_NOW makes unresolved symbols fail here instead of in a later call, and RTLD_LOCAL keeps
  // one server's symbols from resolving another's.
  void* handle = ::dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    RaiseUtf8(kErrServerExecFailure, "Cannot load the server of " + entry.prog_id + " from " + key + ": " +
                                         (why ? why : "unknown reason"));
  }
  auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, kGetClassObjectSymbol));
  if (!get)
    RaiseUtf8(kErrServerExecFailure, key + " is not an in-process server (no " + kGetClassObjectSymbol + ")");
  loaded.emplace(key, get);
  return get;
}

DispatchRef CreateInProcess(const ClassEntry& entry) {
  ClassFactory* factory = LoadServer(entry)(entry.class_id.c_str());
  if (!factory)
    RaiseUtf8(kErrClassNotRegistered,
              "The server of " + entry.prog_id + " does not serve class " + entry.class_id);
  // Creation is direct for a free-threaded class, on the main thread itself, or when no main
  // thread is attached to receive the work.
  if (entry.threading == Threading::Free || main_thread::IsCurrent() || !main_thread::IsAttached())
    return factory->CreateInstance();
  DispatchRef object;
  // The lambda fills a local by reference, so this relies on Run returning only once it has
  // finished.
  main_thread::Run([&] { object = factory->CreateInstance(); });
  return main_thread::MarshalToMain(std::move(object));
}

}  // namespace

void SetLocalServerLauncher(LocalServerLauncher launcher) { g_local_launcher = launcher; }

// The default registry is built anew on each call, so a changed environment variable takes effect
// at once.
DispatchRef CreateObject(std::u16string_view name) { return CreateObject(ClassRegistry::Default(), name); }

DispatchRef CreateObject(const ClassRegistry& registry, std::u16string_view name) {
  const std::string narrow = U16ToUtf8(name);
  const auto entry = registry.Find(narrow);
  if (!entry) RaiseUtf8(kErrClassNotRegistered, "Class not registered: " + narrow);
  if (entry->server == ServerKind::InProcess) return CreateInProcess(*entry);
  // A launcher set by the process (a test double, say) takes precedence.
  if (const LocalServerLauncher launcher = g_local_launcher.load()) return launcher(*entry);
  return StartLocalServer(*entry);
}

}  // namespace fewn::automation
