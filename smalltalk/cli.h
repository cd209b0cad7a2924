// The command line of fewn-smalltalk (run `fewn-smalltalk --help`):
//
//   fewn-smalltalk [options] IMAGE serve [--script FILE]
//   fewn-smalltalk [options] IMAGE send ENTRY... [--linger MS]
//   fewn-smalltalk IMAGE check
//   fewn-smalltalk [--save-image] IMAGE load FILE...
//
// Kept in the library so that the executable is only `main`.
#pragma once

namespace fewn::smalltalk {

// Returns the process exit status: 0 done, 1 a failure while serving,
// sending or loading a file-in, 2 bad command line or image.
int RunCli(int argc, char** argv);

}  // namespace fewn::smalltalk
