/*
 * Tests plan_undo by building a three-file organising session in a temporary folder, moving the
 * files on disk, then writing a journal of chosen events and comparing the undo plan's entries
 * against the journal and the disk. The fixture writes the plan as the journal's first line with
 * the events after it. write_moved_then puts a complete organising run first, so each test only
 * adds undo events. Each test shapes the disk before asking for the plan, because plan_undo checks
 * the current disk the way a preview does. One test also runs the undo plan through run_plan and
 * reads the journal back to see which entries were acted on.
 */
#include "run/undo_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "journal/journal.h"
#include "records/record_json.h"
#include "run/run.h"
#include "run/run_state.h"
#include "support/hand_built_plans.h"
#include "support/record_words.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::zelk::testing::event_line;
using ::zelk::testing::ready_entry;
using ::zelk::testing::ScopedTempDir;
using ::zelk::testing::ScopedWorkingFolder;
using ::zelk::testing::write_file;

// A session of three files, a.pdf, b.pdf and c.pdf, all moved into
// Documents; each test rewrites the journal's events and the disk.
class PlanUndoTest : public ::testing::Test {
 protected:
  // Builds the organising plan while the three files sit at their sources, then performs the moves
  // itself so the disk matches a finished run; the journal is left for each test to write.
  void SetUp() override {
    fs::create_directories(source_);
    fs::create_directories(history_);
    std::vector<Entry> entries;
    for (uint64_t id = 0; id < 3; ++id) {
      // Ids 0, 1 and 2 name a.pdf, b.pdf and c.pdf, so an entry's id and its file letter can be
      // read off each other in the expected statuses.
      const std::string name = std::string(1, static_cast<char>('a' + id)) + ".pdf";
      write_file(join_path(source_, name), name);
      entries.push_back(ready_entry(id, source_, name, documents_, "Documents"));
    }
    plan_ = testing::organise_plan(source_, entries);
    // The destination folder is made after the plan is built and before the renames, which need it
    // to exist.
    fs::create_directories(documents_);
    // Moving each file to its recorded destination makes the disk agree with a journal that says
    // "moved"; tests that want otherwise rename files back.
    for (const Entry& entry : plan_.entries) fs::rename(entry.source, *entry.destination);
  }

  // The journal is named by the session id plus ".jsonl" and starts with the plan as JSON, which
  // is the file plan_undo reads from history_; each call replaces the whole file.
  void write_events(const std::vector<std::string>& events) {
    std::string text = *write_plan_json(plan_) + "\n";
    for (const std::string& line : events) text += line + "\n";
    write_file(join_path(history_, plan_.id + ".jsonl"), text);
  }

  // The organising run's events for every entry, then `more`.
  void write_moved_then(const std::vector<std::string>& more) {
    // A start event without an index opens the organising run, and each entry then gets intent
    // before moved, as a run records them.
    std::vector<std::string> events = {event_line("start", std::nullopt, "")};
    for (const Entry& entry : plan_.entries) {
      events.push_back(event_line("intent", entry.id, ""));
      events.push_back(event_line("moved", entry.id, "Moved"));
    }
    events.push_back(event_line("finish", std::nullopt, "complete"));
    events.insert(events.end(), more.begin(), more.end());
    write_events(events);
  }

  // Reports plan_undo's error text on failure and returns an empty Plan, so the calling test still
  // reaches its own checks.
  Plan undo_plan() {
    auto plan = plan_undo(history_, plan_.id);
    EXPECT_TRUE(plan.has_value()) << plan.error();
    return plan.value_or(Plan{});
  }

  // Renders each entry as "id status reason" so a whole plan, order included, compares in one
  // ElementsAre.
  static std::vector<std::string> statuses(const Plan& plan) {
    std::vector<std::string> out;
    out.reserve(plan.entries.size());
    for (const Entry& e : plan.entries)
      out.push_back(fmt::format("{} {} {}", e.id, e.status, e.reason));
    return out;
  }

  ScopedTempDir dir_;
  Path source_ = dir_.join("Downloads");
  // Documents lies inside Downloads, so every source and destination is under the one source
  // folder.
  Path documents_ = join_path(source_, "Documents");
  Path history_ = dir_.join("history");
  Plan plan_;
};

