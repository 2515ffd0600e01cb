#include "engine/entry_names.h"

#include <algorithm>

#include "engine/category.h"

namespace zelk {

std::string entry_name_sort_key(std::string_view name) { return lowercase_lossy_text(name); }

bool compare_entry_names(const ListedItem& a, const ListedItem& b) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: UTF-8 byte order, a prefix first.
  return a.sort_key < b.sort_key;
}

std::vector<ListedItem> sort_listed_names(std::vector<Path> names,
                                          const std::vector<bool>& regular) {
  std::vector<ListedItem> items;
  items.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string key = entry_name_sort_key(names[i]);
    items.push_back({std::move(names[i]), std::move(key), i < regular.size() && regular[i]});
  }
  std::stable_sort(items.begin(), items.end(), compare_entry_names);
  return items;
}

}  // namespace zelk
