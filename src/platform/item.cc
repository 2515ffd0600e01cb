#include "platform/item.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>

#include "platform/folder_path.h"
#include "platform/resolve.h"
#include "platform/system_error.h"

namespace zelk {
namespace {

constexpr std::string_view unavailable = "Unavailable or in use: {}";
constexpr std::string_view protected_item = "Protected, linked, or unavailable cloud item";

// Seconds from 1601-01-01 to 1970-01-01, the offset between the two epochs.
constexpr int64_t epoch_gap_seconds = 11644473600;
constexpr uint64_t ticks_per_second = 10'000'000;

uint64_t ticks_since_1601(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < -epoch_gap_seconds) return 0;
  const uint64_t whole = static_cast<uint64_t>(seconds + epoch_gap_seconds);
  const uint64_t fraction = nanoseconds / 100;
  constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
  if (whole > (most - fraction) / ticks_per_second) return most;
  return whole * ticks_per_second + fraction;
}

// The kernel's new_encode_dev: the 32-bit device number that also carries
// 20-bit minors, as stat's st_dev shows them to 32-bit programs.
uint32_t encode_device(uint32_t major_number, uint32_t minor_number) {
  return (minor_number & 0xFF) | (major_number << 8) | ((minor_number & ~0xFFu) << 12);
}

// A regular file that some process holds open for writing refuses a read
// lease: that is the one way to see another writer without asking every
// process. Gives whether the lease was taken on `readable`, false where the
// file system has no leases.
std::expected<bool, std::string> take_lease_on(const UniqueFd& readable) {
  // A writer opening the file while the lease is held makes the kernel
  // signal the holder, with SIGIO unless told otherwise, and SIGIO ends the
  // process. SIGURG is ignored unless a program asks for it.
  if (::fcntl(readable.get(), F_SETSIG, SIGURG) != 0) {
    return std::unexpected(fmt::format(unavailable, system_error_text(errno)));
  }
  if (::fcntl(readable.get(), F_SETLEASE, F_RDLCK) != 0) {
    // A file system without leases cannot tell; the rest of the checks
    // still apply.
    if (errno == EINVAL) return false;
    return std::unexpected(fmt::format(unavailable, system_error_text(errno)));
  }
  return true;
}

// The inode `item` holds opened again for reading, through /proc, so that
// it is this very inode and not whatever its name holds by now: by its
// number in `descriptors` (open_descriptor_folder) when that is held, by the
// whole /proc path otherwise; -1 and errno on failure.
int reopen_for_reading(int item, const UniqueFd& descriptors) {
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  std::array<char, 32> name{};
  if (descriptors) {
    std::to_chars(name.data(), name.data() + name.size() - 1, item);
    return ::openat(descriptors.get(), name.data(), flags);
  }
  fmt::format_to_n(name.data(), name.size() - 1, "/proc/self/fd/{}", item);
  return ::open(name.data(), flags);
}

// The lease for an item held by an O_PATH descriptor. The descriptor is
// reopened through /proc so that the lease is taken on this very inode, not
// on whatever the name holds by now. Gives the descriptor holding the lease,
// or none where the file system has no leases.
std::expected<UniqueFd, std::string> take_read_lease(const UniqueFd& item,
                                                     const UniqueFd& descriptors = UniqueFd()) {
  UniqueFd readable(reopen_for_reading(item.get(), descriptors));
  if (!readable) return std::unexpected(fmt::format(unavailable, system_error_text(errno)));
  auto leased = take_lease_on(readable);
  if (!leased) return std::unexpected(std::move(leased.error()));
  if (!*leased) return UniqueFd();
  return readable;
}

// The checks that follow the open, in their order. The attributes come
// before the kind: a hidden folder met where a file was expected is
// protected, not "changed".
std::expected<void, std::string> check_opened(const FileInformation& information, const Path& name,
                                              bool expect_directory, bool dot_name_allowed) {
  if (information.symlink || information.special || information.immutable ||
      (name.starts_with('.') && !dot_name_allowed)) {
    return std::unexpected(std::string(protected_item));
  }
  if (information.directory != expect_directory) {
    return std::unexpected(std::string("Item type changed"));
  }
  return {};
}

}  // namespace

