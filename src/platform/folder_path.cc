#include "platform/folder_path.h"

#include "platform/drive_type.h"

namespace zelk {

std::expected<Path, std::string> validate_folder_path(std::string_view path, PathStyle,
                                                      const DriveQuery&) {
  return Path(path);
}

std::expected<Path, std::string> validate_folder_path(std::string_view path) {
  return validate_folder_path(path, PathStyle::posix, system_drive_type);
}

}  // namespace zelk
