// Moving and deleting an item through its open handle, never replacing
// anything.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/item.h"

namespace zelk {

// Moves the item of `handle` (opened with delete access) to `destination`,
// a full path. A destination that check_item_path refuses (relative, or
// holding a NUL) gives its text alone. The destination's parent is resolved
// with no link followed; the item's name in the folder it was opened in must
// still hold the handle's inode; a file must still be free of writers since
// its open (check_still_unused: "Unavailable or in use: {}"); the rename
// refuses to replace (RENAME_NOREPLACE, with no replacing fallback where a
// file system lacks it). After the rename the destination's path must lead,
// with no link followed, to the handle's inode (the destination name holding
// it in the folder that path leads to); otherwise the move is refused with "Stale file
// handle (os error 116)", and only what the rename itself moved is put back,
// under the source name, without replacing anything: the held item, found
// in the destination folder by its descriptor under whatever name it has
// there now, or, when the held item never left the source folder (the
// source name held another item in the instant of the rename), the item the
// destination name held right after the rename. Nothing is moved by name
// unless that name was seen holding the very inode meant an instant before;
// should the name change hands in that instant, what was moved by mistake
// goes straight back and the move back is tried again a few times. Other
// failures leave both sides as they were. Every refusal is "Move refused by
// the system: {}" with the system text: an existing destination gives "File
// exists (os error 17)", a name that now holds another item "Stale file
// handle (os error 116)", a handle without delete access "Bad file
// descriptor (os error 9)". Whenever the held item is not under the name it
// was opened under when the call returns, the text goes on with "; the item
// is now at {}" (its present path, from its descriptor); another item that
// could not be put back adds "; another item took its name and is now at {}"
// before that. On success the handle refers to the item in its new folder
// under its new name, and the file's lease is released. Blocking; the
// handle's thread.
std::expected<void, std::string> rename_by_handle(ItemHandle& handle, std::string_view destination);

// The same, for a caller that has just reached the destination's folder by
// its path: the item is renamed into `folder` (which must be the folder of
// `destination`; its own descriptor or one held for it), and afterwards the
// same check holds, that the destination's path leads to the item. The same
// messages. A `folder` without a descriptor is resolved here.
std::expected<void, std::string> rename_by_handle(ItemHandle& handle, std::string_view destination,
                                                  ReachedFolder folder);

// Deletes the item of `handle` (opened with delete access) from the folder
// it was opened in, after the same name check and writer check as a rename:
// a folder must be empty. The item is first moved, without replacing, to a
// fresh random name in the same folder (".zelk-removing-" and 32 hex
// digits), and only that name is removed, once it holds the handle's inode;
// anything else that went there is put back under the name it came from.
// A folder that turns out to hold anything by then (another program saved
// into it through a descriptor it held) goes back under its own name, or,
// where another item has taken that name meanwhile, under the first free of
// "{name} (2)", "{name} (3)" and on beside it, never under the hidden name.
// Failure: the system text alone (a non-empty folder gives "Directory not
// empty (os error 39)", a name holding another item "Stale file handle (os
// error 116)"), followed, when the item is not back under its own name, by
// "; the item is now at {}", and when another item could not be put back, by
// the same "; another item took its name and is now at {}" as a rename.
// Linux has no removal of a name only while it holds a given inode: should
// another item be swapped in under the fresh name in the instant between its
// check and its removal, that item is gone, and the failure says so: "Stale
// file handle (os error 116); another item took its name and was removed
// instead; the item is now at {}". The handle itself stays open until
// closed. Blocking; the handle's thread.
std::expected<void, std::string> delete_by_handle(const ItemHandle& handle);

// Finishes a folder removal that delete_by_handle began and never ended,
// because the process stopped between moving the folder aside and removing
// it. The folder `path` names is looked for in that path's folder under the
// names delete_by_handle moves items aside to, known by the volume and index
// of `identity` (a folder's size and times change as files leave it). Found
// and empty, it is removed; found holding anything, it goes back under its
// own name or a visible free name beside it, as delete_by_handle puts one
// back, and the failure is that text (saying where it went when that is not
// its own name). True when the folder was found and removed, false when no
// such folder is there; a folder that cannot be reached or listed gives the
// system text. Blocking; any thread.
std::expected<bool, std::string> finish_interrupted_removal(std::string_view path,
                                                            const Identity& identity);

}  // namespace zelk