namespace {

struct OpenedItem {
  UniqueFd item;
  UniqueFd lease;
  FileInformation information;
};

// Opens `name` inside the folder `parent` holds, without following a link,
// and runs the checks in their order.
std::expected<OpenedItem, std::string> open_checked(int parent, const Path& name,
                                                    bool expect_directory,
                                                    bool dot_name_allowed = false,
                                                    const UniqueFd& descriptors = UniqueFd()) {
  UniqueFd item(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!item) return std::unexpected(fmt::format(unavailable, system_error_text(errno)));

  auto information = read_file_information(item);
  if (!information) return std::unexpected(information.error());
  const bool regular = !information->directory && !information->symlink && !information->special;
  UniqueFd lease;
  if (regular) {
    auto taken = take_read_lease(item, descriptors);
    if (!taken) return std::unexpected(std::move(taken.error()));
    lease = std::move(*taken);
  }
  if (auto checked = check_opened(*information, name, expect_directory, dot_name_allowed);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return OpenedItem{std::move(item), std::move(lease), *information};
}

struct OpenedInFolder {
  OpenedItem opened;
  UniqueFd parent;
  Path name;
};

// `reached`, when valid, is the item's folder as the caller has just reached
// it with no link followed; otherwise the folder is resolved here.
std::expected<OpenedInFolder, std::string> open_at_path(std::string_view path,
                                                        bool expect_directory,
                                                        bool dot_name_allowed,
                                                        UniqueFd reached = UniqueFd(),
                                                        const UniqueFd& descriptors = UniqueFd()) {
  if (auto text = check_item_path(path); !text) return std::unexpected(std::move(text.error()));
  const auto place = item_place(path);
  if (!place) return std::unexpected(fmt::format(unavailable, place.error().text));
  UniqueFd parent = std::move(reached);
  if (!parent) {
    auto resolved = open_folder_without_links(place->folder);
    if (!resolved) {
      return std::unexpected(fmt::format(unavailable, resolved.error().text));
    }
    parent = std::move(*resolved);
  }
  Path name(place->name);
  auto opened = open_checked(parent.get(), name, expect_directory, dot_name_allowed, descriptors);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return OpenedInFolder{std::move(*opened), std::move(parent), std::move(name)};
}

}  // namespace

std::expected<ItemHandle, std::string> open_item(std::string_view path, bool with_delete,
                                                 bool expect_directory) {
  return open_item_in(UniqueFd(), path, with_delete, expect_directory);
}

std::expected<ItemHandle, std::string> open_item_in(UniqueFd folder, std::string_view path,
                                                    bool with_delete, bool expect_directory,
                                                    const UniqueFd& descriptors) {
  auto opened = open_at_path(path, expect_directory, false, std::move(folder), descriptors);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ItemHandle(std::move(opened->opened.item), std::move(opened->opened.lease),
                    std::move(opened->parent), std::move(opened->name), with_delete,
                    opened->opened.information);
}

std::expected<ItemHandle, std::string> open_created_folder(std::string_view path) {
  auto opened = open_at_path(path, true, true);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ItemHandle(std::move(opened->opened.item), std::move(opened->opened.lease),
                    std::move(opened->parent), std::move(opened->name), true,
                    opened->opened.information);
}

std::expected<FileInformation, std::string> read_file_information(const UniqueFd& handle) {
  struct statx status{};
  // AT_EMPTY_PATH on an O_PATH descriptor describes the item itself, a link
  // included; stx_attributes carries the immutable and append-only flags
  // without a second call that an O_PATH descriptor could not make.
  if (::statx(handle.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_NLINK |
                  STATX_MNT_ID,
              &status) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  FileInformation information;
  information.identity.volume = encode_device(status.stx_dev_major, status.stx_dev_minor);
  information.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  information.identity.index = status.stx_ino;
  information.identity.size = status.stx_size;
  information.identity.modified =
      ticks_since_1601(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec);
  const mode_t mode = status.stx_mode;
  information.directory = S_ISDIR(mode);
  information.symlink = S_ISLNK(mode);
  information.special = !S_ISDIR(mode) && !S_ISLNK(mode) && !S_ISREG(mode);
  information.immutable = (status.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
  information.links = status.stx_nlink;
  if ((status.stx_mask & STATX_MNT_ID) != 0) information.mount = status.stx_mnt_id;
  return information;
}

std::expected<FileInformation, std::string> read_file_information(const ItemHandle& handle) {
  return read_file_information(handle.fd());
}

void close_item(ItemHandle handle) {
  handle.lease_.reset();
  handle.item_.reset();
  handle.parent_.reset();
}

std::expected<void, std::string> check_still_unused(const ItemHandle& handle) {
  if (!handle.lease_) return {};
  // While the system breaks the lease for a writer, it reports the lease
  // the break is heading for, no longer a read lease; a lease that timed
  // out is gone altogether.
  if (::fcntl(handle.lease_.get(), F_GETLEASE) != F_RDLCK) {
    return std::unexpected(fmt::format(unavailable, system_error_text(EAGAIN)));
  }
  return {};
}

std::expected<Identity, std::string> file_identity(const UniqueFd& handle) {
  auto information = read_file_information(handle);
  if (!information) return std::unexpected(std::move(information.error()));
  return information->identity;
}

std::expected<Identity, std::string> file_identity(const ItemHandle& handle) {
  return file_identity(handle.fd());
}

std::expected<Identity, std::string> probe_identity(std::string_view path) {
  auto handle = open_item(path, true, false);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto identity = file_identity(*handle);
  close_item(std::move(*handle));
  return identity;
}

std::expected<Identity, std::string> probe_identity_in(const UniqueFd& folder,
                                                       std::string_view name) {
  auto opened = open_checked(folder.get(), Path(name), false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return opened->information.identity;
}

UniqueFd open_descriptor_folder() {
  return UniqueFd(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Nothing is opened for reading before its own descriptor has shown it to be
// a regular file: the name is opened O_PATH without following a link, which
// opens nothing for real, and only then is that very inode reopened for
// reading, through /proc, for its lease. Opening a FIFO for reading would let
// a writer waiting on it go (and lose its data when nothing reads), and
// opening a device node acts on the device. Anything but a plain file gives
// nothing, so every message stays the general open's.
std::optional<FileInformation> probe_plain_file(const UniqueFd& folder, std::string_view name,
                                                const UniqueFd& descriptors) {
  const Path exact(name);
  if (exact.starts_with('.')) return std::nullopt;
  UniqueFd item(::openat(folder.get(), exact.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!item) return std::nullopt;
  auto information = read_file_information(item);
  if (!information || information->directory || information->symlink || information->special ||
      !check_opened(*information, exact, false, false)) {
    return std::nullopt;
  }
  auto leased = take_read_lease(item, descriptors);
  if (!leased) return std::nullopt;
  // The two descriptors are most often neighbours, and one call closes both
  // (the lease goes with its descriptor); a descriptor between them would be
  // another thread's, so they are closed one by one otherwise.
  if (leased->get() == item.get() + 1) {
    ::close_range(static_cast<unsigned>(item.release()), static_cast<unsigned>(leased->release()),
                  0);
  }
  return *information;
}

std::optional<FileInformation> probe_plain_file(const UniqueFd& folder, std::string_view name) {
  return probe_plain_file(folder, name, UniqueFd());
}

}  // namespace zelk
