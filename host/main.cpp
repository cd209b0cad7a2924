// fewn-host: the stand-in modelling tool (see host/cli.h).
#include <exception>
#include <iostream>

#include "host/cli.h"

int main(int argc, char** argv) {
  // Every failure a user can meet is reported where it happens; what still
  // escapes is a fault of fewn-host, said in words instead of an abort.
  try {
    return fewn::host::RunHostCommandLine(argc, argv, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "fewn-host: internal error, the command did not finish: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "fewn-host: internal error, the command did not finish" << std::endl;
  }
  return fewn::host::kExitInternal;
}
