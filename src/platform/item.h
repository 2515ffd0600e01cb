// Item handles: one file or folder opened without following a link, checked
// for its kind and for what rules it out, and the information read from it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/identity.h"
#include "platform/resolve.h"
#include "platform/unique_fd.h"

namespace zelk {

// What an open handle says about its item; the stand-in for the Windows
// handle information record.
struct FileInformation {
  // volume: the device as the kernel encodes it in 32 bits (new_encode_dev);
  // index: the inode number; size: bytes; modified: the last write as
  // 100-ns ticks since 1601-01-01 UTC (0 before that, saturated far after).
  Identity identity;
  // The device as stat gives it, of which identity.volume is the 32-bit form.
  dev_t device = 0;
  bool directory = false;
  bool symlink = false;
  // Neither a regular file, a folder nor a link: a FIFO, socket or device.
  bool special = false;
  // The inode is immutable or append-only (chattr +i / +a).
  bool immutable = false;
  uint64_t links = 0;
  // The mount the item was reached through (statx's mount id): two bind
  // mounts of one file system share the device but not the mount, and no
  // rename crosses from one to the other. 0 where the system does not say.
  uint64_t mount = 0;
};

// One open item. Keeps the item's O_PATH descriptor, its parent folder's
// descriptor and its name in that folder, so that a rename or delete acts in
// the very folder the item was found in. A regular file's handle also keeps
// the read lease its in-use check took, until the file is moved (or its move
// refused) or the handle is closed: a writer that opens the file meanwhile
// waits for the lease, and the move or delete sees it waiting. Move-only;
// owned by the caller and used on one thread at a time; closed exactly once,
// by close_item or when destroyed.
class ItemHandle {
 public:
  ItemHandle() = default;
  ItemHandle(ItemHandle&&) noexcept = default;
  ItemHandle& operator=(ItemHandle&&) noexcept = default;
  ItemHandle(const ItemHandle&) = delete;
  ItemHandle& operator=(const ItemHandle&) = delete;

  const UniqueFd& fd() const { return item_; }
  // The folder the item is in, as it was reached: the one it was opened in,
  // or, after a rename, the one it was moved into.
  const UniqueFd& folder() const { return parent_; }
  bool valid() const { return item_.valid(); }
  // The item's information as its open read it.
  const FileInformation& information_at_open() const { return opened_; }

 private:
  friend std::expected<ItemHandle, std::string> open_item_in(UniqueFd, std::string_view, bool, bool,
                                                             const UniqueFd&);
  friend std::expected<ItemHandle, std::string> open_created_folder(std::string_view);
  friend void close_item(ItemHandle handle);
  friend std::expected<void, std::string> rename_by_handle(ItemHandle&, std::string_view,
                                                           ReachedFolder);
  friend std::expected<void, std::string> delete_by_handle(const ItemHandle&);
  friend std::expected<void, std::string> check_still_unused(const ItemHandle&);

  ItemHandle(UniqueFd item, UniqueFd lease, UniqueFd parent, Path name, bool with_delete,
             const FileInformation& opened)
      : item_(std::move(item)),
        lease_(std::move(lease)),
        parent_(std::move(parent)),
        name_(std::move(name)),
        with_delete_(with_delete),
        opened_(opened) {}