TEST_F(PlanUndoTest, RestoresInReverseOrderFromWhereTheFilesAreNow) {
  write_moved_then({});
  Plan undo = undo_plan();
  // The undo is a new session with its own id of two digit groups, linked back through
  // undo_session; it makes no folders and uses no preset.
  EXPECT_THAT(undo.id, MatchesRegex("[0-9]+-[0-9]+"));
  EXPECT_NE(undo.id, plan_.id);
  EXPECT_EQ(undo.source, source_);
  EXPECT_EQ(undo.folders, 0u);
  EXPECT_EQ(undo.preset, std::nullopt);
  EXPECT_EQ(undo.undo_session, plan_.id);
  EXPECT_GT(undo.created, 0u);
  // Entry 2 was moved last, so it comes first.
  EXPECT_THAT(statuses(undo), ElementsAre("2 ready Restore to the original folder",
                                          "1 ready Restore to the original folder",
                                          "0 ready Restore to the original folder"));
  // The first entry swaps c.pdf's recorded paths: it goes from where the organising run put it
  // back to where it came from, keeping its identity, name and category.
  const Entry& last = undo.entries[0];
  EXPECT_EQ(last.source, *plan_.entries[2].destination);
  EXPECT_EQ(last.destination, plan_.entries[2].source);
  EXPECT_EQ(last.identity, plan_.entries[2].identity);
  EXPECT_EQ(last.name, "c.pdf");
  EXPECT_EQ(last.category, "Documents");
}

TEST_F(PlanUndoTest, OffersWhatEarlierUndosLeftBehind) {
  // c was restored; b could not be; a's undo was interrupted and the disk
  // shows it still moved.
  fs::rename(*plan_.entries[2].destination, plan_.entries[2].source);
  // Only entries the replay still shows as moved are offered: 2 is undone and drops out, 1 ended
  // as undoSkipped and is offered again, and 0's lone undoIntent leaves it moved.
  write_moved_then({event_line("start", std::nullopt, ""), event_line("undoIntent", 2, ""),
                    event_line("undone", 2, "Restored"),
                    event_line("undoSkipped", 1,
                               "Original path is occupied; nothing will be "
                               "overwritten"),
                    event_line("undoIntent", 0, "")});
  EXPECT_THAT(statuses(undo_plan()), ElementsAre("1 ready Restore to the original folder",
                                                 "0 ready Restore to the original folder"));
}

TEST_F(PlanUndoTest, FullyRestoredSessionGivesAnEmptyPlan) {
  // Each file is put back on disk and recorded as undone, so the replay leaves no entry in its
  // moved place.
  std::vector<std::string> undo = {event_line("start", std::nullopt, "")};
  for (const Entry& entry : plan_.entries) {
    fs::rename(*entry.destination, entry.source);
    undo.push_back(event_line("undone", entry.id, "Restored"));
  }
  undo.push_back(event_line("finish", std::nullopt, "undo complete"));
  write_moved_then(undo);
  EXPECT_TRUE(undo_plan().entries.empty());
}

TEST_F(PlanUndoTest, InterruptedMoveIsOfferedOnlyWhenTheDiskConfirmsIt) {
  // a's move completed; b's intent was flushed but the process stopped
  // before the rename; c was never reached.
  fs::rename(*plan_.entries[1].destination, plan_.entries[1].source);
  fs::rename(*plan_.entries[2].destination, plan_.entries[2].source);
  // The journal holds no moved events: entry 0 is offered because its file sits at its
  // destination, entry 1 is not because its file is back at its source, and entry 2 has no events
  // at all.
  write_events({event_line("start", std::nullopt, ""), event_line("intent", 0, ""),
                event_line("intent", 1, "")});
  EXPECT_THAT(statuses(undo_plan()), ElementsAre("0 ready Restore to the original folder"));
}

TEST_F(PlanUndoTest, FilesThatCannotGoBackSafelyAreSkipped) {
  // Rewriting a's moved file changes it from its recorded identity, and a new file at b's source
  // occupies the place b would return to; both stay in the plan as skipped with the check's text
  // while c stays ready.
  write_file(*plan_.entries[0].destination, "edited since");
  write_file(plan_.entries[1].source, "a new file in the old place");
  write_moved_then({});
  EXPECT_THAT(statuses(undo_plan()),
              ElementsAre("2 ready Restore to the original folder",
                          "1 skipped Original path is occupied; nothing will be overwritten",
                          "0 skipped File changed, moved, or is in use"));
}

TEST_F(PlanUndoTest, SourceFolderThatIsGoneOrALinkSkipsEveryEntry) {
  write_moved_then({});
  // The source folder becomes a link to its moved copy: the files are still reachable through it,
  // yet every entry is skipped because the folder path holds a link.
  fs::rename(source_, dir_.join("Downloads.old"));
  fs::create_symlink(dir_.join("Downloads.old"), source_);
  for (const Entry& entry : undo_plan().entries) {
    EXPECT_EQ(entry.status, "skipped");
    EXPECT_EQ(entry.reason, "Links and junctions are not supported in folder paths");
  }

  // With the link gone the folder cannot be opened, and every entry carries the operating system's
  // error together with the folder path.
  fs::remove(source_);
  for (const Entry& entry : undo_plan().entries) {
    EXPECT_EQ(entry.status, "skipped");
    EXPECT_EQ(
        entry.reason,
        fmt::format("Cannot secure folder {}: No such file or directory (os error 2)", source_));
  }
}

