/*
 * Answers read-only questions about folders and paths with POSIX calls. A folder is opened once
 * and its names are read through a DirectoryStream on a duplicate descriptor, so the listing keeps
 * the open folder for later fstatat lookups by name. The other functions stat a path with or
 * without following a final link, and turn each failing errno into the system's text.
 */
#include "platform/listing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/directory_stream.h"
#include "platform/system_error.h"

namespace zelk {
namespace {

// Lets unique_ptr free the buffer that realpath allocates with malloc.
struct FreeDeleter {
  void operator()(char* text) const { ::free(text); }
};

}  // namespace

// Each step that fails returns at once with `failure` set; names read before a stream error stay
// in the listing.
FolderListing read_folder_listing(const Path& folder) {
  FolderListing listing;
  listing.folder = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.folder) {
    listing.failure = system_error_text(errno);
    return listing;
  }
  // The stream takes its own descriptor so that `folder` outlives it.
  UniqueFd stream_fd(::fcntl(listing.folder.get(), F_DUPFD_CLOEXEC, 0));
  if (!stream_fd) {
    listing.failure = system_error_text(errno);
    return listing;
  }
  auto stream = DirectoryStream::adopt(std::move(stream_fd));
  if (!stream) {
    listing.failure = system_error_text(stream.error());
    return listing;
  }
  // `names` and `regular` grow together, so index i of each refers to the same entry.
  while (const auto item = stream->next()) {
    listing.names.emplace_back(item->name);
    listing.regular.push_back(item->regular);
  }
  // The loop stops at the end of the folder or on a read error; a nonzero error here means the
  // names are partial.
  if (stream->error() != 0) listing.failure = system_error_text(stream->error());
  return listing;
}

std::expected<std::vector<Path>, std::string> list_folder_names(const Path& folder) {
  FolderListing listing = read_folder_listing(folder);
  if (!listing.failure.empty()) return std::unexpected(std::move(listing.failure));
  return std::move(listing.names);
}

std::expected<ListedMetadata, std::string> read_listed_metadata(const FolderListing& listing,
                                                                std::string_view name) {
  struct stat metadata;
  // With AT_SYMLINK_NOFOLLOW a link to a folder reports the link itself, so `directory` is false
  // for it.
  if (::fstatat(listing.folder.get(), Path(name).c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return ListedMetadata{S_ISDIR(metadata.st_mode), static_cast<uint64_t>(metadata.st_size)};
}

bool metadata_readable(const Path& path) { return path_presence(path) == PathPresence::readable; }

std::optional<ItemKind> item_kind(const Path& path, LinkAtEnd link) {
  struct stat metadata;
  // stat follows a final link and lstat does not; links earlier in the path are followed by both.
  const int read = link == LinkAtEnd::followed ? ::stat(path.c_str(), &metadata)
                                               : ::lstat(path.c_str(), &metadata);
  if (read != 0) return std::nullopt;
  if (S_ISREG(metadata.st_mode)) return ItemKind::file;
  if (S_ISDIR(metadata.st_mode)) return ItemKind::folder;
  if (S_ISLNK(metadata.st_mode)) return ItemKind::link;
  return ItemKind::other;
}

PathPresence path_presence(const Path& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) == 0) return PathPresence::readable;
  // The one error under which taken_at finds every name inside free.
  return errno == ENOENT ? PathPresence::missing : PathPresence::unreadable;
}

namespace {

// Any item that has metadata counts as taken, a dangling or looping link included, since the link
// itself is examined. Only ENOENT means free; any other error becomes its text.
std::expected<bool, std::string> taken_at(int base, const char* path) {
  struct stat metadata;
  if (::fstatat(base, path, &metadata, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(system_error_text(errno));
}

}  // namespace

std::expected<bool, std::string> path_taken(const Path& path) {
  return taken_at(AT_FDCWD, path.c_str());
}

std::expected<bool, std::string> path_taken_in(const UniqueFd& base, std::string_view relative) {
  return path_taken_in(base.get(), relative);
}

std::expected<bool, std::string> path_taken_in(int base, std::string_view relative) {
  return taken_at(base, Path(relative).c_str());
}

std::expected<Path, std::string> canonical_path(std::string_view path) {
  // Passing nullptr makes realpath allocate the result, which the unique_ptr frees on every
  // return.
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(Path(path).c_str(), nullptr));
  if (!resolved) return std::unexpected(system_error_text(errno));
  return Path(resolved.get());
}

}  // namespace zelk
