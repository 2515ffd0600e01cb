// Paths of an exact length, for the tests of the system's path limits.
#pragma once

#include <algorithm>
#include <string>

namespace zelk::testing {

// `base` followed by "/" and folder names of `fill` (at most 200 bytes
// each), exactly `length` bytes long; `base` itself when it is that long
// already. `length` must not be one more than `base`'s length.
inline std::string path_of_length(const std::string& base, size_t length, char fill = 'd') {
  std::string path = base;
  while (path.size() < length) {
    size_t name = std::min<size_t>(200, length - path.size() - 1);
    // A single byte left over could not hold "/" and a name.
    if (length - path.size() - 1 - name == 1) --name;
    path += '/';
    path.append(name, fill);
  }
  return path;
}

}  // namespace zelk::testing
