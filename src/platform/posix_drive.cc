#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/drive_type.h"
#include "platform/path_text.h"
#include "platform/resolve.h"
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

// The drive of the item `item` holds. The device and the file-system type
// are read from this one descriptor: read by path, they could describe two
// different items when the path is swapped in between. Nothing is cached,
// since the kernel hands device numbers and mount ids out again after an
// unmount and an answer could outlive its mount.
DriveAnswer drive_of(const UniqueFd& item) {
  struct stat status{};
  struct statfs filesystem{};
  if (::fstat(item.get(), &status) != 0 || ::fstatfs(item.get(), &filesystem) != 0) return {};
  const uint64_t magic = static_cast<uint64_t>(filesystem.f_type);
  std::string mount_type;
  // Only FUSE hides what it is behind one magic number; its mount type
  // tells a local block device (fuseblk) from sshfs or a cloud drive. The
  // mount id names the very mount the descriptor is on.
  if (needs_mount_type(magic)) {
    struct statx mount{};
    const std::string mountinfo = read_mountinfo();
    std::optional<std::string> type;
    if (::statx(item.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &mount) == 0 &&
        (mount.stx_mask & STATX_MNT_ID) != 0) {
      type = mount_type_by_id(mountinfo, mount.stx_mnt_id);
    } else {
      type = mount_type_of(mountinfo, major(status.st_dev), minor(status.st_dev));
    }
    mount_type = type.value_or("");
  }
  return {classify_filesystem(magic, mount_type), status.st_dev};
}

// The first `count` of `components` as an absolute path.
std::string prefix_path(const std::vector<std::string_view>& components, size_t count) {
  std::string path = "/";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path.push_back('/');
    path.append(components[i]);
  }
  return path;
}

}  // namespace

FolderDrive::FolderDrive(std::string_view folder) {
  const std::vector<std::string_view> components = path_components(folder);
  const size_t total = components.size();
  // The deepest prefix that opens is where a walk from "/", one component
  // at a time and stopping before a missing component or a link, would end.
  // A prefix opens only when every shorter one does, so it is found by
  // halving, after the two likeliest answers: the folder itself, and its
  // parent (a file that is not there yet).
  size_t reached = 0;
  const auto opens = [&](size_t count) {
    auto item = open_item_without_links(prefix_path(components, count));
    if (!item) return false;
    deepest_ = std::move(*item);
    reached = count;
    return true;
  };
  if (!opens(total) && (total == 0 || !opens(total - 1)) && total >= 2) {
    size_t low = 0;
    size_t high = total - 2;
    while (low < high) {
      const size_t middle = low + (high - low + 1) / 2;
      if (opens(middle)) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    if (!deepest_ || reached != low) opens(low);
  }
  for (size_t i = reached; i < total; ++i) {
    if (!rest_.empty()) rest_.push_back('/');
    rest_.append(components[i]);
  }
  if (deepest_) answer_ = drive_of(deepest_);
}

DriveType FolderDrive::type_of_name(std::string_view name, bool* absent) const {
  if (absent != nullptr) *absent = false;
  if (!rest_.empty() || !deepest_) return answer_.type;
  struct stat status{};
  const std::string entry(name);
  if (::fstatat(deepest_.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (absent != nullptr) *absent = errno == ENOENT;
    return answer_.type;
  }
  if (S_ISLNK(status.st_mode) || status.st_dev == answer_.device) return answer_.type;
  // A mount point of its own, most likely: judged from its own descriptor.
  UniqueFd item(::openat(deepest_.get(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!item || ::fstat(item.get(), &status) != 0 || S_ISLNK(status.st_mode)) return answer_.type;
  return drive_of(item).type;
}

DriveAnswer nearest_drive(std::string_view path) { return FolderDrive(path).answer(); }

DriveType system_drive_type(std::string_view path) { return nearest_drive(path).type; }

}  // namespace zelk
