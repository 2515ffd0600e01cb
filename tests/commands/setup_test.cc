// The start-up step and the bootstrap answer: which data folder, what is
// created, how many interrupted sessions are reported, where the user's
// folders are.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <optional>
#include <string>

#include "commands/harness.h"
#include "journal/journal.h"
#include "journal/replay.h"
#include "lib/app.h"
#include "platform/item.h"
#include "records/json_writer.h"
#include "records/record_json.h"
#include "support/hand_built_plans.h"

namespace zelk {
namespace {

using testing::event_line;
using testing::exists;
using testing::invoke;
using testing::json_string;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::write_file;

// Runs the test body in `folder` as the working folder.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder) {
    char old[PATH_MAX];
    EXPECT_NE(::getcwd(old, sizeof old), nullptr);
    old_ = old;
    EXPECT_EQ(::chdir(folder.c_str()), 0);
  }
  ~ScopedWorkingFolder() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

class Setup : public ::testing::Test {
 protected:
  std::shared_ptr<State> start() {
    auto state = setup();
    EXPECT_TRUE(state.has_value()) << state.error();
    return state.value_or(nullptr);
  }

  // One journal in `history`: the plan line, then `events` lines.
  void write_journal(const std::string& history, std::string_view id, uint64_t created,
                     std::string_view events) {
    Plan plan;
    plan.id = id;
    plan.source = temp_.join("src");
    plan.created = created;
    auto line = write_plan_json(plan);
    ASSERT_TRUE(line.has_value());
    write_file(fmt::format("{}/{}.jsonl", history, id), *line + "\n" + std::string(events));
  }

  testing::ScopedTempDir temp_;
  ScopedEnv home_{"HOME", temp_.join("home")};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(Setup, ADeepDataFolderIsCreatedWithItsParentsButNoHistory) {
  const std::string data = temp_.join("a/b/c/data");
  ScopedEnv env("ZELK_DATA_DIR", data);
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data_dir, data);
  EXPECT_EQ(state->interrupted, 0u);
  EXPECT_EQ(state->run_state->snapshot(), Progress{});
  EXPECT_EQ(state->pending_preview.take(), nullptr);
  struct stat metadata;
  ASSERT_EQ(::stat(data.c_str(), &metadata), 0);
  EXPECT_TRUE(S_ISDIR(metadata.st_mode));
  EXPECT_FALSE(exists(data + "/history"));
  EXPECT_FALSE(exists(data + "/settings.json"));
  EXPECT_FALSE(prevent_close_while_busy(*state));
}

TEST_F(Setup, WithoutTheVariableTheDataFolderIsTheLocalAppDataOne) {
  ScopedEnv env("ZELK_DATA_DIR", std::nullopt);
  {
    auto state = start();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->data_dir, temp_.join("home/.local/share/app.brindlewick.zelk"));
    EXPECT_TRUE(exists(state->data_dir));
  }
  {
    ScopedEnv data_home("XDG_DATA_HOME", temp_.join("xdg-data"));
    auto state = start();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->data_dir, temp_.join("xdg-data/app.brindlewick.zelk"));
  }
  {
    // A relative base-directory value is invalid and ignored.
    ScopedEnv data_home("XDG_DATA_HOME", "relative/data");
    auto state = start();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->data_dir, temp_.join("home/.local/share/app.brindlewick.zelk"));
  }
}

