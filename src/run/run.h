// Running a plan under its session journal, on a run's worker thread.
//
// An organising run (the plan's undo_session unset) creates the session's
// journal, writes the plan as line 1 and moves every selected file to its
// destination, creating missing destination folders. An undo run (its
// undo_session names the session) appends to that session's journal, moves
// the selected files back, creates no folder, and finally removes the folders
// the organising run created, deepest first, where they are empty and still
// the same folders. Before each rename a flushed "intent"/"undoIntent" line
// announces it; after it a line records the outcome.
//
// A file that fails a check is skipped with its reason and the run goes on.
// The whole run fails, with no "finish" line, only when the journal cannot be
// set up or a record cannot be saved ("Cannot save recovery record: {}"), or
// a selected entry has no destination ("Missing destination").
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "journal/journal_sink.h"
#include "platform/chain.h"
#include "records/records.h"
#include "run/run_state.h"

namespace zelk {

// The body of a run's worker thread. Runs run_plan; a failure is written into
// the progress (phase "failed", the error text, failed + 1), and the guard is
// released last, so a poll that sees busy false sees the final record.
void run_worker(Path history_folder, std::shared_ptr<const Plan> plan,
                std::vector<uint64_t> included, std::shared_ptr<RunState> run_state,
                BusyGuard guard, JournalStore& store = disk_journal_store());

// Runs `plan` for the entries whose status is "ready" and whose id is in
// `included`, writing the session's journal in `history_folder` through
// `store` and the progress into `run_state`. Blocking; nothing or the text
// that ended the run.
std::expected<void, std::string> run_plan(const Path& history_folder, const Plan& plan,
                                          std::span<const uint64_t> included, RunState& run_state,
                                          JournalStore& store = disk_journal_store());

// The entries a run handles: status "ready" and id in `included` (repeated
// ids count once, since they name one entry).
uint64_t count_selected(std::span<const Entry> entries, std::span<const uint64_t> included);

// The records of the folders that securing `chain` has just created
// (outermost first, as the chain reported them), each with its identity read
// through the chain's own handle of that folder; the first failure's text.
std::expected<std::vector<CreatedDirectory>, std::string> collect_created_directories(
    const SecuredChain& chain, std::span<const Path> created);

// The folders recorded in the session's `journal` that an undo run moved
// aside to remove and never removed, because the process stopped in between:
// each is removed when it is empty, and otherwise goes back under its own
// name or a visible free name beside it (finish_interrupted_removal). A
// journal that cannot be read, and every failure, are passed over: this
// tidies up and reports nothing. For the start, before any run. Blocking.
void finish_interrupted_removals(const Path& journal);
// The same for folders already read from the journal.
void finish_interrupted_removals(std::vector<CreatedDirectory> directories);

// Finishes an undo run of the session of `journal` that stopped once every
// file of the session stood settled (home, confirmed by the disk, or
// skipped) but before it wrote its end, most often while it removed the
// folders: it removes those of the session's recorded folders that are
// empty and still the ones recorded, as the run would have, then appends,
// through `store`, the "finish" line the run would have written ("partial"
// where that undo skipped a file, else "undo complete"). A session whose
// last run is not such an undo, or that replay leaves with a file in its
// moved place, is left as it is. True when the end was recorded. Blocking;
// for the start and for a guarded command, never beside a run.
bool finish_interrupted_undo(const Path& journal, JournalStore& store = disk_journal_store());

// Every created folder recorded by `events`, in journal order.
std::vector<CreatedDirectory> gather_recorded_directories(std::span<const Event> events);

}  // namespace zelk
