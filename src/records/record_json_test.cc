// The records' compact JSON form: exact bytes written, every record read
// back unchanged, and the record-level reading rules with their messages.
#include "records/record_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "records/record_fields.h"
#include "records/settings_file.h"
#include "support/record_words.h"

namespace zelk {
namespace {

// Each type's largest value, so every written number takes its most digits; the expected texts
// below show them as 4294967295 and 18446744073709551615.
constexpr uint32_t max32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

// The failure text of a result, or "" when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  // Returns by value from a const reference, so it can be called directly on a temporary result
  // such as the one write_plan_json returns.
  return result ? std::string() : result.error();
}

// Volume is the 32-bit field and index, size and modified are the 64-bit ones, as the written
// identity in the first test shows.
Identity max_identity() { return Identity{max32, max64, max64, max64}; }

// Every rule field is set off its default (disabled, category_date layout, leave action) so each
// shows up in the expected bytes. Condition values stay text: ".mp4, mkv" and "2.5" are written as
// JSON strings, not parsed.
Preset sample_preset() {
  Rule rule;
  rule.id = "r1";
  rule.name = "Big videos";
  rule.enabled = false;
  rule.conditions = {{ConditionKind::extension, ".mp4, mkv"}, {ConditionKind::min_size, "2.5"}};
  rule.destination = "/home/u/Videos";
  rule.subfolders = FolderLayout::category_date;
  rule.action = RuleAction::leave;
  Preset preset;
  preset.id = "p1";
  preset.name = "Work";
  preset.rules = {rule};
  // The empty exclusion is kept and written as "", so an empty string is not treated as absent.
  preset.exclusions = {"Log", ""};
  preset.schema_version = max32;
  return preset;
}

// The two entries cover both sides of every optional field: the ready one has a destination, an
// identity and a collision, and the unprobed one has none of them, which are written as null and
// false.
Plan sample_plan() {
  Plan plan;
  // The plan id is text even though it is made of digits, and it is written quoted.
  plan.id = "4242-1700000000000000000";
  plan.source = "/home/u/Downloads";
  plan.created = max64;
  Entry ready;
  ready.id = 0;
  ready.name = "a.txt";
  ready.source = "/home/u/Downloads/a.txt";
  ready.destination = "/home/u/Downloads/Documents/a (1).txt";
  ready.category = "Documents";
  ready.reason = "Quick tidy · Documents";
  ready.status = EntryStatus::ready;
  ready.identity = max_identity();
  ready.size = max64;
  ready.collision = true;
  // Destination and identity are left unset here, which the expected text shows as
  // "destination":null and "identity":null.
  Entry unprobed;
  unprobed.id = max64;
  unprobed.name = "b";
  unprobed.source = "/home/u/Downloads/b";
  unprobed.category = "Other";
  unprobed.reason = "Unavailable or in use: b";
  unprobed.status = EntryStatus::skipped;
  unprobed.size = 7;
  plan.entries = {ready, unprobed};
  plan.folders = max64;
  plan.preset = sample_preset();
  return plan;
}

// Keys come in member order with no whitespace. The unset undo session is written last as null,
// and the nested preset is written inline as an object.
TEST(RecordJsonWrite, PlanIsCompactInDeclarationOrder) {
  auto text = write_plan_json(sample_plan());
  // ASSERT stops the test before *text is dereferenced on a failed write, and prints the failure
  // text.
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            R"({"id":"4242-1700000000000000000","source":"/home/u/Downloads",)"
            R"("created":18446744073709551615,"entries":[)"
            R"({"id":0,"name":"a.txt","source":"/home/u/Downloads/a.txt",)"
            R"("destination":"/home/u/Downloads/Documents/a (1).txt","category":"Documents",)"
            R"("reason":"Quick tidy · Documents","status":"ready",)"
            R"("identity":{"volume":4294967295,"index":18446744073709551615,)"
            R"("size":18446744073709551615,"modified":18446744073709551615},)"
            R"("size":18446744073709551615,"collision":true},)"
            R"({"id":18446744073709551615,"name":"b","source":"/home/u/Downloads/b",)"
            R"("destination":null,"category":"Other","reason":"Unavailable or in use: b",)"
            R"("status":"skipped","identity":null,"size":7,"collision":false}],)"
            R"("folders":18446744073709551615,"preset":{"id":"p1","name":"Work","rules":[)"
            R"({"id":"r1","name":"Big videos","enabled":false,"conditions":[)"
            R"({"kind":"extension","value":".mp4, mkv"},{"kind":"minSize","value":"2.5"}],)"
            R"("destination":"/home/u/Videos","subfolders":"categoryDate","action":"leave"}],)"
            R"("exclusions":["Log",""],"schemaVersion":4294967295},"undoSession":null})");
}

