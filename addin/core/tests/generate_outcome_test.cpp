// The load's outcome is settled once, by the first word Smalltalk sends for
// an awaited load; a word for no awaited load, or one that comes after the
// load was settled, changes nothing.
#include "addin/core/generate_outcome.h"

#include <gtest/gtest.h>

namespace fewn::addin::generate_outcome {
namespace {

TEST(GenerateOutcome, TheFirstWordOnAnAwaitedLoadSettlesIt) {
  StartRun();
  EXPECT_EQ(generate_outcome::Run(), RunOutcome::kNone);
  EXPECT_EQ(Load(), LoadOutcome::kNotAsked);
  // No load awaited: a late word from an earlier run is not taken.
  EXPECT_FALSE(Accepted());
  EXPECT_FALSE(Refused(u"late"));
  EXPECT_EQ(Load(), LoadOutcome::kNotAsked);

  // The answer arrives while LOADCODE is still in flight: it stays.
  AwaitLoad();
  EXPECT_TRUE(Refused(u"GeneratedCode.st:3:1: unterminated string"));
  LoadSent(false, u"not taken");
  EXPECT_EQ(Load(), LoadOutcome::kRefused);
  EXPECT_EQ(Fault(), u"GeneratedCode.st:3:1: unterminated string");
  EXPECT_FALSE(Accepted());
  EXPECT_EQ(Load(), LoadOutcome::kRefused);

  // A request Smalltalk does not take is not awaited any more.
  StartRun();
  AwaitLoad();
  LoadSent(false, u"not taken");
  EXPECT_EQ(Load(), LoadOutcome::kNotDelivered);
  EXPECT_EQ(Fault(), u"not taken");
  EXPECT_FALSE(Accepted());

  StartRun();
  AwaitLoad();
  LoadSent(true);
  EXPECT_EQ(Load(), LoadOutcome::kAwaiting);
  EXPECT_TRUE(Accepted());
  EXPECT_EQ(Load(), LoadOutcome::kAccepted);
  EXPECT_EQ(Fault(), u"");
  SetRunOutcome(RunOutcome::kFinished);
  EXPECT_EQ(generate_outcome::Run(), RunOutcome::kFinished);
}

}  // namespace
}  // namespace fewn::addin::generate_outcome
