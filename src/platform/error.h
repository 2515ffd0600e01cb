// A failure as a value: the one sentence that is shown and, beside it, the
// kind of failure, for the callers that decide by it. A caller decides by the
// kind, never by reading the sentence.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

template <class Kind>
struct Error {
  Kind kind;
  std::string text;

  bool operator==(const Error&) const = default;
};

// How a file operation of the safety layer failed: a system call failed (the
// text is its system_error_text), or the item itself was refused here (a link
// not followed, not a regular file, too large), which a caller may present as
// a fault of that file.
enum class FileFailure : uint8_t { system, refused };

}  // namespace zelk
