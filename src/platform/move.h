// Moving and deleting an item through its open handle, never replacing
// anything.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/item.h"

namespace zelk {

// Moves the item of `handle` (opened with delete access) to `destination`,
// a full path. The destination's parent is resolved with no link followed;
// the item's name in the folder it was opened in must still hold the
// handle's inode; the rename refuses to replace (RENAME_NOREPLACE, with no
// replacing fallback where a file system lacks it). Any failure leaves both
// sides as they were and is "Move refused by the system: {}" with the
// system text: an existing destination gives "File exists (os error 17)", a
// name that now holds another item "Stale file handle (os error 116)", a
// handle without delete access "Bad file descriptor (os error 9)". On
// success the handle refers to the item in its new folder under its new
// name. Blocking; the handle's thread.
std::expected<void, std::string> rename_by_handle(ItemHandle& handle,
                                                  std::string_view destination);

// Deletes the item of `handle` (opened with delete access) from the folder
// it was opened in, after the same name check as a rename: a folder must be
// empty. Failure: the system text alone (a non-empty folder gives "Directory
// not empty (os error 39)"). The handle itself stays open until closed.
// Blocking; the handle's thread.
std::expected<void, std::string> delete_by_handle(const ItemHandle& handle);

}  // namespace zelk
