// Which runtime folder the page's sandbox gets: the user's own when it and
// the path to it are private and short, else a fresh private one made for
// this start alone and removed at its end, never one reached through a link,
// owned by someone else, or holding anything put there before.
#include "shell/runtime_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Another user, for the cases that need folders of two owners: only root can
// give a folder away.
constexpr uid_t k_user = 4242;
constexpr uid_t k_stranger = 4343;

class RuntimeFolder : public ::testing::Test {
 protected:
  // A folder of the given mode in the test's own folder.
  std::string folder(const std::string& name, mode_t mode) {
    const std::string path = temp_.join(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // The names in `tmp` that a start of `uid` makes.
  static std::vector<std::string> made_in(const std::string& tmp, uid_t uid) {
    std::vector<std::string> names;
    const std::string prefix = "zelk-" + std::to_string(uid) + "-";
    for (const auto& item : fs::directory_iterator(tmp)) {
      if (item.path().filename().string().starts_with(prefix)) names.push_back(item.path());
    }
    return names;
  }

  const uid_t uid_ = ::getuid();
  // Under /tmp, where the program makes its runtime folder: the build tree's
  // scratch folder may itself be too long for one.
  testing::ScopedTempDir temp_{"/tmp"};
  // No session folders: the choice falls back to a folder of its own.
  const std::string no_sessions_ = folder("sessions", 0755);
};

TEST_F(RuntimeFolder, SocketNamesMustFitTheSocketAddress) {
  // 108 bytes with the NUL: the folder may take what the socket's tail leaves.
  const size_t longest = k_socket_name_room - 1 - k_webkit_socket_tail.size();
  EXPECT_TRUE(socket_names_fit(std::string(longest, 'a')));
  EXPECT_FALSE(socket_names_fit(std::string(longest + 1, 'a')));
  EXPECT_TRUE(socket_names_fit("/run/user/1000"));
}

TEST_F(RuntimeFolder, OnlyAShortOwnerOnlyFolderOfTheUserIsUsableAsItStands) {
  const std::string own = folder("own", 0700);
  const std::string shared = folder("shared", 0755);
  const std::string link = temp_.join("link");
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  folder("open", 0777);
  const std::string under_open = folder("open/run", 0700);
  const std::string under_link = temp_.join("link/run");
  ASSERT_EQ(::mkdir(under_link.c_str(), 0700), 0);

  struct Case {
    std::string folder;
    bool usable;
  };
  const Case cases[] = {
      {own, true},
      {shared, false},
      {link, false},
      {temp_.join("missing"), false},
      {"relative", false},
      {"", false},
      // Fault caught: only the last name was looked at, so a folder in a
      // folder anyone may write to, or reached through a link, was used.
      {under_open, false},
      {under_link, false},
      {temp_.join("own/../own"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime_folder_usable(c.folder, uid_), c.usable) << c.folder;
  EXPECT_FALSE(runtime_folder_usable(own, uid_ + 1)) << "another user's folder";
}

// Fault caught: the folders on the way to XDG_RUNTIME_DIR were never looked
// at, so a private folder inside someone else's folder was used.
TEST_F(RuntimeFolder, EveryFolderOnTheWayMustBeTheUsersOrRootsAndClosedToOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make folders of other users";
  const auto owned = [&](const std::string& name, uid_t owner, mode_t mode) {
    const std::string path = folder(name, mode);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    return path;
  };
  struct Case {
    std::string what;
    uid_t parent_owner;
    mode_t parent_mode;
    bool usable;
  };
  const Case cases[] = {
      {"the user's own", k_user, 0755, true},
      {"root's", 0, 0755, true},
      {"a stranger's", k_stranger, 0755, false},
      {"the user's, open to its group", k_user, 0775, false},
      {"root's, open to all", 0, 0777, false},
      {"root's, sticky", 0, 01777, true},
      {"a stranger's, sticky", k_stranger, 01777, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string parent = owned("parent" + std::to_string(++n), c.parent_owner, c.parent_mode);
    const std::string run = owned("parent" + std::to_string(n) + "/run", k_user, 0700);
    // After the chown, which may clear mode bits.
    ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
    EXPECT_EQ(runtime_folder_usable(run, k_user), c.usable) << c.what;
  }
}

TEST_F(RuntimeFolder, TheChoiceKeepsAGoodFolderAndReplacesEveryOther) {
  const std::string good = folder("good", 0700);
  const std::string tmp = folder("tmp", 01777);
  std::string long_folder = temp_.path();
  while (socket_names_fit(long_folder)) long_folder += "/a-longer-name";
  const std::string sessions = folder("run-user", 0755);
  const std::string session = folder("run-user/" + std::to_string(uid_), 0700);

  auto kept = choose_runtime_folder(good.c_str(), uid_, tmp, sessions);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->path, good);
  EXPECT_FALSE(kept->made);
  for (const char* current :
       {static_cast<const char*>(nullptr), "", "relative", long_folder.c_str(), tmp.c_str()}) {
    const std::string what = current ? current : "(unset)";
    auto chosen = choose_runtime_folder(current, uid_, tmp, sessions);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(chosen->path, session) << what;

    auto fallback = choose_runtime_folder(current, uid_, tmp, no_sessions_);
    ASSERT_TRUE(fallback.has_value()) << fallback.error();
    EXPECT_TRUE(fallback->made) << what;
    EXPECT_EQ(fallback->path.rfind(tmp + "/zelk-" + std::to_string(uid_) + "-", 0), 0u)
        << fallback->path;
    EXPECT_TRUE(runtime_folder_usable(fallback->path, uid_)) << what;
    EXPECT_TRUE(fs::is_empty(fallback->path)) << what;
    remove_made_runtime_folder(*fallback);
  }
}

// Fault caught: a runtime folder under the usual name that was open to
// others was narrowed and used with whatever was in it, so a "webkitgtk"
// link planted there by another user received the page's sockets.
TEST_F(RuntimeFolder, AFolderOpenToOthersOrMadeBeforeIsNeverUsed) {
  const std::string tmp = folder("tmp", 01777);
  const std::string planted_at = folder("elsewhere", 0777);
  const std::string usual = tmp + "/zelk-" + std::to_string(uid_);
  ASSERT_EQ(::mkdir(usual.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(usual.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(planted_at.c_str(), (usual + "/webkitgtk").c_str()), 0);

  auto first = choose_runtime_folder(nullptr, uid_, tmp, no_sessions_);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_NE(first->path, usual);
  EXPECT_TRUE(fs::is_empty(first->path)) << "holds what it did not make";
  EXPECT_EQ(mode_of(first->path), 0700u);
  EXPECT_EQ(mode_of(usual), 0777u) << "a folder it does not use was changed";
  EXPECT_TRUE(fs::is_symlink(usual + "/webkitgtk")) << "a folder it does not use was changed";

  // Something put into a folder of an earlier start that ended without
  // removing it: the folder is never taken up again.
  const std::string earlier = first->path;
  testing::write_file(earlier + "/webkitgtk", "put there meanwhile");
  first->held.reset();
  auto second = choose_runtime_folder(nullptr, uid_, tmp, no_sessions_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(second->path, earlier);
  EXPECT_TRUE(fs::is_empty(second->path));
  remove_made_runtime_folder(*second);
}

// Fault caught: each start that fell back to a folder of its own left one
// more behind.
TEST_F(RuntimeFolder, MadeFoldersGoAtTheEndOrWithTheNextStartUnlessInUse) {
  const std::string tmp = folder("tmp", 01777);
  auto running = choose_runtime_folder(nullptr, uid_, tmp, no_sessions_);
  ASSERT_TRUE(running.has_value()) << running.error();
  ASSERT_TRUE(running->made);
  // What WebKit makes there, and a link, which is removed, not followed.
  const std::string outside = folder("outside", 0700);
  testing::write_file(outside + "/kept", "kept");
  fs::create_directory(running->path + "/webkitgtk");
  testing::write_file(running->path + "/webkitgtk/bus-proxy-ABCDEF", "");
  ASSERT_EQ(::symlink(outside.c_str(), (running->path + "/webkitgtk/link").c_str()), 0);

  // Ended without removing its folder (killed): its folder is no longer held.
  for (int start = 0; start < 3; ++start) {
    auto ended = choose_runtime_folder(nullptr, uid_, tmp, no_sessions_);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    testing::write_file(ended->path + "/left", "");
    ended->held.reset();
  }
  // Opened up by someone, or not a folder: not ours to remove.
  const std::string opened = tmp + "/zelk-" + std::to_string(uid_) + "-opened";
  ASSERT_EQ(::mkdir(opened.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(opened.c_str(), 0755), 0);
  const std::string linked = tmp + "/zelk-" + std::to_string(uid_) + "-linked";
  ASSERT_EQ(::symlink(outside.c_str(), linked.c_str()), 0);

  auto next = choose_runtime_folder(nullptr, uid_, tmp, no_sessions_);
  ASSERT_TRUE(next.has_value()) << next.error();
  std::vector<std::string> expected = {running->path, next->path, opened, linked};
  std::vector<std::string> found = made_in(tmp, uid_);
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected) << "the folders of ended starts are removed, the rest kept";
  EXPECT_TRUE(fs::exists(running->path + "/webkitgtk/bus-proxy-ABCDEF")) << "in use";

  remove_made_runtime_folder(*running);
  EXPECT_FALSE(fs::exists(running->path)) << "removed at the end";
  EXPECT_EQ(testing::read_file(outside + "/kept"), "kept") << "a link was followed";
  remove_made_runtime_folder(*next);
  EXPECT_FALSE(fs::exists(next->path));

  // A folder it did not make is never removed.
  const std::string good = folder("good", 0700);
  auto kept = choose_runtime_folder(good.c_str(), uid_, tmp, no_sessions_);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  remove_made_runtime_folder(*kept);
  EXPECT_TRUE(fs::exists(good));
}

}  // namespace
}  // namespace zelk
