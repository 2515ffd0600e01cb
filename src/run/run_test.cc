/*
 * Drives whole runs over a real temporary folder tree through run_worker on its own thread, then
 * checks the final progress record, the files on disk and the journal line by line. Organising
 * runs and their undos, left-out and changed files, mounts and links swapped in between entries,
 * cancellation, folders left aside by a stopped undo, journal file modes and journal write faults
 * each get cases. FaultJournalStore wraps the disk store so a test can act when a chosen line is
 * written or make that line fail. The fixture gives each test a Downloads source folder and a
 * data/history path that does not exist yet.
 */
#include "run/run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "journal/journal.h"
#include "journal/replay.h"
#include "records/record_json.h"
#include "support/fault_journal_store.h"
#include "support/hand_built_plans.h"
#include "support/long_path.h"
#include "support/record_words.h"
#include "support/scoped_mount.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::zelk::testing::event_line;
using ::zelk::testing::identity_at;
using ::zelk::testing::lines_of;
using ::zelk::testing::read_file;
using ::zelk::testing::ready_entry;
using ::zelk::testing::reverse_plan;
using ::zelk::testing::ScopedTempDir;
using ::zelk::testing::write_file;

class RunTest : public ::testing::Test {
 protected:
  // Only the source is made here; data and data/history are left for the run to create, which is
  // what the owner-only mode test checks.
  void SetUp() override { fs::create_directory(source_); }

  Path add_file(const std::string& name, std::string_view contents = "contents") {
    const Path path = join_path(source_, name);
    write_file(path, contents);
    return path;
  }
  // A ready entry for a new file going into the category folder of the source.
  Entry add_entry(uint64_t id, const std::string& name, const std::string& category) {
    // The file holds its own name as contents, so a later read_file of "a.pdf" proves which file
    // landed where.
    add_file(name, name);
    return ready_entry(id, source_, name, join_path(source_, category), category);
  }
  Path journal_of(const Plan& plan) const {
    // An undo plan writes into the organising session's journal, named by undo_session, so both
    // runs' lines are read from one file.
    return *journal_path(history_, plan.is_undo() ? *plan.undo_session : plan.id);
  }
  std::vector<std::string> journal_lines(const Plan& plan) const {
    return lines_of(read_file(journal_of(plan)));
  }
  // Runs the plan on a worker as `execute` does and waits for it.
  Progress run(const Plan& plan, std::vector<uint64_t> included, JournalStore& store) {
    // Mirrors `execute`: the guard is taken here and moved into the worker, which releases it
    // last, so after join the snapshot is the final record with busy false.
    auto guard = BusyGuard::acquire(run_state_);
    EXPECT_TRUE(guard.has_value());
    std::thread worker(run_worker, history_, std::make_shared<const Plan>(plan),
                       std::move(included), run_state_, std::move(*guard), std::ref(store));
    worker.join();
    return run_state_->snapshot();
  }
  Progress run(const Plan& plan, std::vector<uint64_t> included) {
    return run(plan, std::move(included), disk_journal_store());
  }
  Progress run(const Plan& plan) { return run(plan, testing::all_ids(plan)); }

  // Rebuilds the expected "directories" line from the record the run wrote: the index is checked
  // against the folder's current inode, while volume, size and modified are copied from the
  // record, so the comparison tests paths, order and index.
  static std::string directories_line(const Event& recorded, const std::vector<Path>& folders) {
    std::string items;
    EXPECT_EQ(recorded.directories.size(), folders.size());
    for (size_t i = 0; i < recorded.directories.size() && i < folders.size(); ++i) {
      const CreatedDirectory& d = recorded.directories[i];
      struct stat info;
      EXPECT_EQ(::stat(folders[i].c_str(), &info), 0) << folders[i];
      EXPECT_EQ(d.identity.index, info.st_ino) << folders[i];
      if (!items.empty()) items += ',';
      items += fmt::format(
          R"({{"path":"{}","identity":{{"volume":{},"index":{},"size":{},"modified":{}}}}})",
          folders[i], d.identity.volume, d.identity.index, d.identity.size, d.identity.modified);
    }
    // A directories record belongs to no entry, hence the null index and empty message.
    return fmt::format(R"({{"kind":"directories","index":null,"message":"","directories":[{}]}})",
                       items);
  }

  ScopedTempDir dir_;
  Path source_ = dir_.join("Downloads");
  Path history_ = dir_.join("data/history");
  std::shared_ptr<RunState> run_state_ = std::make_shared<RunState>();
};

