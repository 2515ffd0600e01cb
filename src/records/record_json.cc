/*
 * Gives each record its JSON writers and readers by handing it to the field-list code, which walks
 * the same rows for both, and maps each enum to its JSON word and back. Writing a whole plan runs
 * in three steps: plan_json_reserve and entries_json_size size one buffer, write_plan_json writes
 * the plan's fields, and write_entries_json fills the slot of the "entries" field. Every word
 * table must list its words in the enum's order, with the `other` value just past the end where
 * the enum has one; static_asserts hold that, so text_of can index by value while word_of searches
 * by text and keeps an unknown text as `other`.
 */
#include "records/record_json.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "records/json_record_reading.h"

namespace zelk {

namespace {

// Event texts start at 128 bytes, which most event lines fit; a plan's text
// is sized for its entries before it is written.
constexpr size_t line_reserve = 128;

}  // namespace

// ---- Writers ------------------------------------------------------------------

// Identities, presets and settings hold no path that must be valid UTF-8: their
// writing cannot fail.

void write_identity_json(JsonWriter& out, const Identity& identity) {
  (void)json_detail::write_record(out, identity);
}

void write_preset_json(JsonWriter& out, const Preset& preset) {
  (void)json_detail::write_record(out, preset);
}

void write_settings_object_json(JsonWriter& out, const Settings& settings) {
  (void)json_detail::write_record(out, settings);
}

// Unlike the three writers above, an entry's destination is written as a checked path, so this one
// can fail on bytes that are not valid UTF-8 and must return the result.
JsonWriteResult write_entry_json(JsonWriter& out, const Entry& entry) {
  return json_detail::write_record(out, entry);
}

namespace {

// At least one digit, so 0 gives 1; 12345 goes through 1234, 123, 12 and 1 and gives 5.
size_t decimal_digits(uint64_t value) {
  size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The bytes of a record's compact object besides its values: the braces,
// the commas and each key with its quotes and colon.
template <class T>
constexpr size_t object_frame() {
  // Two braces, and one comma between each pair of fields; each key adds two quotes and a colon.
  // For Condition that is 2 + 1 + (4 + 3) + (5 + 3) = 18, the length of {"kind":,"value":}.
  size_t size = 2 + json_detail::field_count<T> - 1;
  for (std::string_view key : json_detail::Fields<T>::keys) size += key.size() + 3;
  return size;
}

// Declared ahead because json_size calls it for a nested record (an entry's identity), and it in
// turn calls json_size for each field.
template <class T>
size_t record_json_size(const T& record);

// The bytes of a value as written, when no text needs an escape or a
// replacement character.
template <json_detail::As how, class V>
size_t json_size(const V& value) {
  if constexpr (json_detail::is_optional<V>::value) {
    // An absent optional is written as null, four bytes.
    return value ? json_size<how>(*value) : 4;
  } else if constexpr (json_detail::is_list<V>::value) {
    // The brackets, plus one comma between each pair of elements and none for an empty list.
    size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
    for (const auto& element : value) size += json_size<how>(element);
    return size;
  } else if constexpr (std::is_same_v<V, std::string>) {
    // A path is a std::string and is counted here as well, as its bytes plus two quotes; an escape
    // or a replacement character would make the real text longer.
    return value.size() + 2;
  } else if constexpr (json_detail::is_word<V>::value) {
    return word_text(value).size() + 2;
  } else if constexpr (std::is_same_v<V, bool>) {
    // The lengths of true and false.
    return value ? 4 : 5;
  } else if constexpr (std::is_integral_v<V>) {
    // bool was caught above, so this counts only the unsigned numbers written by u32 and u64.
    return decimal_digits(value);
  } else {
    return record_json_size(value);
  }
}

template <class T>
size_t record_json_size(const T& record) {
  // Adds the object frame to every field's size, each measured with the As of its own row, just as
  // write_record writes it.
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return object_frame<T>() +
           (json_size<json_detail::Row<T, I>::as>(json_detail::member<I>(record)) + ...);
  }(std::make_index_sequence<json_detail::field_count<T>>());
}

}  // namespace

size_t entries_json_size(std::span<const Entry> entries) {
  size_t size = 2 + (entries.empty() ? 0 : entries.size() - 1);  // [ ] and the commas
  for (const Entry& entry : entries) size += record_json_size(entry);
  return size;
}

// Writes the key itself, since write_record hands over the whole member, key included. It stops at
// the first entry that fails and leaves the array open, so the caller must drop the text.
JsonWriteResult write_entries_json(JsonWriter& out, std::span<const Entry> entries) {
  out.key("entries");
  out.begin_array();
  for (const Entry& entry : entries) {
    if (auto written = write_entry_json(out, entry); !written) return written;
  }
  out.end_array();
  return {};
}

// Both overloads take the same path: here the slot is filled with the plan's own entries.
JsonWriteResult write_plan_json(JsonWriter& out, const Plan& plan) {
  return write_plan_json(out, plan,
                         [&](JsonWriter& into) { return write_entries_json(into, plan.entries); });
}

JsonWriteResult write_plan_json(JsonWriter& out, const Plan& plan,
                                const EntriesJsonWriter& entries) {
  // Found once, from Plan's key list; "entries" is one of its rows, so the optional holds a value.
  static constexpr size_t entries_field = *json_detail::field_index<Plan>("entries");
  return json_detail::write_record(out, plan, entries_field, entries);
}

// An estimate, not an exact size: line_reserve stands in for the frame and the short fields, and
// the variable strings and the entries are added. A preset is measured by writing it into a
// scratch writer, which cannot fail.
size_t plan_json_reserve(const Plan& plan, size_t entries_size) {
  size_t size = line_reserve + plan.id.size() + plan.source.size() + entries_size +
                (plan.undo_session ? plan.undo_session->size() : 0);
  if (plan.preset) {
    JsonWriter preset;
    write_preset_json(preset, *plan.preset);
    size += preset.view().size();
  }
  return size;
}

std::expected<std::string, std::string> write_plan_json(const Plan& plan) {
  // A plan of many entries is written into a buffer sized for it once,
  // never regrown entry by entry.
  JsonWriter out(JsonStyle::compact, plan_json_reserve(plan, entries_json_size(plan.entries)));
  // The text written before the failure is discarded with the writer; only the message is passed
  // on.
  if (auto written = write_plan_json(out, plan); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out.take();
}

JsonWriteResult write_event_json(JsonWriter& out, const Event& event) {
  return json_detail::write_record(out, event);
}

std::expected<std::string, std::string> write_event_json(const Event& event) {
  // One event, started at the same 128 bytes.
  JsonWriter out(JsonStyle::compact, line_reserve);
  if (auto written = write_event_json(out, event); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out.take();
}

// ---- Readers from text --------------------------------------------------------

std::expected<Plan, std::string> read_plan_json(std::string_view text) {
  return json_detail::read_whole_text<Plan>(text);
}

std::expected<Plan, std::string> read_plan_json_without_entries(std::string_view text) {
  // The reader type chooses what happens to the entries; every other field of the plan is read as
  // read_plan_json reads it.
  return json_detail::read_whole_text<Plan, json_detail::ListCheckingTextIn>(text);
}

std::expected<Plan, std::string> read_plan_json(JsonTextSource& line) {
  return json_detail::read_whole_text<Plan>(line);
}

std::expected<Plan, std::string> read_plan_json_without_entries(JsonTextSource& line) {
  return json_detail::read_whole_text<Plan, json_detail::ListCheckingTextIn>(line);
}

std::expected<Plan, std::string> read_plan_json_each_entry(
    std::string_view text, const std::function<void(Entry&&)>& on_entry) {
  // on_entry is handed to the visiting reader, which calls it as each entry is read.
  return json_detail::read_whole_text<Plan, json_detail::ListVisitingTextIn>(text, on_entry);
}

std::expected<Plan, std::string> read_plan_json_each_entry(
    JsonTextSource& line, const std::function<void(Entry&&)>& on_entry) {
  return json_detail::read_whole_text<Plan, json_detail::ListVisitingTextIn>(line, on_entry);
}

std::expected<Event, std::string> read_event_json(std::string_view text) {
  return json_detail::read_whole_text<Event>(text);
}

std::expected<std::vector<Entry>, std::string> read_journal_entry(JsonReader& in) {
  return json_detail::read_list_text<Entry>(in);
}

std::expected<std::optional<Preset>, std::string> read_journal_preset(JsonReader& in) {
  std::optional<Preset> preset;
  json_detail::TextIn field(in);
  // record_element reads the held preset; a JSON null leaves `preset` empty, and that empty
  // optional is a success.
  if (auto s = field.optional(preset, json_detail::record_element); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return preset;
}

std::expected<std::vector<Rule>, std::string> read_journal_rule(JsonReader& in) {
  return json_detail::read_list_text<Rule>(in);
}

std::expected<std::vector<Condition>, std::string> read_journal_condition(JsonReader& in) {
  return json_detail::read_list_text<Condition>(in);
}

std::expected<std::vector<CreatedDirectory>, std::string> read_journal_created_directory(
    JsonReader& in) {
  return json_detail::read_list_text<CreatedDirectory>(in);
}

std::expected<Identity, std::string> read_journal_identity(JsonReader& in) {
  return json_detail::read_text<Identity>(in);
}

std::expected<Preset, std::string> read_preset(JsonReader& in) {
  return json_detail::read_text<Preset>(in);
}

std::optional<size_t> preset_field_index(std::string_view key) {
  return json_detail::field_index<Preset>(key);
}

std::optional<size_t> rule_field_index(std::string_view key) {
  return json_detail::field_index<Rule>(key);
}

// ---- Readers from a parsed value --------------------------------------------------

std::expected<Settings, std::string> settings_from_value(const JsonValue& value) {
  return json_detail::read_value<Settings>(value);
}

std::expected<Preset, std::string> preset_from_value(const JsonValue& value) {
  return json_detail::read_value<Preset>(value);
}

std::expected<Rule, std::string> rule_from_value(const JsonValue& value) {
  return json_detail::read_value<Rule>(value);
}

std::expected<Condition, std::string> condition_from_value(const JsonValue& value) {
  return json_detail::read_value<Condition>(value);
}

std::expected<Plan, std::string> plan_from_value(const JsonValue& value) {
  return json_detail::read_value<Plan>(value);
}

std::expected<Event, std::string> event_from_value(const JsonValue& value) {
  return json_detail::read_value<Event>(value);
}

// ---- Names in messages -------------------------------------------------------------

std::string describe_damaged_record(std::string_view error) {
  return fmt::format("Damaged recovery record: {}", error);
}

// ---- Words ----------------------------------------------------------------------

namespace {

// Each list in its enum's order, so that a word is found by its value.
template <class E, size_t N>
using WordList = std::array<std::pair<E, std::string_view>, N>;

// True only if the pair at index i holds the enum value i. With {move, leave} that gives 0 and 1,
// so words[size_t(value)] is the value's own word.
template <class E, size_t N>
constexpr bool in_enum_order(const WordList<E, N>& words) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(words[i].first) != i) return false;
  }
  return true;
}

constexpr WordList<EntryStatus, 11> status_words{{
    {EntryStatus::ready, "ready"},
    {EntryStatus::skipped, "skipped"},
    {EntryStatus::unchanged, "unchanged"},
    {EntryStatus::pending, "pending"},
    {EntryStatus::intent, "intent"},
    {EntryStatus::moved, "moved"},
    {EntryStatus::excluded, "excluded"},
    {EntryStatus::undo_intent, "undoIntent"},
    {EntryStatus::undone, "undone"},
    {EntryStatus::undo_skipped, "undoSkipped"},
    {EntryStatus::failed, "failed"},
}};
// The size check makes EntryStatus::other the first value past the list, so every named status has
// a word and text_of sends other to its held text.
static_assert(in_enum_order(status_words) && status_words.size() == size_t(EntryStatus::other));

// A finished run's phase is its session's state: the run writes the word as
// its journal's last line, and replay reads it back from there.
constexpr WordList<RunPhase, 10> phase_words{{
    {RunPhase::none, ""},
    {RunPhase::scanning, "scanning"},
    {RunPhase::preparing, "preparing"},
    {RunPhase::organizing, "organizing"},
    {RunPhase::undoing, "undoing"},
    {RunPhase::complete, "complete"},
    {RunPhase::undo_complete, "undo complete"},
    {RunPhase::partial, "partial"},
    {RunPhase::cancelled, "cancelled"},
    {RunPhase::failed, "failed"},
}};
// RunPhase has no `other` to check against; none's word is empty, and word_text(RunPhase) indexes
// the table directly.
static_assert(in_enum_order(phase_words));

// The finished states share their phases' words, so the phase a run writes as its last journal
// line reads back as the matching state. "interrupted" has no phase, and damaged lies past the
// list, so its text comes from the word itself.
constexpr WordList<SessionState, 5> state_words{{
    {SessionState::interrupted, "interrupted"},
    {SessionState::complete, phase_words[size_t(RunPhase::complete)].second},
    {SessionState::undo_complete, phase_words[size_t(RunPhase::undo_complete)].second},
    {SessionState::partial, phase_words[size_t(RunPhase::partial)].second},
    {SessionState::cancelled, phase_words[size_t(RunPhase::cancelled)].second},
}};
static_assert(in_enum_order(state_words) && state_words.size() == size_t(SessionState::damaged));

// Indexing by value is sound because status_words passed in_enum_order; event_words is built from
// it at compile time.
constexpr std::string_view status_word(EntryStatus status) {
  return status_words[static_cast<size_t>(status)].second;
}

// An event about one entry is named by the status it gives the entry.
constexpr WordList<EventKind, 10> event_words{{
    {EventKind::start, "start"},
    {EventKind::directories, "directories"},
    {EventKind::intent, status_word(EntryStatus::intent)},
    {EventKind::moved, status_word(EntryStatus::moved)},
    {EventKind::skipped, status_word(EntryStatus::skipped)},
    {EventKind::excluded, status_word(EntryStatus::excluded)},
    {EventKind::undo_intent, status_word(EntryStatus::undo_intent)},
    {EventKind::undone, status_word(EntryStatus::undone)},
    {EventKind::undo_skipped, status_word(EntryStatus::undo_skipped)},
    {EventKind::finish, "finish"},
}};
static_assert(in_enum_order(event_words) && event_words.size() == size_t(EventKind::other));

// Each event kind's status, found by its word: `other` for a kind that
// names no status.
constexpr auto event_statuses = [] {
  // For each event kind, the status whose word equals the kind's word: moved gives
  // EntryStatus::moved, while start, directories and finish match no status word and stay `other`.
  std::array<EntryStatus, event_words.size()> statuses{};
  for (size_t kind = 0; kind < event_words.size(); ++kind) {
    statuses[kind] = EntryStatus::other;
    for (const auto& [status, word] : status_words) {
      if (word == event_words[kind].second) statuses[kind] = status;
    }
  }
  return statuses;
}();

constexpr WordList<ConditionKind, 8> condition_words{{
    {ConditionKind::extension, "extension"},
    {ConditionKind::contains, "contains"},
    {ConditionKind::prefix, "prefix"},
    {ConditionKind::suffix, "suffix"},
    {ConditionKind::min_size, "minSize"},
    {ConditionKind::max_size, "maxSize"},
    {ConditionKind::older, "older"},
    {ConditionKind::newer, "newer"},
}};
// Each of these lists, like the one for status, ends just before its enum's `other`.
static_assert(in_enum_order(condition_words) &&
              condition_words.size() == size_t(ConditionKind::other));

constexpr WordList<RuleAction, 2> action_words{{
    {RuleAction::move, "move"},
    {RuleAction::leave, "leave"},
}};
static_assert(in_enum_order(action_words) && action_words.size() == size_t(RuleAction::other));

constexpr WordList<FolderLayout, 4> layout_words{{
    {FolderLayout::none, "none"},
    {FolderLayout::category, "category"},
    {FolderLayout::date, "date"},
    {FolderLayout::category_date, "categoryDate"},
}};
static_assert(in_enum_order(layout_words) && layout_words.size() == size_t(FolderLayout::other));

template <class E, size_t N>
std::string_view text_of(const WordList<E, N>& words, const Word<E>& word) {
  // A value below N is a listed word; `other` sits at N, so its text is the one the word holds.
  // Word<RuleAction>(other, "copy") gives at = 2, not below 2, so the result is "copy".
  const auto at = static_cast<size_t>(word.value);
  return at < N ? words[at].second : std::string_view(word.text);
}

template <class E, size_t N>
Word<E> word_of(const WordList<E, N>& words, std::string text) {
  for (const auto& [value, word] : words) {
    if (word == text) return value;
  }
  return Word<E>(E::other, std::move(text));
}

template <class E, size_t N>
std::vector<std::string_view> words_of(const WordList<E, N>& words) {
  // The words in list order, which the static_asserts make the enum's order.
  std::vector<std::string_view> texts;
  for (const auto& [value, word] : words) texts.push_back(word);
  return texts;
}

}  // namespace

// Each Word overload goes through text_of on its own list, so a Word holding `other` writes back
// its own text.
std::string_view word_text(const Word<EntryStatus>& status) {
  return text_of(status_words, status);
}

std::string_view word_text(const Word<SessionState>& state) { return text_of(state_words, state); }

std::string_view word_text(const Word<EventKind>& kind) { return text_of(event_words, kind); }

std::string_view word_text(const Word<ConditionKind>& kind) {
  return text_of(condition_words, kind);
}

std::string_view word_text(const Word<RuleAction>& action) { return text_of(action_words, action); }

std::string_view word_text(const Word<FolderLayout>& layout) {
  return text_of(layout_words, layout);
}

// A bare phase holds no text of its own, so it is only written; value_io refuses to read a bare
// enum.
std::string_view word_text(RunPhase phase) {
  return phase_words[static_cast<size_t>(phase)].second;
}

// Each specialisation searches its own list; value_io uses them to read each Word field.
template <>
Word<EntryStatus> word_from_text(std::string text) {
  return word_of(status_words, std::move(text));
}

template <>
Word<SessionState> word_from_text(std::string text) {
  return word_of(state_words, std::move(text));
}

template <>
Word<EventKind> word_from_text(std::string text) {
  return word_of(event_words, std::move(text));
}

template <>
Word<ConditionKind> word_from_text(std::string text) {
  return word_of(condition_words, std::move(text));
}

template <>
Word<RuleAction> word_from_text(std::string text) {
  return word_of(action_words, std::move(text));
}

template <>
Word<FolderLayout> word_from_text(std::string text) {
  return word_of(layout_words, std::move(text));
}

Word<EntryStatus> entry_status_from_text(std::string text) {
  return word_from_text<EntryStatus>(std::move(text));
}

Word<SessionState> session_state_from_text(std::string text) {
  return word_from_text<SessionState>(std::move(text));
}

// Three cases. A kind that names a status gives that status. start, directories and finish give
// `other` holding the kind's word, such as "finish". A kind that is itself `other` has its text
// read as a status, so an event word "failed", which is a status word and not an event word, gives
// EntryStatus::failed.
Word<EntryStatus> entry_status_of(const Word<EventKind>& kind) {
  const auto at = static_cast<size_t>(kind.value);
  if (at < event_statuses.size()) {
    if (event_statuses[at] != EntryStatus::other) return event_statuses[at];
    return Word<EntryStatus>(EntryStatus::other, std::string(event_words[at].second));
  }
  return entry_status_from_text(kind.text);
}

std::vector<std::string_view> entry_status_words() { return words_of(status_words); }
std::vector<std::string_view> session_state_words() { return words_of(state_words); }
// Includes the empty word of RunPhase::none, first, in enum order.
std::vector<std::string_view> run_phase_words() { return words_of(phase_words); }

}  // namespace zelk
