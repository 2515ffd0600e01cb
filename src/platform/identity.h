// The two values the safety layer hands up to every layer above it: a path
// in the system's own form and what identifies one item on the disk. They
// sit here, beneath the records, so that the safety layer needs nothing from
// the layers that use it.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// A file-system path in the system's own form: raw bytes, not necessarily
// valid UTF-8.
using Path = std::string;

struct Identity {
  uint32_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  uint64_t modified = 0;  // 100-ns ticks since 1601-01-01 UTC

  bool operator==(const Identity&) const = default;
};

}  // namespace zelk