// Regression: on a fresh account ~/.local, ~/.local/share and the data
// folder were made readable by every user.
TEST_F(Setup, FoldersMadeOnAFreshAccountAreOwnerOnly) {
  ScopedEnv env("ZELK_DATA_DIR", std::nullopt);
  const std::string home = temp_.join("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  std::shared_ptr<State> state;
  {
    testing::UsualUmask umask;
    state = start();
  }
  ASSERT_TRUE(state);
  EXPECT_EQ(testing::mode_of(home), 0755u);
  EXPECT_EQ(testing::mode_of(home + "/.local"), 0700u);
  EXPECT_EQ(testing::mode_of(home + "/.local/share"), 0700u);
  EXPECT_EQ(testing::mode_of(state->data_dir), 0700u);
}

TEST_F(Setup, EmptyAndRelativeValuesAreUsedUnchanged) {
  ScopedWorkingFolder here(temp_.path());
  {
    ScopedEnv env("ZELK_DATA_DIR", "");
    auto state = start();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->data_dir, "");
    EXPECT_FALSE(exists(temp_.join("history")));
    // Saving into the working folder must not be refused as a folder that
    // cannot be created.
    EXPECT_EQ(invoke(state, "save_settings", R"({"settings":[1,[],[],"dark","quick"]})")
                  .value_or("refused"),
              "null");
    EXPECT_TRUE(exists(temp_.join("settings.json")));
  }
  {
    ScopedEnv env("ZELK_DATA_DIR", "rel/data");
    auto state = start();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->data_dir, "rel/data");
    EXPECT_TRUE(exists(temp_.join("rel/data")));
    EXPECT_EQ(invoke(state, "save_settings", R"({"settings":[1,[],[],"dark","quick"]})")
                  .value_or("refused"),
              "null");
    EXPECT_TRUE(exists(temp_.join("rel/data/settings.json")));
  }
}

TEST_F(Setup, ADataFolderThatCannotBeCreatedEndsTheStart) {
  write_file(temp_.join("plain-file"), "x");
  ScopedEnv env("ZELK_DATA_DIR", temp_.join("plain-file/data"));
  auto state = setup();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "Not a directory (os error 20)");
}

TEST_F(Setup, OnlyInterruptedSessionsAreCounted) {
  const std::string data = temp_.join("data");
  const std::string history = data + "/history";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(history.c_str(), 0755), 0);
  write_journal(history, "100-1", 100, "");
  write_journal(history, "200-1", 200,
                R"({"kind":"finish","index":null,"message":"complete","directories":[]})"
                "\n");
  write_file(history + "/300-1.jsonl", "not a plan\n");
  ScopedEnv env("ZELK_DATA_DIR", data);

  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->interrupted, 1u);
  auto answer = invoke(state, "bootstrap");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer,
            fmt::format(R"({{"downloads":{},"desktop":{},"settings":{{"schemaVersion":1,)"
                        R"("presets":[],"recent":[],"theme":"light","defaultMode":"quick"}},)"
                        R"("data_path":{},"interrupted":1}})",
                        json_string(temp_.join("home/Downloads")),
                        json_string(temp_.join("home/Desktop")), json_string(data)));
  EXPECT_FALSE(exists(data + "/settings.json")) << "bootstrap writes nothing";
}

// Regression: a FIFO in the history kept the start from finishing; one made
// later kept `history` from answering and the busy flag set for good.
TEST_F(Setup, AFifoInTheHistoryIsADamagedJournalAndEveryoneGoesOn) {
  const std::string data = temp_.join("data");
  const std::string history = data + "/history";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(history.c_str(), 0700), 0);
  write_journal(history, "100-1", 100, "");
  ASSERT_EQ(::mkfifo((history + "/200-1.jsonl").c_str(), 0600), 0);
  ScopedEnv env("ZELK_DATA_DIR", data);

  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->interrupted, 1u);
  ASSERT_EQ(::mkfifo((history + "/300-1.jsonl").c_str(), 0600), 0);
  for (int twice = 0; twice < 2; ++twice) {
    auto answer = invoke(state, "history");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_THAT(*answer, ::testing::HasSubstr(
                             R"("id":"300-1",)"
                             R"("source":)" +
                             json_string(history + "/300-1.jsonl") +
                             R"(,"created":0,"state":"Damaged journal · not a regular file. )"
                             R"(This record cannot be used for undo.")"));
    EXPECT_FALSE(prevent_close_while_busy(*state));
  }
}

// Regression: bootstrap, on the main thread, never answered for a FIFO.
TEST_F(Setup, BootstrapAnswersASettingsFileThatIsAFifo) {
  const std::string data = temp_.join("data");
  ScopedEnv env("ZELK_DATA_DIR", data);
  auto state = start();
  ASSERT_TRUE(state);
  ASSERT_EQ(::mkfifo((data + "/settings.json").c_str(), 0600), 0);
  EXPECT_EQ(testing::error_of(invoke(state, "bootstrap")),
            "Cannot read saved settings: not a regular file");
}

