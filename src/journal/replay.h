// The history: every session worked out afresh from its journal. Replay gives
// each entry the status its last event left it in and settles a move that was
// announced but never recorded as done by looking at both of its paths; it
// records nothing, so the next replay settles it again from what the disk
// then shows.
//
// Runs on a guarded command's worker or during start-up, never beside a run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "records/records.h"

namespace zelk {

// One history item. Field order is the JSON key order.
struct SessionSummary {
  std::string id;
  Path source;
  uint64_t created = 0;
  Word<SessionState> state;  // a damaged journal's holds its text
  uint64_t moved = 0;
  uint64_t skipped = 0;
  uint64_t unchanged = 0;
  uint64_t failed = 0;
  uint64_t undone = 0;
  uint64_t recoverable = 0;  // what an undo preview would offer; equals `moved`
  std::vector<Entry> entries;

  bool operator==(const SessionSummary&) const = default;
};

// The session of one journal after replay. Its failures are load_journal's,
// unchanged; it changes nothing on disk but a torn journal tail.
std::expected<SessionSummary, std::string> load_session_summary(const Path& journal);

// Every "*.jsonl" journal of the history folder, newest first; a journal that
// cannot be read is a stub whose state says why ("Damaged journal · {}. This
// record cannot be used for undo."). A missing folder is an empty history; a
// failure to list it is the system's text.
std::expected<std::vector<SessionSummary>, std::string> list_sessions(const Path& history_folder);

// The "*.jsonl" journals of the history folder, as list_sessions finds them,
// in listing order: their names and full paths. A missing folder has none; a
// failure to list it is the system's text.
struct JournalFile {
  Path name;
  Path path;
};
std::expected<std::vector<JournalFile>, std::string> list_journal_files(const Path& history_folder);

// What the start needs of a session, read from its journal's lines without
// building its entries: the state replay gives it (which only the "start"
// and "finish" lines decide), whether its last run is an undo run (a "start"
// after the organising run's, or one that recorded an undo step), whether
// that undo skipped a file, and every folder its runs recorded as created.
// Fails exactly as load_session_summary does.
struct SessionOutline {
  Word<SessionState> state;
  bool undo_last = false;
  bool undo_skipped = false;
  std::vector<CreatedDirectory> directories;
};
std::expected<SessionOutline, std::string> outline_session(const Path& journal);

// The same journals in the order the folder lists them, each handed to
// `visit` as soon as it has been read, so that a caller need not hold every
// session at once; the same failures.
std::expected<void, std::string> each_session(const Path& history_folder,
                                              const std::function<void(SessionSummary)>& visit);

// Stable, by `created`, largest first.
void sort_sessions_newest_first(std::vector<SessionSummary>& sessions);

// A history item without its entries: `summary` holds every other field as
// load_session_summary gives it (its entries left empty) and `entry_count`
// the number of entries it would hold. Read without building the entries:
// only the few whose last record is an intent are read a second time, to be
// settled. The same failures and repair as load_session_summary.
struct SessionFigures {
  SessionSummary summary;
  uint64_t entry_count = 0;

  bool operator==(const SessionFigures&) const = default;
};
std::expected<SessionFigures, std::string> load_session_figures(const Path& journal);

// list_sessions' list as figures: the same journals, stubs, order and
// failures.
std::expected<std::vector<SessionFigures>, std::string> list_session_figures(
    const Path& history_folder);

// The entries [start, start + count) of the session's summary, as
// load_session_summary replays and settles them, cut at its end, and how
// many it holds. Only those entries are built. Never writes to the journal
// (TornTail::ignored), so it may read one a run is writing; its failures are
// load_journal's but the repair's.
struct SessionSlice {
  uint64_t total = 0;
  std::vector<Entry> entries;
};
std::expected<SessionSlice, std::string> read_session_slice(const Path& journal, uint64_t start,
                                                            uint64_t count);

}  // namespace zelk