// A default plan writes created and folders as 0, entries as [] and preset as null, while the set
// undo session is written as a string.
TEST(RecordJsonWrite, UndoPlanAndEmptyLists) {
  Plan plan;
  plan.id = "1-2";
  plan.source = "/d";
  plan.undo_session = "9-9";
  auto text = write_plan_json(plan);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"id":"1-2","source":"/d","created":0,"entries":[],"folders":0,)"
                   R"("preset":null,"undoSession":"9-9"})");
}

TEST(RecordJsonWrite, EventLine) {
  // No index writes "index":null, and the empty message is still written as "" rather than left
  // out.
  Event event{EventKind::directories, std::nullopt, "", {{"/d/Images", Identity{1, 2, 3, 4}}}};
  auto text = write_event_json(event);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"kind":"directories","index":null,"message":"","directories":[)"
            R"({"path":"/d/Images","identity":{"volume":1,"index":2,"size":3,"modified":4}}]})");
  // An event with an index and no directories writes the number and an empty list.
  text = write_event_json(Event{EventKind::moved, 3, "Moved", {}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"kind":"moved","index":3,"message":"Moved","directories":[]})");
}

TEST(RecordJsonWrite, StringEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"a\tb", R"("a\tb")"},
      {"\x01", R"("\u0001")"},
      {"\x1f", R"("\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"é", "\"é\""},
      {"\x7f", "\"\x7f\""},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"C:\\Users\\me", R"("C:\\Users\\me")"},
      {"€😀", "\"€😀\""},
      // Text is always written as valid UTF-8: a stray byte becomes U+FFFD.
      {"a\xff"
       "b\xe2\x82",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
  };
  // A fresh writer for each case, so the view holds only the one quoted string that text() wrote.
  for (const Case& c : cases) {
    JsonWriter out;
    out.text(c.text);
    EXPECT_EQ(out.view(), c.json);
  }
}

// A non-UTF-8 path in the plan source, in an entry destination or in an event directory fails the
// whole write with the same message. Only an entry source is written lossy instead, as the next
// test shows.
TEST(RecordJsonWrite, PathThatIsNotUtf8FailsTheWholeWrite) {
  const std::string bad = "/home/u/\xff\xfe";
  Plan plan = sample_plan();
  plan.source = bad;
  auto text = write_plan_json(plan);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");

  // The plan is rebuilt from the sample so that only the one bad field differs.
  plan = sample_plan();
  plan.entries[0].destination = bad;
  EXPECT_EQ(error_of(write_plan_json(plan)), "path contains invalid UTF-8 characters");

  Event event{EventKind::directories, std::nullopt, "", {{bad, Identity{}}}};
  EXPECT_EQ(error_of(write_event_json(event)), "path contains invalid UTF-8 characters");
}

// The planner's entry for a file whose name is not UTF-8 must still reach the
// page: its source is written with U+FFFD in place of the bad bytes.
TEST(RecordJsonWrite, EntrySourceThatIsNotUtf8IsWrittenLossy) {
  Plan plan;
  plan.id = "1-1";
  plan.source = "/d";
  Entry entry;
  // The name already holds the three bytes of U+FFFD, as a name that was cleaned before this point
  // would.
  entry.name = "\xEF\xBF\xBD.txt";
  entry.source = "/d/\xff.txt";
  entry.status = EntryStatus::skipped;
  plan.entries = {entry};
  auto text = write_plan_json(plan);
  ASSERT_TRUE(text) << text.error();
  // Only presence is checked. The plan's own source "/d" is followed by a quote, not "/", so this
  // can match only the entry's source.
  EXPECT_NE(text->find(R"("source":"/d/)"
                       "\xEF\xBF\xBD"
                       R"(.txt")"),
            std::string::npos);
}

