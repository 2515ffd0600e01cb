// The history listed without its entries and a session's entries read a
// slice at a time, against the history answer they stand in for, through
// the router on journals written into a real data folder.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/harness.h"
#include "journal/journal.h"
#include "lib/app.h"
#include "platform/path_text.h"
#include "records/json_value.h"
#include "records/record_json.h"
#include "support/hand_built_plans.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::event_line;
using testing::invoke;
using testing::json_string;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;
using testing::write_settled;

// The refusal text `history_sessions` gives while `begin_operation` holds the busy flag, as
// checked at the end of the file.
constexpr std::string_view k_busy = "Wait for the current operation to finish";

// A value's members in text order, each scalar as text and every array as
// its length: what the light listing must give for a history object whose
// entries it counts rather than lists.
using Members = std::vector<std::pair<std::string, std::string>>;

// Strings get a leading quote so that a string "12" cannot match the number 12 or an array of
// twelve. Booleans and nulls all become "?", so those members compare by key only. Anything not an
// object records a failure and yields no members.
Members members_of(const JsonValue& object) {
  Members members;
  const JsonValue::Object* fields = object.as_object();
  if (fields == nullptr) {
    ADD_FAILURE() << "not an object";
    return members;
  }
  for (const auto& [key, value] : *fields) {
    std::string text;
    if (const std::string* s = value.as_string()) {
      text = "\"" + *s;
    } else if (const JsonNumber* n = value.as_number()) {
      text = std::to_string(n->u);
    } else if (const JsonValue::Array* a = value.as_array()) {
      text = std::to_string(a->size());
    } else {
      text = "?";
    }
    members.emplace_back(key, text);
  }
  return members;
}

class SessionListing : public ::testing::Test {
 public:
  // Runs after the members are built, so ZELK_DATA_DIR already points at temp_/data when setup()
  // reads it. Every invoke in a test goes through this one state_.
  void SetUp() override {
    auto made = setup();
    ASSERT_TRUE(made.has_value()) << made.error();
    state_ = *made;
  }

  // Expects the command to be answered; on a refusal it records a failure and returns "", so the
  // caller's checks go on against empty text.
  std::string answer(std::string_view command, std::string_view args = "{}") {
    auto reply = invoke(state_, command, args);
    EXPECT_TRUE(reply.has_value()) << command << " " << args << ": " << reply.error();
    return reply.value_or("");
  }
  // Expects the command to be refused and returns the error text; if it was answered, the answer
  // is printed and "" returned.
  std::string refusal(std::string_view command, std::string_view args) {
    auto reply = invoke(state_, command, args);
    EXPECT_FALSE(reply.has_value()) << command << " " << args << " answered " << *reply;
    return reply ? "" : reply.error();
  }
  // The doubled braces are fmt escapes: slice_args("6-1", 0, 5) gives
  // {"sessionId":"6-1","start":0,"count":5}, with the id quoted by json_string.
  static std::string slice_args(std::string_view id, uint64_t start, uint64_t count) {
    return fmt::format(R"({{"sessionId":{},"start":{},"count":{}}})", json_string(id), start,
                       count);
  }

  // The file the router finds a session by: for "3-2" it is <history>/3-2.jsonl.
  Path journal(std::string_view id) const {
    return join_path(history_, std::string(id) + ".jsonl");
  }

  // An entry of `folder` moving `name` into `folder`/Documents; with the
  // identity of the file when it is there.
  Entry entry_of(uint64_t id, const Path& folder, const std::string& name) {
    Entry entry;
    entry.id = id;
    entry.name = name;
    entry.source = join_path(folder, name);
    entry.destination = join_path(join_path(folder, "Documents"), name);
    entry.category = "Documents";
    entry.reason = "Quick tidy \u00b7 Documents";
    entry.status = EntryStatus::ready;
    // Read from disk when the entry is made: in add_interrupted this is before any rename, so
    // entries 0 and 3 keep the identity of files later moved.
    entry.identity = testing::identity_at(entry.source);
    return entry;
  }

