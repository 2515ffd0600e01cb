#include "lib/state.h"

#include <utility>

namespace zelk {

void PendingPreview::clear() {
  std::lock_guard lock(mutex_);
  plan_.reset();
}

void PendingPreview::store(Plan plan) {
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
}

std::optional<Plan> PendingPreview::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(plan_, std::nullopt);
}

std::expected<BusyGuard, std::string> begin_operation(State& state) {
  return BusyGuard::acquire(state.run_state);
}

}  // namespace zelk
