#include "platform/move.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/directory_stream.h"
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
  struct stat named{};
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

// The path the system keeps for the descriptor `fd`; none when it cannot
// tell.
std::optional<Path> descriptor_path(int fd) {
  std::array<char, 4096> buffer{};
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t length = ::readlink(self.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  return Path(buffer.data(), static_cast<size_t>(length));
}

// Where `name` inside the held `folder` is now (the held item itself when
// `name` is empty), for a reason that has to say so: the present path as the
// system knows it for the descriptor, or `fallback` when it cannot tell.
std::string present_path(int folder, const Path& name, std::string_view fallback) {
  const auto found = descriptor_path(folder);
  if (!found) return lossy_text(fallback);
  return lossy_text(name.empty() ? *found : join_path(*found, name));
}

// The outcome of a checked move: 0 or the errno of the step that stopped it,
// and where another item that a step moved by mistake was left, when it
// could not be put back.
struct Moved {
  int error = 0;
  std::optional<std::string> other_at;
};

// The name under which the folder `folder` holds the item of `item` (an
// O_PATH descriptor whose inode is `held`), found from the path the system
// keeps for the descriptor; none when the item is not in that folder.
// A name can change between reading the path and checking the name, so the
// look-up is tried a few times.
std::optional<Path> name_of_item_in(int folder, int item, const struct stat& held) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto found = descriptor_path(item);
    if (!found) return std::nullopt;
    const size_t slash = found->rfind('/');
    if (slash == Path::npos || slash + 1 == found->size()) return std::nullopt;
    Path name(found->substr(slash + 1));
    if (name_holds(folder, name, held) == 0) return name;
  }
  return std::nullopt;
}

bool same_folder(int a, int b) {
  struct stat first{};
  struct stat second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && same_inode(first, second);
}

// Whether the item of `item` (an O_PATH descriptor whose inode is `held`) is
// inside the folder `folder` under whatever name. The folder part of the
// path the system keeps for the descriptor stays right while names inside
// the folder are exchanged, which a check of one name cannot tell apart
// from the item never having come.
bool item_is_in(int folder, int item, const struct stat& held) {
  struct stat status{};
  const auto item_path = descriptor_path(item);
  const auto folder_path = descriptor_path(folder);
  if (item_path && folder_path && ::fstat(item, &status) == 0 && status.st_nlink > 0) {
    const size_t slash = item_path->rfind('/');
    if (slash != Path::npos &&
        std::string_view(*item_path).substr(0, slash == 0 ? 1 : slash) == *folder_path) {
      return true;
    }
  }
  return name_of_item_in(folder, item, held).has_value();
}

// Moves the item `expected` from `from_name` in `from` to `to_name` in `to`,
// only while the name holds that inode. Between the check and the rename the
// name can still be given to another item, which the rename then moves: that
// item goes straight back under the name it was taken from, checked the same
// way, and the move is tried again, a few times. With `item` (the expected
// item's own descriptor) its name in `from` is looked up again before each
// try, since the same exchange that misled one try leaves it under another
// name. Never replaces anything.
Moved move_checked(int from, Path from_name, const struct stat& expected, int to,
                   const Path& to_name, int item = -1) {
  constexpr int attempts = 8;
  // Between two folders, what the rename moved is told by where the
  // expected item is afterwards, not by what the destination name holds:
  // another program can exchange that name the moment the item lands, and
  // what it then holds did not come with the rename. Moving that back would
  // move an item the rename never touched.
  UniqueFd own;
  int mover = item;
  if (!same_folder(from, to)) {
    if (mover < 0) {
      own.reset(::openat(from, from_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!own) return {errno, std::nullopt};
      struct stat opened{};
      if (::fstat(own.get(), &opened) != 0) return {errno, std::nullopt};
      if (!same_inode(opened, expected)) return {ESTALE, std::nullopt};
      mover = own.get();
    }
  } else {
    mover = -1;
  }
  const auto arrived = [&] { return mover >= 0 && item_is_in(to, mover, expected); };
  int error = ESTALE;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0 && item >= 0) {
      auto found = name_of_item_in(from, item, expected);
      if (!found) return {ESTALE, std::nullopt};
      from_name = std::move(*found);
    }
    if ((error = name_holds(from, from_name, expected)) != 0) {
      if (item >= 0 && error == ESTALE) continue;
      return {error, std::nullopt};
    }
    if ((error = rename_without_replacing(from, from_name, to, to_name)) != 0) {
      return {error, std::nullopt};
    }
    struct stat landed{};
    if (::fstatat(to, to_name.c_str(), &landed, AT_SYMLINK_NOFOLLOW) != 0) {
      if (arrived()) return {};
      return {ESTALE, std::nullopt};
    }
    if (same_inode(landed, expected) || arrived()) return {};
    if (name_holds(to, to_name, landed) != 0 ||
        rename_without_replacing(to, to_name, from, from_name) != 0) {
      return {ESTALE, present_path(to, to_name, to_name)};
    }
    error = ESTALE;
  }
  return {error, std::nullopt};
}

