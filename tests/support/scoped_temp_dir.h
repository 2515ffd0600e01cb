// A fresh folder for one test, under the build tree's test-tmp folder
// (ZELK_TEST_TMP) or under a folder the test names, removed with everything
// inside when the object dies.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace zelk::testing {

class ScopedTempDir {
 public:
  ScopedTempDir();
  // Under `base` instead, such as "/tmp" where a path must be short or
  // reachable by every user wherever the build tree lies.
  explicit ScopedTempDir(const std::string& base);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The folder's absolute path, without a trailing slash.
  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string join(std::string_view name) const;

 private:
  std::string path_;
};

// Makes `folder` the process's working folder while the object lives, so
// that a relative path would resolve inside a test's own folder.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::string previous_;
};

// Writes `contents` to `path`, creating or truncating it; fails the test on error.
void write_file(const std::string& path, std::string_view contents);
// Reads a whole file; fails the test on error.
std::string read_file(const std::string& path);

// The permission bits of `path` (links followed); fails the test when it
// cannot be looked up.
mode_t mode_of(const std::string& path);

// The usual umask (022) for one scope, so that anything made with the
// default modes shows as readable by every user.
class UsualUmask {
 public:
  UsualUmask() : old_(::umask(022)) {}
  ~UsualUmask() { ::umask(old_); }
  UsualUmask(const UsualUmask&) = delete;
  UsualUmask& operator=(const UsualUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace zelk::testing
