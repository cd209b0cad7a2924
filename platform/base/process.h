// Facts about the running process that the layers above need.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace fewn {

// The directory of the running program's executable; empty when the system
// cannot tell.
std::filesystem::path ExecutableDirectory();

// The running process's ID.
int ProcessId();

// Quit signals (SIGINT, SIGTERM) taken as messages rather than by handlers:
// BlockQuitSignals blocks them in the calling thread and in every thread it
// starts afterwards (call it before starting any), and WaitForQuitSignal
// then waits on whichever thread calls it until one arrives; false when the
// wait itself failed.
void BlockQuitSignals();
bool WaitForQuitSignal();

// The exit code of a program whose own fault ended it.
inline constexpr int kExitInternalError = 70;

// Runs a program's main body and returns its exit code. Every failure a user
// can meet is reported where it happens; an exception that still escapes is a
// fault of the program, said in words on standard error ("fewn-host: error:
// internal error, the command did not finish: ...") with kExitInternalError
// instead of an abort.
int RunMain(std::string_view program, const std::function<int()>& body);

}  // namespace fewn
