#include "smalltalk/cli.h"

int main(int argc, char** argv) { return fewn::smalltalk::RunCli(argc, argv); }
