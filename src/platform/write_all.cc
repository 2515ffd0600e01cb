#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace zelk {

std::expected<void, std::string> write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    // A zero-byte write would loop for ever; the caller has to hear of it.
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace zelk
