#include "journal/journal.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/path_text.h"
#include "records/record_json.h"
#include "support/fault_journal_store.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using ::zelk::testing::read_file;
using ::zelk::testing::ScopedTempDir;
using ::zelk::testing::write_file;

Plan small_plan() {
  Plan plan;
  plan.id = "42-1700000000000000000";
  plan.source = "/home/u/Downloads";
  plan.created = 1700000000;
  Entry entry;
  entry.id = 0;
  entry.name = "a.pdf";
  entry.source = "/home/u/Downloads/a.pdf";
  entry.destination = "/home/u/Downloads/Documents/a.pdf";
  entry.category = "Documents";
  entry.reason = "Quick tidy · Documents";
  entry.status = EntryStatus::ready;
  entry.identity = Identity{.volume = 2049, .index = 77, .size = 5, .modified = 133000000000000000};
  entry.size = 5;
  plan.entries.push_back(entry);
  return plan;
}

std::string plan_line() { return *write_plan_json(small_plan()) + "\n"; }

TEST(JournalPathTest, AcceptsDigitsAndHyphensOnly) {
  auto path = journal_path("/data/history", "4242-1700000000000000000");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "/data/history/4242-1700000000000000000.jsonl");

  for (const char* id : {"", "1.2", "1/2", "../1", "12a", "1 2", "\u0661\u0662", "1-2\n"}) {
    auto refused = journal_path("/data/history", id);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error(), "Invalid session identifier");
  }
}

TEST(NewEventTest, HasNoFolders) {
  EXPECT_EQ(new_event(EventKind::moved, 3, "Moved"),
            (Event{.kind = EventKind::moved, .index = 3, .message = "Moved", .directories = {}}));
  EXPECT_EQ(new_event(EventKind::start, std::nullopt, "").index, std::nullopt);
}

class AppendEventTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  Path path_ = dir_.join("1-2.jsonl");
};

TEST_F(AppendEventTest, WritesOneCompactLineAndFlushesIt) {
  auto sink = disk_journal_store().create(path_);
  ASSERT_TRUE(sink.has_value()) << sink.error();
  Event directories = new_event(EventKind::directories, std::nullopt, "");
  directories.directories.push_back(
      {.path = "/d/Images", .identity = {.volume = 1, .index = 2, .size = 4096, .modified = 9}});
  ASSERT_TRUE(append_event(**sink, new_event(EventKind::start, std::nullopt, "")).has_value());
  ASSERT_TRUE(append_event(**sink, directories).has_value());
  ASSERT_TRUE(append_event(**sink, new_event(EventKind::skipped, 7,
                                             "Destination is now occupied; preview again"))
                  .has_value());
  EXPECT_EQ(
      read_file(path_),
      "{\"kind\":\"start\",\"index\":null,\"message\":\"\",\"directories\":[]}\n"
      "{\"kind\":\"directories\",\"index\":null,\"message\":\"\",\"directories\":[{\"path\":"
      "\"/d/Images\",\"identity\":{\"volume\":1,\"index\":2,\"size\":4096,\"modified\":9}}]}\n"
      "{\"kind\":\"skipped\",\"index\":7,\"message\":\"Destination is now occupied; preview "
      "again\",\"directories\":[]}\n");
}

TEST_F(AppendEventTest, ExistingJournalIsNeverReplaced) {
  write_file(path_, "earlier");
  auto sink = disk_journal_store().create(path_);
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(path_), "earlier");
}

TEST_F(AppendEventTest, AppendNeedsAnExistingFile) {
  auto sink = disk_journal_store().open_to_append(path_);
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Regression: an undo run appended to whatever a link in the history folder
// pointed at.
TEST_F(AppendEventTest, AppendNeverActsThroughALinkOrOnAFifo) {
  const Path target = dir_.join("elsewhere");
  write_file(target, "someone's file\n");
  std::filesystem::create_symlink(target, path_);
  auto linked = disk_journal_store().open_to_append(path_);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "a symbolic link, not followed");
  EXPECT_EQ(read_file(target), "someone's file\n");

  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  auto fifo = disk_journal_store().open_to_append(path_);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "No such device or address (os error 6)");
}

