#include "platform/move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/resolve.h"
#include "platform/system_error.h"

namespace zelk {
namespace {

// Linux moves and deletes by name, not by handle. The name the item was
// opened under must still hold the handle's inode, or the call would act on
// whatever took its place. Gives 0 or the errno.
int check_name_holds_item(int item, int parent, const Path& name, bool& directory) {
  struct stat held {};
  struct stat named {};
  if (::fstat(item, &held) != 0) return errno;
  if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return ESTALE;
  directory = S_ISDIR(held.st_mode);
  return 0;
}

}  // namespace

std::expected<void, std::string> rename_by_handle(ItemHandle& handle,
                                                  std::string_view destination) {
  const auto refused = [](int error) {
    return std::unexpected(fmt::format("Move refused by the system: {}", system_error_text(error)));
  };
  if (!handle.valid() || !handle.with_delete_) return refused(EBADF);
  const auto place = item_place(destination);
  if (!place) return refused(place.error());
  auto target = open_folder_without_links(place->folder);
  if (!target) return refused(target.error());
  bool directory = false;
  if (const int error =
          check_name_holds_item(handle.item_.get(), handle.parent_.get(), handle.name_, directory)) {
    return refused(error);
  }
  const Path name(place->name);
  // RENAME_NOREPLACE or nothing: a file system that cannot promise not to
  // replace refuses (EINVAL), and there is deliberately no fallback.
  if (::renameat2(handle.parent_.get(), handle.name_.c_str(), target->get(), name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return refused(errno);
  }
  handle.parent_ = std::move(*target);
  handle.name_ = name;
  return {};
}

std::expected<void, std::string> delete_by_handle(const ItemHandle& handle) {
  if (!handle.valid() || !handle.with_delete_) return std::unexpected(system_error_text(EBADF));
  bool directory = false;
  if (const int error =
          check_name_holds_item(handle.item_.get(), handle.parent_.get(), handle.name_, directory)) {
    return std::unexpected(system_error_text(error));
  }
  if (::unlinkat(handle.parent_.get(), handle.name_.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

}  // namespace zelk