// The answer's buffer is sized from the entries before they are written:
// exact for plain texts (so it is never regrown), never more than needed
// when a text takes escapes or replacement characters.
TEST(RecordJsonWrite, EntriesSizeIsWhatTheWriterWrites) {
  // Each variant changes one thing in the sample entries. The escaped name has a tab, two quotes
  // and \x01, each written longer than one byte. The lossy source has two stray bytes, each
  // written as the three bytes of U+FFFD. The small entry uses short numbers and a set identity to
  // test the digit counting.
  const Plan sample = sample_plan();
  Entry escaped = sample.entries[0];
  escaped.name = "tab\there \"quoted\" \x01";
  Entry lossy = sample.entries[1];
  lossy.source = "/home/u/Downloads/\xff\xfe";
  Entry small = sample.entries[1];
  small.id = 9;
  small.size = 0;
  small.identity = Identity{1, 10, 0, 99};
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool exact;
  };
  const Case cases[] = {
      {"none", {}, true},
      {"plain, largest numbers, a collision, no identity", sample.entries, true},
      {"short numbers", {small, small}, true},
      {"escapes", {escaped}, false},
      {"replacement characters", {lossy}, false},
  };
  for (const Case& c : cases) {
    JsonWriter out;
    // After begin_object the view starts with the 11 bytes of {"entries":, which are subtracted so
    // that written counts only the part that entries_json_size measures.
    out.begin_object();
    ASSERT_TRUE(write_entries_json(out, c.entries)) << c.what;
    const size_t written = out.view().size() - std::string_view(R"({"entries":)").size();
    if (c.exact) {
      EXPECT_EQ(entries_json_size(c.entries), written) << c.what;
    } else {
      // A lower estimate is the accepted case for escapes and replacements, as the comment above
      // the test says; exactness is asked only for plain texts.
      EXPECT_LT(entries_json_size(c.entries), written) << c.what;
    }
  }
}

