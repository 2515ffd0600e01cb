/*
 * Secures folder chains by walking from "/" down, opening each folder as an O_PATH handle relative
 * to the one before it, following no link, and refusing anything that is not a directory.
 * HeldChains keeps up to k_kept secured chains, most recently used last. A chain is reused when a
 * fresh link-free lookup of its path lands on the same device and inode. That lookup starts from
 * the root in secure() or from a caller's parent descriptor in secure_in(). Otherwise the entry is
 * dropped and the chain is secured again.
 */
#include "platform/chain.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/folder_path.h"
#include "platform/item.h"
#include "platform/path_text.h"
#include "platform/resolve.h"
#include "platform/system_error.h"

namespace zelk {
namespace {

// The device, the inode and the mount of `name` in `folder` (of `folder`
// itself for ""), with no link followed, in one call.
bool read_place(int folder, const char* name, struct statx& status) {
  // AT_EMPTY_PATH makes an empty name stat the descriptor itself. STATX_MNT_ID asks for the mount
  // id that use_if_same compares.
  const int flags = (*name == '\0' ? AT_EMPTY_PATH : 0) | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT |
                    AT_STATX_SYNC_AS_STAT;
  return ::statx(folder, name, flags, STATX_INO | STATX_MNT_ID, &status) == 0;
}

}  // namespace

std::expected<SecuredChain, std::string> secure_folder_chain(std::string_view folder, bool create,
                                                             std::vector<Path>& created) {
  if (auto valid = validate_folder_path(folder); !valid) return std::unexpected(valid.error());

  std::vector<std::string_view> walk;
  // parent_path climbs toward the root, so the list is built deepest first and then reversed:
  // "/a/b" becomes "/", "/a", "/a/b".
  for (std::optional<std::string_view> p = folder; p; p = parent_path(*p)) walk.push_back(*p);
  std::reverse(walk.begin(), walk.end());

  SecuredChain chain;
  for (const std::string_view p : walk) {
    const std::optional<std::string_view> name = file_name(p);
    UniqueFd handle;
    if (!name) {
      // Only the root has no name; every other folder is found in the one
      // before it, so a link replacing a folder above can never redirect
      // the walk.
      handle.reset(::open("/", O_PATH | O_NOFOLLOW | O_CLOEXEC));
    } else {
      // The root comes first in the walk and has already pushed its handle, so back() is p's
      // parent.
      const int parent = chain.handles_.back().get();
      const Path entry(*name);
      struct stat status{};
      // fstatat follows links, so a name that is a link to a folder is not made again. A dangling
      // link makes fstatat fail, but mkdirat then gets EEXIST, so nothing is made through the
      // link.
      if (create && ::fstatat(parent, entry.c_str(), &status, 0) != 0) {
        if (::mkdirat(parent, entry.c_str(), 0777) == 0) {
          created.emplace_back(p);
        } else if (errno != EEXIST) {
          return std::unexpected(system_error_text(errno));
        }
      }
      // With O_PATH and O_NOFOLLOW, a link at this name is opened as the link itself instead of
      // failing. The symlink check below is what refuses it.
      handle.reset(::openat(parent, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!handle) {
      return std::unexpected(
          fmt::format("Cannot secure folder {}: {}", lossy_text(p), system_error_text(errno)));
    }
    const auto information = read_file_information(handle);
    if (!information) return std::unexpected(information.error());
    if (!information->directory || information->symlink) {
      return std::unexpected(std::string("Links and junctions are not supported in folder paths"));
    }
    // On any early return, the local chain's destructor closes the handles pushed so far.
    chain.handles_.push_back(std::move(handle));
  }
  return chain;
}

void release_folder_chain(SecuredChain chain) { chain.close_all(); }

std::expected<const HeldChains::Held*, std::string> HeldChains::secure(std::string_view folder,
                                                                       bool create,
                                                                       std::vector<Path>& created,
                                                                       ReachedFolder* reached) {
  if (const auto known = find(folder); known != kept_.end()) {
    // Reuse costs one link-free open from the root and one statx. Any failure, or a different
    // folder at the end, erases the entry and secures the folder from scratch.
    auto now = open_folder_without_links(folder);
    struct statx status{};
    if (now && read_place(now->get(), "", status)) {
      if (const Held* held = use_if_same(known, status, std::move(*now), reached)) return held;
    }
    kept_.erase(known);
  }
  auto chain = secure_folder_chain(folder, create, created);
  if (!chain) return std::unexpected(std::move(chain.error()));
  auto held = std::make_unique<Held>();
  held->folder = Path(folder);
  held->chain = std::move(*chain);
  const UniqueFd& handle = held->chain.folder();
  auto information = read_file_information(handle);
  if (!information) return std::unexpected(std::move(information.error()));
  held->information = *information;
  if (reached != nullptr) {
    // A duplicate, so the caller owns its descriptor while the held chain keeps its own.
    UniqueFd copy(::fcntl(handle.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected(system_error_text(errno));
    *reached = ReachedFolder{std::move(copy), information->device, information->identity.index,
                             information->mount};
  }
  // The front entry is the least recently used. Evicting it keeps at most k_kept (16) chains.
  if (kept_.size() >= k_kept) kept_.erase(kept_.begin());
  kept_.push_back(std::move(held));
  return kept_.back().get();
}

std::expected<UniqueFd, std::string> HeldChains::reach(std::string_view folder) {
  if (find(folder) != kept_.end()) {
    // For a held folder, the freshly opened descriptor is returned as it is, with no identity
    // check.
    if (auto now = open_folder_without_links(folder)) return std::move(*now);
  }
  std::vector<Path> unused;
  ReachedFolder reached;
  auto held = secure(folder, false, unused, &reached);
  if (!held) return std::unexpected(std::move(held.error()));
  return std::move(reached.fd);
}

std::expected<const HeldChains::Held*, std::string> HeldChains::secure_in(
    const UniqueFd& parent, std::string_view folder, bool create, std::vector<Path>& created,
    ReachedFolder* reached) {
  const size_t slash = folder.rfind('/');
  const auto known = find(folder);
  // The shortcut needs a held entry, an open parent, a slash to split off the last name, and no
  // NUL, because that name is passed as a C string.
  if (known != kept_.end() && parent && slash != std::string_view::npos &&
      folder.find('\0') == std::string_view::npos) {
    // The held folder's identity is all that is asked of the name, so the
    // held descriptor serves for the folder and none is opened.
    const Path name(folder.substr(slash + 1));
    struct statx status{};
    if (read_place(parent.get(), name.c_str(), status)) {
      // An empty descriptor tells use_if_same to require the held mount and to hand out the held
      // chain's own descriptor.
      if (const Held* held = use_if_same(known, status, UniqueFd(), reached)) return held;
    }
  }
  return secure(folder, create, created, reached);
}

HeldChains::Kept::iterator HeldChains::find(std::string_view folder) {
  return std::find_if(kept_.begin(), kept_.end(),
                      [&](const std::unique_ptr<Held>& k) { return k->folder == folder; });
}

const HeldChains::Held* HeldChains::use_if_same(Kept::iterator known, const struct statx& status,
                                                UniqueFd opened, ReachedFolder* reached) {
  const FileInformation& information = (*known)->information;
  if (makedev(status.stx_dev_major, status.stx_dev_minor) != information.device ||
      status.stx_ino != information.identity.index) {
    return nullptr;
  }
  // The held descriptor stands for the folder only on the mount it was
  // reached through: a rename never crosses from one mount to another, even
  // of the same folder.
  const uint64_t mount = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0;
  if (!opened && mount != information.mount) return nullptr;
  // On a match, the entry moves to the back as most recently used. known must not be used after
  // the erase.
  std::unique_ptr<Held> kept = std::move(*known);
  kept_.erase(known);
  if (reached != nullptr) {
    // held is -1 whenever a fresh descriptor was opened, so reached carries exactly one of the
    // two.
    const int held = opened ? -1 : kept->chain.folder().get();
    *reached = ReachedFolder{std::move(opened), information.device, information.identity.index,
                             mount, held};
  }
  kept_.push_back(std::move(kept));
  return kept_.back().get();
}

}  // namespace zelk
