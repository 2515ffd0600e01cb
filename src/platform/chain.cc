#include "platform/chain.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/folder_path.h"
#include "platform/item.h"
#include "platform/path_text.h"
#include "platform/resolve.h"
#include "platform/system_error.h"

namespace zelk {

std::expected<SecuredChain, std::string> secure_folder_chain(std::string_view folder, bool create,
                                                             std::vector<Path>& created) {
  if (auto valid = validate_folder_path(folder); !valid) return std::unexpected(valid.error());

  std::vector<std::string_view> walk;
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
      const int parent = chain.handles_.back().get();
      const Path entry(*name);
      struct stat status{};
      if (create && ::fstatat(parent, entry.c_str(), &status, 0) != 0) {
        if (::mkdirat(parent, entry.c_str(), 0777) == 0) {
          created.emplace_back(p);
        } else if (errno != EEXIST) {
          return std::unexpected(system_error_text(errno));
        }
      }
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
    chain.handles_.push_back(std::move(handle));
  }
  return chain;
}

void release_folder_chain(SecuredChain chain) { chain.close_all(); }

std::expected<const HeldChains::Held*, std::string> HeldChains::secure(std::string_view folder,
                                                                       bool create,
                                                                       std::vector<Path>& created,
                                                                       ReachedFolder* reached) {
  const auto known = find(folder);
  if (known != kept_.end()) {
    const FileInformation& information = (*known)->information;
    if (UniqueFd now =
            open_folder_if_still(folder, information.device, information.identity.index)) {
      return use_again(known, std::move(now), reached);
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
    UniqueFd copy(::fcntl(handle.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected(system_error_text(errno));
    *reached = ReachedFolder{std::move(copy), information->device, information->identity.index};
  }
  if (kept_.size() >= k_kept) kept_.erase(kept_.begin());
  kept_.push_back(std::move(held));
  return kept_.back().get();
}

std::expected<const HeldChains::Held*, std::string> HeldChains::secure_in(
    const ReachedFolder& parent, std::string_view folder, ReachedFolder* reached) {
  const size_t slash = folder.rfind('/');
  const auto known = find(folder);
  if (known != kept_.end() && parent.fd && slash != std::string_view::npos &&
      folder.find('\0') == std::string_view::npos) {
    const Path name(folder.substr(slash + 1));
    const FileInformation& information = (*known)->information;
    UniqueFd now(
        ::openat(parent.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    struct stat status{};
    if (now && ::fstat(now.get(), &status) == 0 && status.st_dev == information.device &&
        status.st_ino == information.identity.index) {
      return use_again(known, std::move(now), reached);
    }
  }
  std::vector<Path> unused;
  return secure(folder, false, unused, reached);
}

HeldChains::Kept::iterator HeldChains::find(std::string_view folder) {
  return std::find_if(kept_.begin(), kept_.end(),
                      [&](const std::unique_ptr<Held>& k) { return k->folder == folder; });
}

const HeldChains::Held* HeldChains::use_again(Kept::iterator known, UniqueFd now,
                                              ReachedFolder* reached) {
  std::unique_ptr<Held> kept = std::move(*known);
  kept_.erase(known);
  const FileInformation& information = kept->information;
  if (reached != nullptr) {
    *reached = ReachedFolder{std::move(now), information.device, information.identity.index};
  }
  kept_.push_back(std::move(kept));
  return kept_.back().get();
}

}  // namespace zelk
