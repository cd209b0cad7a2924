// The fixture base of every add-in test that touches the add-in's state: each
// case starts and ends with the state of a freshly loaded library, so that a
// failing case cannot leak an activation, a handler, a cached answer or the
// item tables into the next.
#pragma once

#include <gtest/gtest.h>

#include "addin/core/Global.h"

namespace fewn::addin::testing {

class FreshStateTest : public ::testing::Test {
 protected:
  // Derived fixtures call these first in their own SetUp and TearDown.
  void SetUp() override { Global::Reset(); }
  void TearDown() override { Global::Reset(); }
};

}  // namespace fewn::addin::testing
