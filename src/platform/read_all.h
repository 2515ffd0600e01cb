// Opening and reading the program's own files (journals, settings) by path,
// the counterpart of write_all_bytes. Whatever stands at such a path is
// opened without blocking and checked to be a regular file before anything is
// read from or written to it, so that a FIFO, a device or an oversized file
// put there gives a message instead of a hang or an exhausted memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/error.h"
#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace zelk {

// Whether the path's last component may be a symbolic link to the file.
enum class LinkPolicy { follow, refuse };

// Why a file could not be opened or read: the item itself was refused here
// (a link that is not followed, not a regular file, too large), or a system
// call failed ("Is a directory (os error 21)" for a folder).
using FileError = Error<FileFailure>;

// The refusal texts.
inline constexpr std::string_view link_refused_text = "a symbolic link, not followed";
inline constexpr std::string_view not_regular_text = "not a regular file";
// "larger than {} MiB", the limit in whole MiB.
std::string too_large_text(uint64_t max_bytes);

// Opens the regular file at `path` with `access` (O_RDONLY, O_WRONLY,
// O_WRONLY | O_APPEND; close-on-exec is added). Never blocks on a FIFO or a
// device, and never creates anything. Blocking only as disk I/O; any thread.
std::expected<UniqueFd, FileError> open_regular_file(const Path& path, int access,
                                                     LinkPolicy links);

// The whole content of the regular file at `path`, read to its end with
// interrupted reads retried; refused as too large when it holds more than
// `max_bytes`. Memory that cannot be had is the system's ENOMEM text, never
// an exception. Blocking only as disk I/O; any thread.
std::expected<std::string, FileError> read_whole_file(const Path& path, uint64_t max_bytes,
                                                      LinkPolicy links);

}  // namespace zelk
