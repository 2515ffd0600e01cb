// The settings file on disk: its exact pretty text, what loading answers for
// each kind of damaged file, and what a failed save leaves behind.
#include "records/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "records/record_json.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::read_file;
using testing::ScopedTempDir;
using testing::write_file;

// The exact text of default_settings(): two-space indent, keys in field order, empty lists written
// as [] on one line, and no line break after the closing brace, which is why the size test expects
// 103 bytes rather than 104.
constexpr std::string_view default_text =
    "{\n"
    "  \"schemaVersion\": 1,\n"
    "  \"presets\": [],\n"
    "  \"recent\": [],\n"
    "  \"theme\": \"light\",\n"
    "  \"defaultMode\": \"quick\"\n"
    "}";

// Settings that exercise the writer's escaping and nesting: a name with non-ASCII quotes, a
// condition value holding a tab, an exclusion holding a backslash, a disabled leave rule with an
// empty destination, and a second preset whose lists are all empty.
Settings two_presets() {
  Settings settings = default_settings();
  Preset first;
  first.id = "a1";
  first.name = "Photos “2024”";
  Rule rule;
  rule.id = "r1";
  rule.name = "Big";
  rule.enabled = true;
  // Each condition is built from a brace pair; Word's implicit constructor turns the ConditionKind
  // into the condition's kind with empty text.
  rule.conditions = {{ConditionKind::extension, ".JPG, png"}, {ConditionKind::min_size, "1.5"}};
  rule.destination = "/home/u/Pictures";
  rule.subfolders = FolderLayout::date;
  rule.action = RuleAction::move;
  Rule leave = rule;
  leave.id = "r2";
  leave.name = "Keep";
  leave.enabled = false;
  leave.conditions = {{ConditionKind::prefix, "tmp\t"}};
  leave.destination = "";
  leave.subfolders = FolderLayout::none;
  leave.action = RuleAction::leave;
  first.rules = {rule, leave};
  first.exclusions = {"Log", "C:\\x"};
  Preset second;
  second.id = "b2";
  second.name = "Empty";
  settings.presets = {first, second};
  settings.recent = {"/home/u/Downloads", "/home/u/Desktop"};
  settings.theme = "dark";
  settings.default_mode = "b2";
  return settings;
}

// The pretty text of two_presets(). In this raw string "tmp\t" and "C:\\x" are JSON escapes, so
// they stand for the tab and the single backslash, while the curly quotes are written as they are.
// Each preset's schemaVersion comes last because that is its field order, and min_size is written
// as "minSize".
constexpr std::string_view two_presets_text = R"({
  "schemaVersion": 1,
  "presets": [
    {
      "id": "a1",
      "name": "Photos “2024”",
      "rules": [
        {
          "id": "r1",
          "name": "Big",
          "enabled": true,
          "conditions": [
            {
              "kind": "extension",
              "value": ".JPG, png"
            },
            {
              "kind": "minSize",
              "value": "1.5"
            }
          ],
          "destination": "/home/u/Pictures",
          "subfolders": "date",
          "action": "move"
        },
        {
          "id": "r2",
          "name": "Keep",
          "enabled": false,
          "conditions": [
            {
              "kind": "prefix",
              "value": "tmp\t"
            }
          ],
          "destination": "",
          "subfolders": "none",
          "action": "leave"
        }
      ],
      "exclusions": [
        "Log",
        "C:\\x"
      ],
      "schemaVersion": 1
    },
    {
      "id": "b2",
      "name": "Empty",
      "rules": [],
      "exclusions": [],
      "schemaVersion": 1
    }
  ],
  "recent": [
    "/home/u/Downloads",
    "/home/u/Desktop"
  ],
  "theme": "dark",
  "defaultMode": "b2"
})";

TEST(SettingsText, DefaultsAreSevenLinesOfExactly103Bytes) {
  const std::string text = write_settings_json(default_settings());
  EXPECT_EQ(text, default_text);
  EXPECT_EQ(text.size(), 103u);
}

// Writing must give the exact text, and reading that text must give back an equal Settings, so
// every escape the writer makes is undone by the reader.
TEST(SettingsText, PresetsRulesAndConditionsLayout) {
  EXPECT_EQ(write_settings_json(two_presets()), two_presets_text);
  auto back = read_settings_json(two_presets_text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, two_presets());
}

// Indices follow the Settings field order, schemaVersion 0 through defaultMode 4; a key of another
// record such as "entries" is not a settings field.
TEST(SettingsText, FieldIndex) {
  EXPECT_EQ(settings_field_index("schemaVersion"), 0u);
  EXPECT_EQ(settings_field_index("defaultMode"), 4u);
  EXPECT_EQ(settings_field_index("entries"), std::nullopt);
}

