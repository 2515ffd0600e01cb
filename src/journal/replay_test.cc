/*
 * Checks replay by writing real journals, a plan line followed by event lines, into a temporary
 * history folder after arranging the files on disk, then reading back what load_session_summary,
 * list_sessions and sort_sessions_newest_first give. ReplayTest builds a source folder holding one
 * file, a ready entry for it bound for a Documents subfolder, and an empty history folder.
 * write_journal turns a plan and events into a journal, and replay loads it and reports a load
 * failure. ListSessionsTest reuses that fixture to cover the folder listing: newest-first order,
 * files it ignores, and the stubs it makes for unreadable journals, links, FIFOs and oversized
 * files.
 */
#include "journal/replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "records/record_json.h"
#include "support/hand_built_plans.h"
#include "support/record_words.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::zelk::testing::event_line;
using ::zelk::testing::ready_entry;
using ::zelk::testing::ScopedTempDir;
using ::zelk::testing::write_file;

// Dereferences the entry's destination, so the entry must have one, and its folder must already
// exist; SetUp creates Documents for the fixture's entry.
void move_to_destination(const Entry& entry) { fs::rename(entry.source, *entry.destination); }

// Journals written line by line over real files, as a run would have left
// them.
class ReplayTest : public ::testing::Test {
 protected:
  // Also called again by hand for each table case, after the previous case removed the source
  // folder, so it rebuilds the file, the entry and the Documents folder from nothing;
  // create_directories does not fail on the history folder that is still there.
  void SetUp() override {
    fs::create_directories(source_);
    fs::create_directories(history_);
    write_file(join_path(source_, "a.pdf"), "a");
    entry_ = ready_entry(0, source_, "a.pdf", join_path(source_, "Documents"), "Documents");
    fs::create_directories(join_path(source_, "Documents"));
  }

  // Every line, the last included, ends in a newline, so the journal never has a torn tail for
  // replay to repair. The file is named after the plan's id.
  Path write_journal(const Plan& plan, const std::vector<std::string>& events) {
    std::string text = *write_plan_json(plan) + "\n";
    for (const std::string& line : events) text += line + "\n";
    const Path path = join_path(history_, plan.id + ".jsonl");
    write_file(path, text);
    return path;
  }

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions cannot return from a function
  // that returns a value; on failure the test goes on with an empty summary.
  SessionSummary replay(const Plan& plan, const std::vector<std::string>& events) {
    auto summary = load_session_summary(write_journal(plan, events));
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return summary.value_or(SessionSummary{});
  }

  // Declared before source_ and history_ because members are initialised in declaration order and
  // both paths are built from it.
  ScopedTempDir dir_;
  Path source_ = dir_.join("Downloads");
  Path history_ = dir_.join("history");
  Entry entry_;
};