TEST_F(RunTest, OrganiseAndUndoWriteOneLinePerStep) {
  Entry skipped;
  skipped.id = 3;
  skipped.name = "d.part";
  skipped.source = add_file("d.part");
  skipped.category = "Other";
  skipped.reason = "Partial download or temporary file";
  skipped.status = EntryStatus::skipped;
  Plan plan = testing::organise_plan(
      source_, {add_entry(0, "a.pdf", "Documents"), add_entry(1, "b.jpg", "Images"),
                add_entry(2, "c.pdf", "Documents"), skipped});

  // Id 2 is given twice but counted once, and entry 3 is neither ready nor included, so total is
  // 3.
  Progress done = run(plan, {0, 1, 2, 2});
  // current and destination keep the last file handled, c.pdf, after the run ends.
  EXPECT_EQ(done, (Progress{.busy = false,
                            .phase = RunPhase::complete,
                            .total = 3,
                            .completed = 3,
                            .moved = 3,
                            .skipped = 0,
                            .failed = 0,
                            .current = "c.pdf",
                            .destination = join_path(source_, "Documents/c.pdf"),
                            .session_id = plan.id,
                            .error = ""}));
  for (const Entry& entry : plan.entries) {
    if (entry.status != "ready") continue;
    EXPECT_FALSE(fs::exists(entry.source)) << entry.name;
    EXPECT_EQ(identity_at(*entry.destination), entry.identity) << entry.name;
  }

  auto loaded = load_journal(journal_of(plan));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Ten events against eleven lines: load_journal keeps the plan line out of events, so events[1]
  // is the first directories record and events[4] the second.
  ASSERT_EQ(loaded->events.size(), 10u);
  // Entry 3 is not ready and gets no line at all; the directories record for a folder is written
  // just before the intent of the first file that needs it.
  const std::vector<std::string> organised = {
      *write_plan_json(plan),
      event_line("start", std::nullopt, ""),
      directories_line(loaded->events[1], {join_path(source_, "Documents")}),
      event_line("intent", 0, ""),
      event_line("moved", 0, "Moved"),
      directories_line(loaded->events[4], {join_path(source_, "Images")}),
      event_line("intent", 1, ""),
      event_line("moved", 1, "Moved"),
      // The folder exists now: no second "directories" record for it.
      event_line("intent", 2, ""),
      event_line("moved", 2, "Moved"),
      event_line("finish", std::nullopt, "complete"),
  };
  EXPECT_THAT(journal_lines(plan), ElementsAreArray(organised));

  // A user's file in the session's folder keeps that folder; the other goes.
  Plan undo = reverse_plan(plan);
  Progress undone = run(undo, {2, 1, 0});
  EXPECT_EQ(undone.phase, "undo complete");
  EXPECT_EQ(undone.moved, 3u);
  EXPECT_EQ(undone.session_id, plan.id);
  for (const Entry& entry : plan.entries) {
    if (entry.status == "ready") {
      EXPECT_EQ(identity_at(entry.source), entry.identity) << entry.name;
    }
  }
  // Both created folders are gone once their files are back, even though the undo handled entries
  // in a different order.
  EXPECT_FALSE(fs::exists(join_path(source_, "Documents")));
  EXPECT_FALSE(fs::exists(join_path(source_, "Images")));

  std::vector<std::string> whole = organised;
  // The undo appends its own start, an undoIntent and undone pair per file and a finish; it writes
  // no directories record since it creates no folder.
  for (const std::string& line :
       {event_line("start", std::nullopt, ""), event_line("undoIntent", 2, ""),
        event_line("undone", 2, "Restored"), event_line("undoIntent", 1, ""),
        event_line("undone", 1, "Restored"), event_line("undoIntent", 0, ""),
        event_line("undone", 0, "Restored"), event_line("finish", std::nullopt, "undo complete")}) {
    whole.push_back(line);
  }
  EXPECT_THAT(journal_lines(plan), ElementsAreArray(whole));
}

TEST_F(RunTest, LeftOutEntryIsRecordedOnlyWhenOrganising) {
  Plan plan = testing::organise_plan(
      source_, {add_entry(0, "a.pdf", "Documents"), add_entry(1, "b.pdf", "Documents")});
  Progress done = run(plan, {1});
  // Only id 1 is selected, so total and completed are 1 and a.pdf stays at its source.
  EXPECT_EQ(done.total, 1u);
  EXPECT_EQ(done.completed, 1u);
  EXPECT_EQ(done.phase, "complete");
  EXPECT_TRUE(fs::exists(plan.entries[0].source));
  auto lines = journal_lines(plan);
  // Seven lines: plan, start, the excluded line for entry 0, then directories, intent and moved
  // for b.pdf, then finish.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], event_line("excluded", 0, "Left in place by you"));

  Plan undo = reverse_plan(plan);
  undo.entries.pop_back();  // b.pdf only: the one that moved
  // Nothing is included, so the undo moves nothing yet still ends "undo complete" with just a
  // start and a finish.
  Progress undone = run(undo, {});
  EXPECT_EQ(undone.phase, "undo complete");
  EXPECT_EQ(undone.total, 0u);
  lines = journal_lines(plan);
  ASSERT_EQ(lines.size(), 9u) << "an undo records nothing for a left-out entry";
  EXPECT_EQ(lines[7], event_line("start", std::nullopt, ""));
  EXPECT_EQ(lines[8], event_line("finish", std::nullopt, "undo complete"));
}

