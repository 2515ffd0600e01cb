// Session journals. One file per session, `<history folder>/<session id>.jsonl`:
// line 1 is the organising plan, every later line one event; each line is one
// compact JSON value and a line feed. The organising run writes the file, its
// undo runs append to it, and nothing else rewrites it except the repair of a
// torn last line on reading.
//
// Only a run's worker writes a journal, while it holds the busy flag; readers
// hold the flag too, so a journal never has a writer and a reader at once,
// except the reader of a slice of a session's entries, which the page asks
// for while a run goes on: it never writes, and takes a torn last line for
// one still being written (TornTail::ignored).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_sink.h"
#include "platform/error.h"
#include "records/records.h"

namespace zelk {

// The journal of `session_id` in `history_folder`. The id must be non-empty
// and made of ASCII digits and hyphens only; otherwise "Invalid session
// identifier". Builds the path only; touches nothing.
std::expected<Path, std::string> journal_path(const Path& history_folder,
                                              std::string_view session_id);

// An event with no created folders.
Event new_event(EventKind kind, std::optional<uint64_t> index, std::string_view message);

// Why an event was not recorded: it has no JSON form (the JSON writer's
// text), or the journal did not take it ("Cannot save recovery record: {}"
// with the system's text, when the write or the flush failed; a run ends on
// this one).
enum class RecordFailure : uint8_t { not_written, not_saved };

// Writes the event as one line and flushes it before returning, so the line
// is on disk before the run's next step.
std::expected<void, Error<RecordFailure>> append_event(JournalSink& journal, const Event& event);

struct LoadedJournal {
  Plan plan;
  std::vector<Event> events;  // in file order
};

// Reads a journal strictly. Only the bytes up to the last line feed are read;
// bytes after it are a torn line, cut off the file once every line before it
// has been read cleanly (a failed read never changes the file). Failures: the
// system's text (reading, or cutting the tail), "Incomplete journal header"
// (no line feed at all), "stream did not contain valid UTF-8", "Invalid
// journal: {}" (line 1), "Damaged recovery record: {}" (a later line; an empty
// line is damage too). A CR before a line feed is ignored.
std::expected<LoadedJournal, std::string> load_journal(const Path& journal);

// What a reader of a journal's lines keeps of line 1.
enum class PlanEntries : uint8_t { kept, dropped };

// Reads a journal under exactly load_journal's rules, failures and repair,
// a piece at a time rather than whole, and hands each line over as it is
// read: line 1 to `on_plan` (without its entries when they are dropped, each
// still checked), with the number of bytes after that line, then every event
// to `on_event`, in file order. On a failure what the callbacks were given is
// to be thrown away, as load_journal throws it away.
std::expected<void, std::string> visit_journal(
    const Path& journal, PlanEntries entries,
    const std::function<void(Plan&&, uint64_t bytes_after)>& on_plan,
    const std::function<void(Event&&)>& on_event);

// What a reader does with a torn last line: cuts it off the file, as
// load_journal does, or only leaves it unread, for a reader that may meet a
// run writing the journal and so must never write to it.
enum class TornTail : uint8_t { cut, ignored };

// Reads a journal as visit_journal does, except that line 1 is handed to
// `on_plan` without its entries, each of which goes to `on_entry` in plan
// order as it is read, before `on_plan` is called; and that a torn tail is
// left on the file where `tail` says so.
std::expected<void, std::string> visit_journal_entries(
    const Path& journal, TornTail tail, const std::function<void(Entry&&)>& on_entry,
    const std::function<void(Plan&&, uint64_t bytes_after)>& on_plan,
    const std::function<void(Event&&)>& on_event);

// Line 1 alone, its entries handed to `on_entry` as visit_journal_entries
// hands them; nothing after it is read and nothing is written. A second look
// at the plan of a journal already read whole.
std::expected<void, std::string> visit_plan_entries(const Path& journal,
                                                    const std::function<void(Entry&&)>& on_entry);

// Every created folder the journal records, in journal order, read under
// load_journal's rules without keeping anything else.
std::expected<std::vector<CreatedDirectory>, std::string> read_recorded_directories(
    const Path& journal);

}  // namespace zelk
