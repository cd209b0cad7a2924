/*
 * Finds the executable through /proc, turns escaped exceptions into an exit code, and takes quit
 * signals synchronously: blocking and waiting use the same set, and the blocking must come first.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/base/process.h"

namespace fewn {

std::filesystem::path ExecutableDirectory() {
  std::error_code ec;
  // The link /proc/self/exe names the running executable: /opt/x/bin/tool gives /opt/x/bin.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

int ProcessId() { return static_cast<int>(::getpid()); }

int RunMain(std::string_view program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << program << ": error: internal error, the command did not finish: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << program << ": error: internal error, the command did not finish" << std::endl;
  }
  return kExitInternalError;
}

namespace {
sigset_t QuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void BlockQuitSignals() {
  const sigset_t set = QuitSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitForQuitSignal() {
  const sigset_t set = QuitSignals();
  int sig = 0;
  // A signal that arrived after the blocking but before this call is still pending, so it is taken
  // at once.
  return sigwait(&set, &sig) == 0;
}

}  // namespace fewn