TEST_F(Setup, BootstrapReadsTheUserDirectoriesAndTheSavedSettings) {
  const std::string config = temp_.join("config");
  ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
  write_file(config + "/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
             "XDG_DOWNLOAD_DIR=\"/srv/T\\\"el\\\\e\"\n");
  ScopedEnv config_home("XDG_CONFIG_HOME", config);
  const std::string data = temp_.join("data");
  ScopedEnv env("ZELK_DATA_DIR", data);
  auto state = start();
  ASSERT_TRUE(state);

  auto answer = invoke(state, "bootstrap");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_THAT(*answer, StartsWith(fmt::format(R"({{"downloads":{},"desktop":{},)",
                                              json_string("/srv/T\"el\\e"),
                                              json_string(temp_.join("home/Bureau")))));

  write_file(data + "/settings.json", "{}");
  EXPECT_EQ(testing::error_of(invoke(state, "bootstrap")),
            "Cannot read saved settings: missing field `schemaVersion` at line 1 column 2");
}

// Regression: user-dirs.dirs was read with a stream that waits, so a FIFO
// there held the bootstrap, on the main thread, until a program wrote to it.
TEST_F(Setup, BootstrapDoesNotWaitOnAUserDirsFileThatIsAFifo) {
  const std::string config = temp_.join("config");
  ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((config + "/user-dirs.dirs").c_str(), 0600), 0);
  ScopedEnv config_home("XDG_CONFIG_HOME", config);
  ScopedEnv env("ZELK_DATA_DIR", temp_.join("data"));
  auto state = start();
  ASSERT_TRUE(state);

  auto answer = std::async(std::launch::async, [&] { return invoke(state, "bootstrap"); });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Lets each waiting reader go, so that the test can end.
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int writer = ::open((config + "/user-dirs.dirs").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    FAIL() << "bootstrap waited on the FIFO";
  }
  auto bootstrap = answer.get();
  ASSERT_TRUE(bootstrap.has_value()) << bootstrap.error();
  EXPECT_THAT(*bootstrap, StartsWith(fmt::format(R"({{"downloads":{},"desktop":{},)",
                                                 json_string(temp_.join("home/Downloads")),
                                                 json_string(temp_.join("home/Desktop")))));
}

