/*
 * Checks that RunMain hands back a command's own result, and turns whatever the command throws
 * into one line on std::cerr and an exit code.
 */
#include "platform/base/process.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fewn {
namespace {

TEST(RunMainTest, AnEscapedExceptionIsAMessageAndExitCode70) {
  std::ostringstream err;
  auto* const saved = std::cerr.rdbuf(err.rdbuf());
  const int passed = RunMain("tool", [] { return 3; });
  const int failed = RunMain("tool", []() -> int { throw std::out_of_range("number overflow"); });
  const int unknown = RunMain("tool", []() -> int { throw 1; });
  // Restored before the checks: err dies with this test, and std::cerr would keep writing to its
  // destroyed buffer.
  std::cerr.rdbuf(saved);
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(failed, kExitInternalError);
  EXPECT_EQ(unknown, kExitInternalError);
  EXPECT_EQ(err.str(),
            "tool: error: internal error, the command did not finish: number overflow\n"
            "tool: error: internal error, the command did not finish\n");
}

}  // namespace
}  // namespace fewn
