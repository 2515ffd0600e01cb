#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/drive_type.h"
#include "platform/path_text.h"
#include "platform/unique_fd.h"

namespace zelk {
namespace {

std::string read_mountinfo() {
  std::string text;
  UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// The drive type of every device seen so far. The kernel hands device
// numbers of virtual file systems (nfs, tmpfs, btrfs subvolumes) out again
// after an unmount, so the answers hold only while the mount table stays as
// it was: a kept-open mountinfo descriptor reports POLLPRI after any change.
class DriveCache {
 public:
  DriveCache() : mounts_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

  DriveType type_of(const std::string& existing, dev_t device) {
    std::lock_guard lock(mutex_);
    if (mounts_changed()) types_.clear();
    if (const auto found = types_.find(device); found != types_.end()) return found->second;
    struct statfs info {};
    if (::statfs(existing.c_str(), &info) != 0) return DriveType::unknown;
    const uint64_t magic = static_cast<uint64_t>(info.f_type);
    std::string mount_type;
    // Only FUSE hides what it is behind one magic number; its mount type
    // tells a local block device (fuseblk) from sshfs or a cloud drive.
    if (needs_mount_type(magic)) {
      mount_type = mount_type_of(read_mountinfo(), major(device), minor(device)).value_or("");
    }
    const DriveType type = classify_filesystem(magic, mount_type);
    // Without the change notice an answer could outlive its mount.
    if (mounts_) types_.emplace(device, type);
    return type;
  }

 private:
  bool mounts_changed() {
    if (!mounts_) return true;
    pollfd watch{mounts_.get(), POLLPRI, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0;
  }

  std::mutex mutex_;
  UniqueFd mounts_;
  std::unordered_map<dev_t, DriveType> types_;
};

}  // namespace

DriveType system_drive_type(std::string_view path) {
  static DriveCache cache;
  Path existing(path);
  struct stat info {};
  // A link is where it stands, not where it points: a link to a network
  // folder inside a local folder lies on the local drive, as a drive letter
  // would say. The chain, not the drive, is what refuses links.
  while (::lstat(existing.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
    const std::optional<std::string_view> parent = parent_path(existing);
    if (!parent || parent->empty()) return DriveType::unknown;
    existing = Path(*parent);
  }
  return cache.type_of(existing, info.st_dev);
}

}  // namespace zelk
