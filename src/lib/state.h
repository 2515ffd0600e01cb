// The application's one shared state, made once by the setup step and never
// replaced: the data folder, the start-up count of interrupted sessions, the
// run state and the pending preview.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "records/packed_plan.h"
#include "records/records.h"
#include "run/run_state.h"

namespace zelk {

// The plan of the last successful preview or undo preview, kept until
// `execute` takes it. A large folder's plan is tens of megabytes, and it may
// wait for as long as the user reads it: it waits packed, and the preview's
// answer is written from the packed plan itself, so the plan is never held
// twice. Thread-safe; each operation is one short lock hold.
class PendingPreview {
 public:
  void clear();
  void store(std::shared_ptr<const PackedPlan> plan);
  // Packs `plan` and keeps it.
  void store(const Plan& plan);
  // The plan, or null when there is none, leaving the slot empty.
  std::shared_ptr<const PackedPlan> take();

 private:
  std::mutex mutex_;
  std::shared_ptr<const PackedPlan> plan_;
};

struct State {
  Path data_dir;
  std::shared_ptr<RunState> run_state = std::make_shared<RunState>();
  uint64_t interrupted = 0;  // counted at start-up, never updated
  PendingPreview pending_preview;
};

// Admits a guarded command: a new BusyGuard, or "State unavailable" (broken
// run-state lock) or "Wait for the current operation to finish". A refusal
// changes nothing.
std::expected<BusyGuard, std::string> begin_operation(State& state);

// The folder of the session journals: "history" in the data folder.
Path history_folder(const State& state);

}  // namespace zelk
