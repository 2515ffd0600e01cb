/*
 * Turns an open folder descriptor into a listing stream and reads names from it, keeping the first
 * read error so that every later next() returns nothing.
 */
#include "platform/directory_stream.h"

#include <cerrno>

namespace zelk {

std::expected<DirectoryStream, int> DirectoryStream::adopt(UniqueFd folder) {
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return std::unexpected(errno);
  // The stream closes the descriptor from now on.
  folder.release();
  return DirectoryStream(dir);
}

std::optional<DirectoryStream::Name> DirectoryStream::next() {
  if (error_ != 0) return std::nullopt;
  for (;;) {
    // readdir gives null both at the end of the listing and on failure; clearing errno first lets
    // 0 mean the end.
    errno = 0;
    const dirent* item = ::readdir(dir_.get());
    if (item == nullptr) {
      error_ = errno;
      return std::nullopt;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    return Name{name, item->d_type == DT_REG};
  }
}

}  // namespace zelk