// Each record is read back both directly from its text and through a parsed value, and both paths
// must give the record that was written.
TEST(RecordJsonRoundTrip, EveryRecordReadsBackUnchanged) {
  const Plan plan = sample_plan();
  auto text = write_plan_json(plan);
  ASSERT_TRUE(text);
  auto read = read_plan_json(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, plan);
  auto parsed = parse_json_value(*text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(plan_from_value(*parsed).value(), plan);

  Plan undo;
  undo.id = "5-6";
  undo.source = "/x";
  undo.undo_session = "1-2";
  // The entries are given in reverse order, so an equal result shows that order is kept, not
  // sorted by id.
  undo.entries = {plan.entries[1], plan.entries[0]};
  EXPECT_EQ(read_plan_json(write_plan_json(undo).value()).value(), undo);

  // These cover an event with nothing set, directories with the largest and the default identity,
  // a largest index with a quote and a newline in the message, and a finish message that contains
  // a space.
  const Event events[] = {
      {EventKind::start, std::nullopt, "", {}},
      {EventKind::directories,
       std::nullopt,
       "",
       {{"/d/A", max_identity()}, {"/d/A/2024", Identity{}}}},
      {EventKind::skipped, max64, "Changed since the preview: \"x\"\n", {}},
      {EventKind::finish, std::nullopt, "undo complete", {}},
  };
  for (const Event& event : events) {
    auto line = write_event_json(event);
    ASSERT_TRUE(line);
    auto back = read_event_json(*line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, event);
    EXPECT_EQ(event_from_value(parse_json_value(*line).value()).value(), event);
  }

  JsonWriter out;
  // A preset is written on its own into a writer and read back through both a parsed value and a
  // JsonReader.
  write_preset_json(out, sample_preset());
  EXPECT_EQ(preset_from_value(parse_json_value(out.view()).value()).value(), sample_preset());
  JsonReader in(out.view());
  EXPECT_EQ(read_preset(in).value(), sample_preset());

  JsonWriter identity_out;
  // The identity is written and read alone, with the largest value in each field.
  write_identity_json(identity_out, max_identity());
  JsonReader identity_in(identity_out.view());
  EXPECT_EQ(read_journal_identity(identity_in).value(), max_identity());
}

// The words travel as text in and out; each names its one value, and a text
// the core never writes, read back from a file, is written back as it came.
TEST(RecordJsonWords, EveryWordNamesOneValueAndOtherTextIsKept) {
  // Known status words round trip to a value that is not other. Compound words are camelCase, such
  // as "undoIntent", while the session state "undo complete" below has a space.
  for (std::string_view word : {"ready", "skipped", "unchanged", "pending", "intent", "moved",
                                "excluded", "undoIntent", "undone", "undoSkipped", "failed"}) {
    const Word<EntryStatus> status = entry_status_from_text(std::string(word));
    EXPECT_NE(status.value, EntryStatus::other) << word;
    EXPECT_EQ(word_text(status), word);
  }
  for (std::string_view word :
       {"interrupted", "complete", "undo complete", "partial", "cancelled"}) {
    const Word<SessionState> state = session_state_from_text(std::string(word));
    EXPECT_NE(state.value, SessionState::other) << word;
    EXPECT_EQ(word_text(state), word);
  }
  // A Word compares equal to a bare enum value.
  EXPECT_EQ(session_state_from_text("complete"), SessionState::complete);
  // RunPhase::none is written as the empty text.
  EXPECT_EQ(word_text(RunPhase::none), "");
  EXPECT_EQ(word_text(RunPhase::undo_complete), "undo complete");

  // Reading is case-sensitive and does not trim. "start" is an event kind but not a status or a
  // state. Unknown text reads as other and keeps its text exactly, the empty string included.
  for (std::string text : {"", "Ready", "ready ", "later", "start"}) {
    const Word<EntryStatus> status = entry_status_from_text(text);
    EXPECT_EQ(status.value, EntryStatus::other) << text;
    EXPECT_EQ(word_text(status), text);
    const Word<SessionState> state = session_state_from_text(text);
    EXPECT_EQ(state.value, SessionState::other) << text;
    EXPECT_EQ(word_text(state), text);
  }

  Plan plan = sample_plan();
  // A status the core never writes is carried as other with its text. It is written as that text,
  // it reads back equal, and it is written back to the same bytes after the parsed-value path.
  plan.entries[0].status = Word<EntryStatus>(EntryStatus::other, "held back");
  const std::string text = write_plan_json(plan).value();
  EXPECT_NE(text.find(R"("status":"held back")"), std::string::npos) << text;
  EXPECT_EQ(read_plan_json(text).value(), plan);
  EXPECT_EQ(write_plan_json(plan_from_value(parse_json_value(text).value()).value()).value(), text);
}

// Each list's words in its enum's order, every value but `other` once.
template <class E>
void expect_words(std::initializer_list<std::pair<E, std::string_view>> words) {
  // The count must equal other's number, and each word's position must equal its value. So the
  // values run from 0 with no gaps, and other comes after all of them.
  EXPECT_EQ(words.size(), static_cast<size_t>(E::other));
  size_t at = 0;
  for (const auto& [value, word] : words) {
    EXPECT_EQ(static_cast<size_t>(value), at++) << word;
    EXPECT_EQ(word_text(Word<E>(value)), word);
    const Word<E> read = word_from_text<E>(std::string(word));
    EXPECT_EQ(read.value, value) << word;
    // A known word keeps no text; text is kept only for other.
    EXPECT_EQ(read.text, "") << word;
  }
  // Each text here is unknown to every tested enum: "Move" and "categorydate" differ only in case,
  // and "start " has a trailing space.
  for (std::string text : {"", "Move", "start ", "categorydate", "later"}) {
    const Word<E> read = word_from_text<E>(text);
    EXPECT_EQ(read.value, E::other) << text;
    EXPECT_EQ(word_text(read), text);
  }
}

TEST(RecordJsonWords, EventAndPresetWordsNameOneValueEachAndOtherTextIsKept) {
  expect_words<EventKind>({{EventKind::start, "start"},
                           {EventKind::directories, "directories"},
                           {EventKind::intent, "intent"},
                           {EventKind::moved, "moved"},
                           {EventKind::skipped, "skipped"},
                           {EventKind::excluded, "excluded"},
                           {EventKind::undo_intent, "undoIntent"},
                           {EventKind::undone, "undone"},
                           {EventKind::undo_skipped, "undoSkipped"},
                           {EventKind::finish, "finish"}});
  expect_words<ConditionKind>({{ConditionKind::extension, "extension"},
                               {ConditionKind::contains, "contains"},
                               {ConditionKind::prefix, "prefix"},
                               {ConditionKind::suffix, "suffix"},
                               {ConditionKind::min_size, "minSize"},
                               {ConditionKind::max_size, "maxSize"},
                               {ConditionKind::older, "older"},
                               {ConditionKind::newer, "newer"}});
  expect_words<RuleAction>({{RuleAction::move, "move"}, {RuleAction::leave, "leave"}});
  expect_words<FolderLayout>({{FolderLayout::none, "none"},
                              {FolderLayout::category, "category"},
                              {FolderLayout::date, "date"},
                              {FolderLayout::category_date, "categoryDate"}});
}

// An event about an entry gives it the status of the kind's word; a kind
// that names no status leaves its text as the status, as the journal holds it.
TEST(RecordJsonWords, AnEventKindGivesTheStatusOfItsWord) {
  // A kind with a status of the same word maps to it. Start, directories and finish map to other
  // with the kind's own text. "pending" is no event kind, yet it reads as the pending status, so
  // the mapping goes by the word's text, not only by the enum value.
  const std::pair<Word<EventKind>, Word<EntryStatus>> cases[] = {
      {EventKind::intent, EntryStatus::intent},
      {EventKind::moved, EntryStatus::moved},
      {EventKind::skipped, EntryStatus::skipped},
      {EventKind::excluded, EntryStatus::excluded},
      {EventKind::undo_intent, EntryStatus::undo_intent},
      {EventKind::undone, EntryStatus::undone},
      {EventKind::undo_skipped, EntryStatus::undo_skipped},
      {EventKind::start, Word<EntryStatus>(EntryStatus::other, "start")},
      {EventKind::directories, Word<EntryStatus>(EntryStatus::other, "directories")},
      {EventKind::finish, Word<EntryStatus>(EntryStatus::other, "finish")},
      {word_from_text<EventKind>("pending"), EntryStatus::pending},
      {word_from_text<EventKind>("later"), Word<EntryStatus>(EntryStatus::other, "later")},
  };
  for (const auto& [kind, status] : cases)
    EXPECT_EQ(entry_status_of(kind), status) << word_text(kind);
}

// A record's key is bound to its member in the row that names it: a key
// without a member makes no row, so it cannot be listed apart from its field.
template <class Key, class... Member>
concept MakesARow = requires(Key key, Member... member) { json_detail::field(key, member...); };
// A key together with a member pointer makes a row, and a key alone does not compile.
static_assert(MakesARow<std::string_view, std::string Entry::*>);
static_assert(!MakesARow<std::string_view>);

// A journal or a preset of a later build, with words this one does not know,
// reads and is written back byte for byte, from text and from a parsed value.
TEST(RecordJsonWords, UnknownStoredWordsRoundTrip) {
  // "paused" is an unknown kind. It is kept as other with its text and written back byte for byte
  // on both read paths.
  const std::string event = R"({"kind":"paused","index":3,"message":"","directories":[]})";
  auto read = read_event_json(event);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, Word<EventKind>(EventKind::other, "paused"));
  EXPECT_EQ(write_event_json(*read).value(), event);
  EXPECT_EQ(write_event_json(event_from_value(parse_json_value(event).value()).value()).value(),
            event);

  // The condition kind "size", the layout "flat" and the action "copy" are unknown, while "older"
  // is known. The input is in the writer's own key order and compact form, so an equal byte result
  // means nothing was lost or reordered.
  const std::string preset =
      R"({"id":"p","name":"n","rules":[{"id":"r","name":"n","enabled":true,)"
      R"("conditions":[{"kind":"size","value":"1"},{"kind":"older","value":"2"}],)"
      R"("destination":"/d","subfolders":"flat","action":"copy"}],"exclusions":[],)"
      R"("schemaVersion":1})";
  JsonReader in(preset);
  auto back = read_preset(in);
  ASSERT_TRUE(back) << back.error();
  const Rule& rule = back->rules.at(0);
  EXPECT_EQ(rule.conditions.at(0).kind, Word<ConditionKind>(ConditionKind::other, "size"));
  EXPECT_EQ(rule.conditions.at(1).kind, ConditionKind::older);
  EXPECT_EQ(rule.subfolders, Word<FolderLayout>(FolderLayout::other, "flat"));
  EXPECT_EQ(rule.action, Word<RuleAction>(RuleAction::other, "copy"));
  JsonWriter out;
  write_preset_json(out, *back);
  EXPECT_EQ(out.view(), preset);
  JsonWriter from_value;
  write_preset_json(from_value, preset_from_value(parse_json_value(preset).value()).value());
  EXPECT_EQ(from_value.view(), preset);
}