// Regression: journals, which list every moved file's path, were made 0644.
TEST_F(AppendEventTest, NewJournalIsOwnerOnly) {
  testing::UsualUmask umask;
  auto sink = disk_journal_store().create(path_);
  ASSERT_TRUE(sink.has_value()) << sink.error();
  EXPECT_EQ(testing::mode_of(path_), 0600u);
}

TEST_F(AppendEventTest, WriteAndFlushFailuresCarryTheRecoveryPrefix) {
  struct Case {
    JournalFault fault;
    std::string expected;
  };
  const Case cases[] = {
      {JournalFault::disk_full,
       "Cannot save recovery record: No space left on device (os error 28)"},
      {JournalFault::flush_fails, "Cannot save recovery record: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    FaultJournalStore store(disk_journal_store());
    store.fail_at_line(2, c.fault);
    std::filesystem::remove(path_);
    auto sink = store.create(path_);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(append_event(**sink, new_event(EventKind::start, std::nullopt, "")).has_value());
    auto failed = append_event(**sink, new_event(EventKind::intent, 0, ""));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, c.expected);
    EXPECT_EQ(failed.error().kind, RecordFailure::not_saved);
  }
}

class LoadJournalTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  Path path_ = dir_.join("1-2.jsonl");
};

constexpr std::string_view start_line =
    "{\"kind\":\"start\",\"index\":null,\"message\":\"\",\"directories\":[]}\n";
constexpr std::string_view intent_line =
    "{\"kind\":\"intent\",\"index\":0,\"message\":\"\",\"directories\":[]}\n";

TEST_F(LoadJournalTest, ReadsThePlanAndEventsInOrder) {
  write_file(path_, plan_line() + std::string(start_line) + std::string(intent_line));
  auto loaded = load_journal(path_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->plan, small_plan());
  ASSERT_EQ(loaded->events.size(), 2u);
  EXPECT_EQ(loaded->events[0], new_event(EventKind::start, std::nullopt, ""));
  EXPECT_EQ(loaded->events[1], new_event(EventKind::intent, 0, ""));
}

TEST_F(LoadJournalTest, CarriageReturnsBeforeLineFeedsAreIgnored) {
  std::string crlf = plan_line();
  crlf.insert(crlf.size() - 1, "\r");
  crlf += "{\"kind\":\"start\",\"message\":\"\"}\r\n";
  write_file(path_, crlf);
  auto loaded = load_journal(path_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->plan, small_plan());
  EXPECT_EQ(loaded->events, std::vector<Event>{new_event(EventKind::start, std::nullopt, "")});
  EXPECT_EQ(read_file(path_), crlf);
}

TEST_F(LoadJournalTest, TornLastLineIsCutAfterAClearRead) {
  const std::string whole = plan_line() + std::string(start_line);
  write_file(path_, whole + "{\"kind\":\"inte");
  auto loaded = load_journal(path_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->events.size(), 1u);
  EXPECT_EQ(read_file(path_), whole);
}

// small_plan() with `entries` entries in all, the names of the later ones
// made of up to `spread` letters, their number and `ending`.
Plan long_plan(uint64_t entries, uint64_t spread, std::string_view ending) {
  Plan plan = small_plan();
  const Entry first = plan.entries.front();
  for (uint64_t id = 1; id < entries; ++id) {
    Entry entry = first;
    entry.id = id;
    entry.name = fmt::format("{}{}{}", std::string(id % spread, 'n'), id, ending);
    entry.source = "/home/u/Downloads/" + entry.name;
    plan.entries.push_back(std::move(entry));
  }
  return plan;
}

