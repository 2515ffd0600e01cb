#include "lib/task_pool.h"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "records/json_reader.h"

namespace zelk {

namespace {

// The message a thrown object carries, when it carries one we can read.
std::optional<std::string> panic_message(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& message) {
    return message;
  } catch (const char* message) {
    return std::string(message);
  } catch (...) {
    return std::nullopt;
  }
}

InvokeReply run_caught(uint64_t number, const std::function<InvokeReply()>& job) {
  std::exception_ptr thrown;
  try {
    return job();
  } catch (...) {
    // Everything the job built has been unwound by now; only the answer is
    // left to make.
    thrown = std::current_exception();
  }
  if (auto message = panic_message(thrown)) {
    return std::unexpected(
        fmt::format("task {} panicked with message {}", number, debug_quote(*message)));
  }
  return std::unexpected(fmt::format("task {} panicked", number));
}

}  // namespace

TaskPool::TaskPool(unsigned threads) {
  // Fixed thresholds: the allocator otherwise raises them after a large
  // block is freed, up to tens of megabytes, and then keeps that much free
  // memory at the end of each worker's arena, out of malloc_trim's reach.
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::spawn(std::function<InvokeReply()> job, Responder respond) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Task{next_number_++, std::move(job), std::move(respond)});
  }
  wake_.notify_one();
}

void TaskPool::work() {
  while (true) {
    std::optional<Task> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    // What the last answer's reader freed since, for this job to reuse or the
    // system to have back.
    ::malloc_trim(0);
    InvokeReply reply = run_caught(task->number, task->job);
    // The job's captures (its request, its state reference) go before the
    // answer, as a finished task's would.
    task->job = nullptr;
    task->respond(std::move(reply));
    task.reset();
    // Each worker allocates from an arena of its own, and the allocator keeps
    // what a job freed there for that worker's next job: after a preview of a
    // large folder, tens of megabytes per worker that no one uses.
    ::malloc_trim(0);
  }
}

TaskPool& command_pool() {
  // Only one guarded command works at a time; the others are refusals that
  // answer at once, so a few threads are plenty.
  static TaskPool pool(4);
  return pool;
}

std::string debug_quote(std::string_view text) {
  // The reader's "string \"...\"" description quotes by the same rules.
  constexpr std::string_view kind = "string ";
  return describe_json_string(text).substr(kind.size());
}

}  // namespace zelk
