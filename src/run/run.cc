#include "run/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "journal/journal.h"
#include "journal/replay.h"
#include "platform/chain.h"
#include "platform/item.h"
#include "platform/listing.h"
#include "platform/move.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "records/record_json.h"

namespace zelk {
namespace {

// How one entry's step failed: the entry is skipped with the text as its
// reason, or the journal did not take a record and the whole run ends.
enum class StepFailure : uint8_t { skip_entry, end_run };
using Outcome = std::expected<void, Error<StepFailure>>;

std::unexpected<Error<StepFailure>> skip(std::string reason) {
  return std::unexpected(Error<StepFailure>{StepFailure::skip_entry, std::move(reason)});
}

// A record the journal did not save ends the run; one with no JSON form
// only skips its entry.
std::unexpected<Error<StepFailure>> step_failure(Error<RecordFailure> error) {
  const StepFailure kind =
      error.kind == RecordFailure::not_saved ? StepFailure::end_run : StepFailure::skip_entry;
  return std::unexpected(Error<StepFailure>{kind, std::move(error.text)});
}

struct RunKind {
  bool undo;
  RunPhase phase;
  EventKind intent;
  EventKind done;
  const char* done_message;
  EventKind skipped;
  RunPhase finished;
};

constexpr RunKind organising_run{false,   RunPhase::organizing, EventKind::intent, EventKind::moved,
                                 "Moved", EventKind::skipped,   RunPhase::complete};
constexpr RunKind undo_run{
    true,       RunPhase::undoing,       EventKind::undo_intent, EventKind::undone,
    "Restored", EventKind::undo_skipped, RunPhase::undo_complete};

// One selected entry's checks and its rename. A failure is the entry's reason,
// except a record failure, which ends the run.
Outcome move_entry(const Entry& entry, const RunKind& kind, JournalSink& journal,
                   HeldChains& chains, const UniqueFd& descriptors) {
  auto source_folder = parent_path(entry.source);
  if (!source_folder) return skip("Missing source folder");
  auto source_reached = chains.reach(*source_folder);
  if (!source_reached) return skip(source_reached.error());
  // The source folder was reached with no link followed a moment ago: the
  // item is opened in that very folder.
  auto item = open_item_in(std::move(*source_reached), entry.source, true, false, descriptors);
  if (!item) return skip(item.error());
  const FileInformation& file = item->information_at_open();
  if (!entry.identity || file.identity != *entry.identity) {
    return skip("File changed since the preview");
  }

  const Path& destination = *entry.destination;
  auto destination_folder = parent_path(destination);
  if (!destination_folder) return skip("Missing destination folder");
  std::vector<Path> created;
  ReachedFolder destination_reached;
  // Mostly the destination is a folder of the source folder, just reached:
  // it is reached from there by its name rather than from the root again.
  auto destination_chain =
      parent_path(*destination_folder) == *source_folder
          ? chains.secure_in(item->folder(), *destination_folder, !kind.undo, created,
                             &destination_reached)
          : chains.secure(*destination_folder, !kind.undo, created, &destination_reached);
  if (!destination_chain) return skip(destination_chain.error());
  if (!created.empty()) {
    auto directories = collect_created_directories((*destination_chain)->chain, created);
    if (!directories) return skip(directories.error());
    Event record = new_event(EventKind::directories, std::nullopt, "");
    record.directories = std::move(*directories);
    if (auto saved = append_event(journal, record); !saved) return step_failure(saved.error());
  }

  // Another mount of the same file system shares the volume, but a rename
  // never crosses mounts: it would fail only after the intent is journaled.
  // The mount is the one the folder was reached through just now; a chain
  // kept from an earlier entry knows only the mount of that time.
  if (destination_reached.device != file.device || destination_reached.mount != file.mount) {
    return skip("Destination must be on the same local volume");
  }
  const auto name = file_name(destination);
  auto occupied = name ? path_taken_in(destination_reached.get(), *name) : path_taken(destination);
  if (!occupied) return skip(occupied.error());
  if (*occupied) return skip("Destination is now occupied; preview again");

  if (auto saved = append_event(journal, new_event(kind.intent, entry.id, "")); !saved) {
    return step_failure(saved.error());
  }
  // The rename goes into the folder just reached; afterwards its path must
  // still lead there, or the item is put back.
  if (auto renamed = rename_by_handle(*item, destination, std::move(destination_reached));
      !renamed) {
    return skip(renamed.error());
  }
  return {};
}

// Any record the run cannot write ends it, with that record's text.
std::unexpected<std::string> ended_by(Error<RecordFailure> error) {
  return std::unexpected(std::move(error.text));
}

// Stable: folders of equal depth keep their journal order.
void sort_deepest_first(std::vector<CreatedDirectory>& directories) {
  const auto depth = [](const Path& path) { return path_components(path).size(); };
  std::stable_sort(directories.begin(), directories.end(),
                   [&](const CreatedDirectory& a, const CreatedDirectory& b) {
                     return depth(a.path) > depth(b.path);
                   });
}

// Undo's last step: the folders the organising run created, deepest first,
// each removed only while it is empty and still the folder that was made.
void remove_created_directories(std::vector<CreatedDirectory> directories) {
  sort_deepest_first(directories);
  for (const CreatedDirectory& directory : directories) {
    // An undo that stopped between moving this folder aside and removing it
    // left it under a hidden name; that removal is finished first.
    (void)finish_interrupted_removal(directory.path, directory.identity);
    auto parent = parent_path(directory.path);
    if (!parent) continue;
    std::vector<Path> unused;
    auto chain = secure_folder_chain(*parent, false, unused);
    if (!chain) continue;
    auto item = open_created_folder(directory.path);
    if (!item) continue;
    auto found = file_identity(*item);
    if (!found) continue;
    // A folder's size and times change as files leave it; what makes it the
    // same folder is where it lives and its index there.
    if (found->volume != directory.identity.volume || found->index != directory.identity.index) {
      continue;
    }
    (void)delete_by_handle(*item);
  }
}

void add_to(RunState& run_state, uint64_t Progress::* counter) {
  run_state.update([&](Progress& progress) { progress.*counter += 1; });
}

// The session's journal, ready for the run's lines: an organising run's
// made new with the plan as its first line, flushed; an undo run's opened
// to append, after `recorded` has been given the folders its organising run
// made, which it removes at its end (its own lines record no folder).
std::expected<std::unique_ptr<JournalSink>, std::string> open_run_journal(
    const RunKind& kind, const Path& path, const Plan& plan, JournalStore& store,
    std::vector<CreatedDirectory>& recorded) {
  if (kind.undo) {
    auto directories = read_recorded_directories(path);
    if (!directories) return std::unexpected(std::move(directories.error()));
    recorded = std::move(*directories);
    return store.open_to_append(path);
  }
  auto opened = store.create(path);
  if (!opened) return std::unexpected(opened.error());
  auto line = write_plan_json(plan);
  if (!line) return std::unexpected(line.error());
  line->push_back('\n');
  if (auto written = (*opened)->write(*line); !written) return std::unexpected(written.error());
  if (auto flushed = (*opened)->flush(); !flushed) return std::unexpected(flushed.error());
  return opened;
}

// One selected entry moved, or skipped with its reason, its outcome line
// written and counted. Only a line the journal did not take ends the run.
std::expected<void, std::string> run_entry(const Entry& entry, const RunKind& kind,
                                           JournalSink& journal, HeldChains& chains,
                                           const UniqueFd& descriptors, RunState& run_state) {
  const std::string shown = lossy_text(*entry.destination);
  run_state.update([&](Progress& progress) {
    progress.current = entry.name;
    progress.destination = shown;
  });
  if (auto moved = move_entry(entry, kind, journal, chains, descriptors); moved) {
    auto saved = append_event(journal, new_event(kind.done, entry.id, kind.done_message));
    if (!saved) return ended_by(saved.error());
    add_to(run_state, &Progress::moved);
  } else {
    if (moved.error().kind == StepFailure::end_run) {
      return std::unexpected(std::move(moved.error().text));
    }
    auto saved = append_event(journal, new_event(kind.skipped, entry.id, moved.error().text));
    if (!saved) return ended_by(saved.error());
    add_to(run_state, &Progress::skipped);
  }
  add_to(run_state, &Progress::completed);
  return {};
}

// Every entry of the plan in its order, until the last or a cancel: a
// selected one run, a "ready" one left out recorded as excluded in an
// organising run, any other passed over.
std::expected<void, std::string> run_entries(const Plan& plan, std::span<const uint64_t> included,
                                             const RunKind& kind, JournalSink& journal,
                                             RunState& run_state) {
  const std::unordered_set<uint64_t> selected(included.begin(), included.end());
  HeldChains chains;
  // Each file is opened again for its lease through this folder, by one
  // name rather than the whole of /proc/self/fd.
  const UniqueFd descriptors = open_descriptor_folder();
  for (const Entry& entry : plan.entries) {
    if (run_state.cancel_requested()) break;
    if (entry.status != EntryStatus::ready) continue;
    if (!selected.contains(entry.id)) {
      if (!kind.undo) {
        auto saved =
            append_event(journal, new_event(EventKind::excluded, entry.id, "Left in place by you"));
        if (!saved) return ended_by(saved.error());
      }
      continue;
    }
    if (!entry.destination) return std::unexpected(std::string("Missing destination"));
    if (auto ran = run_entry(entry, kind, journal, chains, descriptors, run_state); !ran) {
      return ran;
    }
  }
  return {};
}

// The run's last word: a cancel asked for at any time before now, else
// whether any selected entry was skipped.
RunPhase finish_word(const RunKind& kind, RunState& run_state) {
  if (run_state.cancel_requested()) return RunPhase::cancelled;
  const uint64_t skipped = run_state.snapshot().skipped;
  return skipped > 0 ? RunPhase::partial : kind.finished;
}

}  // namespace

uint64_t count_selected(std::span<const Entry> entries, std::span<const uint64_t> included) {
  const std::unordered_set<uint64_t> selected(included.begin(), included.end());
  return static_cast<uint64_t>(std::count_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return e.status == EntryStatus::ready && selected.contains(e.id);
  }));
}

