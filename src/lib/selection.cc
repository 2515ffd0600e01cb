#include "lib/selection.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace zelk {

bool selects_only_ready(const Plan& plan, std::span<const uint64_t> included) {
  if (included.empty() || plan.entries.empty()) return false;
  // Plan ids are small numbers (positions in the plan, or in the session an
  // undo plan restores), so one flag per possible id answers each at once;
  // ids spread wider than that are looked up in a set.
  uint64_t largest = 0;
  for (const Entry& entry : plan.entries) {
    if (entry.status == "ready") largest = std::max(largest, entry.id);
  }
  if (largest / 4 <= plan.entries.size()) {
    std::vector<bool> ready(largest + 1, false);
    for (const Entry& entry : plan.entries) {
      if (entry.status == "ready") ready[entry.id] = true;
    }
    return std::ranges::all_of(included, [&](uint64_t id) { return id <= largest && ready[id]; });
  }
  std::unordered_set<uint64_t> ready;
  ready.reserve(plan.entries.size());
  for (const Entry& entry : plan.entries) {
    if (entry.status == "ready") ready.insert(entry.id);
  }
  return std::ranges::all_of(included, [&](uint64_t id) { return ready.contains(id); });
}

}  // namespace zelk
