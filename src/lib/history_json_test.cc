/*
 * Tests that write_history_json, which writes each session as its journal is read and reorders at
 * the end, gives exactly the bytes that write_sessions_json gives for list_sessions, and the same
 * failure text. add_session builds a real source folder of files, a plan for them and a journal in
 * which the entries with even ids are really moved on disk and the odd ones are logged skipped. It
 * can also leave the journal without its finish line. The cases cover an absent and an empty
 * history folder, one large session, times out of order with a tie, and a damaged journal among
 * good ones.
 */
#include "lib/history_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/replay.h"
#include "platform/path_text.h"
#include "records/record_json.h"
#include "support/hand_built_plans.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using ::zelk::testing::event_line;
using ::zelk::testing::ready_entry;
using ::zelk::testing::ScopedTempDir;
using ::zelk::testing::write_file;

// The history answer written session by session as its journals are read
// must be the very bytes of the whole list written at once, newest first.
class HistoryJsonTest : public ::testing::Test {
 public:
  // A session of `files` entries created at `created`, its journal as a run
  // that moved every second file left it.
  void add_session(const std::string& id, uint64_t created, size_t files, bool finished = true) {
    const Path source = dir_.join("Downloads-" + id);
    fs::create_directories(join_path(source, "Documents"));
    std::vector<Entry> entries;
    for (size_t i = 0; i < files; ++i) {
      const std::string name = "file " + std::to_string(i) + ".pdf";
      write_file(join_path(source, name), name);
      entries.push_back(ready_entry(i, source, name, join_path(source, "Documents"), "Documents"));
    }
    // The id and time are set by hand so that each case controls the order of the sessions.
    Plan plan = testing::organise_plan(source, entries);
    plan.id = id;
    plan.created = created;
    // The journal is the plan's JSON line followed by a start event, then one or two event lines
    // per entry.
    std::string text = *write_plan_json(plan) + "\n" + event_line("start", std::nullopt, "") + "\n";
    for (const Entry& entry : plan.entries) {
      if (entry.id % 2 == 0) {
        // The file is renamed before its moved line is written, so the disk agrees with the
        // journal.
        fs::rename(entry.source, *entry.destination);
        text += event_line("intent", entry.id, "") + "\n" + event_line("moved", entry.id, "Moved") +
                "\n";
      } else {
        text += event_line("skipped", entry.id, "Left for a reason") + "\n";
      }
    }
    if (finished) text += event_line("finish", std::nullopt, "partial") + "\n";
    fs::create_directories(history_);
    write_file(join_path(history_, id + ".jsonl"), text);
  }

  ScopedTempDir dir_;
  Path history_ = dir_.join("history");
};

TEST_F(HistoryJsonTest, WrittenAsReadIsTheWholeListWrittenAtOnce) {
  struct Case {
    const char* what;
    std::function<void(HistoryJsonTest&)> make;
  };
  const Case cases[] = {
      {"no history folder", [](HistoryJsonTest&) {}},
      {"an empty history folder", [](HistoryJsonTest& t) { fs::create_directories(t.history_); }},
      {"one large session", [](HistoryJsonTest& t) { t.add_session("1-100", 1700000000, 3000); }},
      {"sessions out of order, two made at the same second",
       [](HistoryJsonTest& t) {
         // Taken in the order they are added, these times are not newest first. Unless they are
         // listed that way, the reordering path is used. 1-1 and 1-3 share a second, which checks
         // that the stable sort keeps listing order for equal times.
         t.add_session("1-1", 1700000001, 3);
         t.add_session("1-2", 1700000300, 40, false);
         t.add_session("1-3", 1700000001, 5);
         t.add_session("1-4", 1700000200, 1);
       }},
      {"a damaged journal among sessions",
       [](HistoryJsonTest& t) {
         t.add_session("1-5", 1700000005, 2);
         // A file whose first line is not a plan; both writers must treat it in the same way.
         write_file(join_path(t.history_, "1-6.jsonl"), "not a plan\n");
         t.add_session("1-7", 1700000007, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no history folder, which the first case relies on.
    fs::remove_all(history_);
    c.make(*this);
    auto streamed = write_history_json(history_);
    auto sessions = list_sessions(history_);
    ASSERT_TRUE(sessions.has_value()) << sessions.error();
    auto whole = write_sessions_json(*sessions);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // The streamed answer is checked only after the whole list was written, so a failure in either
    // names its own side.
    ASSERT_TRUE(streamed.has_value()) << streamed.error();
    EXPECT_EQ(*streamed, *whole);
  }
}

TEST_F(HistoryJsonTest, FailuresAreTheListsOwn) {
  // A history folder that is a file cannot be listed: the same text.
  write_file(history_, "not a folder");
  auto streamed = write_history_json(history_);
  auto listed = list_sessions(history_);
  ASSERT_FALSE(listed.has_value());
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error(), listed.error());
}

}  // namespace
}  // namespace zelk
