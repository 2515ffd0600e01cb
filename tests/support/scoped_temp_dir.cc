/*
 * Makes and removes per-test scratch folders, sets the working folder for a scope, and gives file
 * helpers that report errors as test failures. The default constructor picks a root from
 * ZELK_TEST_TMP or test-tmp under the current folder and hands it to the base constructor, which
 * creates a uniquely named t-XXXXXX folder. The destructor makes the folders writable again before
 * removing the tree.
 */
#include "support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zelk::testing {

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir()
    : ScopedTempDir([] {
        const char* root = std::getenv("ZELK_TEST_TMP");
        return (root != nullptr && *root != '\0' ? fs::path(root) : fs::current_path() / "test-tmp")
            .string();
      }()) {}

ScopedTempDir::ScopedTempDir(const std::string& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  std::string pattern = (fs::absolute(base) / "t-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX of pattern in place, so afterwards pattern holds the created
  // folder's name.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a scratch folder under " << base;
  }
  path_ = fs::weakly_canonical(pattern).string();
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make everything writable first.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because fs::permissions follows them, and would otherwise change a target
    // outside the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string ScopedTempDir::join(std::string_view name) const {
  std::string out = path_;
  out += '/';
  out += name;
  return out;
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder)
    : previous_(fs::current_path().string()) {
  fs::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

void write_file(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT returns from this void function at once; the second check catches a write that failed
  // after the open succeeded.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

mode_t mode_of(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << "cannot look up " << path;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the type, so a regular
  // file's 0100644 gives 0644.
  return info.st_mode & 07777;
}

}  // namespace zelk::testing