// Each case changes the source or its destination after the plan recorded the file's identity, and
// the run must skip the file with the given reason, leave the source's contents alone and leave
// whatever holds the destination untouched.
TEST_F(RunTest, FilesThatChangedSincePreviewAreSkipped) {
  struct Case {
    const char* what;
    std::function<void(const Entry&)> change;
    std::string reason;
  };
  const Case cases[] = {
      {"edited", [](const Entry& e) { write_file(e.source, "edited, longer"); },
       "File changed since the preview"},
      {"touched",
       [](const Entry& e) {
         // Access time is left as it is and the modification time is set to 1000000000 seconds:
         // contents and size stay the same, so only the recorded modified time can show the
         // change.
         const timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, e.source.c_str(), past, 0), 0);
       },
       "File changed since the preview"},
      {"destination taken",
       [](const Entry& e) {
         fs::create_directories(fs::path(*e.destination).parent_path());
         write_file(*e.destination, "theirs");
       },
       "Destination is now occupied; preview again"},
      {"destination is a dangling link",
       [](const Entry& e) {
         fs::create_directories(fs::path(*e.destination).parent_path());
         // A link pointing nowhere still occupies the name; the checks below use symlink_status so
         // the link is not followed.
         fs::create_symlink("/nowhere/at/all", *e.destination);
       },
       "Destination is now occupied; preview again"},
      {"gone", [](const Entry& e) { fs::remove(e.source); },
       "Unavailable or in use: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(join_path(source_, "Documents"));
    Entry entry = add_entry(0, "a.pdf", "Documents");
    Plan plan = testing::organise_plan(source_, {entry});
    c.change(entry);
    // In the "gone" case there is no source, so before is empty and the content check is skipped.
    const std::string before = fs::exists(entry.source) ? read_file(entry.source) : "";

    Progress done = run(plan);
    EXPECT_EQ(done.phase, "partial") << c.what;
    EXPECT_EQ(done.skipped, 1u) << c.what;
    // A skipped file still counts as completed: completed 1, moved 0, skipped 1, and the phase is
    // "partial".
    EXPECT_EQ(done.completed, 1u) << c.what;
    EXPECT_EQ(done.moved, 0u) << c.what;
    auto lines = journal_lines(plan);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], event_line("skipped", 0, c.reason)) << c.what;
    EXPECT_EQ(lines.back(), event_line("finish", std::nullopt, "partial")) << c.what;
    if (!before.empty()) {
      EXPECT_EQ(read_file(entry.source), before) << c.what;
    }
    if (fs::is_symlink(fs::symlink_status(*entry.destination))) {
      EXPECT_EQ(fs::read_symlink(*entry.destination), "/nowhere/at/all") << c.what;
    } else if (fs::exists(*entry.destination)) {
      EXPECT_EQ(read_file(*entry.destination), "theirs") << c.what;
    }
    fs::remove(entry.source);
  }
}

// Fault caught: a destination folder on another mount of the same file
// system passed the volume check, the intent was journaled, and the rename
// failed as a cross-device link.
TEST_F(RunTest, DestinationOnAnotherMountOfTheSameDriveIsSkippedBeforeItsIntent) {
  // enter_private_mounts gives a reason when this process cannot make mounts, and the test is
  // skipped then.
  if (auto reason = testing::enter_private_mounts()) GTEST_SKIP() << *reason;
  Entry entry = add_entry(0, "a.pdf", "Documents");
  fs::create_directory(join_path(source_, "Documents"));
  fs::create_directory(dir_.join("elsewhere"));
  // Bind-mounting elsewhere onto Documents puts the destination folder on a second mount of the
  // same file system, across which a rename fails as a cross-device link.
  testing::ScopedMount bound =
      testing::ScopedMount::bind(dir_.join("elsewhere"), join_path(source_, "Documents"));
  if (!bound.mounted()) GTEST_SKIP() << bound.failure();
  Plan plan = testing::organise_plan(source_, {entry});

  Progress done = run(plan);
  EXPECT_EQ(done.phase, "partial");
  EXPECT_EQ(done.skipped, 1u);
  EXPECT_EQ(done.moved, 0u);
  // The wildcard matches the plan line; Documents already existed, so no directories line appears,
  // and the skip comes right after start with no intent before it.
  EXPECT_THAT(journal_lines(plan),
              ElementsAre(::testing::_, event_line("start", std::nullopt, ""),
                          event_line("skipped", 0, "Destination must be on the same local volume"),
                          event_line("finish", std::nullopt, "partial")));
  EXPECT_EQ(read_file(entry.source), "a.pdf");
  // Nothing was written through the mount into the bound folder.
  EXPECT_TRUE(fs::is_empty(dir_.join("elsewhere")));
}