// The expected result holds either the event the text reads as or the exact failure message.
struct EventCase {
  std::string text;
  std::expected<Event, std::string> expected;
};

// Wraps a message so a case can set its expected field to a failure.
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

TEST(RecordJsonRead, EventForms) {
  const Event start{EventKind::start, std::nullopt, "", {}};
  // The object form takes keys in any order, and index and directories may be left out (they read
  // as null and []). The array form is positional: three elements are enough, but two are refused
  // as a length error. Columns point at the last character read; for example, the repeated "kind"
  // ends at column 18 and "null" ends at column 4. The unknown key "Kind" is passed over, and the
  // error is that `kind` is missing. An unknown kind such as "x" is accepted, so the last two
  // cases fail only on their directories.
  const EventCase cases[] = {
      {R"({"kind":"start","message":""})", start},
      {R"({"message":"","kind":"start","index":null,"directories":[]})", start},
      {R"(["start",null,""])", start},
      {R"( ["start",null,"",[]] )", start},
      {R"(["moved",7,"Moved"])", Event{EventKind::moved, 7, "Moved", {}}},
      {R"(["start",null])", error("invalid length 2, expected struct Event with 4 elements"
                                  " at line 1 column 14")},
      {R"([])",
       error("invalid length 0, expected struct Event with 4 elements at line 1 column 2")},
      {R"({"Kind":"start","message":""})", error("missing field `kind` at line 1 column 29")},
      {R"({"kind":"start"})", error("missing field `message` at line 1 column 16")},
      {R"({"kind":"a","kind":"a","message":""})",
       error("duplicate field `kind` at line 1 column 18")},
      {"null", error("invalid type: null, expected struct Event at line 1 column 4")},
      {R"("start")",
       error("invalid type: string \"start\", expected struct Event at line 1 column 7")},
      {R"({"kind":"start","message":"","directories":{}})",
       error("invalid type: map, expected a sequence at line 1 column 43")},
      {R"({"kind":"start","message":"","index":"1"})",
       error("invalid type: string \"1\", expected u64 at line 1 column 40")},
      {R"({"kind":"x","message":"","directories":[{"path":"/a"}]})",
       error("missing field `identity` at line 1 column 53")},
      {R"({"kind":"x","message":"","directories":[["/a",[1,2,3]]]})",
       error("invalid length 3, expected struct Identity with 4 elements at line 1 column 53")},
  };
  // A success must read as the expected event, and a failure must give the same message word for
  // word.
  for (const EventCase& c : cases) {
    auto event = read_event_json(c.text);
    if (c.expected) {
      ASSERT_TRUE(event) << c.text << ": " << event.error();
      EXPECT_EQ(*event, *c.expected) << c.text;
    } else {
      EXPECT_EQ(error_of(event), c.expected.error()) << c.text;
    }
  }
}