  UniqueFd item_;
  // A readable descriptor of the file holding a read lease; none for a
  // folder, or where the file system has no leases.
  UniqueFd lease_;
  UniqueFd parent_;
  Path name_;
  bool with_delete_ = false;
  FileInformation opened_;
};

// Opens the item at `path`: its parent folder is resolved with no link
// followed, then the item is opened in it without following a link.
//   0. A path that check_item_path refuses (relative, or holding a NUL): its
//      text, before anything is opened.
//   1. Failure to open: "Unavailable or in use: {}" with the system text. So
//      is a regular file held open for writing by any process (a read lease
//      cannot be taken), as far as the file system supports leases.
//   2. Failure to read its information: the system text.
//   3. A link, a name beginning with ".", an immutable or append-only inode,
//      a FIFO, socket or device: "Protected, linked, or unavailable cloud
//      item" (tested before the kind, so a hidden file is refused so even
//      when a folder is expected).
//   4. A folder where `expect_directory` is false, or the reverse: "Item type
//      changed".
// Only a handle opened `with_delete` may be renamed or deleted. After a
// failure nothing of this call stays open. Blocking; any thread.
std::expected<ItemHandle, std::string> open_item(std::string_view path, bool with_delete,
                                                 bool expect_directory);

// open_item for a path whose folder the caller has just reached with no link
// followed: `folder` is that folder's descriptor, and becomes the handle's.
// The same checks and messages; an invalid `folder` is resolved here. A
// caller that opens many items may hold `descriptors` (open_descriptor_folder)
// for the file's reopening for its lease, as probe_plain_file does.
std::expected<ItemHandle, std::string> open_item_in(UniqueFd folder, std::string_view path,
                                                    bool with_delete, bool expect_directory,
                                                    const UniqueFd& descriptors = UniqueFd());

// open_item with delete access and a folder expected, for removing a folder
// this program made itself: the same checks and messages, except that a name
// beginning with "." passes. Such a name came from the user's own rule, and
// a made folder is never hidden by anyone else; links, protected inodes and
// other kinds are still refused. Blocking; any thread.
std::expected<ItemHandle, std::string> open_created_folder(std::string_view path);

// Reads the information of an open handle (an item's, or a chain's folder):
// the record, or the system text. Blocking; any thread.
std::expected<FileInformation, std::string> read_file_information(const UniqueFd& handle);
std::expected<FileInformation, std::string> read_file_information(const ItemHandle& handle);

// Closes the item's descriptors (a failed close is ignored); a lease still
// held is released with them.
void close_item(ItemHandle handle);

// Whether the file of `handle` is still free of writers: its read lease is
// still held whole. A writer that opened the file since the handle was
// opened has made the system start breaking the lease, which gives
// "Unavailable or in use: {}" with the text of EAGAIN, as if the writer had
// been there at the open. Passes for a handle without a lease. Blocking;
// the handle's thread.
std::expected<void, std::string> check_still_unused(const ItemHandle& handle);

// The Identity of an open handle, or the text of read_file_information.
std::expected<Identity, std::string> file_identity(const UniqueFd& handle);
std::expected<Identity, std::string> file_identity(const ItemHandle& handle);

// Opens the file at `path` with open_item (with delete access, a file
// expected), reads its Identity and closes it on every path: the Identity or
// the message of the step that failed.
std::expected<Identity, std::string> probe_identity(std::string_view path);

// probe_identity for the item `name` (one component) inside the folder that
// `folder` holds, typically the last handle of a held chain: the same checks
// and messages, without resolving the folder's path again for every item.
std::expected<Identity, std::string> probe_identity_in(const UniqueFd& folder,
                                                       std::string_view name);

// The quick form of probe_identity_in for a name that a listing of `folder`
// has just given as a regular file: the item's information when it is still
// a plain file (regular, not hidden, not protected, free of writers), read
// with one open; nothing otherwise, and then probe_identity_in gives the
// answer and its message. Blocking; any thread.
std::optional<FileInformation> probe_plain_file(const UniqueFd& folder, std::string_view name);

// The same for a caller that probes many names: `descriptors`, from
// open_descriptor_folder, lets each probe reopen its file with one lookup
// there rather than a walk of the whole /proc path.
std::optional<FileInformation> probe_plain_file(const UniqueFd& folder, std::string_view name,
                                                const UniqueFd& descriptors);

// This process's folder of open descriptors in /proc, held open (O_PATH) by
// a caller for as long as it probes, and closed when it is done; invalid
// when /proc cannot be opened, and then the probes go by the whole path.
UniqueFd open_descriptor_folder();

}  // namespace zelk