// Each list reader starts at the reader's position. A rule in journal form is an array of its
// seven fields in order, and a map where a list is expected is refused with its position.
TEST(SettingsText, ListReaders) {
  JsonReader presets(R"([{"id":"p","name":"n","rules":[],"exclusions":[],"schemaVersion":1}])");
  EXPECT_EQ(read_presets_json(presets).value().size(), 1u);
  JsonReader rules(R"([["r","n",true,[],"","none","move"]])");
  EXPECT_EQ(read_journal_rule(rules).value().size(), 1u);
  JsonReader conditions(R"({})");
  EXPECT_EQ(read_journal_condition(conditions).error(),
            "invalid type: map, expected a sequence at line 1 column 0");
}

// Each test gets a fresh temporary folder as the data folder; the two paths are the names
// store_settings writes and renames.
class SettingsFile : public ::testing::Test {
 protected:
  std::string settings_path() const { return dir_.join("settings.json"); }
  std::string temporary_path() const { return dir_.join("settings.tmp"); }
  ScopedTempDir dir_;
};

// Nothing is written: the folder stays empty after loading.
TEST_F(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
  auto settings = load_settings(dir_.path());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, default_settings());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  // A data folder that is gone is no different.
  EXPECT_EQ(load_settings(dir_.join("absent/deeper")).value(), default_settings());
}

// One file content for settings.json and the text load_settings must answer; an empty message
// means the content must load.
struct LoadCase {
  std::string content;
  std::string message;  // "" when it loads
};

// Positions are reported as line and column. A leading byte-order mark is not skipped, so parsing
// fails at column 1. A repeated key is refused, while trailing whitespace (CR included) and an
// unknown key with any value are accepted. Invalid UTF-8 is caught before parsing and has no
// "Cannot read saved settings" prefix.
TEST_F(SettingsFile, DamagedFilesAnswerTheReadersMessage) {
  // The five Settings keys without braces, so a case can append keys after a complete set.
  const std::string five_keys =
      R"("schemaVersion":1,"presets":[],"recent":[],"theme":"light","defaultMode":"quick")";
  const LoadCase cases[] = {
      {"", "Cannot read saved settings: EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF" + std::string(default_text),
       "Cannot read saved settings: expected value at line 1 column 1"},
      {"null",
       "Cannot read saved settings: invalid type: null, expected struct Settings at line 1 column "
       "4"},
      {"{}", "Cannot read saved settings: missing field `schemaVersion` at line 1 column 2"},
      {R"({"schemaVersion":1,"presets":[],"recent":[],"theme":"light"})",
       "Cannot read saved settings: missing field `defaultMode` at line 1 column 60"},
      {"{" + five_keys + R"(,"theme":"dark"})",
       "Cannot read saved settings: duplicate field `theme` at line 1 column 89"},
      {std::string(default_text) + " x",
       "Cannot read saved settings: trailing characters at line 7 column 3"},
      {std::string(default_text) + " \t\r\n", ""},
      {"{" + five_keys + R"(,"entries":[1,{"a":null}]})", ""},
      // Content rules do not apply when loading.
      {R"({"schemaVersion":9,"presets":[["p","",[],[],7]],"recent":[],"theme":"Dark",)"
       R"("defaultMode":"gone"})",
       ""},
      {"{\"theme\":\"\xff\"}", "stream did not contain valid UTF-8"},
  };
  // Each case overwrites settings.json; after loading, its bytes must be unchanged because loading
  // never writes.
  for (const LoadCase& c : cases) {
    write_file(settings_path(), c.content);
    auto settings = load_settings(dir_.path());
    if (c.message.empty()) {
      EXPECT_TRUE(settings) << c.content << ": " << settings.error();
    } else {
      ASSERT_FALSE(settings) << c.content;
      EXPECT_EQ(settings.error(), c.message) << c.content;
    }
    EXPECT_EQ(read_file(settings_path()), c.content);  // loading never writes
  }
}

