// The run's state has one home: what one run left behind (its settings, its
// counts, a code file it did not close, the outcome of its load) is gone
// after Global::Reset, as everything else a freshly loaded library does not
// have, and every module reads the state it left there and nowhere else.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "addin/core/Global.h"
#include "addin/core/generate_outcome.h"
#include "addin/core/tests/fresh_state.h"
#include "addin/forward/FEFramework.h"
#include "addin/forward/code_file.h"
#include "addin/forward/generation_walk.h"

namespace fewn::addin {
namespace {

using RunStateTest = testing::FreshStateTest;

TEST_F(RunStateTest, ResetLeavesNothingOfTheLastRun) {
  // A run cut short: settings read, counts taken, the code file still
  // open, a load refused, scopes of kept options and warnings open.
  RunState& run = Global::Run();
  run.settings.rearrange_inheritance = false;
  run.settings.update_method_comments = 0;
  run.counts.classes = 3;
  run.defined_classes = {1, 2};
  run.code_file.open = true;
  run.code_file.path = u"/somewhere/GeneratedCode.st";
  run.described_applications = std::set<std::u16string>{u"Shapes"};
  run.kept_model.emplace();
  run.warned_classes.emplace();
  run.kept_view.emplace();
  generate_outcome::SetRunOutcome(generate_outcome::RunOutcome::kFinished);
  generate_outcome::AwaitLoad();
  ASSERT_TRUE(generate_outcome::Refused(u"GeneratedCode.st:3:1: unterminated string"));
  // The modules read what the run left in its state.
  EXPECT_FALSE(FEFramework::Settings().rearrange_inheritance);
  EXPECT_EQ(FEFramework::Counts().classes, 3);
  EXPECT_TRUE(FEFramework::IsCodeFileOpen());
  EXPECT_EQ(generate_outcome::Load(), generate_outcome::LoadOutcome::kRefused);

  Global::Reset();

  const FEFramework::RunSettings defaults;
  EXPECT_TRUE(FEFramework::Settings().rearrange_inheritance);
  EXPECT_EQ(FEFramework::Settings().update_method_comments, defaults.update_method_comments);
  EXPECT_EQ(FEFramework::Counts().classes, 0);
  EXPECT_FALSE(FEFramework::IsCodeFileOpen());
  EXPECT_TRUE(FEFramework::CodeFilePath().empty());
  EXPECT_EQ(generate_outcome::Run(), generate_outcome::RunOutcome::kNone);
  EXPECT_EQ(generate_outcome::Load(), generate_outcome::LoadOutcome::kNotAsked);
  EXPECT_TRUE(generate_outcome::Fault().empty());
  const RunState& fresh = Global::Run();
  EXPECT_TRUE(fresh.defined_classes.empty());
  EXPECT_FALSE(fresh.described_applications || fresh.kept_model || fresh.warned_classes || fresh.kept_view);
}

}  // namespace
}  // namespace fewn::addin
