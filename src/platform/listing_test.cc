#include "platform/listing.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

// "taken", "free" or the failure's text, so that one table holds all three.
std::string answer(const std::expected<bool, std::string>& taken) {
  if (!taken) return taken.error();
  return *taken ? "taken" : "free";
}

// What path_taken answers for `path` and path_taken_in for `relative` from
// `base`, run as an unprivileged user, who cannot search a folder closed to
// it (root searches any). Empty when there is no such user to become.
std::string answer_as_unprivileged(const std::string& path, const std::string& base,
                                   const std::string& relative) {
  constexpr uid_t nobody = 65534;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
    // The test's own folder must be reachable, or every path fails above it.
    if (!metadata_readable(base)) ::_exit(3);
    const UniqueFd folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string by_path = answer(path_taken(path));
    const std::string from_folder = answer(path_taken_in(folder, relative));
    const std::string both = by_path == from_folder ? by_path : by_path + " / " + from_folder;
    (void)!::write(pipe_fds[1], both.data(), both.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return got;
}

// One item of every kind in `dir`: a file, a folder, links to each, a link
// to nothing, a link to itself, one through a file, and a FIFO.
void make_every_kind(const testing::ScopedTempDir& dir) {
  testing::write_file(dir.join("file"), "x");
  ASSERT_EQ(::mkdir(dir.join("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.join("file").c_str(), dir.join("to_file").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("folder").c_str(), dir.join("to_folder").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("nowhere").c_str(), dir.join("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("loop").c_str(), dir.join("loop").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("file/x").c_str(), dir.join("to_inside_file").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.join("fifo").c_str(), 0644), 0);
}

// One answer to "is this name taken" for the planner, the run and undo:
// every kind of item holds its name, a link whatever it leads to; nothing
// there is free; a path no item can take (through a file, round a loop, or
// past a folder closed to the user) is the system's text, neither free nor
// taken.
TEST(PathTaken, AnswersForEveryKindOfItem) {
  testing::ScopedTempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_every_kind(dir));

  struct Case {
    std::string name;
    std::string answer;
  };
  const Case cases[] = {
      {"missing", "free"},
      {"missing/below", "free"},
      {"dangling/below", "free"},
      {"file", "taken"},
      {"folder", "taken"},
      {"folder/", "taken"},
      {"to_file", "taken"},
      {"to_folder", "taken"},
      {"to_folder/missing", "free"},
      {"dangling", "taken"},
      {"loop", "taken"},
      {"to_inside_file", "taken"},
      {"fifo", "taken"},
      {"file/x", "Not a directory (os error 20)"},
      {"file/", "Not a directory (os error 20)"},
      {"to_file/x", "Not a directory (os error 20)"},
      {"loop/x", "Too many levels of symbolic links (os error 40)"},
  };
  const UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  for (const Case& c : cases) {
    EXPECT_EQ(answer(path_taken(dir.join(c.name))), c.answer) << c.name;
    EXPECT_EQ(answer(path_taken_in(folder, c.name)), c.answer) << c.name << " from its folder";
  }
}

TEST(PathTaken, ANameBehindAFolderClosedToTheUserIsItsText) {
  // Under /tmp, which every user can enter wherever the build tree lies (a
  // checkout under /root is closed to the user the test switches to).
  testing::ScopedTempDir dir("/tmp");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string locked = dir.join("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
  testing::write_file(locked + "/inside", "x");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  struct Case {
    std::string relative;
    std::string answer;
  };
  const Case cases[] = {
      {"locked", "taken"},
      {"locked/inside", "Permission denied (os error 13)"},
      {"locked/missing", "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    const std::string got = answer_as_unprivileged(dir.join(c.relative), dir.path(), c.relative);
    if (got.empty()) GTEST_SKIP() << "no unprivileged user can reach " << dir.path();
    EXPECT_EQ(got, c.answer) << c.relative;
  }
}

TEST(ListFolderNames, GivesEveryNameOrTheSystemText) {
  testing::ScopedTempDir dir;
  testing::write_file(dir.join("a.jsonl"), "x");
  testing::write_file(dir.join(".hidden"), "x");
  ASSERT_EQ(::mkdir(dir.join("folder").c_str(), 0755), 0);
  const auto names = list_folder_names(dir.path());
  ASSERT_TRUE(names.has_value()) << names.error();
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("a.jsonl", ".hidden", "folder"));

  EXPECT_EQ(list_folder_names(dir.join("missing")).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(list_folder_names(dir.join("a.jsonl")).error(), "Not a directory (os error 20)");
}

// One answer to "what is at this path" for reveal (a link to a folder opens
// that folder) and the history (a history folder that is a link is refused):
// the link at the end is followed or is the item, as asked; nothing readable
// there is no kind at all.
TEST(ItemKind, FollowedOrTheLinkItself) {
  testing::ScopedTempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_every_kind(dir));

  using Kind = std::optional<ItemKind>;
  struct Case {
    std::string name;
    Kind followed;
    Kind itself;
  };
  const Case cases[] = {
      {"file", ItemKind::file, ItemKind::file},
      {"folder", ItemKind::folder, ItemKind::folder},
      {"folder/", ItemKind::folder, ItemKind::folder},
      {"to_file", ItemKind::file, ItemKind::link},
      {"to_folder", ItemKind::folder, ItemKind::link},
      // A trailing "/" asks for the folder a link leads to, followed or not.
      {"to_folder/", ItemKind::folder, ItemKind::folder},
      {"dangling", std::nullopt, ItemKind::link},
      {"loop", std::nullopt, ItemKind::link},
      {"to_inside_file", std::nullopt, ItemKind::link},
      {"fifo", ItemKind::other, ItemKind::other},
      {"missing", std::nullopt, std::nullopt},
      {"file/x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_kind(dir.join(c.name), LinkAtEnd::followed), c.followed) << c.name;
    EXPECT_EQ(item_kind(dir.join(c.name), LinkAtEnd::itself), c.itself) << c.name;
  }
}

}  // namespace
}  // namespace zelk
