#include "platform/move.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "platform/folder_path.h"
#include "platform/path_text.h"
#include "platform/resolve.h"
#include "platform/system_error.h"

namespace zelk {
namespace {

// Linux moves and deletes by name, not by handle, and a name can be made to
// hold another item between any two calls. So every step that acts on a
// name is checked afterwards against the inode the handle holds, and undone
// when it acted on something else. Nothing here ever replaces an item.

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// 0 when `name` inside `folder` holds the inode `held`, ESTALE when it holds
// another item, else the errno of looking.
int name_holds(int folder, const Path& name, const struct stat& held) {
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return same_inode(held, named) ? 0 : ESTALE;
}

// RENAME_NOREPLACE or nothing: a file system that cannot promise not to
// replace refuses (EINVAL), and there is deliberately no fallback. 0 or the
// errno.
int rename_without_replacing(int from, const Path& from_name, int to, const Path& to_name) {
  if (::renameat2(from, from_name.c_str(), to, to_name.c_str(), RENAME_NOREPLACE) != 0) {
    return errno;
  }
  return 0;
}

// Where `name` inside the held `folder` is now (the held item itself when
// `name` is empty), for a reason that has to say so: the present path as the
// system knows it for the descriptor, or `fallback` when it cannot tell.
std::string present_path(int folder, const Path& name, std::string_view fallback) {
  std::array<char, 4096> buffer{};
  const std::string self = fmt::format("/proc/self/fd/{}", folder);
  const ssize_t length = ::readlink(self.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return lossy_text(fallback);
  const std::string_view found(buffer.data(), static_cast<size_t>(length));
  return lossy_text(name.empty() ? Path(found) : join_path(found, name));
}

std::string move_refused(int error) {
  return fmt::format("Move refused by the system: {}", system_error_text(error));
}

// The text of a step that went to another item, or left the held one
// elsewhere, and could not be put back: where that item is now.
std::string left_elsewhere(std::string failure, bool held_item, const std::string& where) {
  return held_item ? fmt::format("{}; the item is now at {}", failure, where)
                   : fmt::format("{}; another item took its name and is now at {}", failure, where);
}

// A name no one else would choose, for the step before a delete: an item
// cannot be removed by handle, so it is first moved to a name of its own.
std::expected<Path, int> fresh_name() {
  std::array<unsigned char, 16> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return std::unexpected(errno);
  }
  Path name = ".zelk-removing-";
  for (const unsigned char byte : random) name += fmt::format("{:02x}", byte);
  return name;
}

// True when the folder `folder` holds is seen to hold anything. A folder that
// cannot be listed counts as not known to be full; its removal then tells.
bool known_not_empty(int folder) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing.get()), &::closedir);
  if (!entries) return false;
  listing.release();
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> rename_by_handle(ItemHandle& handle,
                                                  std::string_view destination) {
  return rename_by_handle(handle, destination, ReachedFolder());
}

std::expected<void, std::string> rename_by_handle(ItemHandle& handle, std::string_view destination,
                                                  ReachedFolder folder) {
  const auto refused = [](int error) { return std::unexpected(move_refused(error)); };
  if (auto text = check_item_path(destination); !text) return text;
  if (!handle.valid() || !handle.with_delete_) return refused(EBADF);
  const auto place = item_place(destination);
  if (!place) return refused(place.error());
  if (!folder.fd) {
    auto resolved = open_folder_without_links(place->folder);
    if (!resolved) return refused(resolved.error());
    struct stat status {};
    if (::fstat(resolved->get(), &status) != 0) return refused(errno);
    folder = ReachedFolder{std::move(*resolved), status.st_dev, status.st_ino};
  }
  struct stat held {};
  held.st_dev = handle.opened_.device;
  held.st_ino = handle.opened_.identity.index;
  if (const int error = name_holds(handle.parent_.get(), handle.name_, held)) {
    return refused(error);
  }
  // The lease, held since the open, makes a writer that came since wait;
  // one that came after this check finds the file moved when it is let go.
  if (auto unused = check_still_unused(handle); !unused) {
    handle.lease_.reset();
    return unused;
  }
  const Path name(place->name);
  UniqueFd& target = folder.fd;
  const int error =
      rename_without_replacing(handle.parent_.get(), handle.name_, target.get(), name);
  handle.lease_.reset();
  if (error) return refused(error);

  // The source name may have held another item at the moment of the rename,
  // or the destination's folder may have moved since it was reached.
  const bool held_item = name_holds(target.get(), name, held) == 0;
  if (held_item && open_folder_if_still(place->folder, folder.device, folder.inode)) {
    handle.parent_ = std::move(target);
    handle.name_ = name;
    return {};
  }
  if (rename_without_replacing(target.get(), name, handle.parent_.get(), handle.name_) == 0) {
    return refused(ESTALE);
  }
  const std::string where = present_path(target.get(), name, destination);
  if (held_item) {
    handle.parent_ = std::move(target);
    handle.name_ = name;
  }
  return std::unexpected(left_elsewhere(move_refused(ESTALE), held_item, where));
}

std::expected<void, std::string> delete_by_handle(const ItemHandle& handle) {
  const auto failed = [](int error) { return std::unexpected(system_error_text(error)); };
  if (!handle.valid() || !handle.with_delete_) return failed(EBADF);
  struct stat held {};
  if (::fstat(handle.item_.get(), &held) != 0) return failed(errno);
  const int parent = handle.parent_.get();
  if (const int error = name_holds(parent, handle.name_, held)) return failed(error);
  const bool directory = S_ISDIR(held.st_mode);
  // Said before the item leaves its name, so that a folder the user keeps
  // files in is never seen under another.
  if (directory && known_not_empty(handle.item_.get())) return failed(ENOTEMPTY);
  if (auto unused = check_still_unused(handle); !unused) return unused;

  const auto away = fresh_name();
  if (!away) return failed(away.error());
  if (const int error = rename_without_replacing(parent, handle.name_, parent, *away)) {
    return failed(error);
  }
  // Only the fresh name is removed, and only once it holds the handle's
  // item; whatever else went there goes back under the name it came from.
  const bool held_item = name_holds(parent, *away, held) == 0;
  int error = ESTALE;
  if (held_item) {
    if (::unlinkat(parent, away->c_str(), directory ? AT_REMOVEDIR : 0) == 0) {
      // The fresh name can still be swapped in the instant between the
      // check and the removal, and no call removes a name only while it
      // holds a given inode. The held inode tells afterwards whether it
      // lost the name: its link count drops (a removed folder has none).
      struct stat after {};
      if (::fstat(handle.item_.get(), &after) != 0 || after.st_nlink < held.st_nlink) {
        return {};
      }
      return std::unexpected(fmt::format(
          "{}; another item took its name and was removed instead; the item is now at {}",
          system_error_text(ESTALE), present_path(handle.item_.get(), "", *away)));
    }
    error = errno;
  }
  if (rename_without_replacing(parent, *away, parent, handle.name_) == 0) return failed(error);
  return std::unexpected(
      left_elsewhere(system_error_text(error), held_item, present_path(parent, *away, *away)));
}

}  // namespace zelk