// Fault caught: the journal is read a piece at a time, and a record split
// between two pieces (the plan's long line above all) was lost, doubled or
// cut, or a torn tail was cut at the wrong length.
TEST_F(LoadJournalTest, RecordsSplitBetweenPiecesOfTheReadComeWhole) {
  // Far longer than one piece, and entries whose texts differ in length, so
  // that the lines after the plan's end at every offset of a piece.
  const Plan plan = long_plan(3000, 97, ".pdf");
  std::vector<Event> events;
  std::string text = *write_plan_json(plan) + "\n";
  for (uint64_t id = 0; id < 5000; ++id) {
    events.push_back(new_event(EventKind::skipped, id, std::string(id % 211, 'm')));
    text += *write_event_json(events.back()) + "\n";
  }
  ASSERT_GT(text.size(), 4u * 64 * 1024);
  const std::string torn = "{\"kind\":\"mov";
  for (const bool with_torn_tail : {false, true}) {
    SCOPED_TRACE(with_torn_tail ? "torn tail" : "whole");
    write_file(path_, with_torn_tail ? text + torn : text);
    auto loaded = load_journal(path_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->plan, plan);
    EXPECT_EQ(loaded->events, events);
    EXPECT_EQ(read_file(path_), text);
  }

  // Damage past the first pieces still fails the whole read, and nothing is cut.
  const std::string damaged = text + "{\"kind\":\n" + std::string(start_line) + torn;
  write_file(path_, damaged);
  auto refused = load_journal(path_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), ::testing::StartsWith("Damaged recovery record: "));
  EXPECT_EQ(read_file(path_), damaged);
}

// Fault caught: a plan line longer than a piece of the read is read as it
// comes, and its failures, positions and repair must be those of the same
// line held whole, with its entries kept or dropped, wherever a piece ends.
TEST_F(LoadJournalTest, APlanLineOverManyPiecesReadsAsTheSameLineHeldWhole) {
  const Plan plan = long_plan(2000, 89, " \u00e9t\u00e9.pdf");
  const std::string whole = *write_plan_json(plan);
  ASSERT_GT(whole.size(), 3u * 64 * 1024);
  const size_t piece = 64 * 1024;
  // The first piece boundary after `at`.
  const auto boundary_after = [&](size_t at) { return (at / piece + 1) * piece; };
  // `put` in place of the first `cut` from `at` on.
  const auto replace = [](std::string& line, size_t at, std::string_view cut,
                          std::string_view put) {
    line.replace(line.find(cut, at), cut.size(), put);
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
  };
  const Case cases[] = {
      {"clean", [](std::string&) {}},
      {"a CR before its line feed", [](std::string& line) { line += '\r'; }},
      {"a CR that ends a piece",
       [&](std::string& line) {
         line += std::string(boundary_after(line.size()) - 1 - line.size(), ' ') + "\r";
       }},
      {"a number cut by a piece's end",
       [&](std::string& line) {
         const size_t value = line.find("\"size\":", 2 * piece) + 7;
         line.insert(value, std::string(boundary_after(value) - 1 - value, ' '));
       }},
      {"damage near its end",
       [&](std::string& line) { replace(line, line.size() - 40, "\"", "7"); }},
      {"damage where the second piece begins",
       [&](std::string& line) { line.insert(piece, "\x01"); }},
      {"invalid UTF-8 behind damage",
       [&](std::string& line) { replace(line, line.size() - 30, "\"", "1,\"\xff"); }},
      {"invalid UTF-8 over a piece's end",
       [&](std::string& line) { line.insert(piece - 1, "\xe9\xe9\xe9"); }},
      {"its closing bracket missing", [](std::string& line) { line.pop_back(); }},
      {"its closing bracket missing, a CR ending a piece",
       [&](std::string& line) {
         line.pop_back();
         line += std::string(boundary_after(line.size()) - 1 - line.size(), ' ') + "\r";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = whole;
    c.edit(line);
    // The line read whole, by the reader of text, is the measure.
    std::string measure = line;
    if (measure.ends_with('\r')) measure.pop_back();
    auto expected_plan = read_plan_json(std::string_view(measure));
    std::string expected;
    if (!is_valid_utf8(measure)) {
      expected = "stream did not contain valid UTF-8";
    } else if (!expected_plan) {
      expected = "Invalid journal: " + expected_plan.error();
    }
    const std::string text = line + "\n" + std::string(start_line);
    for (const char* tail : {"", "{\"kind\":\"mov"}) {
      write_file(path_, text + tail);
      auto loaded = load_journal(path_);
      if (expected.empty()) {
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->plan, *expected_plan);
        EXPECT_EQ(loaded->events,
                  std::vector<Event>{new_event(EventKind::start, std::nullopt, "")});
        EXPECT_EQ(read_file(path_), text);
      } else {
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), expected);
        EXPECT_EQ(read_file(path_), text + tail);
      }
      write_file(path_, text + tail);
      auto dropped = read_recorded_directories(path_);
      EXPECT_EQ(dropped.has_value(), expected.empty());
      if (!dropped) {
        EXPECT_EQ(dropped.error(), expected);
      }
      // Visited entry by entry, to the end or line 1 alone: the same entries
      // in order, the same failure, and the torn tail left where it is.
      write_file(path_, text + tail);
      std::vector<Entry> visited_entries;
      std::optional<Plan> visited_plan;
      auto visited = visit_journal_entries(
          path_, TornTail::ignored, [&](Entry&& e) { visited_entries.push_back(std::move(e)); },
          [&](Plan&& p, uint64_t) { visited_plan = std::move(p); }, [](Event&&) {});
      std::vector<Entry> plan_only_entries;
      auto plan_only =
          visit_plan_entries(path_, [&](Entry&& e) { plan_only_entries.push_back(std::move(e)); });
      EXPECT_EQ(read_file(path_), text + tail);
      for (const auto* result : {&visited, &plan_only}) {
        EXPECT_EQ(result->has_value(), expected.empty());
        if (!result->has_value()) {
          EXPECT_EQ(result->error(), expected);
        }
      }
      if (expected.empty()) {
        EXPECT_EQ(visited_entries, expected_plan->entries);
        EXPECT_EQ(plan_only_entries, expected_plan->entries);
        ASSERT_TRUE(visited_plan.has_value());
        EXPECT_TRUE(visited_plan->entries.empty());
      }
    }
    // Without any line feed the journal has no header, however the line ends.
    write_file(path_, line);
    auto headless = load_journal(path_);
    ASSERT_FALSE(headless.has_value());
    EXPECT_EQ(headless.error(), "Incomplete journal header");
  }
}

