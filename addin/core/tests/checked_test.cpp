/*
 * Runs the checked 16-bit arithmetic and the index check at the edges of their ranges and compares
 * the error number each call raises.
 */
#include "addin/core/checked.h"

#include <functional>

#include <gtest/gtest.h>

namespace fewn::addin {
namespace {

// Gives 0 when `fn` returns normally, so 0 means no error; exceptions of other types pass through.
int32_t ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const automation::Error& e) {
    return e.number();
  }
  return 0;
}

TEST(Checked, SixteenBitArithmeticRaisesOverflowAtTheLimits) {
  EXPECT_EQ(checked::Add(32766, 1), 32767);
  EXPECT_EQ(checked::Sub(-32767, 1), -32768);
  EXPECT_EQ(ErrorOf([] { checked::Add(32767, 1); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { checked::Sub(-32768, 1); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { checked::Narrow(32768); }), kErrOverflow);
  int16_t count = 32766;
  EXPECT_EQ(checked::Increment(count), 32767);
  EXPECT_EQ(ErrorOf([&] { checked::Increment(count); }), kErrOverflow);
  EXPECT_EQ(count, 32767);  // unchanged by the failed increment
}

TEST(Checked, IndexOutsideItsTableRaisesSubscript) {
  // Both bounds are inclusive: with 1 to 3, the indexes 1 and 3 pass while 0 and 4 raise.
  EXPECT_EQ(ErrorOf([] { checked::CheckIndex(1, 1, 3); }), 0);
  EXPECT_EQ(ErrorOf([] { checked::CheckIndex(3, 1, 3); }), 0);
  EXPECT_EQ(ErrorOf([] { checked::CheckIndex(0, 1, 3); }), kErrSubscript);
  EXPECT_EQ(ErrorOf([] { checked::CheckIndex(4, 1, 3); }), kErrSubscript);
}

}  // namespace
}  // namespace fewn::addin
