// Where the user's folders are: Downloads and Desktop from the XDG user
// directories, and the local application-data folder from the XDG base
// directories. Nothing is checked or created. Reads the environment and
// $XDG_CONFIG_HOME/user-dirs.dirs; call on the main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"

namespace zelk {

inline constexpr std::string_view app_identifier = "app.brindlewick.zelk";

enum class KnownFolder { downloads, desktop };

// The folder's path: XDG_DOWNLOAD_DIR / XDG_DESKTOP_DIR of user-dirs.dirs,
// else $HOME/Downloads or $HOME/Desktop. Failures: the system's text when the
// home folder cannot be found; "path contains invalid UTF-8 characters" for
// a path the page could not be shown.
std::expected<Path, std::string> known_folder_path(KnownFolder folder);

// $XDG_DATA_HOME (when absolute; else $HOME/.local/share) joined with the
// application identifier. Failure: the system's text when the home folder
// cannot be found.
std::expected<Path, std::string> local_app_data_path();

// The value user-dirs.dirs `text` gives `key` (e.g. "XDG_DOWNLOAD_DIR"), the
// last assignment winning: "$HOME" at its start replaced by `home`, "\"
// escapes undone; a value that is neither absolute nor "$HOME"-based is
// ignored, as the XDG lookup ignores it. Pure.
std::optional<Path> read_user_dir(std::string_view text, std::string_view key,
                                  std::string_view home);

}  // namespace zelk
