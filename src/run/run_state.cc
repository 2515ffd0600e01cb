/*
 * Keeps the progress record and busy flag of the shared run state under one mutex, with a broken
 * mark that makes any later read abort the process, and implements the move-only BusyGuard that
 * admits one operation at a time. An operation calls BusyGuard::acquire, which runs try_begin's
 * test-and-set; the guard's destructor, move assignment or release() then calls clear_busy once
 * and drops its reference, leaving the guard empty.
 */
#include "run/run_state.h"

#include <cstdio>
#include <cstdlib>

#include "records/json_writer.h"
#include "records/record_fields.h"
#include "records/record_json.h"

namespace zelk {

// No field of the progress is a path: writing it cannot fail.
template <>
struct json_detail::Fields<Progress> {
  // The tuple's order is the JSON key order, and the first argument of each field is the key
  // clients read, so session_id is written as sessionId.
  static constexpr std::tuple list{
      field("busy", &Progress::busy),
      field("phase", &Progress::phase),
      field("total", &Progress::total),
      field("completed", &Progress::completed),
      field("moved", &Progress::moved),
      field("skipped", &Progress::skipped),
      field("failed", &Progress::failed),
      field("current", &Progress::current),
      field("destination", &Progress::destination),
      field("sessionId", &Progress::session_id),
      field("error", &Progress::error),
  };
};

// write_record's result is discarded because no field of Progress is a path that could fail to
// write; take() hands over the finished text.
std::string write_progress_json(const Progress& progress) {
  JsonWriter out;
  (void)json_detail::write_record(out, progress);
  return out.take();
}

Progress RunState::snapshot() const {
  std::lock_guard lock(mutex_);
  // Aborts before copying, so a record torn by a throwing update is never handed out.
  die_if_broken();
  return progress_;
}

std::expected<void, std::string> RunState::try_begin() {
  std::lock_guard lock(mutex_);
  // The broken check comes first, so a broken lock answers "State unavailable" even while busy is
  // still set.
  if (broken_) return std::unexpected(std::string("State unavailable"));
  if (progress_.busy)
    return std::unexpected(std::string("Wait for the current operation to finish"));
  progress_.busy = true;
  return {};
}

void RunState::clear_busy() {
  std::lock_guard lock(mutex_);
  // On a broken lock busy stays true, and try_begin refuses anyway because it checks broken_
  // first.
  if (!broken_) progress_.busy = false;
}

bool RunState::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void RunState::die_if_broken() const {
  // A holder failed halfway through a change: the record may be torn, and
  // nothing that reads or writes it can carry on meaningfully.
  if (broken_) {
    std::fputs("zelk: the run state lock is broken\n", stderr);
    std::abort();
  }
}

std::expected<BusyGuard, std::string> BusyGuard::acquire(std::shared_ptr<RunState> run_state) {
  if (auto admitted = run_state->try_begin(); !admitted) return std::unexpected(admitted.error());
  return BusyGuard(std::move(run_state));
}

BusyGuard& BusyGuard::operator=(BusyGuard&& other) noexcept {
  // Self-assignment is skipped so a guard never releases the admission it is about to keep;
  // otherwise this guard's own admission is released before it takes over the other's.
  if (this != &other) {
    release();
    run_state_ = std::move(other.run_state_);
  }
  return *this;
}

BusyGuard::~BusyGuard() { release(); }

void BusyGuard::release() {
  // A moved-from or already released guard holds null, which makes release() idempotent and keeps
  // it from clearing a flag a later guard owns.
  if (run_state_ == nullptr) return;
  run_state_->clear_busy();
  // Dropping the reference lets the RunState be freed when this guard was its last owner.
  run_state_.reset();
}

}  // namespace zelk
