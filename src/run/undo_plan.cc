#include "run/undo_plan.h"

#include "engine/plan_time.h"
#include "journal/journal.h"
#include "journal/replay.h"
#include "platform/chain.h"
#include "platform/item.h"
#include "platform/listing.h"
#include "platform/path_text.h"

namespace zelk {
namespace {

// Why the file cannot go back safely, or nothing when it can. A session's
// entries share a handful of folders: `chains` keeps each one secured once
// for the whole plan and, asked again, answers for the folder as its path
// leads there now, which is what securing it afresh would find.
std::expected<void, std::string> check_restore(const Entry& undo, const Path& session_source,
                                               HeldChains& chains) {
  auto parent = parent_path(undo.source);
  if (!parent) return std::unexpected(std::string("Missing parent"));
  std::vector<Path> unused;
  ReachedFolder moved_reached;
  ReachedFolder source_reached;
  // Mostly the file lies in a folder of the session's source folder: the
  // source folder is reached first and the file's folder from it by its
  // name, not both from the root. Where the source folder fails, the file's
  // folder is asked first all the same, as its answer comes first.
  bool reached = false;
  if (parent_path(*parent) == std::string_view(session_source) &&
      chains.secure(session_source, false, unused, &source_reached)) {
    auto moved_folder = chains.secure_in(source_reached.fd, *parent, &moved_reached);
    if (!moved_folder) return std::unexpected(std::move(moved_folder.error()));
    reached = true;
  }
  if (!reached) {
    auto moved_folder = chains.secure(*parent, false, unused, &moved_reached);
    if (!moved_folder) return std::unexpected(std::move(moved_folder.error()));
    auto source_folder = chains.secure(session_source, false, unused, &source_reached);
    if (!source_folder) return std::unexpected(std::move(source_folder.error()));
  }
  // The file is looked for in the folder its path reached a moment ago with
  // no link followed, as a probe by path would find it; its identity is the
  // one its open read.
  auto item = open_item_in(moved_reached.take(), undo.source, true, false);
  std::expected<Identity, std::string> found =
      item ? std::expected<Identity, std::string>(item->information_at_open().identity)
           : std::unexpected(std::move(item.error()));
  if (item) close_item(std::move(*item));
  if (!found || !undo.identity || *found != *undo.identity) {
    return std::unexpected(std::string("File changed, moved, or is in use"));
  }
  // Mostly the original path lies in the session's source folder, just
  // reached; any other is tested by its path.
  const Path& original = *undo.destination;
  const auto original_folder = parent_path(original);
  const auto original_name = file_name(original);
  auto occupied = original_folder && original_name && *original_folder == session_source
                      ? path_taken_in(source_reached.fd, *original_name)
                      : path_taken(original);
  if (!occupied) return std::unexpected(std::move(occupied.error()));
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

  // Given up, every handle closed, when the plan is made.
  HeldChains chains;
  std::vector<Entry> entries;
  entries.reserve(summary->entries.size());
  for (auto it = summary->entries.rbegin(); it != summary->entries.rend(); ++it) {
    if (it->status != EntryStatus::moved && it->status != EntryStatus::undo_skipped) continue;
    if (!it->destination) return std::unexpected(std::string("Missing recorded destination"));
    Entry undo = std::move(*it);
    std::swap(undo.source, *undo.destination);
    undo.status = EntryStatus::ready;
    undo.reason = "Restore to the original folder";
    if (auto restorable = check_restore(undo, summary->source, chains); !restorable) {
      undo.status = EntryStatus::skipped;
      undo.reason = std::move(restorable.error());
    }
    entries.push_back(std::move(undo));
  }

  Plan plan;
  plan.id = new_plan_id();
  plan.source = std::move(summary->source);
  plan.created = unix_now_secs();
  plan.entries = std::move(entries);
  plan.undo_session = std::string(session_id);
  return plan;
}

}  // namespace zelk
