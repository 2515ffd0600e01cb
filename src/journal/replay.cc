#include "journal/replay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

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

void count(SessionSummary& summary, EntryStatus status) {
  switch (status) {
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

bool is_intent(EntryStatus status) {
  return status == EntryStatus::intent || status == EntryStatus::undo_intent;
}

// A plan's entry as replay starts it: a ready one has not been reached.
void start_entry(Entry& entry) {
  if (entry.status == EntryStatus::ready) entry.status = EntryStatus::pending;
}

// The summary as replay starts it from the plan, without its entries.
SessionSummary start_summary(Plan&& plan) {
  SessionSummary summary;
  summary.id = std::move(plan.id);
  summary.source = std::move(plan.source);
  summary.created = plan.created;
  summary.state = SessionState::interrupted;
  return summary;
}

// What an event without an index does to the session: each run's "start"
// marks it interrupted until that run's own "finish".
void apply_session_event(SessionSummary& summary, Event& event) {
  if (event.kind == EventKind::start) {
    summary.state = SessionState::interrupted;
  } else if (event.kind == EventKind::finish) {
    summary.state = session_state_from_text(std::move(event.message));
  }
}

// An event about one entry names its new status.
void apply_entry_event(Entry& entry, Event& event) {
  entry.status = entry_status_of(event.kind);
  entry.reason = std::move(event.message);
}

// Where the first entry with each id stands, told the entries' ids in plan
// order. An event names the first entry with its id; a later entry sharing
// that id is never named. A planner's plan numbers its entries from 0 in
// order, and then an id is its place, with nothing to keep or look up.
class FirstWithId {
 public:
  void add(uint64_t id) {
    const size_t at = count_++;
    if (in_order_) {
      if (id == at) return;
      in_order_ = false;
      for (size_t before = 0; before < at; ++before) first_.try_emplace(before, before);
    }
    first_.try_emplace(id, at);
  }

  bool in_order() const { return in_order_; }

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

SessionSummary damaged_stub(std::string_view name, const Path& path, std::string_view error) {
  SessionSummary stub;
  stub.id = lossy_text(name.substr(0, name.size() - name_extension(name).value_or("").size() - 1));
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
        std::vector<Entry> entries = std::move(plan.entries);
        summary = start_summary(std::move(plan));
        summary.entries = std::move(entries);
        for (Entry& entry : summary.entries) {
          start_entry(entry);
          first_with_id.add(entry.id);
        }
      },
      [&](Event&& event) {
        if (!event.index) {
          apply_session_event(summary, event);
        } else if (const auto named = first_with_id.find(*event.index)) {
          apply_entry_event(summary.entries[*named], event);
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  first_with_id = {};
  for (Entry& entry : summary.entries) {
    settle(entry);
    count(summary, entry.status.value);
  }
  return summary;
}

std::expected<SessionFigures, std::string> load_session_figures(const Path& journal) {
  // Only each entry's status is kept: what the counters need. An entry
  // whose status is an intent is settled by the disk, and only those few
  // are read again, whole, from the plan line alone. The busy flag keeps
  // the journal as it was between the two.
  SessionFigures figures;
  std::vector<EntryStatus> statuses;
  FirstWithId first_with_id;
  auto read = visit_journal_entries(
      journal, TornTail::cut,
      [&](Entry&& entry) {
        start_entry(entry);
        statuses.push_back(entry.status.value);
        first_with_id.add(entry.id);
      },
      [&](Plan&& plan, uint64_t) { figures.summary = start_summary(std::move(plan)); },
      [&](Event&& event) {
        if (!event.index) {
          apply_session_event(figures.summary, event);
        } else if (const auto named = first_with_id.find(*event.index)) {
          statuses[*named] = entry_status_of(event.kind).value;
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  first_with_id = {};
  figures.entry_count = statuses.size();

  std::vector<size_t> intents;
  for (size_t at = 0; at < statuses.size(); ++at) {
    if (is_intent(statuses[at])) {
      intents.push_back(at);
    } else {
      count(figures.summary, statuses[at]);
    }
  }
  if (intents.empty()) return figures;
  size_t at = 0;
  auto next = intents.begin();
  auto reread = visit_plan_entries(journal, [&](Entry&& entry) {
    if (next != intents.end() && *next == at) {
      entry.status = statuses[at];
      settle(entry);
      count(figures.summary, entry.status.value);
      ++next;
    }
    ++at;
  });
  if (!reread) return std::unexpected(std::move(reread.error()));
  return figures;
}

namespace {

// One pass over the journal for a slice [start, end) of its entries. An
// event names the first entry with its id; which slice entry that is, is
// known from the slice alone but where an entry before the slice shares an
// id with one in it. Ids in plan order share none; otherwise the ids of the
// slice found by a first pass are `watched`, and an earlier entry with one
// of them shadows the slice's.
struct SliceRead {
  uint64_t total = 0;
  bool in_order = true;
  std::vector<Entry> entries;
  std::unordered_map<uint64_t, size_t> first_in_slice;
};

std::expected<SliceRead, std::string> read_slice_once(
    const Path& journal, uint64_t start, uint64_t end,
    const std::unordered_map<uint64_t, size_t>& watched) {
  SliceRead slice;
  std::unordered_set<uint64_t> shadowed;
  auto read = visit_journal_entries(
      journal, TornTail::ignored,
      [&](Entry&& entry) {
        const uint64_t at = slice.total++;
        if (entry.id != at) slice.in_order = false;
        if (at < start) {
          if (watched.contains(entry.id)) shadowed.insert(entry.id);
        } else if (at < end) {
          start_entry(entry);
          if (!shadowed.contains(entry.id)) {
            slice.first_in_slice.try_emplace(entry.id, slice.entries.size());
          }
          slice.entries.push_back(std::move(entry));
        }
      },
      [](Plan&&, uint64_t) {},
      [&](Event&& event) {
        if (!event.index) return;
        const auto named = slice.first_in_slice.find(*event.index);
        if (named != slice.first_in_slice.end())
          apply_entry_event(slice.entries[named->second], event);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return slice;
}

}  // namespace

std::expected<SessionSlice, std::string> read_session_slice(const Path& journal, uint64_t start,
                                                            uint64_t count) {
  const uint64_t end = count > UINT64_MAX - start ? UINT64_MAX : start + count;
  auto slice = read_slice_once(journal, start, end, {});
  if (!slice) return std::unexpected(std::move(slice.error()));
  if (!slice->in_order && !slice->entries.empty()) {
    const auto watched = std::move(slice->first_in_slice);
    slice = read_slice_once(journal, start, end, watched);
    if (!slice) return std::unexpected(std::move(slice.error()));
  }
  for (Entry& entry : slice->entries) settle(entry);
  return SessionSlice{.total = slice->total, .entries = std::move(slice->entries)};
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
    if (name_extension(name) != "jsonl") continue;
    Path path = history_folder;
    if (path.back() != '/') path += '/';
    path += name;
    journals.push_back({.name = std::move(name), .path = std::move(path)});
  }
  return journals;
}

namespace {

// Every journal of the folder read by `load`, in listing order, a journal
// that cannot be read handed over as its stub.
template <class Item>
std::expected<void, std::string> each_journal(const Path& history_folder,
                                              std::expected<Item, std::string> (*load)(const Path&),
                                              const std::function<void(Item)>& visit) {
  auto journals = list_journal_files(history_folder);
  if (!journals) return std::unexpected(std::move(journals.error()));
  for (const JournalFile& journal : *journals) {
    auto item = load(journal.path);
    visit(item ? std::move(*item) : Item{damaged_stub(journal.name, journal.path, item.error())});
  }
  return {};
}

template <class Item>
void sort_newest_first(std::vector<Item>& items, uint64_t (*created)(const Item&)) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const Item& a, const Item& b) { return created(a) > created(b); });
}

}  // namespace

std::expected<void, std::string> each_session(const Path& history_folder,
                                              const std::function<void(SessionSummary)>& visit) {
  return each_journal<SessionSummary>(history_folder, load_session_summary, visit);
}

std::expected<std::vector<SessionSummary>, std::string> list_sessions(const Path& history_folder) {
  std::vector<SessionSummary> sessions;
  auto listed = each_session(
      history_folder, [&](SessionSummary summary) { sessions.push_back(std::move(summary)); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  sort_sessions_newest_first(sessions);
  return sessions;
}

std::expected<std::vector<SessionFigures>, std::string> list_session_figures(
    const Path& history_folder) {
  std::vector<SessionFigures> sessions;
  auto listed = each_journal<SessionFigures>(
      history_folder, load_session_figures,
      [&](SessionFigures figures) { sessions.push_back(std::move(figures)); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  sort_newest_first<SessionFigures>(
      sessions, [](const SessionFigures& figures) { return figures.summary.created; });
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
  sort_newest_first<SessionSummary>(sessions,
                                    [](const SessionSummary& session) { return session.created; });
}

}  // namespace zelk