// Fault caught: the mount compared was the one a folder chain kept from an
// earlier entry had seen when it was secured. A bind mount made between two
// entries then refused a move that works (both sides on the new mount), or
// passed the check, journaled the intent and failed at the rename as a
// cross-device link (only the destination folder on the new mount).
TEST_F(RunTest, MountMadeBetweenTwoEntriesIsTheOneCompared) {
  if (auto reason = testing::enter_private_mounts()) GTEST_SKIP() << *reason;
  struct Case {
    const char* what;
    const char* mounted;  // bound onto itself once the first entry has moved
    const char* phase;
    std::string second;  // the second entry's outcome line
  };
  const Case cases[] = {
      {"both sides on the new mount", "", "complete", event_line("moved", 1, "Moved")},
      {"only the destination folder on the new mount", "Documents", "partial",
       event_line("skipped", 1, "Destination must be on the same local volume")},
  };
  for (const Case& c : cases) {
    fs::remove_all(source_);
    fs::create_directory(source_);
    Plan plan = testing::organise_plan(
        source_, {add_entry(0, "a.pdf", "Documents"), add_entry(1, "b.pdf", "Documents")});
    // An empty `mounted` means the source folder itself is bound onto itself, putting both sides
    // of the move on the new mount.
    const Path bound_folder = *c.mounted ? join_path(source_, c.mounted) : source_;
    std::optional<testing::ScopedMount> bound;
    FaultJournalStore store(disk_journal_store());
    // The callback sees every line written; the first entry's moved line makes the mount, so it
    // appears between the two entries' checks.
    store.on_line([&](int, std::string_view line) {
      // Written lines include their trailing newline; the optional also makes sure the mount is
      // made only once.
      if (!bound && line == event_line("moved", 0, "Moved") + "\n") {
        bound.emplace(testing::ScopedMount::bind(bound_folder, bound_folder));
      }
    });

    Progress done = run(plan, testing::all_ids(plan), store);
    ASSERT_TRUE(bound.has_value()) << c.what;
    // Whether the mount could be made is known only after the run, so the skip happens here.
    if (!bound->mounted()) GTEST_SKIP() << bound->failure();
    EXPECT_EQ(done.phase, c.phase) << c.what;
    const auto lines = journal_lines(plan);
    ASSERT_GE(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[lines.size() - 2], c.second) << c.what;
    // An intent line for entry 1 appears only when it moved, which shows the skip was decided
    // before any intent was written.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), event_line("intent", 1, "")),
              c.second.find("moved") != std::string::npos ? 1 : 0)
        << c.what;
    // Unmounting before the next case lets remove_all clear the source folder.
    bound.reset();
  }
}

TEST_F(RunTest, MovesToADestinationAtThePathLimit) {
  Entry entry = add_entry(0, "a.pdf", "Documents");
  // The folder is sized so that it plus "/a.pdf", six characters, is 4095 bytes long, the longest
  // path that fits with its terminating NUL in Linux's 4096-byte PATH_MAX.
  const Path folder = testing::path_of_length(dir_.join("deep"), 4095 - 6);
  entry.destination = join_path(folder, "a.pdf");
  ASSERT_EQ(entry.destination->size(), 4095u);
  Plan plan = testing::organise_plan(source_, {entry});

  Progress done = run(plan);
  EXPECT_EQ(done.phase, "complete");
  EXPECT_EQ(done.moved, 1u);
  EXPECT_FALSE(fs::exists(entry.source));
}

TEST_F(RunTest, CancelBeforeTheFirstEntryTouchesNothing) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  // The flag is set before the worker starts and run_worker does not clear it, so the worker sees
  // it before the first file and the journal holds only plan, start and finish.
  run_state_->request_cancel();
  Progress done = run(plan);
  EXPECT_EQ(done.phase, "cancelled");
  EXPECT_EQ(done.completed, 0u);
  EXPECT_EQ(done.total, 1u);
  EXPECT_THAT(journal_lines(plan),
              ElementsAre(*write_plan_json(plan), event_line("start", std::nullopt, ""),
                          event_line("finish", std::nullopt, "cancelled")));
  EXPECT_TRUE(fs::exists(plan.entries[0].source));
  EXPECT_FALSE(fs::exists(join_path(source_, "Documents")));
}

// The undo is cancelled before any file, yet the empty session folder is still removed: folder
// removal runs after a cancelled loop too.
TEST_F(RunTest, CancelledUndoStillRemovesEmptyCreatedFolders) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  ASSERT_EQ(run(plan).phase, "complete");
  // The user moved the file back by hand; the session's folder is empty.
  fs::rename(*plan.entries[0].destination, plan.entries[0].source);

  run_state_->request_cancel();
  Progress undone = run(reverse_plan(plan));
  EXPECT_EQ(undone.phase, "cancelled");
  EXPECT_EQ(undone.completed, 0u);
  EXPECT_FALSE(fs::exists(join_path(source_, "Documents")));
  EXPECT_EQ(journal_lines(plan).back(), event_line("finish", std::nullopt, "cancelled"));
}

