#include "shell/runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace zelk {
namespace {

bool owner_only(const struct stat& info, uid_t uid) {
  return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

}  // namespace

bool socket_names_fit(std::string_view folder) {
  return folder.size() + k_webkit_socket_tail.size() < k_socket_name_room;
}

bool runtime_folder_usable(const std::string& folder, uid_t uid) {
  if (folder.empty() || folder.front() != '/' || !socket_names_fit(folder)) return false;
  struct stat info;
  return ::lstat(folder.c_str(), &info) == 0 && owner_only(info, uid);
}

std::expected<void, std::string> make_private_runtime_folder(const std::string& folder, uid_t uid) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error_text(errno));
  }
  // Checked through the opened folder, so that what is checked is what is
  // used: a name swapped for a link after the mkdir is not followed.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(system_error_text(errno));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (info.st_uid != uid) return std::unexpected("owned by another user");
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

std::expected<std::string, std::string> choose_runtime_folder(const char* current, uid_t uid,
                                                              const std::string& tmp) {
  if (current != nullptr && runtime_folder_usable(current, uid)) return std::string(current);
  std::string session = "/run/user/" + std::to_string(uid);
  if (runtime_folder_usable(session, uid)) return session;
  std::string own = tmp + "/zelk-" + std::to_string(uid);
  auto made = make_private_runtime_folder(own, uid);
  if (made && socket_names_fit(own)) return own;
  // Someone else holds the usual name: a fresh folder of our own instead.
  std::string pattern = own + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return std::unexpected("no private runtime folder for the page: " + pattern + ": " +
                           system_error_text(errno));
  }
  if (!socket_names_fit(name.data())) {
    ::rmdir(name.data());
    return std::unexpected("no private runtime folder for the page: " + tmp + " is too long");
  }
  return std::string(name.data());
}

void give_webkit_a_runtime_folder() {
  const char* current = std::getenv("XDG_RUNTIME_DIR");
  auto folder = choose_runtime_folder(current, ::getuid());
  if (!folder) {
    std::fprintf(stderr, "Zelk: %s\n", folder.error().c_str());
    return;
  }
  if (current != nullptr && *folder == current) return;
  // A Wayland socket named relative to the old folder keeps its place.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (current != nullptr && *current == '/' && wayland != nullptr && *wayland != '\0' &&
      *wayland != '/') {
    ::setenv("WAYLAND_DISPLAY", (std::string(current) + "/" + wayland).c_str(), 1);
  }
  ::setenv("XDG_RUNTIME_DIR", folder->c_str(), 1);
}

}  // namespace zelk
