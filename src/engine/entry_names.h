// The order in which a plan shows the items of its folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace zelk {

// One listed item of the source folder.
struct ListedItem {
  Path name;             // exact bytes
  bool regular = false;  // the listing gave it as a regular file
};

// The item's name as lossy text, lower-cased by the Unicode rules.
std::string entry_name_sort_key(std::string_view name);

// The names with, where given, the listing's regular-file flags, sorted
// stably by their sort keys compared byte by byte as UTF-8, a key that is a
// prefix of the other first (equal keys keep the listing's order).
std::vector<ListedItem> sort_listed_names(std::vector<Path> names,
                                          const std::vector<bool>& regular = {});

}  // namespace zelk
