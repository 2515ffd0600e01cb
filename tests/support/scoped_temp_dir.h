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

// Writes `contents` to `path`, creating or truncating it; fails the test on error.
void write_file(const std::string& path, std::string_view contents);
// Reads a whole file; fails the test on error.
std::string read_file(const std::string& path);

}  // namespace zelk::testing