std::string move_refused(std::string_view system_text) {
  return fmt::format("Move refused by the system: {}", system_text);
}

std::string move_refused(int error) { return move_refused(system_error_text(error)); }

// The text of a step that went to another item, or left the held one
// elsewhere, and could not be put back: where that item is now.
std::string left_elsewhere(std::string failure, bool held_item, const std::string& where) {
  return held_item ? fmt::format("{}; the item is now at {}", failure, where)
                   : fmt::format("{}; another item took its name and is now at {}", failure, where);
}

constexpr std::string_view removal_prefix = ".zelk-removing-";

// A name no one else would choose, for the step before a delete: an item
// cannot be removed by handle, so it is first moved to a name of its own.
std::expected<Path, Error<FileFailure>> fresh_name() {
  std::array<unsigned char, 16> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return std::unexpected(system_failure(errno));
  }
  Path name(removal_prefix);
  for (const unsigned char byte : random) name += fmt::format("{:02x}", byte);
  return name;
}

// True when the folder `folder` holds is seen to hold anything. A folder that
// cannot be listed counts as not known to be full; its removal then tells.
bool known_not_empty(int folder) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return false;
  auto entries = DirectoryStream::adopt(std::move(listing));
  return entries && entries->next().has_value();
}

// Puts the item `held` (its descriptor `item`), aside under `away` in
// `parent`, back under `name`, or, where another item has taken that name
// meanwhile, under the first free of "{name} (2)", "{name} (3)" and on
// beside it: never under a name that hides it. The count goes on for as
// long as names are taken, since a folder holds only so many; only another
// failure (a name too long, no room) leaves the item where it is. The name
// it went to, or why it stayed.
struct PutBack {
  Moved moved;
  Path name;
};
PutBack put_back_visibly(int parent, const Path& away, int item, const struct stat& held,
                         const Path& name) {
  for (uint64_t number = 1;; ++number) {
    Path candidate = number == 1 ? name : fmt::format("{} ({})", name, number);
    Moved moved = move_checked(parent, away, held, parent, candidate, item);
    if (moved.error != EEXIST) return {std::move(moved), std::move(candidate)};
  }
}

// The steps of a delete once the item has been moved aside under `away` in
// `parent`: only that name is removed, and only while it holds the item
// `held` (its descriptor `item`). A folder that turns out to hold anything,
// or an item that cannot be removed, goes back under `name`, or under a
// visible free name beside it; anything else that went to `away` goes back
// under the name it came from. The failure says where an item went when
// that is not where it was.
std::expected<void, std::string> remove_aside(int parent, const Path& away, int item,
                                              const struct stat& held, const Path& name) {
  const bool directory = S_ISDIR(held.st_mode);
  const bool held_item = name_holds(parent, away, held) == 0;
  int error = ESTALE;
  if (held_item) {
    if (::unlinkat(parent, away.c_str(), directory ? AT_REMOVEDIR : 0) == 0) {
      // The fresh name can still be swapped in the instant between the
      // check and the removal, and no call removes a name only while it
      // holds a given inode. The held inode tells afterwards whether it
      // lost the name: its link count drops (a removed folder has none).
      struct stat after{};
      if (::fstat(item, &after) != 0 || after.st_nlink < held.st_nlink) return {};
      return std::unexpected(fmt::format(
          "{}; another item took its name and was removed instead; the item is now at {}",
          system_error_text(ESTALE), present_path(item, "", away)));
    }
    error = errno;
  }
  std::string failure = system_error_text(error);
  if (!held_item) {
    if (rename_without_replacing(parent, away, parent, name) == 0) {
      return std::unexpected(std::move(failure));
    }
    return std::unexpected(
        left_elsewhere(std::move(failure), false, present_path(parent, away, away)));
  }
  const PutBack back = put_back_visibly(parent, away, item, held, name);
  if (back.moved.other_at)
    failure = left_elsewhere(std::move(failure), false, *back.moved.other_at);
  if (back.moved.error == 0 && back.name == name) return std::unexpected(std::move(failure));
  return std::unexpected(left_elsewhere(std::move(failure), true, present_path(item, "", away)));
}

}  // namespace

