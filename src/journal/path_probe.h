// Path-based looks at the disk that the journal code needs besides the
// handle operations of the safety layer: whether a name is taken, whether a
// path can still be looked up, and the names in a folder. None of them
// changes anything. Blocking; any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "records/records.h"

namespace zelk {

// Whether anything stands at `path`, as opening it (following links) finds
// it: true when it opens, when it is a link that cannot be followed (a loop,
// or one that dangles), false when nothing is there; any other failure is
// the system's text.
std::expected<bool, std::string> path_occupied(const Path& path);

// The same for `name` inside the folder `folder` holds.
std::expected<bool, std::string> name_occupied_in(const UniqueFd& folder, const Path& name);

// Whether the metadata of `path` can be read (following links); any failure
// counts as not.
bool path_readable(const Path& path);

// The names in `folder` in the order the system lists them, "." and ".."
// left out; the system's text when the listing cannot be started or read.
std::expected<std::vector<std::string>, std::string> list_folder_names(const Path& folder);

}  // namespace zelk