  // The journal of a session: its plan line, then `events` as they stand.
  void write_journal(const std::string& id, uint64_t created, const Path& source,
                     std::vector<Entry> entries, const std::string& events) {
    Plan plan = testing::organise_plan(source, std::move(entries));
    // Overwriting the id keeps the plan line in step with the file name journal(id) gives.
    plan.id = id;
    plan.created = created;
    // Needed because each case of the first test removes the history folder before writing.
    fs::create_directories(history_);
    write_file(journal(id), *write_plan_json(plan) + "\n" + events);
  }

  // `files` entries of plain names, most moved, some skipped or excluded,
  // the session finished with `finish`; an undo run after it where asked.
  void add_run(const std::string& id, uint64_t created, size_t files, std::string_view finish,
               bool undone) {
    // Each session gets its own source folder named by its id, so runs never share paths.
    const Path source = temp_.join("src-" + id);
    std::vector<Entry> entries;
    std::string events = event_line("start", std::nullopt, "") + "\n";
    for (size_t i = 0; i < files; ++i) {
      entries.push_back(entry_of(i, source, fmt::format("file {}.pdf", i)));
      // For nine files: 3 is excluded, 4 is skipped, and 0, 1, 2, 5, 6, 7 and 8 get intent and
      // moved lines. At 24 the exclusion wins over the skip, since it is tested first.
      if (i % 7 == 3) {
        events += event_line("excluded", i, "Left out") + "\n";
      } else if (i % 5 == 4) {
        events += event_line("skipped", i, "Already there") + "\n";
      } else {
        events += event_line("intent", i, "") + "\n" + event_line("moved", i, "Moved") + "\n";
      }
    }
    // The planner's own words, never reached by a run.
    entries.back().status = EntryStatus::unchanged;
    events += event_line("finish", std::nullopt, finish) + "\n";
    if (undone) {
      events += event_line("start", std::nullopt, "") + "\n";
      // Steps by two over every index, so the undo also names entries the run skipped or excluded,
      // such as 4 in a run of nine.
      for (size_t i = 0; i < files; i += 2) {
        events +=
            event_line("undoIntent", i, "") + "\n" + event_line("undone", i, "Restored") + "\n";
      }
      events += event_line("finish", std::nullopt, "undo complete") + "\n";
    }
    write_journal(id, created, source, std::move(entries), events);
  }

  // A run stopped between intents and outcomes: one move done on disk, one
  // not begun, one move back done, one not begun; no "finish".
  void add_interrupted(const std::string& id, uint64_t created) {
    const Path source = temp_.join("src-" + id);
    // Made first so that the renames into Documents below can succeed.
    fs::create_directories(join_path(source, "Documents"));
    std::vector<Entry> entries;
    for (size_t i = 0; i < 6; ++i) {
      write_settled(join_path(source, fmt::format("f{}.txt", i)), fmt::format("file {}", i));
      entries.push_back(entry_of(i, source, fmt::format("f{}.txt", i)));
    }
    // 0: moved by the run before it stopped; 2: moved, then put back.
    fs::rename(entries[0].source, *entries[0].destination);
    std::string events = event_line("start", std::nullopt, "") + "\n";
    for (uint64_t i : {0, 1}) events += event_line("intent", i, "") + "\n";
    for (uint64_t i : {2, 3}) {
      events += event_line("intent", i, "") + "\n" + event_line("moved", i, "Moved") + "\n";
    }
    fs::rename(entries[3].source, *entries[3].destination);
    // This "finish" closes the organising run; the undo started after it has none, and its two
    // intents have no outcome lines.
    events += event_line("finish", std::nullopt, "complete") + "\n";
    events += event_line("start", std::nullopt, "") + "\n";
    for (uint64_t i : {2, 3}) events += event_line("undoIntent", i, "") + "\n";
    write_journal(id, created, source, std::move(entries), events);
  }