// Each case leaves a single intent or undoIntent with no outcome after it, so the session stays
// interrupted and the entry's status depends only on what the two paths hold.
TEST_F(ReplayTest, InterruptedMovesAreSettledFromBothPaths) {
  struct Case {
    const char* what;
    const char* kind;
    std::function<void(const Entry&)> disk;
    const char* status;
    const char* reason;
  };
  // An intent settles as moved only when the file is gone from its source and the destination
  // still holds it unchanged; a changed file, a file at both paths or a file at neither gives
  // skipped. An undoIntent settles as undone only when the file is back at its source alone.
  const Case cases[] = {
      {"moved, unchanged", "intent", [](const Entry& e) { move_to_destination(e); }, "moved",
       "Recovered a completed move after interruption"},
      {"moved, then edited", "intent",
       [](const Entry& e) {
         // The edit changes the content length, so the file at the destination no longer matches
         // what was announced.
         move_to_destination(e);
         write_file(*e.destination, "longer now");
       },
       "skipped", "Interrupted move was not confirmed; inspect both paths"},
      {"still at its source, same file at the destination too", "intent",
       [](const Entry& e) { fs::create_hard_link(e.source, *e.destination); }, "skipped",
       "Interrupted move was not confirmed; inspect both paths"},
      {"gone from both", "intent", [](const Entry& e) { fs::remove(e.source); }, "skipped",
       "Interrupted move was not confirmed; inspect both paths"},
      {"back at its source", "undoIntent", [](const Entry&) {}, "undone",
       "Recovered a completed undo after interruption"},
      {"still at the destination", "undoIntent", [](const Entry& e) { move_to_destination(e); },
       "moved", "Undo interrupted; preview recovery again"},
      {"at both paths", "undoIntent",
       [](const Entry& e) { fs::create_hard_link(e.source, *e.destination); }, "moved",
       "Undo interrupted; preview recovery again"},
  };
  // SetUp is rerun so that each case starts from the same file on disk and a freshly built entry.
  for (const Case& c : cases) {
    SetUp();
    c.disk(entry_);
    Plan plan = testing::organise_plan(source_, {entry_});
    SessionSummary summary =
        replay(plan, {event_line("start", std::nullopt, ""), event_line(c.kind, 0, "")});
    ASSERT_EQ(summary.entries.size(), 1u);
    EXPECT_EQ(summary.entries[0].status, c.status) << c.what;
    EXPECT_EQ(summary.entries[0].reason, c.reason) << c.what;
    EXPECT_EQ(summary.state, "interrupted");
    // Only a settled moved entry counts as moved, and recoverable must follow moved, as the header
    // says.
    EXPECT_EQ(summary.moved, std::string_view(c.status) == "moved" ? 1u : 0u) << c.what;
    EXPECT_EQ(summary.recoverable, summary.moved);
    EXPECT_EQ(summary.undone, std::string_view(c.status) == "undone" ? 1u : 0u) << c.what;
    // Clears the source folder so the next SetUp starts clean; the history folder and its journals
    // are left.
    fs::remove_all(source_);
  }
}

// With no event at all, the ready entry becomes pending with its plan reason, while entries that
// were unchanged or skipped in the plan keep their status.
TEST_F(ReplayTest, PlanLineAloneIsInterruptedWithPendingEntries) {
  Entry unchanged = entry_;
  unchanged.id = 1;
  unchanged.status = EntryStatus::unchanged;
  unchanged.reason = "No matching rule";
  Entry skipped = entry_;
  skipped.id = 2;
  skipped.status = EntryStatus::skipped;
  Plan plan = testing::organise_plan(source_, {entry_, unchanged, skipped});
  SessionSummary summary = replay(plan, {});
  EXPECT_EQ(summary.id, plan.id);
  EXPECT_EQ(summary.source, source_);
  EXPECT_EQ(summary.created, plan.created);
  EXPECT_EQ(summary.state, "interrupted");
  EXPECT_EQ(summary.entries[0].status, "pending");
  EXPECT_EQ(summary.entries[0].reason, entry_.reason);
  // Two because the pending entry counts among the skipped along with the plan's skipped entry:
  // entries 0 and 2.
  EXPECT_EQ(summary.skipped, 2u);
  EXPECT_EQ(summary.unchanged, 1u);
}

