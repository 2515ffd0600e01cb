// The folders the program makes for its own files: the data folder with its
// missing parents, and the history folder. They hold every moved file's path,
// so a folder made here is the owner's alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace zelk {

// Creates `path` with every missing parent, each new folder with mode 0700
// (less under a stricter umask), as the XDG base-directory rules ask of the
// folders they name; folders that exist keep their mode, and one reached
// through a link is fine. Each folder created is flushed into its parent so
// that it survives a power loss. The empty path names the working folder:
// nothing to do. Failure: the system's text ("Not a directory (os error 20)"
// when a file stands in the way); folders created before it stay. Blocking;
// any thread.
std::expected<void, std::string> create_private_folders(const Path& path);

// Creates the new file `path` for writing, owner only (mode 0600, less under
// a stricter umask): a journal or the settings lists the path of every file
// the program moves. Whatever stands at `path` already makes it fail, a link
// included, which is never followed into its target. Failure: the system's
// text ("File exists (os error 17)"). Blocking; any thread.
std::expected<UniqueFd, std::string> create_private_file(const Path& path);

// create_private_file for `name` looked up from the folder `folder` holds.
std::expected<UniqueFd, std::string> create_private_file_in(const UniqueFd& folder,
                                                            std::string_view name);

// Flushes the folder that holds the last component of `path`, so that a name
// just made there survives a power loss. Failure: the system's text of the
// open or the flush. Blocking; any thread.
std::expected<void, std::string> flush_parent_folder(const Path& path);

}  // namespace zelk
