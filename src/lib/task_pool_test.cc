/*
 * Exercises the task pool one job at a time. Each test gets a fresh two-worker pool, and run()
 * waits until the responder answers before returning, so jobs are numbered 1, 2, 3 in the order a
 * test runs them. The tests cover plain replies, jobs that throw several kinds of value, and a
 * busy guard being released before the answer is given.
 */
#include "lib/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "lib/state.h"

namespace zelk {
namespace {

class TaskPoolTest : public ::testing::Test {
 protected:
  // Runs `job` as the pool's next task and waits for its answer; `check`
  // runs inside the responder, at the moment the answer is given.
  InvokeReply run(std::function<InvokeReply()> job, std::function<void()> check = [] {}) {
    std::promise<InvokeReply> answer;
    // The responder captures the promise by reference. The get() below waits until the responder
    // has set it.
    pool_.spawn(std::move(job), [&](InvokeReply reply) {
      check();
      answer.set_value(std::move(reply));
    });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  TaskPool pool_{2};
};

TEST_F(TaskPoolTest, AnswersWhatTheJobGives) {
  EXPECT_EQ(run([] { return InvokeReply("null"); }), InvokeReply("null"));
  EXPECT_EQ(run([] { return InvokeReply(std::unexpected(std::string("No"))); }).error(), "No");
}

TEST_F(TaskPoolTest, AThrowingJobIsAnsweredWithItsNumberAndQuotedMessage) {
  struct Case {
    std::function<InvokeReply()> job;
    std::string error;
  };
  const Case cases[] = {
      {[]() -> InvokeReply { throw std::runtime_error("bad \"input\"\n\tat\\x"); },
       R"(task 1 panicked with message "bad \"input\"\n\tat\\x")"},
      {[]() -> InvokeReply { throw std::string("text\x01"); },
       R"(task 2 panicked with message "text\u{1}")"},
      {[]() -> InvokeReply { throw "caf\xc3\xa9 \xff"; },
       "task 3 panicked with message \"caf\xc3\xa9 \xef\xbf\xbd\""},
      {[]() -> InvokeReply { throw 42; }, "task 4 panicked"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.job).error(), c.error);
  EXPECT_EQ(run([] { return InvokeReply("[]"); }), InvokeReply("[]")) << "the pool goes on";
}

TEST_F(TaskPoolTest, AGuardHeldByAThrowingJobIsReleasedBeforeTheAnswer) {
  State state;
  auto reply = run(
      [&]() -> InvokeReply {
        auto guard = begin_operation(state);
        EXPECT_TRUE(guard.has_value());
        throw std::bad_alloc();
      },
      [&] { EXPECT_FALSE(state.run_state->snapshot().busy); });
  EXPECT_EQ(reply.error(), R"(task 1 panicked with message "std::bad_alloc")");
}

}  // namespace
}  // namespace zelk
