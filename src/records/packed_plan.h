// A plan kept for later in a fraction of its memory: the pending preview of
// a large folder waits in it, between its answer and the `execute` that
// takes it. The plan's own fields stay as they are; its entries are packed
// one after another into a single buffer, the texts that entries share (a
// category, a reason, a status) once each. Immutable once packed;
// thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "records/records.h"

namespace zelk {

class PackedPlan {
 public:
  // Packs `plan`, whose entries are freed as they are packed.
  explicit PackedPlan(Plan plan);

  // The plan without its entries.
  const Plan& header() const { return header_; }
  size_t entry_count() const { return count_; }
  // The ids of the "ready" entries, in plan order.
  std::span<const uint64_t> ready_ids() const { return ready_ids_; }

  // The whole plan again, equal to the one packed.
  Plan unpack() const;

  // The plan's compact JSON text, byte for byte what write_plan_json writes
  // for the plan itself; its failure texts too.
  std::expected<std::string, std::string> write_json() const;

 private:
  // Calls `visit(const Entry&)` for each entry in order; the entry is
  // reused from one call to the next. Stops at the first failure.
  template <class Visit>
  std::expected<void, std::string> each_entry(Visit visit) const;

  Plan header_;
  size_t count_ = 0;
  std::string bytes_;
  std::vector<std::string> shared_texts_;
  std::vector<uint64_t> ready_ids_;
  size_t json_size_ = 0;
};

}  // namespace zelk