// Each case is an identity text and the one message its reading must fail with.
struct FieldCase {
  std::string text;
  std::string message;
};

TEST(RecordJsonRead, FieldTypesAndValues) {
  // The three fields that follow volume, so a case can vary only the volume.
  const std::string identity_tail = R"(,"index":1,"size":2,"modified":3})";
  // One past the u32 maximum is refused as an invalid value. One past the u64 maximum,
  // 18446744073709551616, is read as a floating point number and refused as a wrong type, shown as
  // 1.8446744073709552e19. Its 20 digits fill columns 30 to 49, so the error is at column 49.
  const FieldCase cases[] = {
      {R"({"volume":4294967296)" + identity_tail,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"volume":-1)" + identity_tail,
       "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"volume":1,"index":1,"size":-1,"modified":3})",
       "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"volume":1,"index":1,"size":1.5,"modified":3})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
      {R"({"volume":1,"index":1,"size":18446744073709551616,"modified":3})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 49"},
      {R"({"volume":1,"index":1,"size":2,"modified":"3"})",
       "invalid type: string \"3\", expected u64 at line 1 column 45"},
      {R"({"volume":1,"index":1,"size":2,"modified":[]})",
       "invalid type: sequence, expected u64 at line 1 column 42"},
  };
  // The identity is read straight from a JsonReader, without a record around it.
  for (const FieldCase& c : cases) {
    JsonReader in(c.text);
    auto identity = read_journal_identity(in);
    ASSERT_FALSE(identity) << c.text;
    EXPECT_EQ(identity.error(), c.message) << c.text;
  }
}

