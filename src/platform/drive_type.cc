#include "platform/drive_type.h"

#include <array>
#include <charconv>

namespace zelk {
namespace {

struct KnownFilesystem {
  uint64_t magic;
  DriveType type;
};

// The statfs magic numbers of the kernel's file systems (linux/magic.h and
// the drivers that keep theirs to themselves).
constexpr std::array<KnownFilesystem, 25> known_filesystems = {{
    {0xEF53, DriveType::fixed},        // ext2, ext3, ext4
    {0x58465342, DriveType::fixed},    // xfs
    {0x9123683E, DriveType::fixed},    // btrfs
    {0xF2F52010, DriveType::fixed},    // f2fs
    {0x3153464A, DriveType::fixed},    // jfs
    {0x2FC12FC1, DriveType::fixed},    // zfs
    {0xCA451A4E, DriveType::fixed},    // bcachefs
    {0x4D44, DriveType::fixed},        // vfat, msdos
    {0x2011BAB0, DriveType::fixed},    // exfat
    {0x5346544E, DriveType::fixed},    // ntfs
    {0x7366746E, DriveType::fixed},    // ntfs3
    {0x482B, DriveType::fixed},        // hfsplus
    {0x794C7630, DriveType::fixed},    // overlay
    {0x6969, DriveType::remote},       // nfs
    {0xFF534D42, DriveType::remote},   // cifs
    {0xFE534D42, DriveType::remote},   // smb2
    {0x517B, DriveType::remote},       // smbfs
    {0x5346414F, DriveType::remote},   // afs
    {0x6B414653, DriveType::remote},   // kafs
    {0x00C36400, DriveType::remote},   // ceph
    {0x01021997, DriveType::remote},   // 9p
    {0x9660, DriveType::cdrom},        // iso9660
    {0x15013346, DriveType::cdrom},    // udf
    {0x01021994, DriveType::ramdisk},  // tmpfs
    {0x858458F6, DriveType::ramdisk},  // ramfs
}};

// Splits off the next space-separated field of a mountinfo line.
std::string_view next_field(std::string_view& line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool needs_mount_type(uint64_t statfs_type) { return statfs_type == 0x65735546; }

DriveType classify_filesystem(uint64_t statfs_type, std::string_view mount_type) {
  if (needs_mount_type(statfs_type)) {
    return mount_type == "fuseblk" ? DriveType::fixed : DriveType::remote;
  }
  for (const KnownFilesystem& known : known_filesystems) {
    if (known.magic == statfs_type) return known.type;
  }
  return DriveType::unknown;
}

namespace {

// The type field of the first mountinfo line that `wanted` accepts, given
// the line's mount id and device text.
template <typename Wanted>
std::optional<std::string> first_mount_type(std::string_view mountinfo, Wanted wanted) {
  while (!mountinfo.empty()) {
    const size_t newline = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, newline);
    mountinfo.remove_prefix(newline == std::string_view::npos ? mountinfo.size() : newline + 1);
    // "36 35 98:0 /root /mount options [optional fields...] - type source
    // super-options": the mount id is the first field, the device the third,
    // and the type follows the lone "-" that ends the optional fields.
    const std::string_view id = next_field(line);
    next_field(line);
    const std::string_view device = next_field(line);
    if (!wanted(id, device)) continue;
    for (std::string_view field = next_field(line); !field.empty(); field = next_field(line)) {
      if (field == "-") {
        const std::string_view type = next_field(line);
        if (type.empty()) break;
        return std::string(type);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mount_type_of(std::string_view mountinfo, unsigned major,
                                         unsigned minor) {
  return first_mount_type(mountinfo, [&](std::string_view, std::string_view device) {
    const size_t colon = device.find(':');
    unsigned line_major = 0;
    unsigned line_minor = 0;
    return colon != std::string_view::npos && parse_number(device.substr(0, colon), line_major) &&
           parse_number(device.substr(colon + 1), line_minor) && line_major == major &&
           line_minor == minor;
  });
}

std::optional<std::string> mount_type_by_id(std::string_view mountinfo, uint64_t mount_id) {
  return first_mount_type(mountinfo, [&](std::string_view id, std::string_view) {
    uint64_t line_id = 0;
    return parse_number(id, line_id) && line_id == mount_id;
  });
}

}  // namespace zelk
