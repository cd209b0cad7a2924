// fewn-progressbar: the progress box, a local server of class ProgressBar
// (ProgID Quillon2.ProgressBar).
//
//   fewn-progressbar --regserver     register the class (default class registry)
//   fewn-progressbar --unregserver   remove it
//   fewn-progressbar --local-server  serve one ProgressBar; started so by its clients
//   fewn-progressbar --demo [--seconds N]  show a box as a long command does
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "contracts/progress_bar.h"
#include "platform/automation/local_server.h"
#include "platform/base/command_line.h"
#include "platform/base/process.h"
#include "progressbox/demo.h"
#include "progressbox/progress_bar.h"

// Parses the command line and runs one mode. The modes are tested in a fixed order, and the first
// that applies wins: --demo, then --regserver, then --unregserver, then serving. So --demo with
// --regserver only shows the demo, and --regserver with --unregserver only registers. The result
// is the process's exit status.
static int Main(int argc, char** argv) {
  namespace automation = fewn::automation;
  namespace box = fewn::progressbox;
  namespace contracts = fewn::contracts;
  CLI::App app{
      "The progress box: a window of its own that shows the phases of long operations and offers Cancel.",
      "fewn-progressbar"};
  bool regserver = false, unregserver = false, serve = false, demo = false;
  int seconds = 6;
  app.add_flag("--regserver", regserver, "Register the class Quillon2.ProgressBar in the class registry");
  app.add_flag("--unregserver", unregserver, "Remove the class from the class registry");
  // The argument's name comes from the automation library rather than being spelt out here, so the
  // library and this program cannot disagree about it.
  app.add_flag(automation::kLocalServerArgument, serve,
               "Serve one object to the client that started this process");
  app.add_flag("--demo", demo,
               "Show the progress box as forward engineering shows it (a bar, then a status box), to see it "
               "and try Cancel (the key c)");
  // The range also keeps RunDemo's arithmetic within int: 600 * 1000 * 2 is 1,200,000. Without
  // --demo the value is checked but not used.
  app.add_option("--seconds", seconds, "With --demo: how long it runs")
      ->check(CLI::Range(1, 600))
      ->capture_default_str();
  app.footer(
      "The box is drawn on the terminal; FEWN_PROGRESSBOX_DISPLAY=window asks for a desktop window.\n"
      "Exit status: 0 done, 1 the class could not be (un)registered or the demo's box failed,\n"
      "2 bad command line, or none of --regserver, --unregserver, --local-server and --demo given,\n"
      "70 a fault of fewn-progressbar itself.");
  fewn::cli::AddVersionFlag(app, "fewn-progressbar");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help, so this path is not only for mistakes; the exit status is
    // whatever ReportParseError decides.
    return fewn::cli::ReportParseError(app, e, "fewn-progressbar", std::cout, std::cerr);
  }

  if (demo) return box::RunDemo(seconds, std::cout, std::cerr);
  if (regserver || unregserver) {
    // Registering needs both the class ID and the ProgID that clients create the object by;
    // removal goes by the class ID alone.
    const fewn::Status done = regserver
                                  ? automation::RegisterLocalServerClass(contracts::progress_bar::kClassId,
                                                                         contracts::progress_bar::kProgId)
                                  : automation::UnregisterLocalServerClass(contracts::progress_bar::kClassId);
    if (!done.ok()) {
      std::cerr << "fewn-progressbar: error: " << (regserver ? "cannot register: " : "cannot unregister: ")
                << done.message() << "\n";
      return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
  }
  // Without a mode there is no client to serve, so a person who starts the program by hand gets an
  // explanation and the status of a bad command line.
  if (!serve) {
    std::cerr << "fewn-progressbar: error: nothing to do: the progress box is started by its clients, which "
                 "create the object "
              << contracts::progress_bar::kProgId
              << ". Run it with --regserver to register it, or see fewn-progressbar --help.\n";
    return 2;
  }
  // The loop belongs to ServeLocalObject and is lent to the object, which hangs its timers and
  // display on it. For a class ID other than the progress box's, the factory returns null instead
  // of an object.
  return automation::ServeLocalObject([](std::string_view class_id, automation::ServerLoop& loop) {
    return class_id == contracts::progress_bar::kClassId ? box::MakeProgressBarServer(loop) : nullptr;
  });
}

// Builds with LeakSanitizer: the desktop libraries under the window display
// keep caches until the process ends; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its exact name, hence the C linkage. Each line is one
  // suppression, matched against the names in a leak's stack, so a new library needs its own
  // "leak:" entry ending in a newline.
  return "leak:libfontconfig\nleak:libtk\nleak:libtcl\nleak:libX11\nleak:libxcb\nleak:libXft\n";
}

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-progressbar", [&] { return Main(argc, argv); });
}