// Regression: a FIFO hung bootstrap for ever, /dev/zero and a huge sparse
// file aborted the program with bad_alloc.
TEST_F(SettingsFile, WhatIsNotASettingsFileIsRefusedWithoutWaiting) {
  // `what` labels a failing case, `make` creates the object at the given path, and `message` is
  // the expected refusal.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string message;
  };
  // A FIFO and a link to /dev/zero are refused as not regular files, so loading neither blocks nor
  // reads without end; the sparse file is refused by its size before it is read.
  const Case cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Cannot read saved settings: not a regular file"},
      {"link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "Cannot read saved settings: not a regular file"},
      {"1 TiB sparse file",
       [](const std::string& p) {
         // The file is created empty, then extended to 2^40 bytes without writing any data, so it
         // takes no disk space but its size is far over 16 MiB.
         write_file(p, "");
         ASSERT_EQ(::truncate(p.c_str(), off_t{1} << 40), 0);
       },
       "Cannot read saved settings: larger than 16 MiB"},
  };
  // The previous case's object is removed first, because mkfifo and create_symlink fail when the
  // name already exists.
  for (const Case& c : cases) {
    std::filesystem::remove(settings_path());
    c.make(settings_path());
    auto settings = load_settings(dir_.path());
    ASSERT_FALSE(settings) << c.what;
    EXPECT_EQ(settings.error(), c.message) << c.what;
  }
  // A link to a real settings file is still read.
  std::filesystem::remove(settings_path());
  // The link is relative, so it resolves against the data folder; loading follows links, and a
  // link to a regular file loads normally.
  write_file(dir_.join("elsewhere.json"), default_text);
  std::filesystem::create_symlink("elsewhere.json", settings_path());
  EXPECT_EQ(load_settings(dir_.path()).value(), default_settings());
}

// A folder at settings.json passes the lookup but cannot be read as a file. The answer is the
// system's text alone, without the prefix a refusal gets.
TEST_F(SettingsFile, UnreadableFileGivesTheSystemText) {
  std::filesystem::create_directory(settings_path());
  EXPECT_EQ(load_settings(dir_.path()).error(), "Is a directory (os error 21)");
}

// The save must create the missing folders a/b/data. After the rename no settings.tmp remains, and
// a second save replaces the file whole.
TEST_F(SettingsFile, SaveCreatesTheFolderAndReplacesTheFile) {
  const std::string data = dir_.join("a/b/data");
  ASSERT_TRUE(store_settings(data, default_settings()));
  EXPECT_EQ(read_file(data + "/settings.json"), default_text);
  EXPECT_FALSE(std::filesystem::exists(data + "/settings.tmp"));

  ASSERT_TRUE(store_settings(data, two_presets()));
  EXPECT_EQ(read_file(data + "/settings.json"), two_presets_text);
  EXPECT_EQ(load_settings(data).value(), two_presets());
}

// The unknown key is read and dropped because Settings has no field for it, so the next save
// writes only the five fields.
TEST_F(SettingsFile, ExtraKeyIsGoneAfterTheNextSave) {
  write_file(settings_path(),
             R"({"schemaVersion":1,"presets":[],"recent":[],"theme":"light","defaultMode":"quick",)"
             R"("extra":true})");
  auto settings = load_settings(dir_.path());
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_TRUE(store_settings(dir_.path(), *settings));
  EXPECT_EQ(read_file(settings_path()), default_text);
}

// settings.tmp is removed and written new before the rename fails, so the stale longer text is
// fully replaced and no tail of it remains; the folder standing at settings.json keeps its
// contents.
TEST_F(SettingsFile, FailedRenameLeavesTheNewTextInTheTemporaryFile) {
  // A non-empty folder in the place of settings.json cannot be replaced.
  std::filesystem::create_directory(settings_path());
  write_file(settings_path() + "/keep", "old");
  write_file(temporary_path(), "stale content from an earlier failed save, longer than the new");

  auto stored = store_settings(dir_.path(), two_presets());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(temporary_path()), two_presets_text);
  EXPECT_EQ(read_file(settings_path() + "/keep"), "old");
}

// Regression: settings larger than the next start reads were saved, and the
// start then said "Cannot read saved settings: larger than 16 MiB".
TEST_F(SettingsFile, SettingsTheNextStartCouldNotReadAreNeverSaved) {
  // A first save leaves settings.json with a known small text, so a refused save can be told apart
  // from a completed one.
  ASSERT_TRUE(store_settings(dir_.path(), default_settings()));
  Settings large = default_settings();
  // The text quotes the folder and adds the rest of the file around it.
  large.recent.push_back("/" + std::string((size_t{16} << 20) - 200, 'a'));
  ASSERT_TRUE(store_settings(dir_.path(), large)) << "just under the limit";
  EXPECT_EQ(load_settings(dir_.path()).value(), large);

  // The extra 200 bytes push the text over the limit.
  large.recent.back().append(200, 'b');
  auto stored = store_settings(dir_.path(), large);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Cannot save settings: larger than 16 MiB");
  // settings.json still holds the previous save, which is 200 bytes shorter than the refused text.
  // No temporary exists because the size check runs before anything is touched.
  EXPECT_EQ(read_file(settings_path()).size(), write_settings_json(large).size() - 200);
  EXPECT_FALSE(std::filesystem::exists(temporary_path()));
}