// The folders are secured once for the whole plan; each still answers for
// itself: a folder that became a link skips only the files in it, whichever
// order the entries come in.
TEST_F(PlanUndoTest, EachFolderAnswersForItsOwnFiles) {
  // Moving b into its own Images folder, recorded as its destination, gives the plan a second
  // folder that can fail on its own.
  const Path images = join_path(source_, "Images");
  fs::create_directories(images);
  Entry& b = plan_.entries[1];
  const Path in_images = join_path(images, "b.pdf");
  fs::rename(*b.destination, in_images);
  b.destination = in_images;
  write_moved_then({});
  // Images is swapped for a link after the journal is written, so only entry 1, whose file is
  // under it, is skipped; the entries on either side of it stay ready.
  fs::rename(images, dir_.join("Images.real"));
  fs::create_symlink(dir_.join("Images.real"), images);
  EXPECT_THAT(statuses(undo_plan()),
              ElementsAre("2 ready Restore to the original folder",
                          "1 skipped Links and junctions are not supported in folder paths",
                          "0 ready Restore to the original folder"));
}

// A journal is a file anyone may edit, and its reader takes \u0000 in a
// path. A path holding a NUL would have been cut short by the system and a
// relative one taken from the working folder: the undo used to restore such
// entries to places the journal does not name.
TEST_F(PlanUndoTest, JournalPathsHoldingANulOrNotAbsoluteAreSkippedAndActNowhere) {
  using namespace std::string_literals;
  // Working from dir_ makes a relative path resolve inside the temporary folder, which is where
  // the checks below look for c.pdf.
  const ScopedWorkingFolder here(dir_.path());
  Entry& a = plan_.entries[0];  // recorded as moved to a name that only begins with a.pdf
  a.destination = *a.destination + "\0.old"s;
  Entry& b = plan_.entries[1];  // recorded as taken from "elsewhere.pdf\0b.pdf"
  b.source = join_path(source_, "elsewhere.pdf\0b.pdf"s);
  Entry& c = plan_.entries[2];  // recorded as taken from a relative path
  c.source = "c.pdf";
  write_moved_then({});

  // Entry 0 is skipped as changed because its recorded destination is not the file on disk;
  // entries 1 and 2 pass the preview and are only refused when run.
  const Plan undo = undo_plan();
  EXPECT_THAT(statuses(undo), ElementsAre("2 ready Restore to the original folder",
                                          "1 ready Restore to the original folder",
                                          "0 skipped File changed, moved, or is in use"));
  RunState run_state;
  // Running the undo appends its events to the session's own journal, which is read back next.
  ASSERT_TRUE(run_plan(history_, undo, testing::all_ids(undo), run_state).has_value());
  auto journal = load_journal(join_path(history_, plan_.id + ".jsonl"));
  ASSERT_TRUE(journal.has_value()) << journal.error();
  std::vector<std::string> outcomes;
  for (const Event& event : journal->events) {
    // Keeps only indexed events whose kind begins with "undo", leaving out the organising run's
    // events and the undo run's start and finish.
    if (event.index && word_text(event.kind).starts_with("undo")) {
      outcomes.push_back(fmt::format("{} {} {}", *event.index, event.kind, event.message));
    }
  }
  constexpr std::string_view refused = "Choose an absolute folder on a local drive";
  // Entry 2 is refused before any intent is written, entry 1 after its intent, and entry 0,
  // already skipped in the plan, leaves no event.
  EXPECT_THAT(outcomes, ElementsAre("2 undoSkipped " + std::string(refused), "1 undoIntent ",
                                    "1 undoSkipped " + std::string(refused)));
  // All three files are still in Documents, and nothing appeared at the cut-short or relative
  // names or anywhere else in the source folder.
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    EXPECT_TRUE(fs::exists(join_path(documents_, name))) << name;
  }
  EXPECT_FALSE(fs::exists(join_path(source_, "elsewhere.pdf")));
  EXPECT_FALSE(fs::exists(dir_.join("c.pdf")));
  std::vector<std::string> in_source;
  for (const auto& item : fs::directory_iterator(source_)) {
    in_source.push_back(item.path().filename().string());
  }
  EXPECT_THAT(in_source, ElementsAre("Documents"));
}

TEST_F(PlanUndoTest, RequestFailures) {
  write_moved_then({});
  struct Case {
    std::string session;
    std::string expected;
  };
  // A session id that is not digits, dash, digits gets its own text; a well-formed id with no
  // journal fails with the system's open error.
  const Case cases[] = {
      {"12a-3", "Invalid session identifier"},
      {"1-1", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto plan = plan_undo(history_, c.session);
    ASSERT_FALSE(plan.has_value()) << c.session;
    EXPECT_EQ(plan.error(), c.expected);
  }

  // A moved entry recorded without a destination fails the whole request rather than being
  // skipped.
  plan_.entries[1].destination.reset();
  write_moved_then({});
  auto plan = plan_undo(history_, plan_.id);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), "Missing recorded destination");
}

}  // namespace
}  // namespace zelk
