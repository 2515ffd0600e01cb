// For tests of the safety layer: how many descriptors this process holds,
// and a fixture that fails a test which leaves one of them open.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/drive_type.h"

namespace zelk::testing {

// The entries of /proc/self/fd, less the one the listing itself holds.
inline size_t open_fd_count() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(listing);
  return count - 1;
}

// Counts the descriptors before and after each test: every handle a test
// opens must be closed again by the time it ends.
class NoLeakedHandles : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = open_fd_count(); }
  void TearDown() override { EXPECT_EQ(open_fd_count(), baseline_) << "a handle stayed open"; }

  size_t baseline_ = 0;
};

}  // namespace zelk::testing