std::expected<void, std::string> rename_by_handle(ItemHandle& handle,
                                                  std::string_view destination) {
  return rename_by_handle(handle, destination, ReachedFolder());
}

namespace {

// The destination's folder as the caller reached it, or else as its path
// leads there now with no link followed.
std::expected<ReachedFolder, std::string> destination_folder(std::string_view path,
                                                             ReachedFolder folder) {
  if (folder.get() >= 0) return folder;
  auto resolved = open_folder_without_links(path);
  if (!resolved) return std::unexpected(move_refused(resolved.error().text));
  struct stat status{};
  if (::fstat(resolved->get(), &status) != 0) return std::unexpected(move_refused(errno));
  return ReachedFolder{std::move(*resolved), status.st_dev, status.st_ino};
}

// The two sides of one rename: the held item (its descriptor `item`, its
// inode `held`) went from `source_name` in `source` to `name` in `target`,
// the folder reached for the destination path `destination`, whose folder
// part is `folder_path`.
struct RenameSides {
  int source;
  const Path& source_name;
  int item;
  const struct stat& held;
  const ReachedFolder& target;
  const Path& name;
  std::string_view destination;
  std::string_view folder_path;
};

// What the new name in the folder the item was renamed into holds, looked
// at once after the rename.
struct NewName {
  bool found = false;
  struct stat holds{};
};

// The folder the destination's path leads to, with no link followed, when
// the held item is there under its new name; invalid otherwise. One walk
// and one look tell both; failing those, `named` gets what the new name in
// the folder the item was renamed into holds, and when that is the held
// item, that folder's path is asked once more.
UniqueFd folder_of_landing(const RenameSides& sides, NewName& named) {
  if (auto now = open_folder_without_links(sides.folder_path);
      now && name_holds(now->get(), sides.name, sides.held) == 0) {
    return std::move(*now);
  }
  named.found =
      ::fstatat(sides.target.get(), sides.name.c_str(), &named.holds, AT_SYMLINK_NOFOLLOW) == 0;
  if (!named.found || !same_inode(named.holds, sides.held)) return UniqueFd();
  return open_folder_if_still(sides.folder_path, sides.target.device, sides.target.inode);
}

// What a rename that did not land leaves behind, once what it moved has
// been put back where it can be: the refusal, and the name in the target
// folder under which the held item stays when it could not go back.
struct NotLanded {
  std::string failure;
  std::optional<Path> held_at;
};

// The source name may have held another item at the moment of the rename,
// the destination name may have been given to another item since, or the
// destination's folder may have moved since it was reached. By what the
// new name held when it was looked at (`named`), only what the rename
// itself moved is ever put back.
NotLanded put_back_what_moved(const RenameSides& sides, const NewName& named) {
  const int target = sides.target.get();
  const bool held_named = named.found && same_inode(named.holds, sides.held);
  NotLanded left{move_refused(ESTALE), std::nullopt};
  // The held item in the destination folder, under its new name or, when
  // another program exchanged that name, under the name it was given: the
  // rename moved it, so it goes back.
  std::optional<Path> held_here = held_named ? std::optional<Path>(sides.name)
                                             : name_of_item_in(target, sides.item, sides.held);
  if (held_here) {
    const Moved back =
        move_checked(target, *held_here, sides.held, sides.source, sides.source_name, sides.item);
    if (back.other_at) {
      left.failure = left_elsewhere(std::move(left.failure), false, *back.other_at);
    }
    if (back.error) left.held_at = std::move(held_here);
  } else if (named.found && name_of_item_in(sides.source, sides.item, sides.held)) {
    // The held item never left the source folder: the rename moved whatever
    // the source name held in that instant, and the destination name holds
    // it still. (Were the held item anywhere else, the destination name
    // could hold an item of the destination folder, which stays.)
    const Moved back =
        move_checked(target, sides.name, named.holds, sides.source, sides.source_name);
    if (back.error) {
      left.failure = left_elsewhere(
          std::move(left.failure), false,
          back.other_at ? *back.other_at : present_path(target, sides.name, sides.destination));
    } else if (back.other_at) {
      left.failure = left_elsewhere(std::move(left.failure), false, *back.other_at);
    }
  }
  return left;
}

}  // namespace

