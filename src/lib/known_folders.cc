#include "lib/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/path_text.h"
#include "platform/read_all.h"
#include "platform/system_error.h"
#include "records/json_writer.h"

namespace zelk {

namespace {

std::expected<Path, std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return Path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr || entry.pw_dir == nullptr || *entry.pw_dir == '\0') {
    return std::unexpected(system_error_text(error != 0 ? error : ENOENT));
  }
  return Path(entry.pw_dir);
}

// A base-directory variable counts only when absolute; a relative one is
// invalid and ignored, as the XDG rules say.
std::optional<Path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_absolute_path(value)) return std::nullopt;
  return Path(value);
}

// A user-dirs.dirs is a few hundred bytes; far beyond that it is not one.
constexpr uint64_t max_user_dirs_bytes = uint64_t{1} << 20;

// Read without waiting: a FIFO or a device put in the file's place would
// otherwise hold the start on the main thread. Anything that cannot be read
// as a file counts as no file.
std::string read_whole(const Path& path) {
  auto text = read_whole_file(path, max_user_dirs_bytes, LinkPolicy::follow);
  return text ? std::move(*text) : std::string();
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<Path> read_user_dir(std::string_view text, std::string_view key,
                                  std::string_view home) {
  std::optional<Path> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = skip_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    if (!line.starts_with(key)) continue;
    line = skip_blanks(line.substr(key.size()));
    if (!line.starts_with('=')) continue;
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);

    Path value;
    if (line.starts_with("$HOME")) {
      value = home;
      line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
      continue;
    }
    while (!line.empty() && line.front() != '"') {
      if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
      value += line.front();
      line.remove_prefix(1);
    }
    found = std::move(value);
  }
  return found;
}

std::expected<Path, std::string> known_folder_path(KnownFolder folder) {
  auto home = home_folder();
  if (!home) return home;
  const Path config = absolute_env("XDG_CONFIG_HOME").value_or(join_path(*home, ".config"));
  const bool downloads = folder == KnownFolder::downloads;
  std::optional<Path> path =
      read_user_dir(read_whole(join_path(config, "user-dirs.dirs")),
                    downloads ? "XDG_DOWNLOAD_DIR" : "XDG_DESKTOP_DIR", *home);
  if (!path) path = join_path(*home, downloads ? "Downloads" : "Desktop");
  if (!is_valid_unicode(*path)) return std::unexpected(std::string(invalid_utf8_path_message));
  return *path;
}

std::expected<Path, std::string> local_app_data_path() {
  std::optional<Path> data = absolute_env("XDG_DATA_HOME");
  if (!data) {
    auto home = home_folder();
    if (!home) return home;
    data = join_path(*home, ".local/share");
  }
  return join_path(*data, app_identifier);
}

}  // namespace zelk
