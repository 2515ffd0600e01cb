// Which kind of drive a path lies on, from the file-system type that statfs
// reports and, for FUSE mounts, the type named in /proc/self/mountinfo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder_path.h"

namespace zelk {

// Classifies a file system by its statfs magic number. Local disk file
// systems (ext2/3/4, xfs, btrfs, f2fs, jfs, zfs, bcachefs, vfat/msdos, exfat,
// ntfs/ntfs3, hfsplus, overlay) are `fixed`; network ones (nfs, cifs, smb2,
// smbfs, afs, ceph, 9p) `remote`; iso9660 and udf `cdrom`; tmpfs and ramfs
// `ramdisk`; anything else `unknown`. A FUSE mount is told apart by
// `mount_type`, its type in mountinfo: "fuseblk" (a FUSE driver over a local
// block device, as ntfs-3g) is `fixed`, every other FUSE type (sshfs, cloud
// drives, plain "fuse") `remote`. Pure.
DriveType classify_filesystem(uint64_t statfs_type, std::string_view mount_type);

// True for the one magic number (FUSE's) that classify_filesystem cannot
// judge without the mount type.
bool needs_mount_type(uint64_t statfs_type);

// The file-system type field of the first line of a /proc/self/mountinfo
// text whose device is `major`:`minor`; none when no line names it. Pure.
std::optional<std::string> mount_type_of(std::string_view mountinfo, unsigned major,
                                         unsigned minor);

// The drive query of the posix style: the drive of `path` or, when it does
// not exist (yet) or is a symbolic link, of its nearest existing ancestor
// that is not one; `unknown` when even the root cannot be read. The answer is cached per device and the cache is
// dropped whenever the system's mount table changes, so a call for a known
// device costs one stat and one poll. Keeps one descriptor of
// /proc/self/mountinfo open from the first call to the end of the process.
// Thread-safe.
DriveType system_drive_type(std::string_view path);

}  // namespace zelk
