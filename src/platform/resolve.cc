/*
 * Opens folders and other items by path through openat2 with every symbolic link refused, giving
 * O_PATH descriptors that name a place without allowing reads or writes through them.
 * open_folder_if_still reopens a path and keeps the result only when fstat shows the device and
 * inode recorded earlier. ReachedFolder::take turns a borrowed descriptor into one of its own.
 */
#include "platform/resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/identity.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace zelk {

namespace {

std::expected<UniqueFd, Error<FileFailure>> open_without_links(std::string_view path,
                                                               uint64_t kind) {
  // An empty path is turned into "." so that "" names the working folder, the same folder AT_FDCWD
  // resolves from.
  const Path item = path.empty() ? Path(".") : Path(path);
  open_how how{};
  // `kind` is O_DIRECTORY or 0; with O_DIRECTORY, an item that is not a folder ends in ENOTDIR.
  how.flags = O_PATH | O_CLOEXEC | kind;
  // RESOLVE_NO_SYMLINKS also refuses the /proc "magic" links, so no
  // component can lead anywhere a plain folder walk would not.
  how.resolve = RESOLVE_NO_SYMLINKS;
  // The raw system call returns a long: a descriptor, or -1 with errno set, which is turned into
  // the system's text.
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, item.c_str(), &how, sizeof how);
  if (fd < 0) return std::unexpected(system_failure(errno));
  return UniqueFd(static_cast<int>(fd));
}

}  // namespace

std::expected<UniqueFd, Error<FileFailure>> open_folder_without_links(std::string_view path) {
  return open_without_links(path, O_DIRECTORY);
}

std::expected<UniqueFd, Error<FileFailure>> open_item_without_links(std::string_view path) {
  return open_without_links(path, 0);
}

UniqueFd open_folder_if_still(std::string_view path, dev_t device, ino_t inode) {
  auto now = open_folder_without_links(path);
  if (!now) return UniqueFd();
  struct stat status{};
  // Device and inode are compared together, because inode numbers repeat across file systems; a
  // failed fstat counts as a mismatch.
  if (::fstat(now->get(), &status) != 0 || status.st_dev != device || status.st_ino != inode) {
    return UniqueFd();
  }
  return std::move(*now);
}

UniqueFd ReachedFolder::take() {
  // An own descriptor is moved out, leaving `fd` empty; with neither an own nor a held one, the
  // empty `fd` is what is returned.
  if (fd || held < 0) return std::move(fd);
  // The copy gets close-on-exec and leaves `held` open for its holder; a failed copy is -1, which
  // UniqueFd holds as nothing.
  return UniqueFd(::fcntl(held, F_DUPFD_CLOEXEC, 0));
}

std::expected<ItemPlace, Error<FileFailure>> item_place(std::string_view path) {
  const std::optional<std::string_view> name = file_name(path);
  const std::optional<std::string_view> folder = parent_path(path);
  // For example "/" or "" have no name of their own, so they fail here with EINVAL's text.
  if (!name || !folder) return std::unexpected(system_failure(EINVAL));
  return ItemPlace{*folder, *name};
}

}  // namespace zelk
