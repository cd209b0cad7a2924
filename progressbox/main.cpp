// fewn-progressbar: the progress box, a local server of class ProgressBar
// (ProgID Quillon2.ProgressBar).
//
//   fewn-progressbar --regserver     register the class (default class registry)
//   fewn-progressbar --unregserver   remove it
//   fewn-progressbar --local-server  serve one ProgressBar; started so by its clients
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "platform/automation/local_server.h"
#include "platform/base/process.h"
#include "progressbox/progress_bar.h"
#include "contracts/progress_bar.h"

static int Main(int argc, char** argv) {
  namespace automation = fewn::automation;
  namespace box = fewn::progressbox;
  namespace contracts = fewn::contracts;
  CLI::App app{"The progress box: a window of its own that shows the phases of long operations and offers Cancel."};
  bool regserver = false, unregserver = false, serve = false;
  app.add_flag("--regserver", regserver, "Register the class Quillon2.ProgressBar in the class registry");
  app.add_flag("--unregserver", unregserver, "Remove the class from the class registry");
  app.add_flag(automation::kLocalServerArgument, serve, "Serve one object to the client that started this process");
  CLI11_PARSE(app, argc, argv);

  if (regserver || unregserver) {
    const fewn::Status done = regserver ? automation::RegisterLocalServerClass(contracts::progress_bar::kClassId, contracts::progress_bar::kProgId)
                                        : automation::UnregisterLocalServerClass(contracts::progress_bar::kClassId);
    if (!done.ok()) {
      std::cerr << "fewn-progressbar: " << (regserver ? "cannot register: " : "cannot unregister: ") << done.message() << "\n";
      return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
  }
  if (!serve) {
    std::cerr << "fewn-progressbar is started by its clients, which create the object " << contracts::progress_bar::kProgId
              << ".\nRun it with --regserver to register it, or see --help.\n";
    return 2;
  }
  return automation::ServeLocalObject([](std::string_view class_id, automation::ServerLoop& loop) {
    return class_id == contracts::progress_bar::kClassId ? box::MakeProgressBarServer(loop) : nullptr;
  });
}

// Builds with LeakSanitizer: the desktop libraries under the window display
// keep caches until the process ends; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libtk\nleak:libtcl\nleak:libX11\nleak:libxcb\nleak:libXft\n";
}

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-progressbar", [&] { return Main(argc, argv); });
}
