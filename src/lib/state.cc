/*
 * Implements the pending-preview slot as a mutex-guarded shared pointer that clear, store and take
 * each change under one lock, plus two State helpers.
 */
#include "lib/state.h"

#include <utility>

#include "platform/path_text.h"

namespace zelk {

void PendingPreview::clear() {
  std::lock_guard lock(mutex_);
  plan_.reset();
}

void PendingPreview::store(std::shared_ptr<const PackedPlan> plan) {
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
}

void PendingPreview::store(const Plan& plan) { store(std::make_shared<const PackedPlan>(plan)); }

std::shared_ptr<const PackedPlan> PendingPreview::take() {
  std::lock_guard lock(mutex_);
  // The slot is left null, so a stored plan goes to at most one taker.
  return std::exchange(plan_, nullptr);
}

std::expected<BusyGuard, std::string> begin_operation(State& state) {
  return BusyGuard::acquire(state.run_state);
}

Path history_folder(const State& state) { return join_path(state.data_dir, "history"); }

}  // namespace zelk