// An undo stopped between moving a session's folder aside and removing it
// left the folder under its hidden removal name. The next start, seeing the
// session interrupted, puts the folder back where it can be seen, since the
// user saved a file into it.
TEST_F(Setup, AFolderLeftAsideByAStoppedUndoIsPutBackAtTheStart) {
  const std::string data = temp_.join("data");
  ScopedEnv env("ZELK_DATA_DIR", data);
  const std::string folder = temp_.join("src/Documents");
  ASSERT_EQ(::mkdir(temp_.join("src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  auto made = open_item(folder, false, true);
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto identity = file_identity(*made);
  ASSERT_TRUE(identity.has_value());
  close_item(std::move(*made));
  Event created = new_event(EventKind::directories, std::nullopt, "");
  created.directories.push_back({.path = folder, .identity = *identity});
  const std::string aside = temp_.join("src/.zelk-removing-00112233445566778899aabbccddeeff");
  ASSERT_EQ(::rename(folder.c_str(), aside.c_str()), 0);
  write_file(aside + "/notes.txt", "mine");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((data + "/history").c_str(), 0700), 0);
  write_journal(data + "/history", "100-1", 100,
                *write_event_json(created) + "\n" +
                    *write_event_json(new_event(EventKind::start, std::nullopt, "")) + "\n");

  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->interrupted, 1u);
  EXPECT_FALSE(exists(aside));
  EXPECT_EQ(testing::read_file(folder + "/notes.txt"), "mine");
}

// A session whose organising run put a.pdf and b.pdf into a Documents
// folder it made, and whose undo then brought a.pdf home and was stopped
// before its end was written. b.pdf is home too, or still in Documents.
struct StoppedUndo {
  std::string data;
  std::string source;
  std::string folder;  // the Documents folder the session made
  std::string journal;
};

StoppedUndo write_stopped_undo(const std::string& root, bool b_home, std::string_view b_lines) {
  StoppedUndo made{.data = root + "/data",
                   .source = root + "/src",
                   .folder = root + "/src/Documents",
                   .journal = ""};
  std::filesystem::create_directories(made.source);
  EXPECT_EQ(::mkdir(made.folder.c_str(), 0700), 0);
  write_file(made.source + "/a.pdf", "a");
  write_file(made.source + "/b.pdf", "b");
  Plan plan = testing::organise_plan(
      made.source, {testing::ready_entry(0, made.source, "a.pdf", made.folder, "Documents"),
                    testing::ready_entry(1, made.source, "b.pdf", made.folder, "Documents")});
  if (!b_home) {
    EXPECT_EQ(::rename((made.source + "/b.pdf").c_str(), (made.folder + "/b.pdf").c_str()), 0);
  }
  auto opened = open_item(made.folder, false, true);
  EXPECT_TRUE(opened.has_value());
  Event created = new_event(EventKind::directories, std::nullopt, "");
  if (opened) {
    created.directories.push_back({.path = made.folder, .identity = *file_identity(*opened)});
    close_item(std::move(*opened));
  }
  const std::string start = event_line("start", std::nullopt, "");
  const std::string text = *write_plan_json(plan) + "\n" + start + "\n" +
                           *write_event_json(created) + "\n" + event_line("intent", 0, "") + "\n" +
                           event_line("moved", 0, "Moved") + "\n" + event_line("intent", 1, "") +
                           "\n" + event_line("moved", 1, "Moved") + "\n" +
                           event_line("finish", std::nullopt, "complete") + "\n" + start + "\n" +
                           event_line("undoIntent", 0, "") + "\n" +
                           event_line("undone", 0, "Restored") + "\n" + std::string(b_lines);
  std::filesystem::create_directories(made.data + "/history");
  made.journal = *journal_path(made.data + "/history", plan.id);
  write_file(made.journal, text);
  return made;
}

// Fault caught: an undo stopped once every file of it was home, before or
// while it removed the session's folders, left the session interrupted at
// every start, its empty folders for good, and an undo preview with nothing
// to run.
TEST_F(Setup, AnUndoStoppedWithEveryFileSettledGetsItsEnd) {
  const std::string home_b = event_line("undoIntent", 1, "") + "\n";
  const std::string skipped_b =
      event_line("undoSkipped", 1, "File changed, moved, or is in use") + "\n";
  struct Case {
    const char* what;
    bool b_home;             // b.pdf is back in the source folder
    std::string b_lines;     // the undo's lines about b.pdf
    bool aside;              // Documents had been moved aside for removal
    const char* at_start;    // the finish word the start records, none
    const char* by_preview;  // the one an undo preview records, none
  };
  const Case cases[] = {
      // The move back of b.pdf was announced and happened; its record never came.
      {"before the folder's removal", true, home_b, false, "undo complete", "undo complete"},
      {"while the folder was removed", true, home_b, true, "undo complete", "undo complete"},
      // b.pdf is offered by the preview, whose run then ends the undo.
      {"with a file it skipped", false, skipped_b, false, "partial", nullptr},
      {"with a move back the disk does not confirm", false, home_b, false, nullptr, nullptr},
  };
  int n = 0;
  for (const bool by_start : {true, false}) {
    for (const Case& c : cases) {
      const std::string what =
          fmt::format("{}, {}", c.what, by_start ? "at the start" : "by preview");
      const std::string root = temp_.join(fmt::format("case{}", n++));
      ScopedEnv env("ZELK_DATA_DIR", root + "/data");
      // By preview, the program was started before the undo stopped.
      std::shared_ptr<State> state = by_start ? nullptr : start();
      const StoppedUndo made = write_stopped_undo(root, c.b_home, c.b_lines);
      const std::string aside = made.source + "/.zelk-removing-00112233445566778899aabbccddeeff";
      if (c.aside) {
        ASSERT_EQ(::rename(made.folder.c_str(), aside.c_str()), 0) << what;
      }
      const std::string before = testing::read_file(made.journal);

      const char* finish = by_start ? c.at_start : c.by_preview;
      if (by_start) {
        state = start();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->interrupted, finish == nullptr ? 1u : 0u) << what;
      } else {
        auto answer =
            invoke(state, "preview_undo",
                   fmt::format(R"({{"sessionId":{}}})",
                               json_string(std::filesystem::path(made.journal).stem().string())));
        ASSERT_TRUE(answer.has_value()) << what << ": " << answer.error();
      }
      auto summary = load_session_summary(made.journal);
      ASSERT_TRUE(summary.has_value()) << what;
      EXPECT_FALSE(exists(aside)) << what;
      if (finish == nullptr) {
        EXPECT_EQ(testing::read_file(made.journal), before) << what;
        EXPECT_EQ(summary->state, SessionState::interrupted) << what;
        EXPECT_TRUE(exists(made.folder + "/b.pdf")) << what;
        continue;
      }
      EXPECT_EQ(testing::read_file(made.journal),
                before + event_line("finish", std::nullopt, finish) + "\n")
          << what;
      EXPECT_EQ(word_text(summary->state), finish) << what;
      // Documents goes where it is empty; it still holds a skipped file.
      EXPECT_EQ(exists(made.folder), !c.b_home) << what;
      EXPECT_EQ(testing::read_file(made.source + "/a.pdf"), "a") << what;
      // A later start has nothing left to count.
      auto again = start();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->interrupted, 0u) << what;
    }
  }
}