// Each of these fails the read and leaves the file exactly as it was.
TEST_F(LoadJournalTest, RefusedJournalsAreLeftUntouched) {
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const std::string plan = plan_line();
  const std::string plan_no_feed = plan.substr(0, plan.size() - 1);
  const std::string start(start_line);
  const Case cases[] = {
      {"empty file", "", "Incomplete journal header"},
      {"plan without its line feed", plan_no_feed, "Incomplete journal header"},
      {"blank line between events", plan + start + "\n" + start,
       "Damaged recovery record: EOF while parsing a value at line 1 column 0"},
      {"blank line of spaces", plan + "  \n",
       "Damaged recovery record: EOF while parsing a value at line 1 column 2"},
      {"two line feeds at the end", plan + start + "\n",
       "Damaged recovery record: EOF while parsing a value at line 1 column 0"},
      {"event followed by more text", plan + "{\"kind\":\"start\",\"message\":\"\"} x\n",
       "Damaged recovery record: trailing characters at line 1 column 31"},
      {"torn tail after a damaged line", plan + "{\"kind\":1}\n" + "{\"kind\":\"st",
       "Damaged recovery record: invalid type: integer `1`, expected a string at line 1 "
       "column 9"},
      {"plan line that is not a plan", "[1]\n" + start,
       "Invalid journal: invalid type: integer `1`, expected a string at line 1 column 2"},
      {"invalid UTF-8 in an event", plan + "{\"kind\":\"st\xff\"}\n",
       "stream did not contain valid UTF-8"},
      {"invalid UTF-8 in the plan line", "\xc3(\n", "stream did not contain valid UTF-8"},
      // The bytes decide before the JSON does, wherever on the line they lie.
      {"invalid UTF-8 behind damage in an event", plan + "{\"kind\":1,\"x\":\"\xff\"}\n",
       "stream did not contain valid UTF-8"},
      {"invalid UTF-8 behind damage in the plan line", "[1,\"\xe9\"]\n" + start,
       "stream did not contain valid UTF-8"},
      {"invalid UTF-8 in a key", plan + "{\"ki\xc3nd\":\"start\"}\n",
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write_file(path_, c.content);
    auto loaded = load_journal(path_);
    ASSERT_FALSE(loaded.has_value()) << c.what;
    EXPECT_EQ(loaded.error(), c.expected) << c.what;
    EXPECT_EQ(read_file(path_), c.content) << c.what;
  }
}

// Regression: the torn-tail repair cut the file a link pointed at, and a FIFO
// hung the read (and with it the start of the program) for ever.
TEST_F(LoadJournalTest, LinksAndFifosAreRefusedAndNothingIsCut) {
  const Path target = dir_.join("elsewhere");
  const std::string torn = plan_line() + std::string(start_line) + "{\"kind\":\"inte";
  write_file(target, torn);
  std::filesystem::create_symlink(target, path_);
  auto linked = load_journal(path_);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "a symbolic link, not followed");
  EXPECT_EQ(read_file(target), torn);

  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  auto fifo = load_journal(path_);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "not a regular file");
}

