// The one text form of a failed system call.
#pragma once

#include <string>

#include "platform/error.h"

namespace zelk {

// "{message} (os error {errno})", e.g. "No such file or directory (os error
// 2)": the C library's message for `error_number` and the number in decimal.
// An unknown number still gets the library's "Unknown error N" message.
// Thread-safe.
std::string system_error_text(int error_number);

// A failed system call as a file operation's failure: its system_error_text.
Error<FileFailure> system_failure(int error_number);

}  // namespace zelk