std::expected<std::vector<CreatedDirectory>, std::string> collect_created_directories(
    const SecuredChain& chain, std::span<const Path> created) {
  std::vector<CreatedDirectory> directories;
  directories.reserve(created.size());
  for (const Path& path : created) {
    // The chain made this folder and holds it, opened without following a
    // link: its handle is the folder itself, whatever its name looks like
    // now, and a name beginning with a dot is the user's choice, not a mark
    // of a hidden folder to keep away from.
    size_t depth = 0;
    for (auto p = parent_path(path); p; p = parent_path(*p)) ++depth;
    if (depth >= chain.size()) {
      return std::unexpected(fmt::format("Cannot secure folder {}", lossy_text(path)));
    }
    auto identity = file_identity(chain.handles()[depth]);
    if (!identity) return std::unexpected(identity.error());
    directories.push_back({.path = path, .identity = *identity});
  }
  return directories;
}

std::vector<CreatedDirectory> gather_recorded_directories(std::span<const Event> events) {
  std::vector<CreatedDirectory> directories;
  for (const Event& event : events) {
    directories.insert(directories.end(), event.directories.begin(), event.directories.end());
  }
  return directories;
}

void finish_interrupted_removals(std::vector<CreatedDirectory> directories) {
  sort_deepest_first(directories);
  for (const CreatedDirectory& directory : directories) {
    (void)finish_interrupted_removal(directory.path, directory.identity);
  }
}

