/*
 * Builds the plan that undoes one session by loading that session's journal summary and walking
 * its entries newest first. Each entry recorded as moved or undoSkipped becomes a reverse move,
 * from its recorded destination back to its original source. check_restore then tests each
 * reversed entry, and a failed check marks only that entry skipped, with the reason. The plan gets
 * a new id, the session's source folder, the current time and the session id it undoes.
 */
#include "journal/undo_plan.h"

#include "engine/plan_time.h"
#include "journal/journal.h"
#include "journal/path_probe.h"
#include "journal/replay.h"
#include "platform/chain.h"
#include "platform/item.h"
#include "platform/path_text.h"

namespace zelk {
namespace {

// Why the file cannot go back safely, or nothing when it can.
std::expected<void, std::string> check_restore(const Entry& undo, const Path& session_source) {
  // A file with no parent folder cannot be checked, so it is refused before any probe.
  auto parent = parent_path(undo.source);
  if (!parent) return std::unexpected(std::string("Missing parent"));
  std::vector<Path> unused;
  // Both the folder now holding the file and the session's source folder must pass the chain
  // check; the collected paths are not used.
  auto moved_folder = secure_folder_chain(*parent, false, unused);
  if (!moved_folder) return std::unexpected(moved_folder.error());
  auto source_folder = secure_folder_chain(session_source, false, unused);
  if (!source_folder) return std::unexpected(source_folder.error());
  auto found = probe_identity(undo.source);
  // A missing recorded identity or a failed probe counts as a changed file, the same as a
  // mismatch.
  if (!found || !undo.identity || *found != *undo.identity) {
    return std::unexpected(std::string("File changed, moved, or is in use"));
  }
  // A failed occupancy check skips the entry just as an occupied path does.
  auto occupied = path_occupied(*undo.destination);
  if (!occupied) return std::unexpected(occupied.error());
  if (*occupied) {
    return std::unexpected(std::string("Original path is occupied; nothing will be overwritten"));
  }
  return {};
}

}  // namespace

std::expected<Plan, std::string> plan_undo(const Path& history_folder,
                                           std::string_view session_id) {
  auto path = journal_path(history_folder, session_id);
  if (!path) return std::unexpected(path.error());
  auto summary = load_session_summary(*path);
  if (!summary) return std::unexpected(summary.error());

  std::vector<Entry> entries;
  for (auto it = summary->entries.rbegin(); it != summary->entries.rend(); ++it) {
    if (it->status != "moved" && it->status != "undoSkipped") continue;
    // One entry without a destination fails the whole plan, not just that entry.
    if (!it->destination) return std::unexpected(std::string("Missing recorded destination"));
    Entry undo = *it;
    undo.source = *it->destination;
    undo.destination = it->source;
    undo.status = "ready";
    undo.reason = "Restore to the original folder";
    if (auto restorable = check_restore(undo, summary->source); !restorable) {
      undo.status = "skipped";
      undo.reason = restorable.error();
    }
    entries.push_back(std::move(undo));
  }

  Plan plan;
  plan.id = new_plan_id();
  plan.source = summary->source;
  plan.created = unix_now_secs();
  plan.entries = std::move(entries);
  plan.undo_session = std::string(session_id);
  return plan;
}

}  // namespace zelk
