// Which runtime folder the page's sandbox gets: the user's own when it is
// private and short, else a short private one that is made, reused or
// replaced, never one reached through a link or owned by someone else.
#include "shell/runtime_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class RuntimeFolder : public ::testing::Test {
 protected:
  // A folder of the given mode in the test's own folder.
  std::string folder(const std::string& name, mode_t mode) {
    const std::string path = temp_.join(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  const uid_t uid_ = ::getuid();
  // Under /tmp, where the program makes its runtime folder: the build tree's
  // scratch folder may itself be too long for one.
  testing::ScopedTempDir temp_{"/tmp"};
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

  struct Case {
    std::string folder;
    bool usable;
  };
  const Case cases[] = {
      {own, true},         {shared, false}, {link, false}, {temp_.join("missing"), false},
      {"relative", false}, {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime_folder_usable(c.folder, uid_), c.usable) << c.folder;
  EXPECT_FALSE(runtime_folder_usable(own, uid_ + 1)) << "another user's folder";
}

TEST_F(RuntimeFolder, APrivateFolderIsMadeReusedAndNarrowed) {
  const std::string made = temp_.join("made");
  ASSERT_TRUE(make_private_runtime_folder(made, uid_).has_value());
  EXPECT_EQ(mode_of(made), 0700u);
  ASSERT_TRUE(make_private_runtime_folder(made, uid_).has_value()) << "reused";
  ASSERT_EQ(::chmod(made.c_str(), 0777), 0);
  ASSERT_TRUE(make_private_runtime_folder(made, uid_).has_value());
  EXPECT_EQ(mode_of(made), 0700u) << "an opened-up folder of ours is closed again";
}

TEST_F(RuntimeFolder, ALinkAFileOrAnotherUsersFolderIsRefused) {
  const std::string target = folder("target", 0755);
  const std::string link = temp_.join("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string file = temp_.join("file");
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);

  EXPECT_EQ(make_private_runtime_folder(link, uid_).error(), "Not a directory (os error 20)");
  EXPECT_EQ(mode_of(target), 0755u) << "the link's target was changed";
  EXPECT_EQ(make_private_runtime_folder(file, uid_).error(), "Not a directory (os error 20)");
  EXPECT_EQ(make_private_runtime_folder(target, uid_ + 1).error(), "owned by another user");
}

TEST_F(RuntimeFolder, TheChoiceKeepsAGoodFolderAndReplacesEveryOther) {
  const std::string good = folder("good", 0700);
  const std::string tmp = folder("tmp", 0777);
  const std::string usual = tmp + "/zelk-" + std::to_string(uid_);
  std::string long_folder = temp_.path();
  while (socket_names_fit(long_folder)) long_folder += "/a-longer-name";

  // /run/user/{uid} may exist here; a test user's own session folder is
  // then the right answer for every case that does not keep the current one.
  const std::string session = "/run/user/" + std::to_string(uid_);
  const std::string fallback = runtime_folder_usable(session, uid_) ? session : usual;

  EXPECT_EQ(choose_runtime_folder(good.c_str(), uid_, tmp), good);
  for (const char* current :
       {static_cast<const char*>(nullptr), "", "relative", long_folder.c_str(), tmp.c_str()}) {
    auto chosen = choose_runtime_folder(current, uid_, tmp);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(*chosen, fallback) << (current ? current : "(unset)");
    EXPECT_TRUE(runtime_folder_usable(*chosen, uid_));
  }
  if (fallback == session) GTEST_SKIP() << "the session's runtime folder " << session << " is used";

  // The usual name held by a link: a fresh folder of our own instead.
  ASSERT_EQ(::rmdir(usual.c_str()), 0);
  ASSERT_EQ(::symlink(good.c_str(), usual.c_str()), 0);
  auto fresh = choose_runtime_folder(nullptr, uid_, tmp);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->rfind(usual + "-", 0), 0u) << *fresh;
  EXPECT_TRUE(runtime_folder_usable(*fresh, uid_));
}

}  // namespace
}  // namespace zelk
