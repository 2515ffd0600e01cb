// The JSON form of the records: compact writers, readers from text (journal
// lines) and readers from a parsed value (command arguments).
//
// Writing: every field in declaration order, an absent optional as null, an
// empty list as []. The only failure is a path whose bytes are not valid
// UTF-8 ("path contains invalid UTF-8 characters"); the text written so far
// must then be dropped. One exception: an entry's `source` is written as
// lossy text (invalid bytes as U+FFFD), since a planner entry for a file name
// that is not valid UTF-8 must still reach the page; such an entry is always
// skipped, so the text is never used to find the file again.
//
// Reading from text: object form (any key order, unknown keys skipped, a
// repeated key refused) or array form (the values in declared order). The
// messages end with " at line {} column {}" (json_reader.h). Reading checks
// JSON types only. A failed read gives no partial record.
//
// All functions are pure and thread-compatible.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/records.h"

namespace zelk {

using JsonWriteResult = std::expected<void, std::string>;

// ---- Words -----------------------------------------------------------------

// The JSON text of a word: its fixed word ("ready", "undoSkipped", "undo
// complete", "categoryDate", "" for no phase, ...), or the text it holds.
std::string_view word_text(const Word<EntryStatus>& status);
std::string_view word_text(const Word<SessionState>& state);
std::string_view word_text(const Word<EventKind>& kind);
std::string_view word_text(const Word<ConditionKind>& kind);
std::string_view word_text(const Word<RuleAction>& action);
std::string_view word_text(const Word<FolderLayout>& layout);
std::string_view word_text(RunPhase phase);
// The word of its list a text names; any other text is `other`, kept as is.
// Defined for each list above that has words of its own.
template <class E>
Word<E> word_from_text(std::string text);
template <>
Word<EntryStatus> word_from_text(std::string text);
template <>
Word<SessionState> word_from_text(std::string text);
template <>
Word<EventKind> word_from_text(std::string text);
template <>
Word<ConditionKind> word_from_text(std::string text);
template <>
Word<RuleAction> word_from_text(std::string text);
template <>
Word<FolderLayout> word_from_text(std::string text);
Word<EntryStatus> entry_status_from_text(std::string text);
Word<SessionState> session_state_from_text(std::string text);
// The status an event about one entry gives it: the status of the kind's
// own word, or `other` holding the kind's text.
Word<EntryStatus> entry_status_of(const Word<EventKind>& kind);
// Every fixed word of each list, in its enum's order: what the page's own
// word lists are checked against.
std::vector<std::string_view> entry_status_words();
std::vector<std::string_view> session_state_words();
std::vector<std::string_view> run_phase_words();

// ---- Writers -------------------------------------------------------------

// The whole plan as one compact object (no line feed).
std::expected<std::string, std::string> write_plan_json(const Plan& plan);
// The plan object into a writer (for answers that embed it).
JsonWriteResult write_plan_json(JsonWriter& out, const Plan& plan);
// The same with the member "entries" written by `entries` in place of the
// plan's own (a plan whose entries are kept elsewhere).
using EntriesJsonWriter = std::function<JsonWriteResult(JsonWriter&)>;
JsonWriteResult write_plan_json(JsonWriter& out, const Plan& plan,
                                const EntriesJsonWriter& entries);
// The bytes to reserve for the whole text of `plan` whose entries take
// `entries_size` bytes (entries_json_size).
size_t plan_json_reserve(const Plan& plan, size_t entries_size);
// The member "entries": the key and the array of entry objects, inside the
// object being written.
JsonWriteResult write_entries_json(JsonWriter& out, std::span<const Entry> entries);
// One entry object.
JsonWriteResult write_entry_json(JsonWriter& out, const Entry& entry);
// The bytes write_entries_json writes for `entries` after the key (the
// array), exact when no text needs an escape or a replacement character,
// which then only adds to it: the size to reserve before writing them.
size_t entries_json_size(std::span<const Entry> entries);
// One identity object.
void write_identity_json(JsonWriter& out, const Identity& identity);
// One preset object with its rules and their conditions.
void write_preset_json(JsonWriter& out, const Preset& preset);
// An event object: kind, index (or null), message, directories.
JsonWriteResult write_event_json(JsonWriter& out, const Event& event);
// An event as one journal line's JSON text (no line feed).
std::expected<std::string, std::string> write_event_json(const Event& event);
// A settings object in the writer's style (compact for the bootstrap answer;
// the settings file uses the pretty style, settings_file.h).
void write_settings_object_json(JsonWriter& out, const Settings& settings);

// ---- Readers from text -----------------------------------------------------

// A journal's first line: one plan, only whitespace around it.
std::expected<Plan, std::string> read_plan_json(std::string_view text);
// The same line checked as strictly, with the same failures, but its entries
// read one at a time and dropped: the plan without its entries, for a reader
// that needs only the rest.
std::expected<Plan, std::string> read_plan_json_without_entries(std::string_view text);
// The same, with each entry handed to `on_entry` in plan order as soon as it
// has been read, and not kept. On a failure the entries handed over so far
// are to be thrown away.
std::expected<Plan, std::string> read_plan_json_each_entry(
    std::string_view text, const std::function<void(Entry&&)>& on_entry);
// Each of them from a line that comes in pieces, never held whole.
std::expected<Plan, std::string> read_plan_json(JsonTextSource& line);
std::expected<Plan, std::string> read_plan_json_without_entries(JsonTextSource& line);
std::expected<Plan, std::string> read_plan_json_each_entry(
    JsonTextSource& line, const std::function<void(Entry&&)>& on_entry);
// A later journal line: one event, only whitespace around it.
std::expected<Event, std::string> read_event_json(std::string_view text);

// Readers of one value at the reader's position; they leave the position
// behind it.
std::expected<std::vector<Entry>, std::string> read_journal_entry(
    JsonReader& in);  // an entries array
std::expected<std::optional<Preset>, std::string> read_journal_preset(
    JsonReader& in);  // null or a preset
std::expected<std::vector<Rule>, std::string> read_journal_rule(JsonReader& in);  // a rules array
std::expected<std::vector<Condition>, std::string> read_journal_condition(JsonReader& in);
std::expected<std::vector<CreatedDirectory>, std::string> read_journal_created_directory(
    JsonReader& in);  // a directories array
std::expected<Identity, std::string> read_journal_identity(JsonReader& in);
// One preset at the reader's position.
std::expected<Preset, std::string> read_preset(JsonReader& in);

// The position (from 0, in declaration order) of the field a key names, or
// nullopt for a key of no field (its value is skipped).
std::optional<size_t> preset_field_index(std::string_view key);
std::optional<size_t> rule_field_index(std::string_view key);

// ---- Readers from a parsed value ---------------------------------------------

std::expected<Settings, std::string> settings_from_value(const JsonValue& value);
std::expected<Preset, std::string> preset_from_value(const JsonValue& value);
std::expected<Rule, std::string> rule_from_value(const JsonValue& value);
std::expected<Condition, std::string> condition_from_value(const JsonValue& value);
std::expected<Plan, std::string> plan_from_value(const JsonValue& value);
std::expected<Event, std::string> event_from_value(const JsonValue& value);

// ---- Names in messages -------------------------------------------------------

// "Damaged recovery record: {}" around a read error's full text.
std::string describe_damaged_record(std::string_view error);

}  // namespace zelk
