// For tests of the safety layer: how many descriptors this process holds.
#pragma once

#include <dirent.h>

#include <cstddef>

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

}  // namespace zelk::testing
