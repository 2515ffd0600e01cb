#include "lib/selection.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace zelk {
namespace {

bool selects_only(std::span<const uint64_t> ready, size_t entries,
                  std::span<const uint64_t> included) {
  if (included.empty() || entries == 0) return false;
  // Plan ids are small numbers (positions in the plan, or in the session an
  // undo plan restores), so one flag per possible id answers each at once;
  // ids spread wider than that are looked up in a set.
  uint64_t largest = 0;
  for (const uint64_t id : ready) largest = std::max(largest, id);
  if (largest / 4 <= entries) {
    std::vector<bool> flags(largest + 1, false);
    for (const uint64_t id : ready) flags[id] = true;
    return std::ranges::all_of(included, [&](uint64_t id) { return id <= largest && flags[id]; });
  }
  const std::unordered_set<uint64_t> set(ready.begin(), ready.end());
  return std::ranges::all_of(included, [&](uint64_t id) { return set.contains(id); });
}

}  // namespace

bool selects_only_ready(const Plan& plan, std::span<const uint64_t> included) {
  std::vector<uint64_t> ready;
  for (const Entry& entry : plan.entries) {
    if (entry.status == EntryStatus::ready) ready.push_back(entry.id);
  }
  return selects_only(ready, plan.entries.size(), included);
}

bool selects_only_ready(const PackedPlan& plan, std::span<const uint64_t> included) {
  return selects_only(plan.ready_ids(), plan.entry_count(), included);
}

}  // namespace zelk
