#include "journal/replay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "journal/journal.h"
#include "platform/item.h"
#include "platform/listing.h"
#include "platform/path_text.h"
#include "records/record_json.h"

namespace zelk {
namespace {

// The recorded file is at `path`, unchanged since the preview.
bool holds_recorded_file(const Path& path, const Entry& entry) {
  auto found = probe_identity(path);
  return found && entry.identity && *found == *entry.identity;
}

void settle(Entry& entry) {
  if (entry.status == EntryStatus::intent) {
    const bool confirmed = !metadata_readable(entry.source) && entry.destination &&
                           holds_recorded_file(*entry.destination, entry);
    entry.status = confirmed ? EntryStatus::moved : EntryStatus::skipped;
    entry.reason = confirmed ? "Recovered a completed move after interruption"
                             : "Interrupted move was not confirmed; inspect both paths";
  } else if (entry.status == EntryStatus::undo_intent) {
    const bool confirmed = entry.destination && !metadata_readable(*entry.destination) &&
                           holds_recorded_file(entry.source, entry);
    entry.status = confirmed ? EntryStatus::undone : EntryStatus::moved;
    entry.reason = confirmed ? "Recovered a completed undo after interruption"
                             : "Undo interrupted; preview recovery again";
  }
}

void count(SessionSummary& summary, const Entry& entry) {
  switch (entry.status.value) {
    case EntryStatus::moved:
    case EntryStatus::undo_skipped:
      summary.moved += 1;
      summary.recoverable += 1;
      break;
    case EntryStatus::undone:
      summary.undone += 1;
      break;
    case EntryStatus::failed:
      summary.failed += 1;
      break;
    case EntryStatus::excluded:
    case EntryStatus::unchanged:
      summary.unchanged += 1;
      break;
    default:
      summary.skipped += 1;
  }
}

// Where the first entry with each id stands. An event names the first entry
// with its id; a later entry sharing that id is never named. A planner's
// plan numbers its entries from 0 in order, and then an id is its place,
// with nothing to look up.
class FirstWithId {
 public:
  explicit FirstWithId(const std::vector<Entry>& entries) {
    for (size_t at = 0; at < entries.size(); ++at) {
      if (entries[at].id != at) {
        in_order_ = false;
        break;
      }
    }
    if (in_order_) {
      count_ = entries.size();
      return;
    }
    first_.reserve(entries.size());
    for (size_t at = 0; at < entries.size(); ++at) first_.try_emplace(entries[at].id, at);
  }
  FirstWithId() = default;

  std::optional<size_t> find(uint64_t id) const {
    if (in_order_) return id < count_ ? std::optional<size_t>(id) : std::nullopt;
    const auto found = first_.find(id);
    return found == first_.end() ? std::nullopt : std::optional<size_t>(found->second);
  }

 private:
  bool in_order_ = true;
  size_t count_ = 0;
  std::unordered_map<uint64_t, size_t> first_;
};

// The text after the last dot of a name that does not begin with that dot.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

SessionSummary damaged_stub(std::string_view name, const Path& path, std::string_view error) {
  SessionSummary stub;
  stub.id = lossy_text(name.substr(0, name.size() - extension_of(name).size() - 1));
  stub.source = path;
  stub.state = Word<SessionState>(
      SessionState::damaged,
      fmt::format("Damaged journal \u00b7 {}. This record cannot be used for undo.", error));
  stub.failed = 1;
  return stub;
}

}  // namespace

std::expected<SessionSummary, std::string> load_session_summary(const Path& journal) {
  // Each event is applied as it is read: a large session's journal holds
  // two events an entry, and neither they nor its text are kept beside its
  // entries.
  SessionSummary summary;
  FirstWithId first_with_id;
  auto read = visit_journal(
      journal, PlanEntries::kept,
      [&](Plan&& plan, uint64_t) {
        summary = SessionSummary{.id = std::move(plan.id),
                                 .source = std::move(plan.source),
                                 .created = plan.created,
                                 .state = SessionState::interrupted,
                                 .entries = std::move(plan.entries)};
        for (Entry& entry : summary.entries) {
          if (entry.status == EntryStatus::ready) entry.status = EntryStatus::pending;
        }
        first_with_id = FirstWithId(summary.entries);
      },
      [&](Event&& event) {
        if (event.index) {
          if (const auto named = first_with_id.find(*event.index)) {
            Entry& entry = summary.entries[*named];
            // An event about one entry names its new status.
            entry.status = entry_status_of(event.kind);
            entry.reason = std::move(event.message);
          }
        } else if (event.kind == EventKind::start) {
          summary.state = SessionState::interrupted;
        } else if (event.kind == EventKind::finish) {
          summary.state = session_state_from_text(std::move(event.message));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  first_with_id = {};
  for (Entry& entry : summary.entries) {
    settle(entry);
    count(summary, entry);
  }
  return summary;
}

std::expected<std::vector<JournalFile>, std::string> list_journal_files(
    const Path& history_folder) {
  std::vector<JournalFile> journals;
  if (auto folder = check_history_folder(history_folder); !folder) {
    return std::unexpected(folder.error());
  }
  if (!metadata_readable(history_folder)) return journals;
  auto names = list_folder_names(history_folder);
  if (!names) return std::unexpected(names.error());
  for (Path& name : *names) {
    if (extension_of(name) != "jsonl") continue;
    Path path = history_folder;
    if (path.back() != '/') path += '/';
    path += name;
    journals.push_back({.name = std::move(name), .path = std::move(path)});
  }
  return journals;
}

std::expected<void, std::string> each_session(const Path& history_folder,
                                              const std::function<void(SessionSummary)>& visit) {
  auto journals = list_journal_files(history_folder);
  if (!journals) return std::unexpected(std::move(journals.error()));
  for (const JournalFile& journal : *journals) {
    auto summary = load_session_summary(journal.path);
    visit(summary ? std::move(*summary)
                  : damaged_stub(journal.name, journal.path, summary.error()));
  }
  return {};
}

std::expected<std::vector<SessionSummary>, std::string> list_sessions(const Path& history_folder) {
  std::vector<SessionSummary> sessions;
  auto listed = each_session(
      history_folder, [&](SessionSummary summary) { sessions.push_back(std::move(summary)); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  sort_sessions_newest_first(sessions);
  return sessions;
}

std::expected<SessionOutline, std::string> outline_session(const Path& journal) {
  SessionOutline outline;
  outline.state = SessionState::interrupted;
  uint64_t starts = 0;
  auto visited = visit_journal(
      journal, PlanEntries::dropped, [](Plan&&, uint64_t) {},
      [&](Event&& event) {
        if (event.index) {
          const auto status = entry_status_of(event.kind);
          if (status == EntryStatus::undo_intent || status == EntryStatus::undone ||
              status == EntryStatus::undo_skipped) {
            outline.undo_last = true;
          }
          if (status == EntryStatus::undo_skipped) outline.undo_skipped = true;
        } else if (event.kind == EventKind::start) {
          outline.state = SessionState::interrupted;
          // Every run begins with one; only the organising run's is the first.
          outline.undo_last = ++starts > 1;
          outline.undo_skipped = false;
        } else if (event.kind == EventKind::finish) {
          outline.state = session_state_from_text(std::move(event.message));
        }
        for (CreatedDirectory& directory : event.directories) {
          outline.directories.push_back(std::move(directory));
        }
      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return outline;
}

void sort_sessions_newest_first(std::vector<SessionSummary>& sessions) {
  std::stable_sort(
      sessions.begin(), sessions.end(),
      [](const SessionSummary& a, const SessionSummary& b) { return a.created > b.created; });
}

}  // namespace zelk