// Regression: settings.tmp was opened following links and truncated in
// place, so the save wrote through whatever stood there.
TEST_F(SettingsFile, SaveMakesTheTemporaryFileNewWhateverStoodThere) {
  // A file the temporary's place may point to or share an inode with; it must keep "not settings"
  // after every save.
  const std::string other = dir_.join("someone's file");
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"link to another file", [&] { std::filesystem::create_symlink(other, temporary_path()); }},
      {"dangling link",
       [&] { std::filesystem::create_symlink(dir_.join("gone"), temporary_path()); }},
      {"hard link of another file",
       [&] { std::filesystem::create_hard_link(other, temporary_path()); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(temporary_path().c_str(), 0600), 0); }},
      // Longer than the new text: writing over it in place would leave its end.
      {"longer stale file", [&] { write_file(temporary_path(), std::string(4096, 's')); }},
  };
  // Each round resets the other file and clears settings.tmp and settings.json, so each case
  // starts from the same state.
  for (const Case& c : cases) {
    write_file(other, "not settings");
    std::filesystem::remove(temporary_path());
    std::filesystem::remove(settings_path());
    c.make();
    ASSERT_TRUE(store_settings(dir_.path(), default_settings())) << c.what;
    EXPECT_EQ(read_file(settings_path()), default_text) << c.what;
    // symlink_status checks settings.json itself, so a link renamed into place would fail this
    // check even if its target held the right text.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(settings_path())))
        << c.what;
    // Neither the symbolic link nor the hard link was written through.
    EXPECT_EQ(read_file(other), "not settings") << c.what;
    // symlink_status also detects a dangling link left at the temporary's name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary_path())))
        << c.what;
  }
}

// Regression: the save was reported failed after settings.json had already
// been replaced (the folder was opened for its flush only after the rename).
TEST_F(SettingsFile, AFolderThatCannotBeOpenedFailsTheSaveBeforeTheRename) {
  const std::string data = dir_.join("data");
  std::filesystem::create_directory(data);
  write_file(data + "/settings.json", "old");
  // Writable and searchable, but not readable: as root the folder has to
  // belong to another user, and the save has to run as that user.
  const bool root = ::geteuid() == 0;
  // The user and group the child takes on when the test runs as root.
  constexpr uid_t nobody = 65534;
  // Lets the other user pass through the temporary folder to reach data.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  if (root) {
    ASSERT_EQ(::chown(data.c_str(), nobody, nobody), 0);
  }
  // Write and search for the owner but no read, so opening the folder to flush it fails while
  // settings.json could still be replaced.
  ASSERT_EQ(::chmod(data.c_str(), 0300), 0);

  // The save runs in a forked child, so changing user does not affect the test process; the child
  // sends its answer back through the pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit status 2 marks a failed user change, which the WIFEXITED check below catches.
    if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
    auto stored = store_settings(data, two_presets());
    const std::string answer = stored ? "saved" : stored.error();
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The buffer is zeroed and at most 255 bytes are read into it, so it stays terminated when
  // turned into a string.
  char buffer[256] = {};
  const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must have exited normally with status 0, or its answer is not from store_settings.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(buffer), "Permission denied (os error 13)");
  ::chmod(data.c_str(), 0700);
  // Read permission is restored first so the file can be read; it must still say "old".
  EXPECT_EQ(read_file(data + "/settings.json"), "old");
}

// Regression: the data folder and the settings file were readable by every
// user under the usual umask.
TEST_F(SettingsFile, SavedSettingsAndTheFoldersMadeForThemAreOwnerOnly) {
  // Folders and files are created under a common umask, so the modes below come from the save
  // itself and not from a strict umask.
  testing::UsualUmask umask;
  const std::string existing = dir_.join("home");
  std::filesystem::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  // Creates a and a/data under an existing folder with mode 0755.
  ASSERT_TRUE(store_settings(existing + "/a/data", default_settings()));
  // An existing parent keeps its mode, while each folder the save makes is 0700 and the file is
  // 0600.
  EXPECT_EQ(testing::mode_of(existing), 0755u);
  EXPECT_EQ(testing::mode_of(existing + "/a"), 0700u);
  EXPECT_EQ(testing::mode_of(existing + "/a/data"), 0700u);
  EXPECT_EQ(testing::mode_of(existing + "/a/data/settings.json"), 0600u);
}

// A path that runs through a regular file cannot be created, and the system's text is returned as
// it is.
TEST_F(SettingsFile, FolderThatCannotBeCreatedGivesTheSystemText) {
  write_file(dir_.join("file"), "x");
  EXPECT_EQ(store_settings(dir_.join("file/data"), default_settings()).error(),
            "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zelk
