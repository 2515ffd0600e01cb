/*
 * Checks that a Plan counts as an undo run exactly when it names an undo session.
 */
#include "records/records.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(Records, PlanIsUndoExactlyWhenUndoSessionIsSet) {
  Plan plan;
  EXPECT_FALSE(plan.is_undo());
  plan.undo_session = "12-34";
  EXPECT_TRUE(plan.is_undo());
}

}  // namespace
}  // namespace zelk