// The entry has no destination, no identity and no collision, which is what the optional fields
// left absent or null must read as.
Entry bare_entry() {
  Entry entry;
  entry.id = 1;
  entry.name = "n";
  entry.source = "/s";
  entry.category = "Other";
  entry.reason = "r";
  entry.status = EntryStatus::skipped;
  entry.size = 5;
  return entry;
}

TEST(RecordJsonRead, EntryOptionalFields) {
  const std::string fields =
      R"("id":1,"name":"n","source":"/s","category":"Other","reason":"r","status":"skipped","size":5)";
  // The identity key is left out entirely and still reads as no identity. The entry is read inside
  // a list, hence the surrounding brackets and the size check.
  const std::string absent_text = "[{" + fields + R"(,"destination":null,"collision":false}])";
  JsonReader absent(absent_text);
  auto entries = read_journal_entry(absent);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0], bare_entry());

  // In the array form both optional elements must be there, null or not:
  // without them every later element lands one field early.
  JsonReader array_form(R"([[1,"n","/s",null,"Other","r","skipped",null,5,false]])");
  entries = read_journal_entry(array_form);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ((*entries)[0], bare_entry());
  // With eight elements, "Other" fills the destination slot and the 5 lands in status, which
  // expects a string, at column 36.
  JsonReader short_form(R"([[1,"n","/s","Other","r","skipped",5,false]])");
  EXPECT_EQ(error_of(read_journal_entry(short_form)),
            "invalid type: integer `5`, expected a string at line 1 column 36");

  // No conversion is made: a collision given as the string "true" is refused.
  const std::string bad_bool_text = "[{" + fields + R"(,"collision":"true"}])";
  JsonReader bad_bool(bad_bool_text);
  EXPECT_EQ(error_of(read_journal_entry(bad_bool)),
            "invalid type: string \"true\", expected a boolean at line 1 column 112");
}

TEST(RecordJsonRead, PlanForms) {
  // In the object form, preset and undoSession may be left out; the plan then reads as no preset,
  // not an undo plan, with folders as given.
  const std::string organise = R"({"id":"1-2","source":"/d","created":3,"entries":[],"folders":4})";
  auto plan = read_plan_json(organise);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->is_undo());
  EXPECT_FALSE(plan->preset);
  EXPECT_EQ(plan->folders, 4u);

  // The array form needs all seven elements, so the optional preset and undo session cannot be
  // dropped there.
  EXPECT_EQ(error_of(read_plan_json(R"(["1-2","/d",3,[],4])")),
            "invalid length 5, expected struct Plan with 7 elements at line 1 column 19");
  plan = read_plan_json(R"(["1-2","/d",3,[],0,null,"9-9"])");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->undo_session, "9-9");
  // A torn journal line is not a plan.
  EXPECT_EQ(error_of(read_plan_json(organise.substr(0, 30))),
            "EOF while parsing a string at line 1 column 30");
}

// The start reads a plan line without its entries; it must refuse exactly
// the lines a whole read refuses, with the same text, or a damaged journal
// would be counted differently.
TEST(RecordJsonRead, PlanWithoutEntriesIsCheckedAsStrictly) {
  // One valid entry in the object form, which the cases below repeat, damage or wrap in the array
  // plan form.
  const std::string entry =
      R"({"id":1,"name":"a.pdf","source":"/d/a.pdf","destination":"/d/Documents/a.pdf",)"
      R"("category":"Documents","reason":"r","status":"ready","identity":null,"size":1,)"
      R"("collision":false})";
  // Doubled braces are literal braces in fmt; the lone {} is where the entries go.
  const auto plan_with = [](std::string_view entries) {
    return fmt::format(R"({{"id":"1-2","source":"/d","created":3,"entries":[{}],"folders":4}})",
                       entries);
  };
  // The lines cover one and two entries, an entry with a string id, an empty entry object, a
  // repeated id key, a negative id, a number as an entry, a trailing comma, trailing text, entries
  // as a map, a full array plan, and an array plan that is too short.
  const std::string lines[] = {
      plan_with(entry),
      plan_with(entry + "," + entry),
      plan_with(R"(["1","a","/s",null,"c","r","ready",null,1,false])"),
      plan_with(entry + ",{}"),
      plan_with(entry.substr(0, entry.size() - 1) + R"(,"id":2})"),
      plan_with(R"({"id":-1})"),
      plan_with(entry + ",5"),
      plan_with(entry + ","),
      plan_with(entry) + " x",
      R"({"id":"1-2","source":"/d","created":3,"entries":{},"folders":4})",
      R"(["1-2","/d",3,[)" + entry + R"(],4,null,"9-9"])",
      R"(["1-2","/d",3,[)" + entry + "]]",
  };
  // Both reads must agree on success. When both succeed, the checked plan has no entries and
  // equals the whole plan with its entries cleared.
  for (const std::string& line : lines) {
    auto whole = read_plan_json(line);
    auto checked = read_plan_json_without_entries(line);
    ASSERT_EQ(whole.has_value(), checked.has_value()) << line;
    if (!whole) {
      EXPECT_EQ(checked.error(), whole.error()) << line;
      continue;
    }
    EXPECT_TRUE(checked->entries.empty()) << line;
    whole->entries.clear();
    EXPECT_EQ(*checked, *whole) << line;
  }
}

