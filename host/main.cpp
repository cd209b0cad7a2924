// fewn-host: the stand-in modelling tool (see host/cli.h).
#include <iostream>

#include "host/cli.h"
#include "platform/base/process.h"

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-host",
                       [&] { return fewn::host::RunHostCommandLine(argc, argv, std::cout, std::cerr); });
}