std::expected<void, std::string> rename_by_handle(ItemHandle& handle, std::string_view destination,
                                                  ReachedFolder folder) {
  const auto refused = [](const auto& error) { return std::unexpected(move_refused(error)); };
  if (auto text = check_item_path(destination); !text) return text;
  if (!handle.valid() || !handle.with_delete_) return refused(EBADF);
  const auto place = item_place(destination);
  if (!place) return refused(place.error().text);
  auto target = destination_folder(place->folder, std::move(folder));
  if (!target) return std::unexpected(std::move(target.error()));
  struct stat held{};
  held.st_dev = handle.opened_.device;
  held.st_ino = handle.opened_.identity.index;
  const int source = handle.parent_.get();
  // A refusal says where the held item is whenever that is not the name it
  // was opened under, whoever moved it.
  const auto refused_saying_where = [&](std::string failure) {
    if (name_holds(source, handle.name_, held) == 0) return std::unexpected(std::move(failure));
    return std::unexpected(
        left_elsewhere(std::move(failure), true, present_path(handle.item_.get(), "", "")));
  };
  if (const int error = name_holds(source, handle.name_, held)) {
    return refused_saying_where(move_refused(error));
  }
  // The lease, held since the open, makes a writer that came since wait;
  // one that came after this check finds the file moved when it is let go.
  if (auto unused = check_still_unused(handle); !unused) {
    handle.lease_.reset();
    return unused;
  }
  const Path name(place->name);
  const int error = rename_without_replacing(source, handle.name_, target->get(), name);
  handle.lease_.reset();
  if (error) return refused_saying_where(move_refused(error));

  const RenameSides sides{source,  handle.name_, handle.item_.get(), held,
                          *target, name,         destination,        place->folder};
  NewName named;
  if (UniqueFd landed = folder_of_landing(sides, named)) {
    handle.parent_ = std::move(landed);
    handle.name_ = name;
    return {};
  }
  NotLanded left = put_back_what_moved(sides, named);
  if (left.held_at) {
    handle.parent_ = target->take();
    handle.name_ = std::move(*left.held_at);
  }
  return refused_saying_where(std::move(left.failure));
}

std::expected<void, std::string> delete_by_handle(const ItemHandle& handle) {
  const auto failed = [](int error) { return std::unexpected(system_error_text(error)); };
  if (!handle.valid() || !handle.with_delete_) return failed(EBADF);
  struct stat held{};
  if (::fstat(handle.item_.get(), &held) != 0) return failed(errno);
  const int parent = handle.parent_.get();
  if (const int error = name_holds(parent, handle.name_, held)) return failed(error);
  const bool directory = S_ISDIR(held.st_mode);
  // Said before the item leaves its name, so that a folder the user keeps
  // files in is never seen under another.
  if (directory && known_not_empty(handle.item_.get())) return failed(ENOTEMPTY);
  if (auto unused = check_still_unused(handle); !unused) return unused;

  const auto away = fresh_name();
  if (!away) return std::unexpected(away.error().text);
  if (const int error = rename_without_replacing(parent, handle.name_, parent, *away)) {
    return failed(error);
  }
  return remove_aside(parent, *away, handle.item_.get(), held, handle.name_);
}

std::expected<bool, std::string> finish_interrupted_removal(std::string_view path,
                                                            const Identity& identity) {
  const auto failed = [](int error) { return std::unexpected(system_error_text(error)); };
  if (auto text = check_item_path(path); !text) return std::unexpected(std::move(text.error()));
  auto place = item_place(path);
  if (!place) return std::unexpected(std::move(place.error().text));
  auto parent = open_folder_without_links(place->folder);
  if (!parent) return std::unexpected(std::move(parent.error().text));
  UniqueFd listing(::openat(parent->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return failed(errno);
  auto entries = DirectoryStream::adopt(std::move(listing));
  if (!entries) return failed(entries.error());
  std::vector<Path> aside;
  while (const auto entry = entries->next()) {
    if (entry->name.starts_with(removal_prefix)) aside.emplace_back(entry->name);
  }
  if (entries->error() != 0) return failed(entries->error());
  for (const Path& name : aside) {
    UniqueFd item(::openat(parent->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item) continue;
    const auto information = read_file_information(item);
    if (!information || !information->directory || information->symlink ||
        information->identity.volume != identity.volume ||
        information->identity.index != identity.index) {
      continue;
    }
    struct stat held{};
    if (::fstat(item.get(), &held) != 0) return failed(errno);
    auto removed = remove_aside(parent->get(), name, item.get(), held, Path(place->name));
    if (!removed) return std::unexpected(std::move(removed.error()));
    return true;
  }
  return false;
}

}  // namespace zelk
