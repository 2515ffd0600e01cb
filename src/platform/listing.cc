#include "platform/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/system_error.h"

namespace zelk {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct FreeDeleter {
  void operator()(char* text) const { ::free(text); }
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
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) listing.failure = system_error_text(errno);
      break;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    listing.names.emplace_back(item->d_name);
    listing.regular.push_back(item->d_type == DT_REG);
  }
  return listing;
}

std::expected<ListedMetadata, std::string> read_listed_metadata(const FolderListing& listing,
                                                                std::string_view name) {
  struct stat metadata;
  if (::fstatat(listing.folder.get(), Path(name).c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return ListedMetadata{S_ISDIR(metadata.st_mode), static_cast<uint64_t>(metadata.st_size)};
}

bool metadata_readable(const Path& path) { return path_presence(path) == PathPresence::readable; }

PathPresence path_presence(const Path& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) == 0) return PathPresence::readable;
  // The errors under which taken_at finds every name inside free.
  return errno == ENOENT || errno == ENOTDIR ? PathPresence::missing : PathPresence::unreadable;
}

namespace {

std::expected<bool, std::string> taken_at(int base, const char* path) {
  struct stat metadata;
  if (::fstatat(base, path, &metadata, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(system_error_text(errno));
}

}  // namespace

std::expected<bool, std::string> path_taken(const Path& path) {
  return taken_at(AT_FDCWD, path.c_str());
}

std::expected<bool, std::string> path_taken_in(const UniqueFd& base, std::string_view relative) {
  return taken_at(base.get(), Path(relative).c_str());
}

std::expected<Path, std::string> canonical_path(std::string_view path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(Path(path).c_str(), nullptr));
  if (!resolved) return std::unexpected(system_error_text(errno));
  return Path(resolved.get());
}

}  // namespace zelk