// One journal grows through three stages: a finished organising run, an undo run with no finish,
// then a finished undo run.
TEST_F(ReplayTest, StateFollowsTheLastRun) {
  Entry second = entry_;
  second.id = 1;
  Entry third = entry_;
  third.id = 2;
  Plan plan = testing::organise_plan(source_, {entry_, second, third});
  const std::vector<std::string> organised = {
      event_line("start", std::nullopt, ""),
      event_line("intent", 0, ""),
      event_line("moved", 0, "Moved"),
      event_line("intent", 1, ""),
      event_line("moved", 1, "Moved"),
      event_line("excluded", 2, "Left in place by you"),
      event_line("moved", 99, "Moved"),  // names no entry: ignored
      event_line("finish", std::nullopt, "complete")};

  SessionSummary complete = replay(plan, organised);
  EXPECT_EQ(complete.state, "complete");
  EXPECT_EQ(complete.moved, 2u);
  EXPECT_EQ(complete.recoverable, 2u);
  // The entry excluded by the user is counted as unchanged, which gives 1.
  EXPECT_EQ(complete.unchanged, 1u);
  EXPECT_EQ(complete.entries[2].reason, "Left in place by you");

  // A second "start" opens an undo run; without its own finish the state is interrupted even
  // though the organising run finished.
  std::vector<std::string> undo_unfinished = organised;
  undo_unfinished.push_back(event_line("start", std::nullopt, ""));
  undo_unfinished.push_back(event_line("undone", 1, "Restored"));
  undo_unfinished.push_back(event_line("undoSkipped", 0, "File changed, moved, or is in use"));
  SessionSummary interrupted = replay(plan, undo_unfinished);
  EXPECT_EQ(interrupted.state, "interrupted");
  EXPECT_EQ(interrupted.undone, 1u);
  // Entry 0's undoSkipped leaves it counted as moved, so moved is 1 while undone is 1.
  EXPECT_EQ(interrupted.moved, 1u) << "an entry the undo could not restore still counts as moved";
  EXPECT_EQ(interrupted.entries[0].status, "undoSkipped");

  std::vector<std::string> undone = organised;
  for (const std::string& line :
       {event_line("start", std::nullopt, ""), event_line("undone", 1, "Restored"),
        event_line("undone", 0, "Restored"), event_line("finish", std::nullopt, "undo complete")}) {
    undone.push_back(line);
  }
  SessionSummary restored = replay(plan, undone);
  EXPECT_EQ(restored.state, "undo complete");
  EXPECT_EQ(restored.undone, 2u);
  // Both entries restored: nothing is left counted as moved, so nothing is left to recover.
  EXPECT_EQ(restored.moved, 0u);
  EXPECT_EQ(restored.recoverable, 0u);
}

// A journal holds what it holds: a status or a finish word the program never
// writes is shown as it stands and counted among the skipped.
TEST_F(ReplayTest, ForeignStatusesAndFinishWordsAreKept) {
  // The second entry carries a plan status outside the known words, and the first gets an event
  // whose kind is "start" with an entry id.
  Entry second = entry_;
  second.id = 1;
  second.status = Word<EntryStatus>(EntryStatus::other, "held back");
  Plan plan = testing::organise_plan(source_, {entry_, second});
  SessionSummary summary =
      replay(plan, {event_line("start", std::nullopt, ""), event_line("start", 0, "odd"),
                    event_line("finish", std::nullopt, "stopped by hand")});
  EXPECT_EQ(summary.state, "stopped by hand");
  EXPECT_EQ(summary.entries[0].status, "start");
  EXPECT_EQ(summary.entries[0].reason, "odd");
  EXPECT_EQ(summary.entries[1].status, "held back");
  // Both foreign statuses count as skipped, giving 2, and none of the other counts.
  EXPECT_EQ(summary.skipped, 2u);
  EXPECT_EQ(summary.moved + summary.unchanged + summary.failed + summary.undone, 0u);
}

// The first replay sees the file only at the destination; the check is that reading left the
// journal byte for byte as it was.
TEST_F(ReplayTest, SettlingRecordsNothing) {
  move_to_destination(entry_);
  Plan plan = testing::organise_plan(source_, {entry_});
  const Path journal =
      write_journal(plan, {event_line("start", std::nullopt, ""), event_line("intent", 0, "")});
  const std::string before = testing::read_file(journal);
  ASSERT_TRUE(load_session_summary(journal).has_value());
  EXPECT_EQ(testing::read_file(journal), before);
  // The disk changed since: the next replay settles the intent afresh.
  fs::rename(*entry_.destination, entry_.source);
  auto again = load_session_summary(journal);
  ASSERT_TRUE(again.has_value());
  // With the file back at its source and not at the destination, the same intent now settles as
  // skipped.
  EXPECT_EQ(again->entries[0].status, "skipped");
}

