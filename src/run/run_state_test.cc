/*
 * Tests the run state's admission rules: one BusyGuard at a time, a release that clears busy
 * exactly once even after the guard is moved, the guard's own reference keeping the state alive, a
 * broken lock that refuses admission for good and kills readers, and a cancel flag that works
 * apart from the lock. Each test gets a fresh RunState from the fixture.
 */
#include "run/run_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace zelk {
namespace {

class BusyGuardTest : public ::testing::Test {
 protected:
  std::shared_ptr<RunState> run_state_ = std::make_shared<RunState>();

  // The change throws inside update, which marks the lock broken and rethrows; EXPECT_THROW
  // confirms the exception reaches the caller.
  void break_lock() {
    EXPECT_THROW(run_state_->update([](Progress&) { throw std::runtime_error("holder failed"); }),
                 std::runtime_error);
  }
};

TEST_F(BusyGuardTest, StartsIdleWithEveryFieldEmpty) {
  EXPECT_EQ(run_state_->snapshot(), Progress{});
  EXPECT_FALSE(run_state_->cancel_requested());
}

TEST(ProgressJsonTest, ElevenKeysInOrder) {
  EXPECT_EQ(write_progress_json(Progress{}),
            R"({"busy":false,"phase":"","total":0,"completed":0,"moved":0,"skipped":0,"failed":0,)"
            R"("current":"","destination":"","sessionId":"","error":""})");
  Progress running{.busy = true,
                   .phase = RunPhase::organizing,
                   .total = 3,
                   .completed = 2,
                   .moved = 1,
                   .skipped = 1,
                   .failed = 0,
                   .current = "a \"b\".txt",
                   .destination = "/d/a.txt",
                   .session_id = "12-34",
                   .error = ""};
  EXPECT_EQ(write_progress_json(running),
            R"({"busy":true,"phase":"organizing","total":3,"completed":2,"moved":1,"skipped":1,)"
            R"("failed":0,"current":"a \"b\".txt","destination":"/d/a.txt","sessionId":"12-34",)"
            R"("error":""})");
}

TEST_F(BusyGuardTest, SecondOperationIsRefusedUntilTheFirstReleases) {
  auto first = BusyGuard::acquire(run_state_);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(run_state_->snapshot().busy);

  auto second = BusyGuard::acquire(run_state_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Wait for the current operation to finish");
  EXPECT_TRUE(run_state_->snapshot().busy);

  first->release();
  EXPECT_FALSE(run_state_->snapshot().busy);
  // The guard returned here is a temporary destroyed at the end of the statement, so busy is
  // already false on the next line.
  EXPECT_TRUE(BusyGuard::acquire(run_state_).has_value());
  EXPECT_FALSE(run_state_->snapshot().busy) << "a dropped guard releases itself";
}

TEST_F(BusyGuardTest, MovedGuardReleasesExactlyOnce) {
  auto guard = BusyGuard::acquire(run_state_);
  ASSERT_TRUE(guard.has_value());
  {
    BusyGuard moved = std::move(*guard);
    EXPECT_TRUE(run_state_->snapshot().busy);
  }
  EXPECT_FALSE(run_state_->snapshot().busy);

  // The moved-from guard must not clear the flag that another holder now owns.
  auto other = BusyGuard::acquire(run_state_);
  ASSERT_TRUE(other.has_value());
  // The moved-from guard holds null, so this release is a no-op and the flag owned by `other`
  // stays set.
  guard->release();
  EXPECT_TRUE(run_state_->snapshot().busy);
}

TEST_F(BusyGuardTest, GuardKeepsRunStateAliveOnItsOwn) {
  auto guard = BusyGuard::acquire(run_state_);
  ASSERT_TRUE(guard.has_value());
  std::weak_ptr<RunState> weak = run_state_;
  // After this reset the guard's shared_ptr is the only owner; releasing it drops the last
  // reference and the weak pointer expires.
  run_state_.reset();
  EXPECT_FALSE(weak.expired());
  guard->release();
  EXPECT_TRUE(weak.expired());
}

TEST_F(BusyGuardTest, BrokenLockRefusesEveryOperationAndKeepsBusy) {
  auto guard = BusyGuard::acquire(run_state_);
  ASSERT_TRUE(guard.has_value());
  break_lock();
  EXPECT_TRUE(run_state_->broken());

  auto refused = BusyGuard::acquire(run_state_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "State unavailable");

  // clear_busy leaves busy set on a broken lock, so even after the only guard is released
  // admission is still refused.
  guard->release();
  auto still = BusyGuard::acquire(run_state_);
  ASSERT_FALSE(still.has_value());
  EXPECT_EQ(still.error(), "State unavailable");
}

TEST_F(BusyGuardTest, BrokenLockIsFatalToReaders) {
  break_lock();
  // EXPECT_DEATH runs this in a child process; snapshot's die_if_broken writes the message to
  // stderr and aborts.
  EXPECT_DEATH(run_state_->snapshot(), "run state lock is broken");
}

TEST_F(BusyGuardTest, CancelFlagIsIndependentOfTheLock) {
  break_lock();
  // The flag is an atomic outside the mutex, so it still sets and clears after the lock is broken.
  run_state_->request_cancel();
  EXPECT_TRUE(run_state_->cancel_requested());
  run_state_->clear_cancel();
  EXPECT_FALSE(run_state_->cancel_requested());
}

}  // namespace
}  // namespace zelk
