// Reading a folder's names whole, and the order the planner shows them in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "records/records.h"

namespace zelk {

// What one read of a folder gave. `folder` is the open folder the names came
// from (for metadata reads relative to it); `names` holds every name in the
// order the system listed them, "." and ".." left out. `failure` is empty
// when the listing was read whole; otherwise it is the system text of the
// open or read that failed, and `names` holds what came before it.
struct FolderListing {
  UniqueFd folder;
  std::vector<Path> names;
  std::string failure;
};

// Opens `folder` (following links, as a path-based listing does) and reads
// all of its names. Blocking; any thread.
FolderListing read_folder_listing(const Path& folder);

// One listed item of the source folder with its sort key.
struct ListedItem {
  Path name;             // exact bytes
  std::string sort_key;  // entry_name_sort_key(name)
};

// The item's name as lossy text, lower-cased by the Unicode rules.
std::string entry_name_sort_key(std::string_view name);

// Whether `a` sorts before `b`: their keys compared byte by byte as UTF-8, a
// key that is a prefix of the other first.
bool compare_entry_names(const ListedItem& a, const ListedItem& b);

// The names with their keys, sorted stably by compare_entry_names (equal
// keys keep the listing's order).
std::vector<ListedItem> sort_listed_names(std::vector<Path> names);

}  // namespace zelk