// The start counts what replay counts over every kind of journal (replay of
// a copy taken before the start is the measure), except an undo with nothing
// left to restore, whose end the start records. Its plans hold entries, which
// the start checks without keeping: a mistyped field of one makes the
// journal damaged, as in the history. A torn tail is cut by the start itself
// once every line before it has read cleanly, and kept otherwise.
TEST_F(Setup, TheStartCountsEveryKindOfJournalAsReplayDoes) {
  const std::string start_line = event_line("start", std::nullopt, "") + "\n";
  const auto finish_line = [](std::string_view word) {
    return event_line("finish", std::nullopt, word) + "\n";
  };
  const std::string finished = start_line + finish_line("complete");
  struct Case {
    const char* what;
    std::string events;  // after the plan line
    std::string tail;    // a torn line behind them
    // The plan line's text `from`, when set, replaced by `to`.
    std::string_view from;
    std::string_view to;
    const char* file = nullptr;  // the whole file instead, when set
    uint64_t sparse = 0;         // a file of this many bytes of nothing instead, when set
    uint64_t counted = 0;
    bool finished = false;  // the start records the end of its undo
  };
  const Case cases[] = {
      {"complete", finished, "", "", ""},
      {"plan line only", "", "", "", "", nullptr, 0, 1},
      {"interrupted", start_line + event_line("intent", 0, "") + "\n", "", "", "", nullptr, 0, 1},
      {"cancelled", start_line + finish_line("cancelled"), "", "", ""},
      {"torn tail after the start", start_line, R"({"kind":"fin)", "", "", nullptr, 0, 1},
      {"torn tail after the finish", finished, R"({"kind":"st)", "", ""},
      {"torn tail after a damaged line", start_line + "{}\n", R"({"kind":"st)", "", ""},
      {"damaged line", start_line + "{}\n", "", "", ""},
      {"blank line", start_line + "\n" + finish_line("complete"), "", "", ""},
      {"not UTF-8", start_line + "\xff\n", "", "", ""},
      {"not UTF-8 inside an event's text", start_line + event_line("moved", 0, "M\xc3(") + "\n", "",
       "", ""},
      {"not UTF-8 inside an entry's text", start_line, "", "\"a.pdf\"", "\"a\xe9.pdf\""},
      {"not UTF-8 behind a damaged entry", start_line, "", "\"a.pdf\"", "1,\"\xff\""},
      {"entry size as a string", start_line, "", "\"size\":2500", "\"size\":\"2500\"", nullptr, 0,
       0},
      {"entry name as a number", start_line, "", "\"name\":\"a.pdf\"", "\"name\":7"},
      {"entry identity volume negative", start_line, "", "\"volume\":66305", "\"volume\":-1"},
      {"entry field twice", start_line, "", "\"collision\":false",
       "\"collision\":false,\"collision\":false"},
      {"entry string unterminated", start_line, "", "\"a.pdf\"", "\"a.pdf"},
      {"entry string with a control character", start_line, "", "\"a.pdf\"", "\"a\t.pdf\""},
      {"entry string with a bad escape", start_line, "", "\"a.pdf\"", "\"a\\x.pdf\""},
      {"entry string with a lone surrogate", start_line, "", "\"a.pdf\"", "\"a\\ud800.pdf\""},
      {"entry strings with escapes and other keys", start_line, "", "\"a.pdf\"",
       "\"a\\\"\\u00e9\\ud83d\\ude00\\/.pdf\",\"more\":[{\"x\":\"\\n\"}]", nullptr, 0, 1},
      {"plan line damaged", "", "", "", "", "not a plan\n"},
      {"empty file", "", "", "", "", ""},
      {"larger than 512 MiB", "", "", "", "", nullptr, (uint64_t{512} << 20) + 1},
      {"undo complete", finished + start_line + finish_line("undo complete"), "", "", ""},
      // Its plan has no file that could stand in its moved place.
      {"undo interrupted with nothing left to restore", finished + start_line, "", "", "", nullptr,
       0, 0, true},
  };
  Plan plan;
  plan.id = "100-1";
  plan.source = temp_.join("src");
  plan.created = 100;
  // A second entry stands behind the one the cases change, so that a change
  // of the first is not also the end of the list.
  for (const char* name : {"a.pdf", "b.pdf"}) {
    Entry& entry = plan.entries.emplace_back();
    entry.id = plan.entries.size() - 1;
    entry.name = name;
    entry.source = plan.source + "/" + name;
    entry.destination = plan.source + "/Documents/" + name;
    entry.category = "Documents";
    entry.reason = "Quick tidy \u00b7 Documents";
    entry.status = EntryStatus::ready;
    entry.identity = Identity{66305, 1000 + entry.id, 2500, 133456789012345678};
    entry.size = 2500;
  }
  const auto plan_line = write_plan_json(plan);
  ASSERT_TRUE(plan_line.has_value());
  int n = 0;
  for (const Case& c : cases) {
    const std::string data = temp_.join(fmt::format("count{}", n));
    const std::string copy = temp_.join(fmt::format("replayed{}", n++));
    for (const std::string& folder : {data, data + "/history", copy}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    const std::string journal = data + "/history/100-1.jsonl";
    std::string line = *plan_line;
    if (!c.from.empty()) {
      const size_t at = line.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.what;
      line.replace(at, c.from.size(), c.to);
    }
    const std::string text = c.file != nullptr ? std::string(c.file) : line + "\n" + c.events;
    write_file(journal, text + c.tail);
    if (c.sparse != 0) {
      ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(c.sparse)), 0);
    }
    write_file(copy + "/100-1.jsonl", text + c.tail);
    if (c.sparse != 0) {
      ASSERT_EQ(::truncate((copy + "/100-1.jsonl").c_str(), static_cast<off_t>(c.sparse)), 0);
    }
    const auto sessions = list_sessions(copy);
    ASSERT_TRUE(sessions.has_value()) << c.what;
    ASSERT_EQ(sessions->size(), 1u) << c.what;
    const bool replayed_damaged = (*sessions)[0].state == SessionState::damaged;
    const uint64_t listed = (*sessions)[0].state == SessionState::interrupted ? 1 : 0;

    ScopedEnv env("ZELK_DATA_DIR", data);
    auto state = start();
    ASSERT_TRUE(state) << c.what;
    EXPECT_EQ(state->interrupted, c.counted) << c.what;
    EXPECT_EQ(listed, c.counted + (c.finished ? 1 : 0)) << c.what;
    if (c.sparse != 0) continue;
    if (c.finished) {
      EXPECT_EQ(testing::read_file(journal), text + finish_line("undo complete")) << c.what;
    } else if (replayed_damaged) {
      EXPECT_EQ(testing::read_file(journal), text + c.tail) << c.what << ": a damaged one stays";
    } else {
      EXPECT_EQ(testing::read_file(journal), text) << c.what << ": its torn tail is cut";
    }
  }
}

}  // namespace
}  // namespace zelk
