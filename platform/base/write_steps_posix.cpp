/*
 * Numbers each write step and fails it or kills the process when the environment setting picks
 * that number.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/write_steps.h"

namespace fewn {
namespace {

std::atomic<long> g_steps{0};

}  // namespace

Status WriteStep(std::string_view what) {
  // Counted before the setting is read, so WriteStepsTaken is right even while it is unset.
  const long step = ++g_steps;
  const char* setting = std::getenv("FEWN_TEST_WRITE_STEP");
  if (setting == nullptr) return Status::Ok();
  const bool fail = std::strncmp(setting, "fail:", 5) == 0;
  const bool kill = std::strncmp(setting, "kill:", 5) == 0;
  if (!fail && !kill) return Status::Ok();
  char* end = nullptr;
  const long chosen = std::strtol(setting + 5, &end, 10);
  // "fail:3x" or "fail:" matches no step, nor does "fail:0", as the first step is 1.
  if (end == setting + 5 || *end != '\0' || chosen != step) return Status::Ok();
  if (kill) ::kill(::getpid(), SIGKILL);
  return Status::FromErrno(what, ENOSPC);
}

long WriteStepsTaken() { return g_steps.load(); }

}  // namespace fewn