  // Ids out of plan order, some shared: an event names the first entry
  // with its id only.
  void add_shared_ids(const std::string& id, uint64_t created) {
    const Path source = temp_.join("src-" + id);
    std::vector<Entry> entries;
    // Positions 0 and 2 share id 5, 1 and 4 share 3, and 3 and 6 share 0.
    const uint64_t ids[] = {5, 3, 5, 0, 3, 9, 0, 1};
    entries.reserve(std::size(ids));
    for (size_t at = 0; at < std::size(ids); ++at) {
      entries.push_back(entry_of(ids[at], source, fmt::format("s{}.txt", at)));
    }
    std::string events = event_line("start", std::nullopt, "") + "\n";
    // Id 42 matches no entry, and no "finish" line is written for this run.
    for (uint64_t i : {5, 0, 3, 1, 42}) events += event_line("moved", i, "Moved") + "\n";
    events += event_line("skipped", 9, "Held") + "\n";
    write_journal(id, created, source, std::move(entries), events);
  }

  // history_sessions is history with each entries array counted, and the
  // slices of every size, joined, are each session's entries byte for byte.
  void expect_listing_matches_history() {
    const std::string history = answer("history");
    const std::string listing = answer("history_sessions");
    auto whole = parse_json_value(history);
    auto light = parse_json_value(listing);
    ASSERT_TRUE(whole.has_value() && light.has_value()) << history << "\n" << listing;
    const JsonValue::Array& sessions = *whole->as_array();
    ASSERT_NE(light->as_array(), nullptr);
    ASSERT_EQ(light->as_array()->size(), sessions.size()) << listing;
    for (size_t at = 0; at < sessions.size(); ++at) {
      Members expected = members_of(sessions[at]);
      // Entries must be the last member of each history object. Renaming it lets the light object
      // be compared key for key and in order, with its count against the array's length: 1234
      // entries give "1234" on both sides.
      ASSERT_EQ(expected.back().first, "entries");
      expected.back().first = "entryCount";
      EXPECT_EQ(members_of((*light->as_array())[at]), expected) << listing;

      const std::string id = *sessions[at].find("id")->as_string();
      const size_t count = sessions[at].find("entries")->as_array()->size();
      // Finds the session in the raw history text by its opening `{"id":<id>,`, which needs id to
      // be the first member. The first "entries": after it is then this session's array.
      const size_t object = history.find("{\"id\":" + json_string(id) + ",");
      ASSERT_NE(object, std::string::npos);
      const size_t entries = history.find("\"entries\":", object);
      // A stub's id may not be one a journal can be found by.
      if (!journal_path(history_, id)) continue;
      // Slices of one over a large session would read its journal once an entry.
      const std::vector<uint64_t> sizes =
          count > 100 ? std::vector<uint64_t>{13, 1000} : std::vector<uint64_t>{1, 3, 1000};
      // For 1234 entries, slices of 13 need 95 requests and slices of 1000 need two.
      for (uint64_t size : sizes) {
        SCOPED_TRACE(fmt::format("session {} in slices of {}", id, size));
        std::string joined;
        // A session without entries is asked once, for its total.
        for (uint64_t start = 0; start == 0 || start < count; start += size) {
          // Each slice must begin with the history's count as total and the asked start, and end
          // with "]}". For 40 entries in slices of 3, starts run 0, 3 … 39, fourteen requests, the
          // last carrying one entry.
          const std::string slice = answer("session_entries", slice_args(id, start, size));
          const std::string head =
              fmt::format(R"({{"total":{},"start":{},"entries":[)", count, start);
          ASSERT_TRUE(slice.starts_with(head) && slice.ends_with("]}")) << slice;
          // Commas go only between slices, so a session without entries joins to "" and is
          // compared as "entries":[]}.
          if (!joined.empty()) joined += ',';
          joined += slice.substr(head.size(), slice.size() - head.size() - 2);
        }
        // The 13 is the 11 characters of "entries":[ plus the closing "]}". Matching the history
        // text byte for byte requires both that slices write each entry exactly as history does
        // and that entries close the session object.
        EXPECT_EQ(history.substr(entries, joined.size() + 13), "\"entries\":[" + joined + "]}");
      }
    }
  }

