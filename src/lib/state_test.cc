/*
 * Tests the pending-preview slot's store, take and clear cycle, and begin_operation admitting one
 * operation at a time.
 */
#include "lib/state.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(PendingPreviewTest, TakeEmptiesTheSlotAndClearDropsIt) {
  State state;
  EXPECT_EQ(state.pending_preview.take(), nullptr);

  Plan plan;
  plan.id = "1-2";
  state.pending_preview.store(plan);
  auto taken = state.pending_preview.take();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->header().id, "1-2");
  // The first take emptied the slot.
  EXPECT_EQ(state.pending_preview.take(), nullptr);

  state.pending_preview.store(plan);
  state.pending_preview.clear();
  EXPECT_EQ(state.pending_preview.take(), nullptr);
}

TEST(BeginOperationTest, AdmitsOneOperationAtATime) {
  State state;
  auto first = begin_operation(state);
  ASSERT_TRUE(first.has_value());
  auto second = begin_operation(state);
  // The first guard is still held, so this one is refused; releasing the first admits a new one.
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Wait for the current operation to finish");
  first->release();
  EXPECT_TRUE(begin_operation(state).has_value());
}

}  // namespace
}  // namespace zelk
