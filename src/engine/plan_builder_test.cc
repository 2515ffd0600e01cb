/*
 * Tests build_plan, which scans one source folder into a Plan of entries without changing anything
 * on disk, along with the helpers it relies on: partial-name detection, destination checks,
 * numbered names, case-insensitive path comparison, DestinationNames and sort keys. gtest builds a
 * new PlanBuilder fixture for each test, so each test gets an empty temporary source folder. Most
 * files are backdated an hour so the 5-second stability rule does not decide their status.
 * PresetPlan adds a second temporary folder that preset rules can use as a destination outside the
 * source. Tests build a plan, then look up entries by name and check their status, reason,
 * destination and collision flag.
 */
#include "engine/plan_builder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/destination_names.h"
#include "engine/entry_names.h"
#include "engine/plan_time.h"
#include "platform/item.h"
#include "support/long_path.h"
#include "support/record_words.h"
#include "support/scoped_mount.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The reason build_plan gives items it does not inspect further;
// SubFoldersAreCountedAndLinksAreEntries expects it for a folder link, a dangling link, a hidden
// file and a named pipe alike.
constexpr std::string_view k_protected = "Protected, linked, or unavailable cloud item";
// The reason expected both for a last write under 5 seconds old and for one dated in the future.
constexpr std::string_view k_unstable = "Modified in the last 5 seconds; preview again when stable";

// Sets a path's last-write (and access) time, without following a link.
void set_mtime(const std::string& path, time_t when) {
  // utimensat takes the access time first and the modification time second; both get `when`.
  // AT_SYMLINK_NOFOLLOW changes a link's own times, not its target's. A failed ASSERT here returns
  // only from this helper, so the calling test keeps running.
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file old enough for the 5-second rule.
void write_settled(const std::string& path, std::string_view contents = "x") {
  testing::write_file(path, contents);
  // Writing the file sets its time to now, so the backdating must come after the write. An hour
  // back leaves plenty of room past the 5-second window, even on a slow run.
  set_mtime(path, ::time(nullptr) - 3600);
}

bool exists(const std::string& path) {
  struct stat metadata;
  // lstat does not follow links, so a dangling link still counts as existing.
  return ::lstat(path.c_str(), &metadata) == 0;
}

class PlanBuilder : public ::testing::Test {
 protected:
  std::string src(std::string_view name) const { return temp_.join(name); }

  // A failed build marks the test as failed without stopping it, and returns an empty Plan so
  // later checks can still run; entry_named then reports each missing entry.
  Plan build(const std::optional<Preset>& preset = std::nullopt) {
    auto plan = build_plan(temp_.path(), preset);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error());
    return plan ? *plan : Plan{};
  }

  // Linear search returning the first entry with this display name. On a miss it records a failure
  // and returns a static default Entry, so the caller's reference stays valid and its field checks
  // fail instead of crashing.
  static const Entry& entry_named(const Plan& plan, std::string_view name) {
    for (const Entry& entry : plan.entries) {
      if (entry.name == name) return entry;
    }
    ADD_FAILURE() << "no entry " << name;
    static const Entry none;
    return none;
  }

  testing::ScopedTempDir temp_;
};

TEST_F(PlanBuilder, EmptyFolder) {
  Plan plan = build();
  EXPECT_TRUE(plan.entries.empty());
  EXPECT_EQ(plan.folders, 0u);
  EXPECT_EQ(plan.source, temp_.path());
  // The id is "{pid}-{nanoseconds}" as made by new_plan_id, so it must start with this process's
  // id.
  EXPECT_THAT(plan.id, MatchesRegex("[0-9]+-[0-9]+"));
  EXPECT_THAT(plan.id, StartsWith(std::to_string(::getpid()) + "-"));
  // created is in whole seconds; 5 seconds of slack covers a slow build.
  EXPECT_NEAR(static_cast<double>(plan.created), static_cast<double>(::time(nullptr)), 5);
  EXPECT_FALSE(plan.preset.has_value());
  EXPECT_FALSE(plan.undo_session.has_value());
}

