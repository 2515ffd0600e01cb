// Whether the ids the page sent for a run pick only entries that can run.
#pragma once

#include <cstdint>
#include <span>

#include "records/packed_plan.h"
#include "records/records.h"

namespace zelk {

// True when `included` is not empty, the plan has entries, and every id in
// `included` is the id of some entry whose status is "ready". Repeated ids
// pass. Linear in the plan and the selection.
bool selects_only_ready(const Plan& plan, std::span<const uint64_t> included);
bool selects_only_ready(const PackedPlan& plan, std::span<const uint64_t> included);

}  // namespace zelk
