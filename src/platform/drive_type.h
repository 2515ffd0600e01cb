// Which kind of drive a path lies on, from the file-system type that fstatfs
// reports and, for FUSE mounts, the type named in /proc/self/mountinfo.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder_path.h"
#include "platform/unique_fd.h"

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

// The same for the line of the mount whose id (the first field, as statx's
// STATX_MNT_ID gives it) is `mount_id`. Pure.
std::optional<std::string> mount_type_by_id(std::string_view mountinfo, uint64_t mount_id);

// What the drive query judged: the drive type and the device of the item it
// was read from. Both come from one descriptor, so they always describe the
// same item, whatever happens to the path meanwhile.
struct DriveAnswer {
  DriveType type = DriveType::unknown;
  dev_t device = 0;
};

// The drive of `path`: of the deepest part of it that opens with no
// symbolic link followed anywhere (openat2 with RESOLVE_NO_SYMLINKS), as a
// walk from "/" stopping before a missing component or a link would find
// it. So a missing folder lies on the drive of its nearest existing
// ancestor, and a link (anywhere in the path) on the drive of the folder
// holding it: the chain, not the drive, is what refuses links. `unknown`
// when even "/" cannot be opened. A few opens of the path whatever its
// depth (halving over its components); nothing is cached. Thread-safe.
DriveAnswer nearest_drive(std::string_view path);

// nearest_drive(path).type: the drive query of the posix style.
DriveType system_drive_type(std::string_view path);

// The drive query for many names of one folder, as the planner asks it for
// every candidate of a destination folder: the folder's deepest existing
// part is found once and held open, and each name is then looked up
// relative to it. Move-only; used on one thread.
class FolderDrive {
 public:
  explicit FolderDrive(std::string_view folder);

  // nearest_drive(folder).
  const DriveAnswer& answer() const { return answer_; }

  // system_drive_type(folder joined with `name`), `name` being one
  // component: the folder's own answer, unless the folder was reached whole
  // and `name` in it is an item (not a link) on another device, which then
  // answers for itself. With `absent`, also whether the lookup of `name` in
  // deepest() that this makes found no item there (ENOENT): the answer of
  // an existence test of that name made at once, which a caller about to
  // make one need not make again. False when no lookup was made.
  DriveType type_of_name(std::string_view name, bool* absent = nullptr) const;

  // The deepest existing part of the folder's path (a folder, or a file
  // standing where a folder was expected; invalid only when "/" could not
  // be opened), and the rest of the path below it: its remaining components
  // joined with "/", empty when the folder itself was reached.
  const UniqueFd& deepest() const { return deepest_; }
  const std::string& rest() const { return rest_; }

 private:
  UniqueFd deepest_;
  std::string rest_;
  DriveAnswer answer_;
};

}  // namespace zelk