void finish_interrupted_removals(const Path& journal) {
  auto directories = read_recorded_directories(journal);
  if (directories) finish_interrupted_removals(std::move(*directories));
}

bool finish_interrupted_undo(const Path& journal, JournalStore& store) {
  auto outline = outline_session(journal);
  if (!outline || outline->state != SessionState::interrupted || !outline->undo_last) return false;
  {
    // Every file is settled when replay leaves none in its moved place, not
    // even one whose move back the disk does not confirm.
    auto summary = load_session_summary(journal);
    if (!summary) return false;
    const bool unsettled = std::ranges::any_of(
        summary->entries, [](const Entry& e) { return e.status == EntryStatus::moved; });
    if (unsettled) return false;
  }
  auto opened = store.open_to_append(journal);
  if (!opened) return false;
  remove_created_directories(std::move(outline->directories));
  const RunPhase finish = outline->undo_skipped ? RunPhase::partial : RunPhase::undo_complete;
  return append_event(**opened, new_event(EventKind::finish, std::nullopt, word_text(finish)))
      .has_value();
}

std::expected<void, std::string> run_plan(const Path& history_folder, const Plan& plan,
                                          std::span<const uint64_t> included, RunState& run_state,
                                          JournalStore& store) {
  // Made by the first run, owner only, and flushed into the data folder.
  if (auto created = create_private_folders(history_folder); !created) return created;

  const RunKind& kind = plan.is_undo() ? undo_run : organising_run;
  const std::string& session_id = plan.is_undo() ? *plan.undo_session : plan.id;
  auto path = journal_path(history_folder, session_id);
  if (!path) return std::unexpected(path.error());
  std::vector<CreatedDirectory> recorded;
  auto journal = open_run_journal(kind, *path, plan, store, recorded);
  if (!journal) return std::unexpected(std::move(journal.error()));

  if (auto saved = append_event(**journal, new_event(EventKind::start, std::nullopt, "")); !saved) {
    return ended_by(saved.error());
  }
  const uint64_t total = count_selected(plan.entries, included);
  run_state.update([&](Progress& progress) {
    progress = Progress{};
    progress.busy = true;
    progress.phase = kind.phase;
    progress.total = total;
    progress.session_id = session_id;
  });

  // The folders the run holds are let go, with the run's entries, before
  // any of them is removed.
  if (auto ran = run_entries(plan, included, kind, **journal, run_state); !ran) return ran;
  if (kind.undo) remove_created_directories(std::move(recorded));

  const RunPhase finish = finish_word(kind, run_state);
  if (auto saved =
          append_event(**journal, new_event(EventKind::finish, std::nullopt, word_text(finish)));
      !saved) {
    return ended_by(saved.error());
  }
  run_state.update([&](Progress& progress) { progress.phase = finish; });
  return {};
}

void run_worker(Path history_folder, std::shared_ptr<const Plan> plan,
                std::vector<uint64_t> included, std::shared_ptr<RunState> run_state,
                BusyGuard guard, JournalStore& store) {
  auto ran = run_plan(history_folder, *plan, included, *run_state, store);
  if (!ran) {
    run_state->update([&](Progress& progress) {
      progress.phase = RunPhase::failed;
      progress.error = ran.error();
      progress.failed += 1;
    });
  }
  guard.release();
}

}  // namespace zelk
