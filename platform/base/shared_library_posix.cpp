/*
 * Loads a library with dlopen and looks up one symbol in it; the handle is never closed, so the
 * address stays valid.
 */
#include "platform/base/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace fewn {

Status LoadLibrarySymbol(const std::filesystem::path& path, const char* symbol, void*& address) {
  address = nullptr;
  // With RTLD_NOW an unresolved function fails here, not at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Status::Error("cannot load " + path.string() + ": " + (why ? why : "unknown reason"));
  }
  ::dlerror();
  address = ::dlsym(handle, symbol);
  if (!address)
    return Status::Error("the library " + path.string() + " has no symbol " + std::string(symbol));
  return Status::Ok();
}

}  // namespace fewn
