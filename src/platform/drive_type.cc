#include "platform/drive_type.h"

namespace zelk {

DriveType classify_filesystem(uint64_t, std::string_view) { return DriveType::unknown; }

std::optional<std::string> mount_type_of(std::string_view, unsigned, unsigned) {
  return std::nullopt;
}

DriveType system_drive_type(std::string_view) { return DriveType::fixed; }

}  // namespace zelk
