// Reading a whole file by its path (the program's own files: journals,
// settings), the counterpart of write_all_bytes.
#pragma once

#include <expected>
#include <string>

#include "platform/identity.h"

namespace zelk {

// The whole content of the file at `path`, opened by path (following links)
// and read to its end, retrying interrupted reads; system_error_text of the
// failing open or read otherwise. Blocking; any thread.
std::expected<std::string, std::string> read_whole_file(const Path& path);

}  // namespace zelk
