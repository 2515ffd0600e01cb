#include "platform/folder_path.h"

#include <limits.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/drive_type.h"
#include "platform/path_text.h"

namespace zelk {
namespace {

constexpr std::string_view not_absolute = "Choose an absolute folder on a local drive";
constexpr std::string_view reserved_path = "Unsupported or reserved Windows path";
constexpr std::string_view not_local = "Only local fixed or removable drives are supported";
constexpr std::string_view too_long =
    "Path is longer than this system allows (4,095 bytes, 255 per name)";

// The kernel refuses a path of PATH_MAX bytes or more (the limit counts the
// terminating NUL) and a name longer than NAME_MAX with ENAMETOOLONG. A
// folder past either limit could be validated and even chained one step at
// a time, and then every file inside would fail by name.
constexpr size_t k_longest_path = PATH_MAX - 1;
constexpr size_t k_longest_name = NAME_MAX;

bool is_local(DriveType type) { return type == DriveType::fixed || type == DriveType::removable; }

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// What the Windows grammar makes of a path's beginning: whether it has a
// prefix at all, whether that prefix is a bare drive ("C:", which needs a
// separator after it to be rooted), whether it is verbatim (whose components
// are split at backslashes only), and how many bytes it takes.
struct WindowsPrefix {
  bool present = false;
  bool disk = false;
  bool verbatim = false;
  size_t length = 0;
};

// The text up to the next separator and the rest after it.
std::pair<std::string_view, std::string_view> next_component(std::string_view path, bool verbatim) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' || (!verbatim && path[i] == '/')) {
      return {path.substr(0, i), path.substr(i + 1)};
    }
  }
  return {path, {}};
}

bool is_drive(std::string_view text) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char letter = text[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

WindowsPrefix windows_prefix(std::string_view path) {
  // While a prefix is being recognised a forward slash counts as a backslash,
  // as far as the longest fixed prefix reaches ("\\?\UNC\" is 8 bytes).
  std::string head(path.substr(0, 8));
  std::replace(head.begin(), head.end(), '/', '\\');
  const std::string_view view = head;
  if (view.starts_with("\\\\")) {
    // A verbatim prefix means something else once it is written with another
    // separator, so only the literal form counts.
    if (view.starts_with("\\\\?\\") && path.substr(0, 4).find('/') == std::string_view::npos) {
      std::string_view rest = path.substr(4);
      if (rest.substr(0, 4) == "UNC\\") {
        rest = rest.substr(4);
        const auto [server, after] = next_component(rest, true);
        const std::string_view share = next_component(after, true).first;
        return {true, false, true, 8 + server.size() + (share.empty() ? 0 : 1 + share.size())};
      }
      if (is_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) return {true, false, true, 6};
      return {true, false, true, 4 + next_component(rest, true).first.size()};
    }
    if (view.starts_with("\\\\.\\")) {
      return {true, false, false, 4 + next_component(path.substr(4), false).first.size()};
    }
    const auto [server, after] = next_component(path.substr(2), false);
    const std::string_view share = next_component(after, false).first;
    if (server.empty() || share.empty()) return {};
    return {true, false, false, 2 + server.size() + 1 + share.size()};
  }
  if (is_drive(path)) return {true, true, false, 2};
  return {};
}

// The components after a Windows prefix and root: "." dropped (verbatim
// paths keep it, as a component that is not a name), ".." kept.
struct WindowsComponent {
  std::string_view text;
  bool name = true;
};

std::vector<WindowsComponent> windows_components(std::string_view rest, bool verbatim) {
  std::vector<WindowsComponent> components;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '\\' && (verbatim || rest[i] != '/')) continue;
    const std::string_view part = rest.substr(start, i - start);
    start = i + 1;
    if (part.empty() || (part == "." && !verbatim)) continue;
    components.push_back({part, part != "." && part != ".."});
  }
  return components;
}

