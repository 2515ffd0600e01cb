#include "lib/state.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(PendingPreviewTest, TakeEmptiesTheSlotAndClearDropsIt) {
  State state;
  EXPECT_FALSE(state.pending_preview.take().has_value());

  Plan plan;
  plan.id = "1-2";
  state.pending_preview.store(plan);
  auto taken = state.pending_preview.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->id, "1-2");
  EXPECT_FALSE(state.pending_preview.take().has_value());

  state.pending_preview.store(plan);
  state.pending_preview.clear();
  EXPECT_FALSE(state.pending_preview.take().has_value());
}

TEST(BeginOperationTest, AdmitsOneOperationAtATime) {
  State state;
  auto first = begin_operation(state);
  ASSERT_TRUE(first.has_value());
  auto second = begin_operation(state);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Wait for the current operation to finish");
  first->release();
  EXPECT_TRUE(begin_operation(state).has_value());
}

}  // namespace
}  // namespace zelk
