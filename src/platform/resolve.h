// Opening a folder by its path without following any link on the way, the
// step before an item is opened or a rename target is named inside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace zelk {

// An O_PATH descriptor of the folder `path` names, resolved with no symbolic
// link followed in any component (a link anywhere gives ELOOP) and nothing
// but a folder accepted at the end (ENOTDIR). "" is the working folder. On
// failure the system's text. Blocking; any thread.
std::expected<UniqueFd, Error<FileFailure>> open_folder_without_links(std::string_view path);

// The same for an item of any kind: the last component is not followed
// either (a link there gives ELOOP), and need not be a folder.
std::expected<UniqueFd, Error<FileFailure>> open_item_without_links(std::string_view path);

// Whether `path` still leads, with no link followed, to the folder known by
// its device and inode, as fstat of a descriptor of it gave them: the
// descriptor `path` was opened to when it is that folder, an invalid one
// otherwise. Blocking; any thread.
UniqueFd open_folder_if_still(std::string_view path, dev_t device, ino_t inode);

// A folder as its path led to it a moment ago with no link followed: its
// descriptor, and the device and inode that path led to.
struct ReachedFolder {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  // The mount the path led through (statx's mount id), where the one who
  // reached it asked; 0 otherwise.
  uint64_t mount = 0;
  // In place of `fd`: the descriptor of the very folder the path led to,
  // which its holder (a held chain) keeps open for as long as this is used;
  // -1 for none.
  int held = -1;

  // The folder's descriptor, own or held; -1 for none.
  int get() const { return fd ? fd.get() : held; }
  // A descriptor of the folder of its own: `fd`, or a copy of `held`;
  // invalid when there is neither or no copy can be made.
  UniqueFd take();
};

// An item's place: the folder that holds it and its name there. None for a
// path without a name of its own (the root, "", a path ending in ".."): the
// system's text of EINVAL.
struct ItemPlace {
  std::string_view folder;
  std::string_view name;
};
std::expected<ItemPlace, Error<FileFailure>> item_place(std::string_view path);

}  // namespace zelk
