/*
 * Reads a folder's names through an opened descriptor that the listing keeps, and gives them a
 * sort order. read_folder_listing reads the names through a duplicate of that descriptor, skipping
 * "." and "..". On a failed open, duplicate or read it stores the system text and keeps the names
 * read so far. sort_listed_names pairs each name with its lossy, lower-cased key and sorts by that
 * key.
 */
#include "engine/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/category.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace zelk {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

FolderListing read_folder_listing(const Path& folder) {
  FolderListing listing;
  listing.folder = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.folder) {
    listing.failure = system_error_text(errno);
    return listing;
  }
  // The stream takes its own descriptor so that `folder` outlives it.
  int stream_fd = ::fcntl(listing.folder.get(), F_DUPFD_CLOEXEC, 0);
  if (stream_fd < 0) {
    listing.failure = system_error_text(errno);
    return listing;
  }
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(stream_fd));
  if (!dir) {
    listing.failure = system_error_text(errno);
    ::close(stream_fd);
    return listing;
  }
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart.
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) listing.failure = system_error_text(errno);
      break;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    listing.names.emplace_back(item->d_name);
  }
  return listing;
}

std::string entry_name_sort_key(std::string_view name) { return lowercase_text(lossy_text(name)); }

bool compare_entry_names(const ListedItem& a, const ListedItem& b) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: UTF-8 byte order, a prefix first.
  return a.sort_key < b.sort_key;
}

std::vector<ListedItem> sort_listed_names(std::vector<Path> names) {
  std::vector<ListedItem> items;
  items.reserve(names.size());
  for (Path& name : names) {
    std::string key = entry_name_sort_key(name);
    items.push_back({std::move(name), std::move(key)});
  }
  // With a stable sort, "A.txt" and "a.txt", which share the key "a.txt", keep the order the
  // system listed them in.
  std::stable_sort(items.begin(), items.end(), compare_entry_names);
  return items;
}

}  // namespace zelk
