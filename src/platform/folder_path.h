// The gate every folder or destination path passes before the system works
// in it: absolute, on a local fixed or removable drive, with none of the
// forms a path style refuses.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/identity.h"

namespace zelk {

// The two grammars the rules know. `posix` is the product's; `windows` is the
// Windows grammar (drive letters, UNC, verbatim and device prefixes, either
// slash), kept so its rules can be checked on every platform.
enum class PathStyle { posix, windows };

// What a drive query answers, numbered as Windows numbers drive types. Only
// `removable` and `fixed` are accepted.
enum class DriveType : uint32_t {
  unknown = 0,
  no_root_dir = 1,
  removable = 2,
  fixed = 3,
  remote = 4,
  cdrom = 5,
  ramdisk = 6,
};

// Asked once per validation, last, and only when every other rule passed.
// The windows style passes the drive root: the path's first two characters
// followed by one backslash ("C:\\"); the posix style passes the whole path
// (the query itself looks at its nearest existing ancestor). Must be safe to
// call from the validating thread.
using DriveQuery = std::function<DriveType(std::string_view where)>;

// Checks `path` by the rules of `style`, asking `drive_type` last. Returns an
// owned copy of the path, byte for byte unchanged (no normalisation), or one
// of the messages:
//   "Choose an absolute folder on a local drive"   not absolute, "//" or "\\\\"
//                                                  forms, a stream colon, ".."
//   "Unsupported or reserved Windows path"         windows style only: reserved
//                                                  device name, trailing space
//                                                  or dot, ? " * < > |
//   "Path is longer than this system allows (4,095 bytes, 255 per name)"
//                                                  posix style only: longer
//                                                  than PATH_MAX - 1 bytes, or
//                                                  a name over NAME_MAX bytes
//   "Only local fixed or removable drives are supported"
// Touches nothing but what the query touches; does not check existence.
// Linear in the path's length, the query included.
std::expected<Path, std::string> validate_folder_path(std::string_view path, PathStyle style,
                                                      const DriveQuery& drive_type);

// What every operation on one item asks of the path it is given, before the
// system sees it: absolute, so that it names no place relative to the
// working folder, and free of NUL, at which the system's calls would end it
// and act on a shorter path. Otherwise "Choose an absolute folder on a local
// drive", the validation's text for such paths. Pure.
std::expected<void, std::string> check_item_path(std::string_view path);

// The product's check: the posix style with system_drive_type (drive_type.h).
// Cheap when called for many paths on the same mounts. Thread-safe.
std::expected<Path, std::string> validate_folder_path(std::string_view path);

}  // namespace zelk
