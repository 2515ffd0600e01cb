// The worker threads on which the slow commands (preview, preview_undo,
// history) run, so the main thread stays free to answer `progress` and
// `cancel`. Each job is numbered; a job that throws is answered with the
// number and the exception's message instead of taking the process down.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/app.h"

namespace zelk {

class TaskPool {
 public:
  // Starts `threads` workers (at least one).
  explicit TaskPool(unsigned threads);
  // Lets the running jobs finish, drops the queued ones unanswered, joins.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `job`; a worker runs it and hands its reply to `respond`. A job
  // that throws is answered "task {n} panicked with message {quoted}" (for a
  // std::exception, a std::string or a C string) or "task {n} panicked",
  // after the job's own objects have been destroyed (so a busy guard it held
  // is already released). Any thread; never blocks on the job.
  void spawn(std::function<InvokeReply()> job, Responder respond);

 private:
  struct Task {
    uint64_t number;
    std::function<InvokeReply()> job;
    Responder respond;
  };

  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  uint64_t next_number_ = 1;
  std::vector<std::thread> threads_;
};

// The process's pool, started on first use.
TaskPool& command_pool();

// `text` as a quoted string literal with escapes: \" \\ \n \r \t \0, and
// \u{hex} for every other control character (C1 included); invalid UTF-8
// bytes become U+FFFD.
std::string debug_quote(std::string_view text);

}  // namespace zelk
