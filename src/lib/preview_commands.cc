// preview and preview_undo: run on a worker of the command pool, since
// scanning a folder or replaying a journal may take a while.
#include <malloc.h>

#include <memory>
#include <utility>

#include "engine/plan_builder.h"
#include "journal/journal.h"
#include "lib/commands.h"
#include "records/record_json.h"
#include "run/run.h"
#include "run/undo_plan.h"

namespace zelk::commands {

namespace {

// Keeps the plan as the one `execute` will take, then answers it. The guard
// goes before the answer, so the page may start `execute` or save its
// settings as soon as it has the plan.
InvokeReply keep_and_answer(State& state, std::expected<Plan, std::string> plan, BusyGuard guard) {
  if (!plan) {
    guard.release();
    return std::unexpected(std::move(plan.error()));
  }
  // Nothing changes a plan once built, so the answer is written from the
  // very plan that is kept, packed: the plan itself is gone by the time the
  // answer is written. What a large plan used is given back first, or the
  // answer's tens of megabytes would come on top of it; for a small one the
  // giving back would cost more than it saves.
  constexpr size_t k_large_plan = 20'000;
  const bool large = plan->entries.size() >= k_large_plan;
  // So is what building it used besides: a worker that built a plan before
  // carves the next build's large blocks from its arena rather than mapping
  // them afresh, and they stay resident there, freed, under the packed form.
  if (large) ::malloc_trim(0);
  auto kept = std::make_shared<const PackedPlan>(std::move(*plan));
  if (large) ::malloc_trim(0);
  state.pending_preview.store(kept);
  guard.release();
  return kept->write_json();
}

}  // namespace

InvokeReply preview(State& state, const Arguments& args) {
  auto source = args.text("source");
  if (!source) return std::unexpected(std::move(source.error()));
  auto preset = args.optional_preset("preset");
  if (!preset) return std::unexpected(std::move(preset.error()));
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  state.pending_preview.clear();
  state.run_state->update([](Progress& progress) { progress.phase = RunPhase::scanning; });
  return keep_and_answer(state, build_plan(*source, *preset), std::move(*guard));
}

InvokeReply preview_undo(State& state, const Arguments& args) {
  auto session_id = args.text("sessionId");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  state.pending_preview.clear();
  auto plan = plan_undo(history_folder(state), *session_id);
  // Nothing left to undo, where an undo stopped once every file of it was
  // settled: that undo's end is recorded, or the session would stay
  // interrupted with no run that could end it.
  if (plan && plan->entries.empty()) {
    if (auto journal = journal_path(history_folder(state), *session_id)) {
      (void)finish_interrupted_undo(*journal);
    }
  }
  return keep_and_answer(state, std::move(plan), std::move(*guard));
}

}  // namespace zelk::commands
