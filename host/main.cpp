// fewn-host: the stand-in modelling tool (see host/cli.h).
#include <iostream>

#include "host/cli.h"

int main(int argc, char** argv) { return fewn::host::RunHostCommandLine(argc, argv, std::cout, std::cerr); }
