#include "platform/system_error.h"

#include <fmt/format.h>
#include <string.h>

namespace zelk {

std::string system_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r: it returns the text, which may or may not live in
  // `buffer`, and unlike strerror it never shares a static buffer between
  // threads.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_number);
}

Error<FileFailure> system_failure(int error_number) {
  return {FileFailure::system, system_error_text(error_number)};
}

}  // namespace zelk
