// Read-only looks at folders and paths, for the planner, the run, undo and
// the history: a folder's names read whole, an item's metadata without
// following a link, an item's kind, whether a path can be read, whether a name is taken, and
// a path's canonical form. None of them changes anything. Every failure is
// the system text (system_error.h). Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace zelk {

// What one read of a folder gave. `folder` is the open folder the names came
// from, for read_listed_metadata; `names` holds every name in the order the
// system listed them, "." and ".." left out, and `regular` tells for each
// whether the listing itself gave it as a regular file (false where the file
// system does not say). `failure` is empty when the listing was read whole;
// otherwise it is the text of the open or read that failed, and `names`
// holds what came before it.
struct FolderListing {
  UniqueFd folder;
  std::vector<Path> names;
  std::vector<bool> regular;
  std::string failure;
};

// Opens `folder` by path (following links, as any path-based listing does)
// and reads all of its names.
FolderListing read_folder_listing(const Path& folder);

// The names alone, or the text of the open or read that failed.
std::expected<std::vector<Path>, std::string> list_folder_names(const Path& folder);

// An item's metadata, read without following a link.
struct ListedMetadata {
  bool directory = false;  // a real folder; a link to one is not
  uint64_t size = 0;
};

// The metadata of `name` in the listed folder.
std::expected<ListedMetadata, std::string> read_listed_metadata(const FolderListing& listing,
                                                                std::string_view name);

// Whether the metadata of `path` can be read, following links.
bool metadata_readable(const Path& path);

// What kind of item `path` names. With LinkAtEnd::followed a link at the end
// of the path is followed to what it leads to (the kind a program opening the
// path would meet); with LinkAtEnd::itself the link is the item, so a link to
// a folder is a link. Links on the way to the last name are always followed.
// None where the metadata cannot be read: nothing there, a link leading
// nowhere when followed, or no way through a folder above it.
enum class ItemKind { file, folder, link, other };
enum class LinkAtEnd { followed, itself };
std::optional<ItemKind> item_kind(const Path& path, LinkAtEnd link);

// The same, telling apart a path where nothing is (no such item, or a
// folder above it missing), where every name inside is free, from one that
// cannot be read for any other reason (a path through a file among them,
// where path_taken gives no name inside as free).
enum class PathPresence { readable, missing, unreadable };
PathPresence path_presence(const Path& path);

// Whether the name at `path` is taken: true for any item there, a link
// included whatever it leads to (nowhere, or round in a loop), since a move
// never replaces one; false when nothing is there, the last name or a folder
// above it missing. Anything else is its text, a path through a file among
// them ("Not a directory (os error 20)"): no item can go there, so the name
// is not free, and neither is it taken by anything a new name would avoid.
std::expected<bool, std::string> path_taken(const Path& path);

// path_taken for `relative` (a path without a leading "/") looked up from
// the folder `base` holds rather than from "/", with the same answers.
std::expected<bool, std::string> path_taken_in(const UniqueFd& base, std::string_view relative);
// The same for a folder descriptor held elsewhere (a ReachedFolder's).
std::expected<bool, std::string> path_taken_in(int base, std::string_view relative);

// The absolute form of `path` with every link, "." and ".." resolved.
std::expected<Path, std::string> canonical_path(std::string_view path);

}  // namespace zelk