TEST(RecordJsonRead, PresetAndRuleRules) {
  // A repeated key is refused even with the same value.
  JsonReader twice(
      R"({"id":"p","name":"a","name":"a","rules":[],"exclusions":[],"schemaVersion":1})");
  // The second "name" ends at column 27, where the error is reported.
  EXPECT_EQ(error_of(read_preset(twice)), "duplicate field `name` at line 1 column 27");

  JsonReader preset_null("null");
  // A null preset reads as an absent preset, not as an error.
  EXPECT_EQ(read_journal_preset(preset_null).value(), std::nullopt);

  JsonReader three(R"([["kind","value","more"]])");
  // A third element is refused as trailing characters at column 18, the opening quote of "more".
  EXPECT_EQ(error_of(read_journal_condition(three)), "trailing characters at line 1 column 18");

  // A leave rule keeps its destination and layout as they are.
  JsonReader rule(R"([{"id":"r","name":"n","enabled":true,"conditions":[["older","10"]],)"
                  R"("destination":"not a path","subfolders":"weird","action":"leave"}])");
  // Neither a destination that is not a path nor an unknown layout is checked on reading. The
  // condition is given in the array form.
  auto rules = read_journal_rule(rule);
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ((*rules)[0].destination, "not a path");
  EXPECT_EQ((*rules)[0].subfolders, "weird");
  EXPECT_EQ((*rules)[0].conditions[0], (Condition{ConditionKind::older, "10"}));

  // A number condition given as a JSON number is a wrong type.
  JsonReader number(R"([{"kind":"minSize","value":2.5}])");
  // Condition values must be JSON strings even when they are numbers, as the sample's "2.5" is
  // written.
  EXPECT_EQ(error_of(read_journal_condition(number)),
            "invalid type: floating point `2.5`, expected a string at line 1 column 30");
}

TEST(RecordJsonRead, FieldIndexes) {
  // Preset fields are counted from 0 in written order, so schemaVersion, the fifth, is 4; in a
  // rule, action is the seventh field, 6. The lookup is case-sensitive.
  EXPECT_EQ(preset_field_index("id"), 0u);
  EXPECT_EQ(preset_field_index("schemaVersion"), 4u);
  EXPECT_EQ(preset_field_index("schemaversion"), std::nullopt);
  EXPECT_EQ(rule_field_index("action"), 6u);
  EXPECT_EQ(rule_field_index("Action"), std::nullopt);
}

TEST(RecordJsonRead, NamesInMessages) {
  // Each message names the record it expected and the column of the offending value's last
  // character: 1 for "5", 2 inside "[5]", 4 for "true".
  EXPECT_EQ(error_of(read_settings_json("5")),
            "invalid type: integer `5`, expected struct Settings at line 1 column 1");
  JsonReader directories("[5]");
  EXPECT_EQ(error_of(read_journal_created_directory(directories)),
            "invalid type: integer `5`, expected struct CreatedDirectory at line 1 column 2");
  EXPECT_EQ(error_of(read_event_json("true")),
            "invalid type: boolean `true`, expected struct Event at line 1 column 4");
  // The damaged-record text is the given message with a fixed prefix.
  EXPECT_EQ(describe_damaged_record("trailing characters at line 1 column 5"),
            "Damaged recovery record: trailing characters at line 1 column 5");
}

}  // namespace
}  // namespace zelk