TEST_F(PlanBuilder, SubFoldersAreCountedAndLinksAreEntries) {
  ASSERT_EQ(::mkdir(src("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(src("b").c_str(), 0755), 0);
  // Subfolders raise the folder count but never become entries; each build call rescans the
  // folder.
  EXPECT_EQ(build().folders, 2u);
  EXPECT_TRUE(build().entries.empty());

  // A relative link to sibling folder "a". It becomes a skipped entry, and the folder count stays
  // at 2 because links are not counted as folders.
  ASSERT_EQ(::symlink("a", src("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink(src("gone").c_str(), src("dangling").c_str()), 0);
  // Settled, so that its hidden name decides the reason and the 5-second rule does not.
  write_settled(src(".hidden.pdf"));
  // Never opened for reading, so the preview cannot hang on it.
  ASSERT_EQ(::mkfifo(src("pipe.txt").c_str(), 0644), 0);
  Plan plan = build();
  EXPECT_EQ(plan.folders, 2u);
  // The four entries are the two links, the hidden file and the pipe.
  ASSERT_EQ(plan.entries.size(), 4u);
  for (const Entry& entry : plan.entries) {
    EXPECT_EQ(entry.status, "skipped") << entry.name;
    EXPECT_EQ(entry.reason, k_protected) << entry.name;
    // Protected items get neither a destination nor an identity.
    EXPECT_FALSE(entry.destination.has_value());
    EXPECT_FALSE(entry.identity.has_value());
  }
}

TEST_F(PlanBuilder, EntriesInNameOrderWithTheirFields) {
  write_settled(src("b.txt"), "12345");
  write_settled(src("A.png"));
  write_settled(src("report.pdf"));
  write_settled(src("report (2).pdf"));
  ASSERT_EQ(::mkdir(src("folder").c_str(), 0755), 0);
  // The subfolder "folder" produces no entry.
  Plan plan = build();
  std::vector<std::string> names;
  for (const Entry& entry : plan.entries) {
    // Entry ids are 0-based positions in the sorted order, so each id equals the number of names
    // collected before it.
    EXPECT_EQ(entry.id, names.size());
    EXPECT_EQ(entry.source, temp_.join(entry.name));
    names.push_back(entry.name);
  }
  // A space sorts before a dot; letter case is ignored.
  EXPECT_THAT(names, ::testing::ElementsAre("A.png", "b.txt", "report (2).pdf", "report.pdf"));
  const Entry& text = entry_named(plan, "b.txt");
  EXPECT_EQ(text.status, "ready");
  EXPECT_EQ(text.category, "Documents");
  // With no preset, the file's category names both the reason and the folder inside the source.
  EXPECT_EQ(text.reason, "Quick tidy \u00B7 Documents");
  EXPECT_EQ(text.size, 5u);
  ASSERT_TRUE(text.identity.has_value());
  // Both sizes come from the 5 bytes of "12345".
  EXPECT_EQ(text.identity->size, 5u);
  // The file keeps the case of its name under the category folder.
  EXPECT_EQ(entry_named(plan, "A.png").destination, temp_.join("Images/A.png"));
}

TEST_F(PlanBuilder, SourceShownInItsCanonicalForm) {
  write_settled(src("a.txt"));
  // A doubled slash and a "." are added; the plan and every entry path must show the canonical
  // source path.
  auto plan = build_plan(temp_.path() + "//./", std::nullopt);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->source, temp_.path());
  ASSERT_EQ(plan->entries.size(), 1u);
  EXPECT_EQ(plan->entries[0].source, src("a.txt"));
  EXPECT_EQ(plan->entries[0].destination, src("Documents/a.txt"));
}

TEST_F(PlanBuilder, QuickTidyNumbersTakenNames) {
  write_settled(src("report.pdf"));
  ASSERT_EQ(::mkdir(src("Documents").c_str(), 0755), 0);
  write_settled(src("Documents/report.pdf"));
  Plan plan = build();
  const Entry& report = entry_named(plan, "report.pdf");
  EXPECT_EQ(report.status, "ready");
  // Documents/report.pdf already exists, so the lowest free number is 2 and the entry is flagged
  // as a collision.
  EXPECT_EQ(report.destination, temp_.join("Documents/report (2).pdf"));
  EXPECT_TRUE(report.collision);
  // Documents is a real subfolder of the source, so it counts as a folder.
  EXPECT_EQ(plan.folders, 1u);

  // report (2).pdf sorts first and keeps its name, so report.pdf needs (3).
  write_settled(src("report (2).pdf"));
  plan = build();
  const Entry& second = entry_named(plan, "report (2).pdf");
  EXPECT_EQ(second.destination, temp_.join("Documents/report (2).pdf"));
  // "report (2).pdf" took its own name while that name was still free, so it is not a collision.
  EXPECT_FALSE(second.collision);
  EXPECT_EQ(entry_named(plan, "report.pdf").destination, temp_.join("Documents/report (3).pdf"));
  EXPECT_TRUE(entry_named(plan, "report.pdf").collision);
}

TEST_F(PlanBuilder, TakenNamesIgnoreLetterCase) {
  write_settled(src("notes.txt"));
  ASSERT_EQ(::mkdir(src("Documents").c_str(), 0755), 0);
  write_settled(src("Documents/NOTES.TXT"));
  // The existing NOTES.TXT takes the name notes.txt as well, so the file gets number 2.
  EXPECT_EQ(entry_named(build(), "notes.txt").destination, temp_.join("Documents/notes (2).txt"));
}

TEST_F(PlanBuilder, PreviewChangesNothing) {
  write_settled(src("report.pdf"));
  write_settled(src("photo.jpg"));
  Plan plan = build();
  // The plan names Images as a destination, but the checks below show that no folder is created.
  EXPECT_EQ(entry_named(plan, "photo.jpg").destination, temp_.join("Images/photo.jpg"));
  EXPECT_FALSE(exists(src("Images")));
  EXPECT_FALSE(exists(src("Documents")));
  EXPECT_TRUE(exists(src("report.pdf")));
  size_t count = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(temp_.path())) {
    ++count;
  }
  // Only the two files are listed, so the preview added nothing to the folder.
  EXPECT_EQ(count, 2u);
}

TEST_F(PlanBuilder, RecentAndFutureWritesAreUnstable) {
  testing::write_file(src("fresh.txt"), "x");
  // 3 seconds old is inside the 5-second window; the second file is dated one day ahead.
  set_mtime(src("fresh.txt"), ::time(nullptr) - 3);
  testing::write_file(src("future.txt"), "x");
  set_mtime(src("future.txt"), ::time(nullptr) + 86'400);
  Plan plan = build();
  for (const Entry& entry : plan.entries) {
    EXPECT_EQ(entry.status, "skipped") << entry.name;
    EXPECT_EQ(entry.reason, k_unstable) << entry.name;
    // Unlike protected items, unstable files still carry an identity.
    EXPECT_TRUE(entry.identity.has_value()) << entry.name;
  }
}

TEST_F(PlanBuilder, PartialDownloadsStay) {
  // One name has the "~$" prefix and two have suffixes; the upper-case ".CRDOWNLOAD" shows that
  // the suffix test ignores letter case.
  for (const char* name : {"~$budget.xlsx", "movie.mp4.part", "Setup.EXE.CRDOWNLOAD"}) {
    write_settled(src(name));
  }
  Plan plan = build();
  ASSERT_EQ(plan.entries.size(), 3u);
  for (const Entry& entry : plan.entries) {
    EXPECT_EQ(entry.status, "skipped") << entry.name;
    EXPECT_EQ(entry.reason, "Partial download or temporary file") << entry.name;
  }
}

TEST(IsPartialName, SuffixesAndPrefix) {
  struct Case {
    std::string_view name;
    bool expected;
  };
  // ".tmp" alone matches, since the whole name can be the suffix. "part" fails because the suffix
  // needs its dot, "a.tmp.txt" fails because only the end of the name counts, and "$~a" fails
  // because the prefix characters are in the wrong order.
  const Case cases[] = {
      {"~$budget.xlsx", true}, {"movie.mp4.part", true}, {".tmp", true},         {"x.TEMP", true},
      {"a.partial", true},     {"a.download", true},     {"a.crdownload", true}, {"part", false},
      {"a.tmp.txt", false},    {"$~a", false},           {"report.pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_partial_name(c.name), c.expected) << c.name;
  // Names that are not ASCII go through the full lower-casing.
  const Case not_ascii[] = {
      {"\u00E9t\u00E9.PART", true}, {"\u00C9T\u00C9.tmp", true}, {"\u00E9t\u00E9.pdf", false},
      {"a.T\u00C9MP", false},       {"\xFF.Tmp", true},
  };
  for (const Case& c : not_ascii) EXPECT_EQ(is_partial_name(c.name), c.expected) << c.name;
}

TEST_F(PlanBuilder, FileHeldOpenForWritingIsInUse) {
  write_settled(src("busy.txt"));
  // The write descriptor stays open during the first build. O_CLOEXEC keeps it from being
  // inherited by any child process.
  int writer = ::open(src("busy.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Plan plan = build();
  ::close(writer);
  const Entry& busy = entry_named(plan, "busy.txt");
  EXPECT_EQ(busy.status, "skipped");
  EXPECT_THAT(busy.reason, StartsWith("Unavailable or in use: "));
  // After the close, a fresh build finds the file ready, which ties the skip to the open writer.
  EXPECT_EQ(entry_named(build(), "busy.txt").status, "ready");
}

TEST_F(PlanBuilder, NameThatIsNotUnicode) {
  const std::string bad = "bad\xFF.txt";
  write_settled(src(bad));
  Plan plan = build();
  ASSERT_EQ(plan.entries.size(), 1u);
  const Entry& entry = plan.entries[0];
  // The display name shows the bad byte as U+FFFD, while the source path keeps the raw bytes so
  // the file can still be reached.
  EXPECT_EQ(entry.name, "bad\uFFFD.txt");
  EXPECT_EQ(entry.source, src(bad));
  EXPECT_EQ(entry.status, "skipped");
  EXPECT_EQ(entry.reason, "Filename contains unsupported Unicode; left in place");
  // The category still comes from the ".txt" extension, even though the entry is skipped.
  EXPECT_EQ(entry.category, "Documents");
  EXPECT_EQ(entry.size, 1u);
}

TEST_F(PlanBuilder, WholePreviewFailures) {
  // Each of these errors fails the whole preview, not a single entry.
  EXPECT_EQ(build_plan("relative/folder", std::nullopt).error(),
            "Choose an absolute folder on a local drive");
  EXPECT_EQ(build_plan(src("missing"), std::nullopt).error(),
            "Cannot secure folder " + src("missing") + ": No such file or directory (os error 2)");
  Preset nameless;
  // A default-constructed Preset has no name, so it fails the preset checks.
  EXPECT_EQ(build_plan(temp_.path(), nameless).error(),
            "Preset needs a name, version 1, and at most 100 rules and exclusions");
  ASSERT_EQ(::mkdir(src("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", src("link").c_str()), 0);
  // A source path that passes through a link is refused even though the link's target is a real
  // folder.
  EXPECT_EQ(build_plan(src("link"), std::nullopt).error(),
            "Links and junctions are not supported in folder paths");
}

Rule move_rule(std::string name, std::string destination, FolderLayout layout,
               std::vector<Condition> conditions = {{ConditionKind::extension, "pdf, jpg, txt"}}) {
  Rule rule;
  // The id is copied from name before name is moved from; swapping these two lines would leave id
  // with a moved-from value.
  rule.id = name;
  rule.name = std::move(name);
  rule.conditions = std::move(conditions);
  rule.destination = std::move(destination);
  rule.subfolders = layout;
  rule.action = RuleAction::move;
  return rule;
}

Preset preset_of(std::vector<Rule> rules, std::vector<std::string> exclusions = {}) {
  Preset preset;
  preset.id = "p";
  preset.name = "Mine";
  preset.rules = std::move(rules);
  preset.exclusions = std::move(exclusions);
  return preset;
}

class PresetPlan : public PlanBuilder {
 protected:
  // A second temporary folder, so rule destinations can lie outside the source.
  testing::ScopedTempDir target_;
};

TEST_F(PresetPlan, ExclusionsRulesAndLeave) {
  write_settled(src("catalog.pdf"));
  write_settled(src("song.mp3"));
  write_settled(src("keep.txt"));
  write_settled(src("move.txt"));
  Rule keep = move_rule("Keep texts", "", FolderLayout::none, {{ConditionKind::prefix, "keep"}});
  keep.action = RuleAction::leave;
  // The exclusion " Log " is trimmed and lower-cased, then matched as a substring. It catches
  // "catalog.pdf" even though the Texts rule would match that file's pdf extension, which shows
  // that exclusions are checked before rules.
  Preset preset =
      preset_of({keep, move_rule("Texts", target_.path(), FolderLayout::none)}, {" Log "});
  Plan plan = build(preset);
  EXPECT_EQ(plan.preset, preset);

  struct Expected {
    std::string name, status, reason;
  };
  const Expected expected[] = {
      {"catalog.pdf", "unchanged", "Matches a preset exclusion"},
      {"song.mp3", "unchanged", "No matching rule"},
      {"keep.txt", "unchanged", "Rule: Keep texts"},
      {"move.txt", "ready", "Rule: Texts"},
  };
  for (const Expected& e : expected) {
    const Entry& entry = entry_named(plan, e.name);
    EXPECT_EQ(entry.status, e.status) << e.name;
    EXPECT_EQ(entry.reason, e.reason) << e.name;
    // Only ready entries carry a destination.
    EXPECT_EQ(entry.destination.has_value(), e.status == "ready") << e.name;
  }
  EXPECT_EQ(entry_named(plan, "move.txt").destination, target_.join("move.txt"));
}

TEST_F(PresetPlan, DestinationThatIsTheSourceItself) {
  write_settled(src("report.pdf"));
  // Paths compare without letter case.
  std::string shouted = temp_.path();
  // Only the last path component is upper-cased. That spelling does not exist on a case-sensitive
  // disk, so the "already there" outcome must come from comparing the path text.
  size_t last = shouted.rfind('/');
  for (size_t i = last + 1; i < shouted.size(); ++i)
    shouted[i] = static_cast<char>(std::toupper(shouted[i]));
  for (const std::string& destination : {temp_.path(), temp_.path() + "/", shouted}) {
    Plan plan = build(preset_of({move_rule("Here", destination, FolderLayout::none)}));
    const Entry& entry = entry_named(plan, "report.pdf");
    EXPECT_EQ(entry.status, "unchanged") << destination;
    EXPECT_EQ(entry.reason, "Already in the destination") << destination;
    EXPECT_FALSE(entry.destination.has_value());
  }
}

TEST_F(PresetPlan, FoldersThatDoNotExistYetAndLayouts) {
  write_settled(src("photo.jpg"));
  // 2024-06-01 02:00 UTC is still May 31 five hours west of Greenwich.
  set_mtime(src("photo.jpg"), 1'717'207'200);
  const char* saved = std::getenv("TZ");
  std::optional<std::string> old_tz = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "XYZ+5", 1);

  struct Case {
    FolderLayout layout;
    std::string folder;
  };
  const std::string base = target_.join("new/deeper");
  const Case cases[] = {
      {FolderLayout::none, base},
      {FolderLayout::category, base + "/Images"},
      {FolderLayout::date, base + "/2024/05"},
      {FolderLayout::category_date, base + "/Images/2024/05"},
  };
  for (const Case& c : cases) {
    Plan plan = build(preset_of({move_rule("Photos", base, c.layout)}));
    const Entry& photo = entry_named(plan, "photo.jpg");
    EXPECT_EQ(photo.status, "ready")
        << word_text(Word<FolderLayout>(c.layout)) << ": " << photo.reason;
    EXPECT_EQ(photo.destination, c.folder + "/photo.jpg")
        << word_text(Word<FolderLayout>(c.layout));
    EXPECT_EQ(photo.category, "Images");
  }
  // The preview must not create the missing destination folders.
  EXPECT_FALSE(exists(target_.join("new")));

  if (old_tz) {
    ::setenv("TZ", old_tz->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Which destination folders are missing goes by their exact text: the
// folder "out" exists and holds b.txt, while "Out" does not exist, and both
// share one listing key. Missing folders need no test of their names;
// "out" still has its names tested and numbers b.txt.
TEST_F(PresetPlan, MissingAndExistingDestinationFoldersOfOneSpelling) {
  write_settled(src("a.txt"));
  write_settled(src("b.pdf"));
  write_settled(src("c.txt"));
  ASSERT_EQ(::mkdir(target_.join("out").c_str(), 0755), 0);
  write_settled(target_.join("out/b.pdf"));
  write_settled(target_.join("out/c.txt"));
  // Rules match by extension, so both .txt files go to the missing "Out" and the pdf goes to the
  // existing "out".
  const Plan plan = build(preset_of({move_rule("Missing", target_.join("Out"), FolderLayout::none,
                                               {{ConditionKind::extension, "txt"}}),
                                     move_rule("Existing", target_.join("out"), FolderLayout::none,
                                               {{ConditionKind::extension, "pdf"}})}));
  struct Expected {
    std::string name;
    std::string destination;
    bool collision;
  };
  const Expected expected[] = {
      {"a.txt", target_.join("Out/a.txt"), false},
      {"b.pdf", target_.join("out/b (2).pdf"), true},
      {"c.txt", target_.join("Out/c.txt"), false},
  };
  for (const Expected& e : expected) {
    const Entry& entry = entry_named(plan, e.name);
    EXPECT_EQ(entry.status, "ready") << e.name << ": " << entry.reason;
    EXPECT_EQ(entry.destination, e.destination) << e.name;
    EXPECT_EQ(entry.collision, e.collision) << e.name;
  }
}

TEST_F(PresetPlan, DestinationChecksSkipTheEntry) {
  write_settled(src("a.txt"));
  write_settled(target_.join("file"));
  Plan plan =
      build(preset_of({move_rule("Into a file", target_.join("file/sub"), FolderLayout::none)}));
  EXPECT_EQ(entry_named(plan, "a.txt").status, "skipped");
  EXPECT_EQ(entry_named(plan, "a.txt").reason,
            "Links and junctions are not supported in folder paths");
}

// Fault caught: a bind mount of the source's own file system has the same
// device, so its destinations were "ready" and every move of the run then
// failed as a cross-device link.
TEST_F(PresetPlan, DestinationsOnOtherMounts) {
  // Tests that need private mounts are skipped where this process cannot make them.
  if (auto reason = testing::enter_private_mounts()) GTEST_SKIP() << *reason;
  for (const char* folder : {"elsewhere", "bound", "ram", "plain"}) {
    ASSERT_EQ(::mkdir(target_.join(folder).c_str(), 0755), 0);
  }
  testing::ScopedMount bound =
      testing::ScopedMount::bind(target_.join("elsewhere"), target_.join("bound"));
  if (!bound.mounted()) GTEST_SKIP() << bound.failure();
  testing::ScopedMount ram = testing::ScopedMount::tmpfs(target_.join("ram"));
  if (!ram.mounted()) GTEST_SKIP() << ram.failure();
  // A file of the tmpfs mounted over the very name the file would take.
  testing::write_file(target_.join("ram/a.txt"), "on the tmpfs");
  testing::write_file(target_.join("plain/a.txt"), "local");
  // The tmpfs file is bound over plain/a.txt, so the exact name the file would take lies on the
  // tmpfs.
  testing::ScopedMount over_name =
      testing::ScopedMount::bind(target_.join("ram/a.txt"), target_.join("plain/a.txt"));
  // Locals are destroyed in reverse order, so over_name, which uses a file on ram, goes before
  // ram.
  if (!over_name.mounted()) GTEST_SKIP() << over_name.failure();
  write_settled(src("a.txt"));

  struct Case {
    std::string destination;
    std::string status;
    std::string reason;
  };
  const Case cases[] = {
      {target_.join("elsewhere/sub"), "ready", "Rule: Texts"},
      {target_.join("bound"), "skipped", "Cross-drive moves are outside this release"},
      {target_.join("bound/not/yet"), "skipped", "Cross-drive moves are outside this release"},
      {target_.join("plain"), "skipped", "Only local fixed or removable drives are supported"},
  };
  for (const Case& c : cases) {
    Plan plan = build(preset_of({move_rule("Texts", c.destination, FolderLayout::none)}));
    const Entry& entry = entry_named(plan, "a.txt");
    EXPECT_EQ(entry.status, c.status) << c.destination;
    EXPECT_EQ(entry.reason, c.reason) << c.destination;
  }
}

// Fault caught: destinations past the system's path limit were "ready", and
// the run then failed every one of them by name.
TEST_F(PresetPlan, DestinationsUpToThePathLimit) {
  write_settled(src("a.txt"));
  struct Case {
    size_t candidate_length;
    std::string status;
    std::string reason;
  };
  const Case cases[] = {
      {4095, "ready", "Rule: Texts"},
      {4096, "skipped", "Path is longer than this system allows (4,095 bytes, 255 per name)"},
  };
  for (const Case& c : cases) {
    // "/a.txt" is 6 bytes, so the destination is exactly candidate_length bytes: for example, a
    // 4,089-byte folder plus 6 gives 4,095.
    const std::string folder = testing::path_of_length(target_.path(), c.candidate_length - 6);
    Plan plan = build(preset_of({move_rule("Texts", folder, FolderLayout::none)}));
    const Entry& entry = entry_named(plan, "a.txt");
    EXPECT_EQ(entry.status, c.status) << c.candidate_length;
    EXPECT_EQ(entry.reason, c.reason) << c.candidate_length;
    if (c.status == "ready") {
      // The accepted path is kept at full length, not shortened.
      EXPECT_EQ(entry.destination->size(), c.candidate_length);
    }
  }
}

TEST(CheckDestination, NearestExistingFolderDecides) {
  testing::ScopedTempDir temp;
  write_settled(temp.join("probe"));
  auto probe = open_item(temp.join("probe"), true, false);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  auto information = read_file_information(*probe);
  ASSERT_TRUE(information.has_value()) << information.error();
  // The probe's real volume and mount are the baseline; the cases below change one of them by 1 to
  // stand for a different drive.
  const uint32_t volume = information->identity.volume;
  const uint64_t mount = information->mount;

  struct Case {
    std::string candidate;
    uint32_t volume;
    uint64_t mount;
    std::string expected;  // "" for acceptable
  };
  const Case cases[] = {
      {temp.join("a.txt"), volume, mount, ""},
      {temp.join("not/there/yet/a.txt"), volume, mount, ""},
      {temp.join("a.txt"), volume + 1, mount, "Cross-drive moves are outside this release"},
      {temp.join("a.txt"), volume, mount + 1, "Cross-drive moves are outside this release"},
      {"/", volume, mount, "Missing parent folder"},
      {"relative/a.txt", volume, mount, "Choose an absolute folder on a local drive"},
      {temp.join("probe/a.txt"), volume, mount,
       "Links and junctions are not supported in folder paths"},
  };
  for (const Case& c : cases) {
    auto checked = check_destination(c.candidate, c.volume, c.mount);
    EXPECT_EQ(checked ? "" : checked.error(), c.expected) << c.candidate;
  }
}

TEST(NumberedName, StemCounterExtension) {
  struct Case {
    std::string_view name;
    uint64_t counter;
    std::string_view expected;
  };
  // The counter goes before the last dot. A name with only a leading dot is all stem,
  // "archive.tar.gz" splits only at its last dot, and a trailing dot keeps an empty extension
  // after the counter.
  const Case cases[] = {
      {"report.pdf", 2, "report (2).pdf"},
      {"README", 2, "README (2)"},
      {".env", 2, ".env (2)"},
      {"archive.tar.gz", 7, "archive.tar (7).gz"},
      {"ends.", 3, "ends (3)."},
      {"report.pdf", 99'999, "report (99999).pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered_name(c.name, c.counter), c.expected);
}

// The quick comparison must agree with comparing the lower-cased texts,
// where a text that is not ASCII can lower-case to ASCII or to another length.
TEST(SameLowercasePathText, AgreesWithComparingLowercasedTexts) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  // "[", "@" and "`" sit next to the ASCII letter ranges, so a byte test that treats anything from
  // "@" to "[" as upper case would wrongly match "@" with "`".
  const Case cases[] = {
      {"/home/u/Report.PDF", "/home/u/report.pdf", true},
      {"/home/u/report.pdf", "/home/u/report.pdf ", false},
      {"/home/u/a", "/home/u/b", false},
      {"", "", true},
      {"/home/u/[Z]", "/home/u/[z]", true},
      {"/home/u/@", "/home/u/`", false},
      // The Kelvin sign lower-cases to an ASCII "k".
      {"/home/u/\u212A.txt", "/home/u/k.txt", true},
      {"/home/u/\u00C9t\u00E9.txt", "/home/u/\u00E9T\u00C9.TXT", true},
      {"/home/u/\u00E9", "/home/u/e", false},
      // Ill-formed bytes compare as their lossy text.
      {"/home/u/\xFF", "/home/u/\xFE", true},
      {"/home/u/\xFF", "/home/u/\uFFFD", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowercase_path_text(c.a) == lowercase_path_text(c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_lowercase_path_text(c.a, c.b), c.same) << c.a << " " << c.b;
    // Both argument orders are checked, so the quick comparison must be symmetric.
    EXPECT_EQ(same_lowercase_path_text(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

TEST(DestinationNames, NumberedNamesUpToTheLimit) {
  testing::ScopedTempDir temp;
  write_settled(temp.join("a.txt"));
  DestinationNames names;
  ASSERT_TRUE(names.list_once(temp.path()).has_value());
  // The listing already holds a.txt; marking 2 through 99,998 leaves 99,999 as the only free
  // number.
  for (uint64_t counter = 2; counter < 99'999; ++counter) {
    names.mark_taken(temp.join(numbered_name("a.txt", counter)));
  }
  FreeName last = names.claim_free_name(temp.path(), "a.txt");
  EXPECT_EQ(last.destination, temp.join("a (99999).txt"));
  EXPECT_TRUE(last.collision);

  // Each claim takes its name, so nothing is left; the result has no destination and still reports
  // a collision.
  FreeName none = names.claim_free_name(temp.path(), "a.txt");
  EXPECT_FALSE(none.destination.has_value());
  EXPECT_TRUE(none.collision);
  EXPECT_EQ(none.failure, "Too many filename collisions");
}

TEST(DestinationNames, FoldersAreListedOnce) {
  testing::ScopedTempDir temp;
  DestinationNames names;
  // Missing: looked at once and taken as empty, even after it appears; its
  // names need no existence test (an item that appears later is the run's
  // to refuse).
  ASSERT_TRUE(names.list_once(temp.join("later")).has_value());
  ASSERT_EQ(::mkdir(temp.join("later").c_str(), 0755), 0);
  write_settled(temp.join("later/x.txt"));
  ASSERT_TRUE(names.list_once(temp.join("later")).has_value());
  EXPECT_EQ(names.claim_free_name(temp.join("later"), "x.txt").destination,
            temp.join("later/x.txt"));
  // The first claim took x.txt, so the second gets number 2.
  EXPECT_EQ(names.claim_free_name(temp.join("later"), "x.txt").destination,
            temp.join("later/x (2).txt"));

  // Existing: the existence test still finds what the listing never saw.
  ASSERT_EQ(::mkdir(temp.join("now").c_str(), 0755), 0);
  ASSERT_TRUE(names.list_once(temp.join("now")).has_value());
  write_settled(temp.join("now/x.txt"));
  FreeName found = names.claim_free_name(temp.join("now"), "X.txt");
  EXPECT_EQ(found.destination, temp.join("now/X.txt"));
  // x.txt is now held both by the claim for X.txt and by the file on disk, so it gets number 2.
  FreeName taken = names.claim_free_name(temp.join("now"), "x.txt");
  EXPECT_EQ(taken.destination, temp.join("now/x (2).txt"));
  // A dangling link takes its name.
  ASSERT_EQ(::symlink("nowhere", temp.join("now/link.txt").c_str()), 0);
  EXPECT_EQ(names.claim_free_name(temp.join("now"), "link.txt").destination,
            temp.join("now/link (2).txt"));
}

TEST(EntryNames, SortKeysCompareAsUtf8Bytes) {
  std::vector<Path> names = {"b", "\u00E4lpha", "Zeta", "report.pdf", "report (2).pdf", "re"};
  std::vector<std::string> sorted;
  for (const ListedItem& item : sort_listed_names(names)) sorted.push_back(item.name);
  // Keys are lower-cased and then compared as bytes. "Zeta" sorts as "zeta" after "report.pdf"; a
  // space sorts before a dot; "re" comes before the longer names it begins; the multi-byte letter
  // sorts after every ASCII name.
  EXPECT_THAT(sorted, ::testing::ElementsAre("b", "re", "report (2).pdf", "report.pdf", "Zeta",
                                             "\u00E4lpha"));
  EXPECT_EQ(entry_name_sort_key("\u0130X\xFF"), "i\u0307x\uFFFD");
}

}  // namespace
}  // namespace zelk