// Replay looked every event's entry up afresh, which took half a minute for a
// session this size; each entry's status must still come from its own events.
TEST_F(ReplayTest, LargeSessionGivesEveryEntryItsLastEvent) {
  // Entries are sorted into ten kinds by last digit: 8 is skipped and 9 unchanged in the plan, and
  // 0 to 7 are ready.
  constexpr uint64_t count = 30'000;
  constexpr uint64_t shared_id = 5;  // also the id of one more entry at the plan's end
  std::vector<Entry> entries;
  entries.reserve(count + 1);
  for (uint64_t id = 0; id < count; ++id) {
    Entry entry;
    entry.id = id;
    entry.name = fmt::format("file {}.pdf", id);
    entry.source = join_path(source_, entry.name);
    entry.destination = join_path(join_path(source_, "Documents"), entry.name);
    entry.category = "Documents";
    entry.reason = "Quick tidy \u00b7 Documents";
    entry.status = id % 10 == 8   ? EntryStatus::skipped
                   : id % 10 == 9 ? EntryStatus::unchanged
                                  : EntryStatus::ready;
    entries.push_back(entry);
  }
  // A copy of entry 5 appended at position 30,000 has the same id as entry 5; events must reach
  // only the first entry with that id.
  Entry shared = entries[shared_id];
  shared.name = "second of its id.pdf";
  entries.push_back(shared);
  const Plan plan = testing::organise_plan(source_, entries);

  // The organising run: ids rising. Then an undo run, its plan's ids falling
  // from the last to the first, stopped right after announcing entry 0.
  std::vector<std::string> events = {event_line("start", std::nullopt, "")};
  for (uint64_t id = 0; id < count; ++id) {
    const uint64_t kind = id % 10;
    if (kind >= 8) continue;
    // Kind 7 becomes excluded, kind 6 skipped, and kinds 0 to 5 get an intent and a move.
    if (kind == 7) {
      events.push_back(event_line("excluded", id, "Left in place by you"));
    } else if (kind == 6) {
      events.push_back(event_line("skipped", id, "Destination is now occupied; preview again"));
    } else {
      events.push_back(event_line("intent", id, ""));
      events.push_back(event_line("moved", id, "Moved"));
    }
    // No entry has this id, though one stands at that position.
    if (id == count / 2) events.push_back(event_line("moved", count, "Moved"));
  }
  events.push_back(event_line("finish", std::nullopt, "partial"));
  events.push_back(event_line("start", std::nullopt, ""));
  // Counts down from 29,999 to 0; kinds 0 to 2 are restored and kind 3 skipped, while entry 0 gets
  // only its undoIntent, so the run ends on an unsettled undo.
  for (uint64_t id = count; id-- > 0;) {
    const uint64_t kind = id % 10;
    if (kind <= 2) {
      events.push_back(event_line("undoIntent", id, ""));
      if (id != 0) events.push_back(event_line("undone", id, "Restored"));
    } else if (kind == 3) {
      events.push_back(event_line("undoSkipped", id, "File changed since the preview"));
    }
  }
  const SessionSummary summary = replay(plan, events);

  ASSERT_EQ(summary.entries.size(), count + 1);
  for (uint64_t id = 0; id < count; ++id) {
    struct Expected {
      const char* status;
      const char* reason;
    };
    static constexpr Expected by_kind[] = {
        {"undone", "Restored"},
        {"undone", "Restored"},
        {"undone", "Restored"},
        {"undoSkipped", "File changed since the preview"},
        {"moved", "Moved"},
        {"moved", "Moved"},
        {"skipped", "Destination is now occupied; preview again"},
        {"excluded", "Left in place by you"},
        {"skipped", "Quick tidy \u00b7 Documents"},
        {"unchanged", "Quick tidy \u00b7 Documents"},
    };
    Expected expected = by_kind[id % 10];
    // Neither path of entry 0 exists on disk, since only a.pdf was ever written, and the unsettled
    // undo settles as moved with the retry reason.
    if (id == 0) expected = {"moved", "Undo interrupted; preview recovery again"};
    const Entry& entry = summary.entries[id];
    ASSERT_EQ(entry.id, id);
    ASSERT_EQ(entry.status, expected.status) << id;
    ASSERT_EQ(entry.reason, expected.reason) << id;
  }
  EXPECT_EQ(summary.entries[count].name, "second of its id.pdf");
  // The copy sharing id 5 received no event, so its ready status becomes pending.
  EXPECT_EQ(summary.entries[count].status, "pending") << "events name the first entry of an id";
  EXPECT_EQ(summary.state, "interrupted");
  // Per 3,000 ids of each last digit, plus entry 0 and the one sharing an id.
  EXPECT_EQ(summary.moved, 3'000u * 3 + 1);
  EXPECT_EQ(summary.recoverable, summary.moved);
  EXPECT_EQ(summary.undone, 3'000u * 3 - 1);
  EXPECT_EQ(summary.skipped, 3'000u * 2 + 1);
  EXPECT_EQ(summary.unchanged, 3'000u * 2);
  EXPECT_EQ(summary.failed, 0u);
}

// Same fixture, so each listing test starts from a real source file and an empty history folder.
class ListSessionsTest : public ReplayTest {};

TEST_F(ListSessionsTest, MissingHistoryIsEmpty) {
  auto sessions = list_sessions(dir_.join("no-history"));
  ASSERT_TRUE(sessions.has_value());
  EXPECT_TRUE(sessions->empty());
}

// The journals are created at 100 and 200, and a third whose event line has an integer kind cannot
// be read; a stub's created is 0, so it sorts last.
TEST_F(ListSessionsTest, ListsJournalsNewestFirstAndDamagedOnesAsStubs) {
  Plan older = testing::organise_plan(source_, {entry_});
  older.created = 100;
  Plan newer = testing::organise_plan(source_, {entry_});
  newer.created = 200;
  write_journal(older, {event_line("start", std::nullopt, ""),
                        event_line("finish", std::nullopt, "complete")});
  write_journal(newer, {event_line("start", std::nullopt, "")});
  write_file(join_path(history_, "7-8.jsonl"), *write_plan_json(older) + "\n{\"kind\":1}\n");
  // None of these is a lowercase "*.jsonl" journal with a name before the extension, and the
  // listing must leave them all out.
  for (const char* ignored : {"9-9.JSONL", ".jsonl", "notes.txt", "9-9.jsonl.bak"}) {
    write_file(join_path(history_, ignored), "");
  }

  auto sessions = list_sessions(history_);
  ASSERT_TRUE(sessions.has_value()) << sessions.error();
  std::vector<std::string> states;
  for (const SessionSummary& s : *sessions) states.push_back(fmt::format("{} {}", s.id, s.state));
  EXPECT_THAT(states,
              ElementsAre(newer.id + " interrupted", older.id + " complete",
                          "7-8 Damaged journal \u00b7 Damaged recovery record: invalid type: "
                          "integer `1`, expected a string at line 1 column 9. This record "
                          "cannot be used for undo."));
  const SessionSummary& stub = sessions->back();
  // The state is compared with itself because the line above already checked its text; the stub
  // takes its id from the file name, its source from the journal's path, and counts one failure.
  EXPECT_EQ(stub, (SessionSummary{.id = "7-8",
                                  .source = join_path(history_, "7-8.jsonl"),
                                  .created = 0,
                                  .state = stub.state,
                                  .moved = 0,
                                  .skipped = 0,
                                  .unchanged = 0,
                                  .failed = 1,
                                  .undone = 0,
                                  .recoverable = 0,
                                  .entries = {}}));
}

// A folder with a journal's name is listed as a stub carrying the system's error text rather than
// failing the whole listing.
TEST_F(ListSessionsTest, AFolderNamedLikeAJournalIsAStub) {
  fs::create_directory(join_path(history_, "1-1.jsonl"));
  auto sessions = list_sessions(history_);
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].state,
            "Damaged journal \u00b7 Is a directory (os error 21). This record cannot be used for "
            "undo.");
}

// Regression: a FIFO named like a journal kept the history from ever being
// answered; a link was read (and repaired) through.
TEST_F(ListSessionsTest, LinksAndFifosAreListedAsDamagedJournals) {
  // Both stubs have created 0 and so tie, leaving their order to the folder listing, which is why
  // the check ignores order.
  Plan plan = testing::organise_plan(source_, {entry_});
  const Path real = write_journal(plan, {event_line("start", std::nullopt, "")});
  fs::create_symlink(real, join_path(history_, "1-1.jsonl"));
  // Opening a FIFO for reading blocks until something writes to it, so the listing has to refuse
  // it by file type.
  ASSERT_EQ(::mkfifo(join_path(history_, "2-2.jsonl").c_str(), 0600), 0);
  auto sessions = list_sessions(history_);
  ASSERT_TRUE(sessions.has_value()) << sessions.error();
  std::vector<std::string> states;
  for (const SessionSummary& s : *sessions) states.push_back(fmt::format("{} {}", s.id, s.state));
  EXPECT_THAT(states, ::testing::UnorderedElementsAre(
                          "1-1 Damaged journal \u00b7 a symbolic link, not followed. This record "
                          "cannot be used for undo.",
                          "2-2 Damaged journal \u00b7 not a regular file. This record cannot be "
                          "used for undo.",
                          plan.id + " interrupted"));
}

// Regression: a history folder that was itself a link was listed through.
TEST_F(ListSessionsTest, AHistoryFolderThatIsALinkIsRefused) {
  // Unlike a link inside the folder, a linked history folder fails the whole call instead of
  // giving an empty history.
  Plan plan = testing::organise_plan(source_, {entry_});
  write_journal(plan, {event_line("start", std::nullopt, "")});
  const Path linked = dir_.join("linked-history");
  fs::create_directory_symlink(history_, linked);
  auto sessions = list_sessions(linked);
  ASSERT_FALSE(sessions.has_value());
  EXPECT_EQ(sessions.error(), "History folder is a symbolic link, not followed");
}

// Fault caught by this test: a history that read a journal of more than
// 512 MiB whole. It is listed as damaged, beside the sessions that read, and
// kept whole. (Where exactly the cap lies is load_journal's test.)
TEST_F(ListSessionsTest, AJournalOfMoreThan512MiBIsADamagedStubAndKeptWhole) {
  // 512 shifted left by 20 is 536,870,912 bytes; resize_file extends the journal with zero bytes
  // to one byte past that.
  constexpr uintmax_t cap = uintmax_t{512} << 20;
  Plan small = testing::organise_plan(source_, {entry_});
  write_journal(small, {event_line("start", std::nullopt, "")});
  Plan above = testing::organise_plan(source_, {entry_});
  const Path too_large = write_journal(above, {event_line("start", std::nullopt, "")});
  fs::resize_file(too_large, cap + 1);

  auto sessions = list_sessions(history_);
  ASSERT_TRUE(sessions.has_value()) << sessions.error();
  std::vector<std::string> states;
  for (const SessionSummary& s : *sessions) states.push_back(fmt::format("{} {}", s.id, s.state));
  EXPECT_THAT(states,
              ElementsAre(small.id + " interrupted",
                          above.id + " Damaged journal \u00b7 larger than 512 MiB. This record "
                                     "cannot be used for undo."));
  EXPECT_EQ(sessions->back().source, too_large);
  EXPECT_EQ(sessions->back().failed, 1u);
  // The size is unchanged, so no tail repair cut the oversized journal down.
  EXPECT_EQ(fs::file_size(too_large), cap + 1);
}

// Stable and descending: b and e (9) keep their order, then a and c (5), then d (0), giving
// "beacd".
TEST(SortSessionsTest, NewestFirstKeepingTheOrderOfEqualTimes) {
  std::vector<SessionSummary> sessions;
  for (auto [id, created] : {std::pair{"a", 5}, {"b", 9}, {"c", 5}, {"d", 0}, {"e", 9}}) {
    SessionSummary s;
    s.id = id;
    s.created = static_cast<uint64_t>(created);
    sessions.push_back(s);
  }
  sort_sessions_newest_first(sessions);
  std::string order;
  for (const SessionSummary& s : sessions) order += s.id;
  EXPECT_EQ(order, "beacd");
}

}  // namespace
}  // namespace zelk