// Fault caught: an undo stopped between moving a created folder aside and
// removing it left the folder under its hidden removal name for good, and its
// parents with it. The next undo of the session, or the next start, finishes
// that removal when the folder is empty, and otherwise puts the folder back
// where it can be seen.
TEST_F(RunTest, FolderLeftAsideByAStoppedUndoIsRemovedOrPutBack) {
  struct Case {
    const char* what;
    bool saved_into;       // a file was saved into the folder while it was aside
    bool own_name_taken;   // a folder of its own name was made meanwhile
    const char* put_back;  // where the folder is afterwards, none when removed
  };
  const Case cases[] = {
      {"empty", false, false, nullptr},
      {"holding a file", true, false, "Documents"},
      {"holding a file, its own name taken", true, true, "Documents (2)"},
  };
  // Each case runs twice, once through finish_interrupted_removals on the journal, as at the
  // start, and once by an undo with nothing included, which finishes the same removal.
  for (const bool at_start : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (at_start ? ", at the start" : ", by undo");
      fs::remove_all(source_);
      fs::create_directory(source_);
      Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
      ASSERT_EQ(run(plan).phase, "complete") << what;
      // The undo had put the file back and moved the folder aside when it
      // stopped.
      fs::rename(*plan.entries[0].destination, plan.entries[0].source);
      // The folder is moved to this hidden name beside it, the state an undo leaves when it stops
      // between moving the folder aside and removing it.
      const Path aside = join_path(source_, ".zelk-removing-00112233445566778899aabbccddeeff");
      fs::rename(join_path(source_, "Documents"), aside);
      if (c.saved_into) write_file(join_path(aside, "notes.txt"), "mine");
      // With its own name taken, the folder goes back under the free visible name "Documents (2)"
      // beside it.
      if (c.own_name_taken) fs::create_directory(join_path(source_, "Documents"));

      if (at_start) {
        finish_interrupted_removals(journal_of(plan));
      } else {
        EXPECT_EQ(run(reverse_plan(plan), {}).phase, "undo complete") << what;
      }
      // In every case the hidden name is gone, whether the folder was removed or put back.
      EXPECT_FALSE(fs::exists(aside)) << what;
      if (c.put_back != nullptr) {
        EXPECT_EQ(read_file(join_path(join_path(source_, c.put_back), "notes.txt")), "mine")
            << what;
      } else {
        EXPECT_FALSE(fs::exists(join_path(source_, "Documents"))) << what;
      }
      // Documents exists in both put-back cases: in the second it is the folder itself, in the
      // third the one made meanwhile.
      EXPECT_EQ(fs::exists(join_path(source_, "Documents")), c.put_back != nullptr) << what;
      EXPECT_EQ(read_file(plan.entries[0].source), "a.pdf") << what;
    }
  }
}

TEST_F(RunTest, CancelDuringTheLastMoveFinishesThatFile) {
  Plan plan = testing::organise_plan(
      source_, {add_entry(0, "a.pdf", "Documents"), add_entry(1, "b.pdf", "Documents")});
  FaultJournalStore store(disk_journal_store());
  // The cancel arrives while the last intent is written; its file still moves, so moved is 2, yet
  // the finish reads "cancelled" because the flag is also read after the last file.
  const std::string last_intent = event_line("intent", 1, "") + "\n";
  store.on_line([&](int, std::string_view bytes) {
    if (bytes == last_intent) run_state_->request_cancel();
  });
  Progress done = run(plan, {0, 1}, store);
  EXPECT_EQ(done.phase, "cancelled");
  EXPECT_EQ(done.moved, 2u);
  EXPECT_EQ(done.completed, 2u);
  auto lines = journal_lines(plan);
  EXPECT_EQ(lines[lines.size() - 2], event_line("moved", 1, "Moved"));
  EXPECT_EQ(lines.back(), event_line("finish", std::nullopt, "cancelled"));
  EXPECT_TRUE(fs::exists(*plan.entries[1].destination));
}

// The run keeps the folders it has secured from one entry to the next. A
// folder that another program swaps for a link, or for another folder, in
// between must be secured again, as if it had never been seen.
TEST_F(RunTest, FoldersSwappedBetweenEntriesAreSecuredAgain) {
  // The first entry's moved line triggers each swap, so the swap falls between the two entries.
  const Path documents = join_path(source_, "Documents");
  const Path moved_away = dir_.join("moved away");
  struct Case {
    std::string_view swap;
    std::function<void()> after_first;
    std::string_view second_reason;  // empty: moved
    Path second_lands;
  };
  const Case cases[] = {
      {"destination folder swapped for a link",
       [&] {
         // Renaming keeps the folder and a.pdf in it, now at moved_away; a link takes the old
         // name.
         fs::rename(documents, moved_away);
         fs::create_directory_symlink(moved_away, documents);
       },
       "Links and junctions are not supported in folder paths", Path()},
      {"destination folder replaced by another folder",
       [&] {
         fs::rename(documents, moved_away);
         // A new folder of the same name has a new identity; the run secures it afresh and b.pdf
         // lands in it.
         fs::create_directory(documents);
       },
       "", join_path(documents, "b.pdf")},
      {"source folder swapped for a link",
       [&] {
         fs::rename(source_, moved_away);
         // Documents, with a.pdf in it, moves along with the source, so a.pdf ends up at
         // moved_away/Documents/a.pdf.
         fs::create_directory_symlink(moved_away, source_);
       },
       "Links and junctions are not supported in folder paths", Path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swap);
    fs::remove_all(source_);
    fs::remove_all(moved_away);
    // The history folder is cleared too, since an organising run fails on a journal that already
    // exists.
    fs::remove_all(history_);
    fs::create_directory(source_);
    Plan plan = testing::organise_plan(
        source_, {add_entry(0, "a.pdf", "Documents"), add_entry(1, "b.pdf", "Documents")});
    FaultJournalStore store(disk_journal_store());
    const std::string first_moved = event_line("moved", 0, "Moved") + "\n";
    store.on_line([&](int, std::string_view bytes) {
      if (bytes == first_moved) c.after_first();
    });
    const Progress done = run(plan, {0, 1}, store);
    const auto lines = journal_lines(plan);
    ASSERT_GE(lines.size(), 2u);
    if (c.second_reason.empty()) {
      EXPECT_EQ(done.moved, 2u);
      EXPECT_TRUE(fs::exists(c.second_lands));
    } else {
      EXPECT_EQ(done.moved, 1u);
      EXPECT_EQ(lines[lines.size() - 2], event_line("skipped", 1, c.second_reason));
    }
    // The first file stays where it went, in the folder it went to, and
    // nothing was put through the link.
    EXPECT_EQ(read_file(join_path(moved_away,
                                  c.swap.starts_with("source") ? "Documents/a.pdf" : "a.pdf")),
              "a.pdf");
    // When the second file was refused, nothing of it appears in the folder behind the link.
    if (!c.second_reason.empty()) {
      EXPECT_FALSE(fs::exists(
          join_path(moved_away, c.swap.starts_with("source") ? "Documents/b.pdf" : "b.pdf")));
    }
  }
}