// The upper-cased base as far as the device-name test can tell: the only
// characters outside ASCII whose upper case is ASCII are U+0131 (dotless i,
// to "I") and U+017F (long s, to "S"); any other character either stays out
// of ASCII or is too long to make a four-byte name, so leaving it as it is
// gives the same answer as full Unicode upper-casing.
std::string device_name_upper(std::string_view base) {
  std::string upper;
  upper.reserve(base.size());
  for (size_t i = 0; i < base.size(); ++i) {
    const char c = base[i];
    if (c >= 'a' && c <= 'z') {
      upper.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (base.substr(i, 2) == "\xC4\xB1") {
      upper.push_back('I');
      ++i;
    } else if (base.substr(i, 2) == "\xC5\xBF") {
      upper.push_back('S');
      ++i;
    } else {
      upper.push_back(c);
    }
  }
  return upper;
}

bool is_reserved_component(std::string_view component) {
  const std::string base = device_name_upper(component.substr(0, component.find('.')));
  constexpr std::array<std::string_view, 6> devices = {"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};
  if (std::find(devices.begin(), devices.end(), base) != devices.end()) return true;
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT"))) return true;
  if (component.ends_with(' ') || component.ends_with('.')) return true;
  return component.find_first_of("?\"*<>|") != std::string_view::npos;
}

// The first `count` characters (code points) of UTF-8 `text`.
std::string_view first_characters(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

std::optional<std::string_view> windows_rules(std::string_view text, const DriveQuery& drive_type) {
  const WindowsPrefix prefix = windows_prefix(text);
  const bool physical_root =
      prefix.length < text.size() && is_windows_separator(text[prefix.length]);
  if (!prefix.present || (prefix.disk && !physical_root)) return not_absolute;
  if (text.starts_with("\\\\")) return not_absolute;
  if (text.find(':', 2) != std::string_view::npos) return not_absolute;
  const std::vector<WindowsComponent> components =
      windows_components(text.substr(prefix.length), prefix.verbatim);
  for (const WindowsComponent& component : components) {
    if (component.text == "..") return not_absolute;
  }
  for (const WindowsComponent& component : components) {
    if (component.name && is_reserved_component(component.text)) return reserved_path;
  }
  const std::string root = std::string(first_characters(text, 2)) + "\\";
  if (!is_local(drive_type(root))) return not_local;
  return std::nullopt;
}

// `text` is the lossy text of `path`; the drive is asked about the path
// itself, which may name folders whose names are not valid UTF-8.
std::optional<std::string_view> posix_rules(std::string_view path, std::string_view text,
                                            const DriveQuery& drive_type) {
  if (!is_absolute_path(text)) return not_absolute;
  if (text.starts_with("//")) return not_absolute;
  // The system's calls end a path at its first NUL: such a text would be
  // checked as one folder and used as another.
  if (path.find('\0') != std::string_view::npos) return not_absolute;
  bool parent_step = false;
  bool long_name = false;
  for_each_path_component(path, [&](std::string_view component) {
    parent_step = parent_step || component == "..";
    long_name = long_name || component.size() > k_longest_name;
  });
  if (parent_step) return not_absolute;
  if (long_name || path.size() > k_longest_path) return too_long;
  if (!is_local(drive_type(path))) return not_local;
  return std::nullopt;
}

}  // namespace

std::expected<Path, std::string> validate_folder_path(std::string_view path, PathStyle style,
                                                      const DriveQuery& drive_type) {
  const std::string text = lossy_text(path);
  const std::optional<std::string_view> failure = style == PathStyle::windows
                                                      ? windows_rules(text, drive_type)
                                                      : posix_rules(path, text, drive_type);
  if (failure) return std::unexpected(std::string(*failure));
  return Path(path);
}

std::expected<void, std::string> check_item_path(std::string_view path) {
  if (!is_absolute_path(path) || path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(not_absolute));
  }
  return {};
}

std::expected<Path, std::string> validate_folder_path(std::string_view path) {
  return validate_folder_path(path, PathStyle::posix, system_drive_type);
}

}  // namespace zelk
