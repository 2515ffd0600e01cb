// The run state shared by the commands, the close guard and a run's worker:
// the progress record and the busy flag under one lock, and the cancel flag
// outside it. One operation at a time holds a BusyGuard; while one is held,
// `busy` is true.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "records/records.h"

namespace zelk {

// What the `progress` command answers. Field order is the JSON key order.
struct Progress {
  bool busy = false;
  RunPhase phase = RunPhase::none;
  uint64_t total = 0;
  uint64_t completed = 0;
  uint64_t moved = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;  // 1 after a run stopped with an error
  std::string current;
  std::string destination;
  std::string session_id;
  std::string error;

  bool operator==(const Progress&) const = default;
};

// The compact JSON object that `progress` answers: the eleven keys in field
// order (`sessionId` for session_id), numbers in decimal.
std::string write_progress_json(const Progress& progress);

// One per process, shared by reference count. Thread-safe. The lock is held
// only to copy or change a few fields, never across file work.
//
// The lock carries a "broken" mark: a change that throws while it holds the
// lock breaks it for good. Afterwards begin() refuses with "State
// unavailable", clear_busy() leaves `busy` as it is, and every other use of
// the lock (snapshot, update) ends the process, since the record can no
// longer be trusted.
class RunState {
 public:
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // A copy of all eleven fields, taken under the lock.
  Progress snapshot() const;

  // Runs `change` on the record under the lock. If `change` throws, the lock
  // is marked broken and the exception goes on.
  template <typename Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    die_if_broken();
    try {
      change(progress_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  // The test-and-set of the busy flag: "State unavailable" on a broken lock,
  // "Wait for the current operation to finish" while busy; otherwise sets
  // `busy`. A refusal changes nothing.
  std::expected<void, std::string> try_begin();

  // Clears `busy` unless the lock is broken.
  void clear_busy();

  bool broken() const;

  // The cancel flag, outside the lock: set by `cancel`, cleared by `execute`,
  // read by the worker between files. Sequentially consistent exchanges.
  void request_cancel() { cancel_requested_.exchange(true); }
  void clear_cancel() { cancel_requested_.exchange(false); }
  bool cancel_requested() const { return cancel_requested_.load(); }

 private:
  void die_if_broken() const;

  mutable std::mutex mutex_;
  bool broken_ = false;
  Progress progress_;
  std::atomic<bool> cancel_requested_{false};
};

// Proof that an operation is admitted. Move-only; releasing it (destruction,
// or release()) clears `busy` exactly once unless the lock is broken. Holds a
// reference to the run state, so a worker thread can own it.
class BusyGuard {
 public:
  // Admits an operation, or answers one of try_begin()'s refusals.
  static std::expected<BusyGuard, std::string> acquire(std::shared_ptr<RunState> run_state);

  BusyGuard(BusyGuard&& other) noexcept = default;
  BusyGuard& operator=(BusyGuard&& other) noexcept;
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard();

  void release();

 private:
  explicit BusyGuard(std::shared_ptr<RunState> run_state) : run_state_(std::move(run_state)) {}

  std::shared_ptr<RunState> run_state_;
};

}  // namespace zelk