  testing::ScopedTempDir temp_;
  // Declared after temp_, which it and history_ use to build their paths; it sets the variable for
  // the fixture's lifetime and restores it afterwards.
  ScopedEnv data_env_{"ZELK_DATA_DIR", temp_.join("data")};
  Path history_ = temp_.join("data/history");
  // Filled in SetUp and shared by every invoke, so cases within one test all run against the same
  // state.
  std::shared_ptr<State> state_;
};

// The same state_ answers every case while the folder is rebuilt between them, so each listing
// must come from the folder as it stands.
TEST_F(SessionListing, ListingAndSlicesAreTheHistorysOwn) {
  struct Case {
    const char* what;
    std::function<void(SessionListing&)> make;
  };
  const Case cases[] = {
      {"no history folder", [](SessionListing&) {}},
      {"an empty history folder", [](SessionListing& t) { fs::create_directories(t.history_); }},
      {"organising runs, one undone, one large",
       [](SessionListing& t) {
         // Two sessions share a created time, and 1-1 is large enough to take the 13 and 1000
         // slice sizes.
         t.add_run("1-1", 1700000100, 1234, "partial", false);
         t.add_run("1-2", 1700000200, 40, "complete", true);
         t.add_run("1-3", 1700000100, 9, "cancelled", false);
       }},
      {"interrupted with unsettled intents",
       [](SessionListing& t) { t.add_interrupted("2-1", 1700000300); }},
      {"damaged journals among sessions",
       [](SessionListing& t) {
         t.add_run("3-1", 1700000400, 5, "complete", false);
         fs::create_directories(t.history_);
         // A journal whose plan line does not parse, beside one with an extra line that ends in a
         // newline but does not parse, and a file whose name holds a space.
         write_file(t.journal("3-2"), "not a plan\n");
         t.add_run("3-3", 1700000401, 5, "complete", false);
         write_file(t.journal("3-3"), read_file(t.journal("3-3")) + "{\"kind\":\n");
         write_file(join_path(t.history_, "not a session.jsonl"), "");
       }},
      {"a torn last line",
       [](SessionListing& t) {
         t.add_run("4-1", 1700000500, 12, "complete", true);
         // No newline follows, so this line is torn rather than merely damaged.
         write_file(t.journal("4-1"), read_file(t.journal("4-1")) + R"({"kind":"undoInt)");
       }},
      {"ids out of order and shared",
       [](SessionListing& t) { t.add_shared_ids("5-1", 1700000600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all on a path that is not there removes nothing without error, which the "no history
    // folder" case needs.
    fs::remove_all(history_);
    c.make(*this);
    expect_listing_matches_history();
  }
}

TEST_F(SessionListing, SliceEdgesAndRefusals) {
  // entry_of receives the loop index, so the 1500 entries have ids 0 to 1499 in plan order.
  add_run("6-1", 1700000700, 1500, "complete", false);
  const auto entries_of = [&](uint64_t start, uint64_t count) {
    const std::string answered = answer("session_entries", slice_args("6-1", start, count));
    std::vector<uint64_t> ids;
    auto value = parse_json_value(answered);
    if (!value || value->find("entries") == nullptr) {
      ADD_FAILURE() << "not a slice: " << answered;
      return ids;
    }
    // The total is the session's entry count whatever slice is asked for.
    EXPECT_EQ(value->find("total")->as_number()->u, 1500u);
    EXPECT_EQ(value->find("start")->as_number()->u, start);
    for (const JsonValue& entry : *value->find("entries")->as_array()) {
      ids.push_back(entry.find("id")->as_number()->u);
    }
    return ids;
  };
  EXPECT_EQ(entries_of(0, 1), std::vector<uint64_t>{0});
  // Start 1499 leaves one entry even though 1000 were asked for; start 1000 leaves 500.
  EXPECT_EQ(entries_of(1499, 1000), std::vector<uint64_t>{1499});
  EXPECT_EQ(entries_of(1498, 5), (std::vector<uint64_t>{1498, 1499}));
  EXPECT_EQ(entries_of(1000, 1000).size(), 500u);
  // A count of 1000 takes exactly 1000 entries even with more behind them.
  EXPECT_EQ(entries_of(1, 1000).size(), 1000u);
  EXPECT_TRUE(entries_of(1500, 3).empty());
  // A start at the largest u64 is answered with no entries, not refused.
  EXPECT_TRUE(entries_of(18446744073709551615u, 1000).empty());

  struct Case {
    std::string args;
    std::string error;
  };
  // The count must lie from 1 to 1000. Each error below is the text after the "invalid args `"
  // prefix added when it is compared.
  const Case cases[] = {
      {slice_args("6-1", 0, 0),
       "count` for command `session_entries`: invalid value: integer "
       "`0`, expected a number from 1 to 1000"},
      {slice_args("6-1", 0, 1001),
       "count` for command `session_entries`: invalid value: integer "
       "`1001`, expected a number from 1 to 1000"},
      {R"({"start":0,"count":5})",
       "sessionId` for command `session_entries`: command session_entries missing required key "
       "sessionId"},
      {R"({"sessionId":"6-1","count":5})",
       "start` for command `session_entries`: command session_entries missing required key "
       "start"},
      {R"({"sessionId":"6-1","start":0})",
       "count` for command `session_entries`: command session_entries missing required key "
       "count"},
      {R"({"sessionId":61,"start":0,"count":5})",
       "sessionId` for command `session_entries`: invalid type: integer `61`, expected a string"},
      {R"({"sessionId":"6-1","start":"0","count":5})",
       "start` for command `session_entries`: invalid type: string \"0\", expected u64"},
      {R"({"sessionId":"6-1","start":-1,"count":5})",
       "start` for command `session_entries`: invalid value: integer `-1`, expected u64"},
      {R"({"sessionId":"6-1","start":0,"count":2.5})",
       "count` for command `session_entries`: invalid type: floating point `2.5`, expected u64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal("session_entries", c.args), "invalid args `" + c.error) << c.args;
  }
  // An id not of the accepted form gets this fixed message, not the missing-session one.
  EXPECT_EQ(refusal("session_entries", slice_args("6-x", 0, 5)), "Invalid session identifier");
  // A session that is not there is refused as undoing it is.
  const std::string gone = refusal("preview_undo", R"({"sessionId":"6-2"})");
  EXPECT_FALSE(gone.empty());
  EXPECT_EQ(refusal("session_entries", slice_args("6-2", 0, 5)), gone);
  // One whose journal cannot be read has no entries, as its stub has none.
  write_file(journal("6-3"), "not a plan\n");
  // The asked start is echoed even past a total of zero.
  EXPECT_EQ(answer("session_entries", slice_args("6-3", 4, 5)),
            R"({"total":0,"start":4,"entries":[]})");
}

TEST_F(SessionListing, OnlyTheGuardedListingCutsATornTail) {
  add_run("7-1", 1700000800, 3, "complete", false);
  const std::string whole = read_file(journal("7-1"));
  write_file(journal("7-1"), whole + R"({"kind":"sta)");
  const auto size = [&] { return fs::file_size(journal("7-1")); };
  const uintmax_t torn = size();
  // Position 1 means "total":3 follows the opening brace directly, counting only the three whole
  // entries.
  EXPECT_EQ(answer("session_entries", slice_args("7-1", 0, 10)).find(R"("total":3,)"), 1u);
  EXPECT_EQ(size(), torn) << "the slice's reading wrote to the journal";
  answer("history_sessions");
  // Only the listing truncates the journal back to its last whole line.
  EXPECT_EQ(size(), whole.size());
}

TEST_F(SessionListing, SlicesAreAnsweredWhileAnOperationHoldsTheBusyFlag) {
  add_run("8-1", 1700000900, 4, "complete", false);
  // Holds the busy flag until release: the listing is refused meanwhile, while slices are still
  // answered.
  auto guard = begin_operation(*state_);
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(refusal("history_sessions", "{}"), k_busy);
  EXPECT_EQ(answer("session_entries", slice_args("8-1", 2, 1000)).find(R"({"total":4,"start":2,)"),
            0u);
  guard->release();
  // After release the listing answers again, starting with the one session.
  EXPECT_EQ(answer("history_sessions").find(R"([{"id":"8-1",)"), 0u);
}

}  // namespace
}  // namespace zelk
