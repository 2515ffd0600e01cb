// A fresh folder for one test, under the build tree's test-tmp folder
// (ZELK_TEST_TMP), removed with everything inside when the object dies.
#pragma once

#include <string>
#include <string_view>

namespace zelk::testing {

class ScopedTempDir {
 public:
  ScopedTempDir();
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

}  // namespace zelk::testing
