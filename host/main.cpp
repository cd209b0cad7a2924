// fewn-host: the stand-in modelling tool (see host/cli.h).
#include <iostream>

#include "host/cli.h"
#include "platform/base/process.h"

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-host", [&] {
    fewn::host::LeaveModelAtExit();
    return fewn::host::RunHostCommandLine(argc, argv, std::cout, std::cerr);
  });
}

// Builds with LeakSanitizer: Graphviz's library (drawing the diagrams) keeps
// some label texts after a layout is freed; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgvc\n"; }
extern "C" const char* __asan_default_options() { return "print_suppressions=0"; }
