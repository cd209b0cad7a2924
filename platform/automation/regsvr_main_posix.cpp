// fewn-regsvr: runs the self-registration of in-process servers.
//
//   fewn-regsvr [--unregister] [--registry DIR] LIBRARY...
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "platform/automation/server_module.h"
#include "platform/base/command_line.h"
#include "platform/base/process.h"

// Loads each library named on the command line and calls its exported register or unregister
// function, which does the actual work on the class registry. Libraries are handled in the order
// given and independently: one that cannot be loaded, lacks the entry point or reports failure is
// counted and the rest are still tried. The exit status says only whether the count is zero, so
// two failures out of three still give 1.
static int Main(int argc, char** argv) {
  CLI::App app{"Registers (or unregisters) the classes of in-process servers in the class registry.",
                "fewn-regsvr"};
  bool unregister = false;
  std::string registry;
  std::vector<std::string> libraries;
  app.add_flag("-u,--unregister", unregister, "Remove the classes instead of adding them");
  app.add_option(
      "--registry", registry,
      "Class registry directory (default: FEWN_CLASS_REGISTRY or ~/.local/share/ferrowen/classes)");
  app.add_option("library", libraries, "Shared libraries to register")->required();
  app.footer(
      "Exit status: 0 done, 1 a library could not be loaded or (un)registered, 2 bad command line,\n"
      "70 a fault of fewn-regsvr itself.");
  fewn::cli::AddVersionFlag(app, "fewn-regsvr");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return fewn::cli::ReportParseError(app, e, "fewn-regsvr", std::cout, std::cerr);
  }
  // Must come before the first library is loaded and called: the entry points take no registry
  // argument and open the default registry themselves, in this same process.
  if (!registry.empty()) ::setenv("FEWN_CLASS_REGISTRY", registry.c_str(), 1);

  int failures = 0;
  for (const auto& library : libraries) {
    // A bare file name without a slash would make dlopen search the system's library directories
    // instead of the current one. The same absolute path goes to the register function, so the
    // stored entry does not depend on the working directory.
    const auto path = std::filesystem::absolute(library).string();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::cerr << "fewn-regsvr: error: cannot load " << library << ": " << ::dlerror() << "\n";
      ++failures;
      continue;
    }
    const char* symbol =
        unregister ? fewn::automation::kUnregisterServerSymbol : fewn::automation::kRegisterServerSymbol;
    void* entry = ::dlsym(handle, symbol);
    if (!entry) {
      std::cerr << "fewn-regsvr: error: " << library << " is not an in-process server (no " << symbol
                << ")\n";
      ++failures;
      continue;
    }
    const int result = unregister ? reinterpret_cast<fewn::automation::UnregisterServerFn>(entry)()
                                  : reinterpret_cast<fewn::automation::RegisterServerFn>(entry)(path.c_str());
    if (result != fewn::automation::kServerOk) {
      std::cerr << "fewn-regsvr: error: " << (unregister ? "unregistering " : "registering ") << library
                << " failed\n";
      ++failures;
    }
  }
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-regsvr", [&] { return Main(argc, argv); });
}
