#include <exception>
#include <iostream>

#include "smalltalk/cli.h"

int main(int argc, char** argv) {
  // Every failure a user can meet is reported where it happens; what still
  // escapes is a fault of fewn-smalltalk, said in words instead of an abort.
  try {
    return fewn::smalltalk::RunCli(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "fewn-smalltalk: internal error, the command did not finish: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "fewn-smalltalk: internal error, the command did not finish" << std::endl;
  }
  return 70;
}
