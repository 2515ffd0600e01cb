// execute: starts the run of the kept preview on a thread of its own.
#include <malloc.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/commands.h"
#include "lib/selection.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "run/run.h"

namespace zelk::commands {

namespace {

// What a run's thread owns until it ends.
struct RunJob {
  Path history_folder;
  std::shared_ptr<const PackedPlan> plan;
  std::vector<uint64_t> included;
  std::shared_ptr<RunState> run_state;
  BusyGuard guard;
};

}  // namespace

InvokeReply execute(State& state, const Arguments& args) {
  auto plan_id = args.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  auto included = args.ids("included");
  if (!included) return std::unexpected(std::move(included.error()));
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));

  // Taken whatever the checks below decide: a refused run needs a new preview.
  std::shared_ptr<const PackedPlan> plan = state.pending_preview.take();
  if (!plan) return std::unexpected(std::string("Preview the folder first"));
  if (plan->header().id != *plan_id) {
    return std::unexpected(std::string("This preview is out of date; preview again"));
  }
  if (!selects_only_ready(*plan, *included)) {
    return std::unexpected(std::string("Select eligible files from the preview"));
  }

  state.run_state->clear_cancel();
  state.run_state->update([](Progress& progress) {
    progress = Progress{};
    progress.busy = true;
    progress.phase = RunPhase::preparing;
  });

  auto job =
      std::make_shared<RunJob>(RunJob{history_folder(state), std::move(plan), std::move(*included),
                                      state.run_state, std::move(*guard)});
  try {
    std::thread([job] {
      // Unpacked here rather than on the main thread, which answers the page.
      auto plan = std::make_shared<const Plan>(job->plan->unpack());
      job->plan.reset();
      run_worker(std::move(job->history_folder), std::move(plan), std::move(job->included),
                 std::move(job->run_state), std::move(job->guard));
      // A large run's plan and journal texts were freed on this thread; give
      // their memory back before the thread's arena keeps it for nobody.
      ::malloc_trim(0);
    }).detach();
  } catch (const std::system_error& e) {
    // Nothing has touched the disk yet. Record the failure as a failed run,
    // then let the guard go, so a poll that sees busy false sees why.
    const std::string error = system_error_text(e.code().value());
    state.run_state->update([&](Progress& progress) {
      progress.phase = RunPhase::failed;
      progress.error = error;
      progress.failed += 1;
    });
    return std::unexpected(error);
  }
  return null_answer();
}

}  // namespace zelk::commands
