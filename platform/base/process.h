// Facts about the running process that the layers above need.
#pragma once

#include <filesystem>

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

}  // namespace fewn