TEST_F(RunTest, UndoRemovesOnlyEmptyFoldersItCreatedDeepestFirst) {
  const Path sorted = join_path(source_, "Sorted");
  Entry nested = add_entry(0, "a.jpg", "Images");
  // A nested destination makes the run create Sorted, Images, 2024 and 05 in one go, all in the
  // first directories record, outermost first.
  nested.destination = join_path(sorted, "Images/2024/05/a.jpg");
  Plan plan = testing::organise_plan(
      source_, {nested, add_entry(1, "b.pdf", "Documents"), add_entry(2, "c.txt", "Text")});
  ASSERT_EQ(run(plan).phase, "complete");
  auto loaded = load_journal(journal_of(plan));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->events[1].directories.size(), 4u) << "Sorted, Images, 2024 and 05";

  // Documents now holds a file of the user's; Text was replaced by another
  // folder of the same name, which also holds nothing.
  write_file(join_path(source_, "Documents/mine.txt"), "mine");
  // The old folder still exists while the new one is made, so the new one
  // cannot reuse its index.
  fs::rename(join_path(source_, "Text"), join_path(source_, "Text.old"));
  fs::create_directory(join_path(source_, "Text"));
  fs::remove_all(join_path(source_, "Text.old"));

  Plan undo = reverse_plan(plan);
  undo.entries.erase(undo.entries.begin());  // c.txt is gone from its destination
  Progress undone = run(undo);
  EXPECT_EQ(undone.phase, "undo complete");
  // Sorted and its three nested folders are all gone, which works only when each child is removed
  // before its parent.
  EXPECT_FALSE(fs::exists(sorted)) << "nested folders go before their parents";
  EXPECT_TRUE(fs::exists(join_path(source_, "Documents/mine.txt")));
  // Text is empty but is not the recorded folder, and Documents holds the user's file, so both
  // stay.
  EXPECT_TRUE(fs::is_directory(join_path(source_, "Text")));
}

// Catches created folders whose names begin with a dot being refused as
// hidden: the run then skipped the file and left them unrecorded, and undo
// left them behind.
TEST_F(RunTest, CreatedFoldersNamedWithALeadingDotAreRecordedAndRemoved) {
  // Both folders' names begin with a dot, and neither exists before the run.
  const Path stash = dir_.join(".stash");
  const Path keep = dir_.join(".keep");
  Entry image = add_entry(0, "a.jpg", "Images");
  image.destination = join_path(stash, "Images/a.jpg");
  Entry document = add_entry(1, "b.pdf", "Documents");
  document.destination = join_path(keep, "b.pdf");
  Plan plan = testing::organise_plan(source_, {image, document});

  Progress done = run(plan);
  EXPECT_EQ(done.phase, "complete");
  EXPECT_EQ(done.moved, 2u);
  auto loaded = load_journal(journal_of(plan));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Eight events: start, the directories record for .stash and .stash/Images, intent, moved, the
  // directories record for .keep, intent, moved, finish.
  ASSERT_EQ(loaded->events.size(), 8u);
  EXPECT_EQ(journal_lines(plan)[2],
            directories_line(loaded->events[1], {stash, join_path(stash, "Images")}));
  EXPECT_EQ(journal_lines(plan)[5], directories_line(loaded->events[4], {keep}));

  // b.pdf went back by hand and .keep became a link to an empty folder: the
  // link is not a folder the run made, so it stays, and so does its target.
  fs::rename(*document.destination, document.source);
  fs::remove(keep);
  fs::create_directory(dir_.join("elsewhere"));
  fs::create_directory_symlink(dir_.join("elsewhere"), keep);

  Progress undone = run(reverse_plan(plan));
  EXPECT_EQ(undone.moved, 1u);
  EXPECT_EQ(identity_at(image.source), image.identity);
  // .stash and its Images folder are removed, with symlink_status checking that not even a link is
  // left.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stash)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(keep)));
  EXPECT_TRUE(fs::is_directory(dir_.join("elsewhere")));
}

