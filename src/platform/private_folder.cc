/*
 * Creates owner-only files and folders and flushes new names to disk. create_private_folders walks
 * each prefix of the path that ends a component, outermost first. It makes each one through
 * make_folder, which creates it with mode 0700 and fsyncs its parent through flush_parent_folder.
 * A folder that is already there, even one reached through a link, is accepted; anything else
 * gives the ENOTDIR text. Both file creators share create_file_at, an exclusive, link-refusing
 * open at 0600, made either from the working folder or from a given folder descriptor.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/listing.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace zelk {
namespace {

constexpr mode_t private_mode = 0700;

std::unexpected<std::string> os_error(int error) {
  return std::unexpected(system_error_text(error));
}

constexpr mode_t private_file_mode = 0600;

bool is_folder(const Path& path) {
  return item_kind(path, LinkAtEnd::followed) == ItemKind::folder;
}

std::expected<UniqueFd, std::string> create_file_at(int base, const char* name) {
  UniqueFd fd(::openat(base, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       private_file_mode));
  if (!fd.valid()) return os_error(errno);
  return fd;
}

// The folder that holds the last component of `path` (no trailing slash).
Path parent_of(const Path& path) {
  // Trailing separators before the last component are skipped: "a//b" gives "a", "/a" gives "/",
  // and "b" gives ".".
  const size_t slash = path.find_last_of('/');
  if (slash == Path::npos) return ".";
  const size_t end = path.find_last_not_of('/', slash);
  return end == Path::npos ? Path("/") : path.substr(0, end + 1);
}

// Makes the one folder `prefix`, whose parent exists.
std::expected<void, std::string> make_folder(const Path& prefix) {
  if (::mkdir(prefix.c_str(), private_mode) == 0) return flush_parent_folder(prefix);
  const int error = errno;
  if (error != EEXIST) return os_error(error);
  // EEXIST alone does not prove a folder; a file in the way turns into the ENOTDIR text.
  if (!is_folder(prefix)) return os_error(ENOTDIR);
  return {};
}

}  // namespace

std::expected<UniqueFd, std::string> create_private_file(const Path& path) {
  return create_file_at(AT_FDCWD, path.c_str());
}

std::expected<UniqueFd, std::string> create_private_file_in(const UniqueFd& folder,
                                                            std::string_view name) {
  return create_file_at(folder.get(), Path(name).c_str());
}

std::expected<void, std::string> flush_parent_folder(const Path& path) {
  UniqueFd fd(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return os_error(errno);
  return {};
}

std::expected<void, std::string> create_private_folders(const Path& path) {
  // A path that is already a folder returns here, so it gets no mkdir and no flush.
  if (path.empty() || is_folder(path)) return {};
  // Each prefix that ends a component, outermost first; the folders that
  // exist already are passed over by mkdir's EEXIST.
  for (size_t i = 1; i <= path.size(); ++i) {
    // For "/a//b", the prefixes are "/a" and then "/a//b". The root "/" and the doubled separator
    // never form a prefix.
    const bool ends_component = (i == path.size() || path[i] == '/') && path[i - 1] != '/';
    if (!ends_component) continue;
    if (auto made = make_folder(path.substr(0, i)); !made) return made;
  }
  return {};
}

}  // namespace zelk
