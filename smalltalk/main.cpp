/*
 * Runs RunCli with the program's arguments inside RunMain.
 */
#include "platform/base/process.h"
#include "smalltalk/cli.h"

int main(int argc, char** argv) {
  return fewn::RunMain("fewn-smalltalk", [&] { return fewn::smalltalk::RunCli(argc, argv); });
}
