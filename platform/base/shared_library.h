// A symbol of a shared library that a program finds at run time by the
// library's full path, for libraries that live outside the loader's search
// path (a package's plugin directory) and so cannot be linked without a
// fixed run path.
#pragma once

#include <filesystem>

#include "platform/base/status.h"

namespace fewn {

// Loads the library at `path` (it stays loaded for the life of the process)
// and sets `address` to its symbol `symbol`. Loading the same library again
// is cheap and returns the same address.
Status LoadLibrarySymbol(const std::filesystem::path& path, const char* symbol, void*& address);

}  // namespace fewn