TEST_F(RunTest, UndoCreatesNoFolder) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  ASSERT_EQ(run(plan).phase, "complete");
  // The whole source folder is moved away and Documents set beside it, so the undo's destination,
  // the old source folder, no longer exists.
  fs::rename(source_, dir_.join("Elsewhere"));
  fs::rename(dir_.join("Elsewhere/Documents"), dir_.join("Documents"));
  Plan undo = reverse_plan(plan);
  // The undo plan's source is where the file now is, in the moved Documents folder.
  undo.entries[0].source = dir_.join("Documents/a.pdf");

  Progress undone = run(undo);
  EXPECT_EQ(undone.phase, "partial");
  EXPECT_FALSE(fs::exists(source_));
  // The undo will not create the missing source folder, so the file is skipped with the folder
  // error and the run ends "partial" as the second-to-last line shows.
  EXPECT_EQ(
      journal_lines(plan).end()[-2],
      event_line(
          "undoSkipped", 0,
          fmt::format("Cannot secure folder {}: No such file or directory (os error 2)", source_)));
}

// Regression: the history folder and the journals in it were made readable
// by every user under the usual umask.
TEST_F(RunTest, TheHistoryFolderAndItsJournalsAreOwnerOnly) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  {
    // UsualUmask applies a common umask for this scope only; the run still makes data and history
    // 0700 and the journal 0600.
    testing::UsualUmask umask;
    ASSERT_EQ(run(plan).phase, "complete");
  }
  EXPECT_EQ(testing::mode_of(dir_.join("data")), 0700u);
  EXPECT_EQ(testing::mode_of(history_), 0700u);
  EXPECT_EQ(testing::mode_of(journal_of(plan)), 0600u);
}

// Regression: an undo run appended its records to the file a link in the
// history folder pointed at.
TEST_F(RunTest, UndoOfAJournalThatIsALinkFailsBeforeAnyMove) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  ASSERT_EQ(run(plan).phase, "complete");
  const Path moved_away = dir_.join("journal elsewhere");
  fs::rename(journal_of(plan), moved_away);
  // The journal's name now holds a link to the real file elsewhere.
  fs::create_symlink(moved_away, journal_of(plan));
  const std::string before = read_file(moved_away);
  // The undo refuses to open the journal through the link, fails with that text, leaves the
  // target's bytes unchanged and moves no file back.
  Progress undone = run(reverse_plan(plan));
  EXPECT_EQ(undone.phase, "failed");
  EXPECT_EQ(undone.error, "a symbolic link, not followed");
  EXPECT_EQ(read_file(moved_away), before);
  EXPECT_TRUE(fs::exists(*plan.entries[0].destination));
}

TEST_F(RunTest, ExistingJournalFailsTheRunBeforeAnyMove) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  fs::create_directories(history_);
  // A file already at the journal's path makes the organising run fail on creating it, before
  // anything is written into it.
  write_file(journal_of(plan), "someone else's\n");
  Progress done = run(plan);
  // The run fails before it fills in total or the session id, so only phase, failed and error are
  // set.
  EXPECT_EQ(done, (Progress{.busy = false,
                            .phase = RunPhase::failed,
                            .total = 0,
                            .completed = 0,
                            .moved = 0,
                            .skipped = 0,
                            .failed = 1,
                            .current = "",
                            .destination = "",
                            .session_id = "",
                            .error = "File exists (os error 17)"}));
  EXPECT_EQ(read_file(journal_of(plan)), "someone else's\n");
  EXPECT_TRUE(fs::exists(plan.entries[0].source));
}

TEST_F(RunTest, UndoOfAForgottenSessionFailsBeforeAnyMove) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  ASSERT_EQ(run(plan).phase, "complete");
  // With the journal gone the undo fails on opening it, with the system's no-such-file text.
  fs::remove(journal_of(plan));
  Progress undone = run(reverse_plan(plan));
  EXPECT_EQ(undone.phase, "failed");
  EXPECT_EQ(undone.error, "No such file or directory (os error 2)");
  EXPECT_EQ(undone.failed, 1u);
  EXPECT_FALSE(fs::exists(journal_of(plan))) << "an undo never creates a journal";
  EXPECT_TRUE(fs::exists(*plan.entries[0].destination));
}

TEST_F(RunTest, ReadyEntryWithoutDestinationFailsTheRun) {
  Entry entry = add_entry(0, "a.pdf", "Documents");
  // A ready entry with no destination fails the run after plan and start are written.
  entry.destination.reset();
  Plan plan = testing::organise_plan(source_, {entry});
  Progress done = run(plan);
  EXPECT_EQ(done.phase, "failed");
  EXPECT_EQ(done.error, "Missing destination");
  EXPECT_EQ(journal_lines(plan).size(), 2u) << "no finish line";
}

