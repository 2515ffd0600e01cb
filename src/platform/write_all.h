// Writing a whole buffer to an open file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zelk {

// Writes all of `bytes` to `fd` (borrowed, not closed) at its current
// position, looping over partial writes and retrying interrupted ones. A
// write that the system accepts with zero bytes fails with "failed to write
// whole buffer"; any other failure is system_error_text of its errno. After
// a failure part of the bytes may have been written. Thread: the caller's.
std::expected<void, std::string> write_all_bytes(int fd, std::string_view bytes);

}  // namespace zelk
