#include "engine/entry_names.h"

#include <algorithm>

#include "engine/category.h"

namespace zelk {

std::string entry_name_sort_key(std::string_view name) { return lowercase_lossy_text(name); }

std::vector<ListedItem> sort_listed_names(std::vector<Path> names,
                                          const std::vector<bool>& regular) {
  // The keys are only for sorting: they go before the plan's entries are
  // made, which reuse their memory.
  struct Keyed {
    std::string key;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) keyed.push_back({entry_name_sort_key(names[i]), i});
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: UTF-8 byte order, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<ListedItem> items;
  items.reserve(names.size());
  for (Keyed& item : keyed) {
    std::string().swap(item.key);
    items.push_back(
        {std::move(names[item.index]), item.index < regular.size() && regular[item.index]});
  }
  return items;
}

}  // namespace zelk
