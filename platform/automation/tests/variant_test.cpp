/*
 * Checks Variant's coercions in two halves: accepted conversions compare the returned value, while
 * refused ones go through ErrorNumberOf, which turns the thrown Error into a number to compare.
 */
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include "platform/automation/error.h"

namespace fewn::automation {
namespace {

// Gives 0 when f returns without throwing. An exception other than Error passes through to gtest,
// which fails the test.
int32_t ErrorNumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

TEST(VariantTest, CoercesAsALateBoundCallerExpects) {
  EXPECT_EQ(Variant(int16_t{7}).ToInt32(), 7);
  EXPECT_EQ(Variant(true).ToInt16(), -1);
  EXPECT_EQ(Variant(u" 42 ").ToInt16(), 42);
  EXPECT_EQ(Variant(int32_t{5}).ToText(), u"5");
  EXPECT_EQ(Variant(false).ToText(), u"False");
  EXPECT_TRUE(Variant(u"true").ToBool());
  EXPECT_EQ(Variant().ToText(), u"");
  EXPECT_EQ(Variant().ToDispatch(), nullptr);
}

TEST(VariantTest, BadCoercionsRaiseTheirErrors) {
  // 32768 is one past the largest 16-bit value, so the 32-bit step succeeds and the narrowing
  // raises.
  EXPECT_EQ(ErrorNumberOf([] { Variant(int32_t{32768}).ToInt16(); }), kErrOverflow);
  EXPECT_EQ(ErrorNumberOf([] { Variant(u"99999999999").ToInt32(); }), kErrOverflow);
  EXPECT_EQ(ErrorNumberOf([] { Variant(u"12a").ToInt32(); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { Variant(u"").ToInt32(); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { Variant(int32_t{1}).ToDispatch(); }), kErrDispTypeMismatch);
  EXPECT_EQ(ErrorNumberOf([] { Variant(u"x").ToTextArray(); }), kErrDispTypeMismatch);
}

}  // namespace
}  // namespace fewn::automation
