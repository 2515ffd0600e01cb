// The program's own folders: private when made here, untouched when found.
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::mode_of;
using testing::ScopedTempDir;
using testing::UsualUmask;
using testing::write_file;

// Each test gets its own umask_ and dir_. umask_ is declared first, so it is constructed before
// dir_ and destroyed after it.
class PrivateFolders : public ::testing::Test {
 protected:
  UsualUmask umask_;
  ScopedTempDir dir_;
};

// Regression: the data folder and its new parents were made 0755.
TEST_F(PrivateFolders, NewFoldersAreOwnerOnlyAndExistingOnesKeepTheirMode) {
  const Path existing = dir_.join("home");
  std::filesystem::create_directory(existing);
  ::chmod(existing.c_str(), 0751);
  // The trailing slash and the doubled separator must not make extra or empty folders.
  ASSERT_TRUE(create_private_folders(existing + "/.local//share/app/"));
  EXPECT_EQ(mode_of(existing), 0751u);
  for (const char* made : {"home/.local", "home/.local/share", "home/.local/share/app"}) {
    EXPECT_EQ(mode_of(dir_.join(made)), 0700u) << made;
  }
  // A second call finds everything there and changes nothing.
  ::chmod(dir_.join("home/.local").c_str(), 0755);
  ASSERT_TRUE(create_private_folders(existing + "/.local/share/app"));
  EXPECT_EQ(mode_of(dir_.join("home/.local")), 0755u);
}

TEST_F(PrivateFolders, AFolderReachedThroughALinkIsFine) {
  std::filesystem::create_directory(dir_.join("real"));
  // The relative target "real" resolves beside the link inside dir_.
  std::filesystem::create_directory_symlink("real", dir_.join("link"));
  ASSERT_TRUE(create_private_folders(dir_.join("link/data")));
  EXPECT_EQ(mode_of(dir_.join("real/data")), 0700u);
}

TEST_F(PrivateFolders, AFileInTheWayGivesTheSystemText) {
  write_file(dir_.join("file"), "x");
  // mkdir meets EEXIST at "file", and is_folder rejects it. The deeper path fails at that same
  // prefix.
  EXPECT_EQ(create_private_folders(dir_.join("file")).error(), "Not a directory (os error 20)");
  EXPECT_EQ(create_private_folders(dir_.join("file/data")).error(),
            "Not a directory (os error 20)");
  // The empty path succeeds without touching anything.
  EXPECT_TRUE(create_private_folders(""));
}

}  // namespace
}  // namespace zelk
