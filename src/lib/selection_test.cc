#include "lib/selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "records/record_json.h"

namespace zelk {
namespace {

Plan plan_with(std::vector<std::pair<uint64_t, const char*>> entries) {
  Plan plan;
  for (const auto& [id, status] : entries) {
    Entry entry;
    entry.id = id;
    entry.status = entry_status_from_text(status);
    plan.entries.push_back(entry);
  }
  return plan;
}

TEST(SelectsOnlyReady, EveryIdMustNameAReadyEntry) {
  // The ids of a preview are its positions; an undo plan keeps the few,
  // widely spread ids of the session it restores, in falling order.
  const Plan preview = plan_with({{0, "ready"}, {1, "skipped"}, {2, "ready"}, {3, "unchanged"}});
  const Plan undo = plan_with({{900'000, "ready"}, {70'000, "ready"}, {5, "skipped"}});
  struct Case {
    const Plan& plan;
    std::vector<uint64_t> included;
    bool accepted;
  };
  const Case cases[] = {
      {preview, {0, 2}, true},
      {preview, {2, 0, 2, 2}, true},  // repeated ids name one entry
      {preview, {}, false},
      {preview, {0, 1}, false},  // skipped by the planner
      {preview, {3}, false},     // unchanged
      {preview, {0, 4}, false},  // no entry has it
      {preview, {0, 900'000}, false},
      {undo, {70'000, 900'000}, true},
      {undo, {900'000, 5}, false},
      {undo, {70'001}, false},
      {undo, {0}, false},
      {plan_with({}), {0}, false},
      {plan_with({{7, "skipped"}}), {0}, false},
  };
  for (const Case& c : cases) {
    std::string ids;
    for (uint64_t id : c.included) ids += std::to_string(id) + " ";
    EXPECT_EQ(selects_only_ready(c.plan, c.included), c.accepted) << ids;
  }
}

}  // namespace
}  // namespace zelk