// Regression: a history folder that was itself a link was followed: its
// journals were read (and repaired), appended to, and new ones made there.
TEST_F(LoadJournalTest, AHistoryFolderThatIsALinkIsRefused) {
  const Path real = dir_.join("real");
  std::filesystem::create_directory(real);
  const std::string torn = plan_line() + std::string(start_line) + "{\"kind\":\"inte";
  write_file(join_path(real, "1-2.jsonl"), torn);
  const Path linked = dir_.join("history");
  std::filesystem::create_directory_symlink(real, linked);
  constexpr std::string_view refused = "History folder is a symbolic link, not followed";

  auto loaded = load_journal(join_path(linked, "1-2.jsonl"));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), refused);
  auto appended = disk_journal_store().open_to_append(join_path(linked, "1-2.jsonl"));
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error(), refused);
  auto created = disk_journal_store().create(join_path(linked, "3-4.jsonl"));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), refused);
  EXPECT_EQ(read_file(join_path(real, "1-2.jsonl")), torn);
  EXPECT_FALSE(std::filesystem::exists(join_path(real, "3-4.jsonl")));
  EXPECT_TRUE(check_history_folder(real).has_value());
  EXPECT_TRUE(check_history_folder(dir_.join("none yet")).has_value());
}

// Fault caught by this test: a cap that was lost, lowered or off by one. A
// journal of exactly 512 MiB is read (its torn tail cut as usual); one byte
// more is refused unread, and the file keeps every byte. The files are
// sparse: a plan line and a start line, then zeros to the size.
TEST_F(LoadJournalTest, AJournalOfMoreThan512MiBIsRefusedAndLeftAsItIs) {
  constexpr uintmax_t cap = uintmax_t{512} << 20;
  const std::string lines = plan_line() + std::string(start_line);
  for (const uintmax_t size : {cap, cap + 1}) {
    write_file(path_, lines);
    std::filesystem::resize_file(path_, size);
    auto loaded = load_journal(path_);
    if (size == cap) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      EXPECT_EQ(loaded->events, std::vector<Event>{new_event(EventKind::start, std::nullopt, "")});
      EXPECT_EQ(std::filesystem::file_size(path_), lines.size());
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error(), "larger than 512 MiB");
      EXPECT_EQ(std::filesystem::file_size(path_), size);
    }
  }
}

TEST_F(LoadJournalTest, MissingJournalGivesTheSystemText) {
  auto loaded = load_journal(path_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zelk