TEST(CountSelectedTest, CountsReadyEntriesNamedOnce) {
  std::vector<Entry> entries(4);
  for (uint64_t i = 0; i < 4; ++i) {
    entries[i].id = i;
    entries[i].status = i == 2 ? EntryStatus::skipped : EntryStatus::ready;
  }
  // Traced: 0 is ready and named twice, counted once; 2 is skipped; 3 is ready; 9 names no entry;
  // the count is 2.
  const uint64_t included[] = {0, 0, 2, 3, 9};
  EXPECT_EQ(count_selected(entries, included), 2u);
  // No ids selected count as zero.
  EXPECT_EQ(count_selected(entries, {}), 0u);
}

TEST(GatherRecordedDirectoriesTest, KeepsJournalOrder) {
  Event first = new_event(EventKind::directories, std::nullopt, "");
  first.directories = {{.path = "/a", .identity = {}}, {.path = "/a/b", .identity = {}}};
  Event second = new_event(EventKind::directories, std::nullopt, "");
  second.directories = {{.path = "/c", .identity = {}}};
  // The intent event between the two directories records adds nothing to the list.
  const Event events[] = {first, new_event(EventKind::intent, 0, ""), second};
  std::vector<Path> paths;
  for (const CreatedDirectory& d : gather_recorded_directories(events)) paths.push_back(d.path);
  EXPECT_THAT(paths, ElementsAre("/a", "/a/b", "/c"));
}

// A journal record that cannot be saved ends the run at once, with no finish
// line, and never costs a file.
class JournalFaultTest : public RunTest,
                         public ::testing::WithParamInterface<std::tuple<int, JournalFault>> {};

TEST_P(JournalFaultTest, EndsTheRunWithItsTextAndLosesNoFile) {
  // `line` is the journal line that fails and `fault` how it fails.
  const auto [line, fault] = GetParam();
  Plan plan = testing::organise_plan(
      source_, {add_entry(0, "a.pdf", "Documents"), add_entry(1, "b.pdf", "Documents")});
  FaultJournalStore store(disk_journal_store());
  store.fail_at_line(line, fault);
  Progress done = run(plan, {0, 1}, store);

  const std::string system = fault == JournalFault::disk_full
                                 ? "No space left on device (os error 28)"
                                 : "Input/output error (os error 5)";
  EXPECT_EQ(done.phase, "failed");
  EXPECT_EQ(done.failed, 1u);
  EXPECT_FALSE(done.busy);
  EXPECT_EQ(done.error, line == 1 ? system : "Cannot save recovery record: " + system);

  for (const Entry& entry : plan.entries) {
    const bool at_source = identity_at(entry.source) == entry.identity;
    const bool at_destination = identity_at(*entry.destination) == entry.identity;
    // Each file is at its source or at its destination, never both and never neither.
    EXPECT_NE(at_source, at_destination) << entry.name;
  }
  auto summary = load_session_summary(journal_of(plan));
  if (line == 1 && fault != JournalFault::flush_fails) {
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), "Incomplete journal header");
    return;
  }
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->state, "interrupted");
  // Only a flushed intent names the first file; its move never happened when
  // the intent failed, and did when the outcome failed.
  std::string first = "pending";
  if (line == 4 && fault == JournalFault::flush_fails) first = "skipped";
  if (line == 5) first = "moved";
  EXPECT_EQ(summary->entries[0].status, first);
  // The second file's intent is never written, so it stays pending in every case.
  EXPECT_EQ(summary->entries[1].status, "pending");
}

// Line 1 is the plan, 2 "start", 3 "directories", 4 the first "intent", 5 its
// "moved".
INSTANTIATE_TEST_SUITE_P(PlanIntentAndOutcomeLines, JournalFaultTest,
                         ::testing::Combine(::testing::Values(1, 4, 5),
                                            ::testing::Values(JournalFault::disk_full,
                                                              JournalFault::flush_fails,
                                                              JournalFault::power_loss)));

TEST_F(RunTest, FailedIntentLeavesTheFileAndAnInterruptedSession) {
  Plan plan = testing::organise_plan(source_, {add_entry(0, "a.pdf", "Documents")});
  FaultJournalStore store(disk_journal_store());
  store.fail_at_line(4, JournalFault::disk_full);
  Progress done = run(plan, {0}, store);
  EXPECT_EQ(done.error, "Cannot save recovery record: No space left on device (os error 28)");
  EXPECT_TRUE(fs::exists(plan.entries[0].source));
  auto summary = load_session_summary(journal_of(plan));
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->state, "interrupted");
  EXPECT_EQ(summary->entries[0].status, "pending");
  // Three lines remain, plan, start and directories, with entry 0 pending and the file unmoved.
  EXPECT_EQ(journal_lines(plan).size(), 3u) << "the torn intent line was cut off";
}

}  // namespace
}  // namespace zelk
