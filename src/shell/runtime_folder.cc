#include "shell/runtime_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/directory_stream.h"
#include "platform/system_error.h"

namespace zelk {
namespace {

bool owner_only(const struct stat& info, uid_t uid) {
  return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

// A folder on the way to a runtime folder: no one but `uid` and root can
// change what its names hold.
bool safe_on_the_way(const struct stat& info, uid_t uid) {
  if (!S_ISDIR(info.st_mode)) return false;
  if (info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0) return true;
  return (info.st_uid == uid || info.st_uid == 0) && (info.st_mode & 022) == 0;
}

// The names that choose_runtime_folder gives the folders it makes in `tmp`.
std::string made_prefix(uid_t uid) { return "zelk-" + std::to_string(uid) + "-"; }

// Removes everything inside the folder `folder` holds, never following a
// link: a link is removed as a name. Best effort.
void empty_folder(int folder) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  auto entries = DirectoryStream::adopt(std::move(listing));
  if (!entries) return;
  std::vector<std::string> names;
  while (const auto entry = entries->next()) names.emplace_back(entry->name);
  for (const std::string& name : names) {
    UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner) {
      empty_folder(inner.get());
      ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
}

// Takes the lock that says a start is using the folder; false when another
// start holds it.
bool hold(const UniqueFd& folder) { return ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0; }

// Removes the folders in `tmp` that an earlier start made and no start holds
// now. Only a folder that is still private and `uid`'s is touched: one that
// is not was changed by someone, and is left for its owner to look at.
void remove_stale_folders(const std::string& tmp, uid_t uid) {
  UniqueFd parent(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return;
  UniqueFd listing(::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto entries = DirectoryStream::adopt(std::move(listing));
  if (!entries) return;
  const std::string prefix = made_prefix(uid);
  std::vector<std::string> names;
  while (const auto entry = entries->next()) {
    if (entry->name.starts_with(prefix)) names.emplace_back(entry->name);
  }
  for (const std::string& name : names) {
    UniqueFd folder(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (!folder || ::fstat(folder.get(), &info) != 0 || !owner_only(info, uid)) continue;
    if (!hold(folder)) continue;
    empty_folder(folder.get());
    ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
  }
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` names the folder `folder` holds.
bool still_named(const UniqueFd& folder, const std::string& path) {
  struct stat held{};
  struct stat named{};
  return ::fstat(folder.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         same_inode(held, named);
}

// A new folder "{tmp}/zelk-{uid}-XXXXXX", private from its making, held.
// Another start can take it for stale in the instant before it is held, and
// remove it: then another is made.
std::expected<RuntimeFolder, std::string> make_fresh_folder(const std::string& tmp, uid_t uid) {
  const std::string pattern = tmp + "/" + made_prefix(uid) + "XXXXXX";
  if (!socket_names_fit(pattern)) {
    return std::unexpected("no private runtime folder for the page: " + tmp + " is too long");
  }
  int error = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      return std::unexpected("no private runtime folder for the page: " + pattern + ": " +
                             system_error_text(errno));
    }
    RuntimeFolder folder{std::string(name.data()), true, UniqueFd()};
    folder.held.reset(::open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (folder.held && ::fstat(folder.held.get(), &info) == 0 && owner_only(info, uid) &&
        hold(folder.held) && still_named(folder.held, folder.path)) {
      return folder;
    }
    error = errno;
  }
  return std::unexpected("no private runtime folder for the page: " + pattern + ": " +
                         system_error_text(error != 0 ? error : EAGAIN));
}

}  // namespace

bool socket_names_fit(std::string_view folder) {
  return folder.size() + k_webkit_socket_tail.size() < k_socket_name_room;
}

bool runtime_folder_usable(const std::string& folder, uid_t uid) {
  if (folder.empty() || folder.front() != '/' || !socket_names_fit(folder)) return false;
  // Walked from "/" one name at a time, each opened without following a
  // link, so that what is checked is the folder that is used.
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info{};
  if (!at || ::fstat(at.get(), &info) != 0) return false;
  std::string_view rest(folder);
  while (true) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return owner_only(info, uid);
    if (!safe_on_the_way(info, uid)) return false;
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (name == "." || name == "..") return false;
    UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next || ::fstat(next.get(), &info) != 0) return false;
    at = std::move(next);
  }
}

std::expected<RuntimeFolder, std::string> choose_runtime_folder(const char* current, uid_t uid,
                                                                const std::string& tmp,
                                                                const std::string& sessions) {
  if (current != nullptr && runtime_folder_usable(current, uid)) {
    return RuntimeFolder{std::string(current), false, UniqueFd()};
  }
  const std::string session = sessions + "/" + std::to_string(uid);
  if (runtime_folder_usable(session, uid)) return RuntimeFolder{session, false, UniqueFd()};
  remove_stale_folders(tmp, uid);
  return make_fresh_folder(tmp, uid);
}

void remove_made_runtime_folder(RuntimeFolder& folder) {
  if (!folder.made || !folder.held) return;
  empty_folder(folder.held.get());
  // The name is removed only while it still holds the folder that was made.
  if (still_named(folder.held, folder.path)) ::rmdir(folder.path.c_str());
  folder.held.reset();
  folder.made = false;
}

void give_webkit_a_runtime_folder() {
  // Lives until exit, holding the folder it made, which the exit removes.
  static RuntimeFolder chosen;
  const char* current = std::getenv("XDG_RUNTIME_DIR");
  auto folder = choose_runtime_folder(current, ::getuid());
  if (!folder) {
    std::fprintf(stderr, "Zelk: %s\n", folder.error().c_str());
    return;
  }
  chosen = std::move(*folder);
  if (chosen.made) std::atexit([] { remove_made_runtime_folder(chosen); });
  if (current != nullptr && chosen.path == current) return;
  // A Wayland socket named relative to the old folder keeps its place.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (current != nullptr && *current == '/' && wayland != nullptr && *wayland != '\0' &&
      *wayland != '/') {
    ::setenv("WAYLAND_DISPLAY", (std::string(current) + "/" + wayland).c_str(), 1);
  }
  ::setenv("XDG_RUNTIME_DIR", chosen.path.c_str(), 1);
}

}  // namespace zelk
