#include "journal/path_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace zelk {

namespace {

// `name` relative to the folder `at` holds, or to the working folder.
std::expected<bool, std::string> occupied_at(int at, const char* name) {
  // Nothing there, or an item that is not a link, answers at once; a link
  // and any other failure take the full test.
  struct stat named;
  if (::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISLNK(named.st_mode)) return true;
  } else if (errno == ENOENT) {
    return false;
  }
  UniqueFd fd(::openat(at, name, O_PATH | O_CLOEXEC));
  if (fd.valid()) return true;
  const int error = errno;
  if (error == ELOOP) return true;
  if (error == ENOENT) {
    // A dangling link still holds the name.
    struct stat info;
    return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
  }
  return std::unexpected(system_error_text(error));
}

}  // namespace

std::expected<bool, std::string> path_occupied(const Path& path) {
  return occupied_at(AT_FDCWD, path.c_str());
}

std::expected<bool, std::string> name_occupied_in(const UniqueFd& folder, const Path& name) {
  return occupied_at(folder.get(), name.c_str());
}

bool path_readable(const Path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::vector<std::string>, std::string> list_folder_names(const Path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(system_error_text(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(system_error_text(error));
  return names;
}

}  // namespace zelk
