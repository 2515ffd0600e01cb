// Folder chains: every folder from the root down to a working folder, held
// open while the caller works inside it, each checked to be a real folder
// and never reached through a symbolic link.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/identity.h"
#include "platform/item.h"
#include "platform/resolve.h"
#include "platform/unique_fd.h"

namespace zelk {

// The open handles (O_PATH descriptors) of one folder and of all its
// ancestors, the root first and the folder itself last. Every handle was
// opened relative to the one before it without following a link, and is a
// folder. Move-only; owned by the one operation that secured it and used on
// its thread. Each handle is closed exactly once: by release_folder_chain,
// or when the chain is destroyed, in list order either way.
class SecuredChain {
 public:
  SecuredChain() = default;
  ~SecuredChain() { close_all(); }
  SecuredChain(SecuredChain&& other) noexcept = default;
  SecuredChain& operator=(SecuredChain&& other) noexcept {
    if (this != &other) {
      close_all();
      handles_ = std::move(other.handles_);
    }
    return *this;
  }
  SecuredChain(const SecuredChain&) = delete;
  SecuredChain& operator=(const SecuredChain&) = delete;

  std::span<const UniqueFd> handles() const { return handles_; }
  size_t size() const { return handles_.size(); }
  bool empty() const { return handles_.empty(); }
  // The working folder's handle, the last one. The chain must not be empty.
  const UniqueFd& folder() const { return handles_.back(); }

 private:
  friend std::expected<SecuredChain, std::string> secure_folder_chain(std::string_view, bool,
                                                                      std::vector<Path>&);
  friend void release_folder_chain(SecuredChain chain);

  void close_all() noexcept {
    for (UniqueFd& handle : handles_) handle.reset();
    handles_.clear();
  }

  std::vector<UniqueFd> handles_;
};

// Secures `folder` and every ancestor, walking from "/" down:
//   1. validate_folder_path(folder); its message unchanged.
//   2. For each folder p of the walk ("/", then "/a", then "/a/b" for
//      "/a/b"): when `create` is set and p's metadata cannot be read
//      (following links), p is made as one folder (mkdirat relative to its
//      held parent); an "already exists" failure is ignored, any other gives
//      system_error_text alone. A made p is appended to `created` as its
//      path text, so `created` ends up outermost first.
//   3. p is opened relative to its held parent with no link followed;
//      failure: "Cannot secure folder {}: {}" (p's lossy text, system text).
//   4. Its metadata is read from the handle; failure: the system text.
//   5. A link, or anything but a folder (a plain file included): "Links and
//      junctions are not supported in folder paths". Hidden folders pass.
// On failure every handle this call opened is closed before it returns;
// folders it made stay on disk and in `created`. `created` is the caller's
// and is only appended to. Blocking; any thread.
std::expected<SecuredChain, std::string> secure_folder_chain(std::string_view folder, bool create,
                                                             std::vector<Path>& created);

// Closes every handle of `chain` in list order (a failed close is ignored).
void release_folder_chain(SecuredChain chain);

// The chains of one run of many items, which mostly go between the same few
// folders. A folder's chain is secured once and kept; asked for again, it is
// used again while the folder's path still leads, with no link followed, to
// the very folder it holds: every folder on the way is then still a real
// folder reached without a link, and on the drive it was judged on, which is
// what securing it again would find. Otherwise it is secured again, with
// secure_folder_chain's checks and messages. Up to a few chains are kept,
// the least recently used given up first. Move-only; one thread.
class HeldChains {
 public:
  struct Held {
    Path folder;
    SecuredChain chain;
    // The chain's folder as read from its handle when it was secured; its
    // device, inode, volume and mount are the held folder's for as long as
    // it is held.
    FileInformation information;
  };

  // secure_folder_chain(folder, create, created), kept here. The chain is
  // held until it is given up or secured again; the pointer is for use
  // before the next call. `reached`, when given, receives the folder as its
  // path leads there now with no link followed, with the mount it led
  // through.
  std::expected<const Held*, std::string> secure(std::string_view folder, bool create,
                                                 std::vector<Path>& created,
                                                 ReachedFolder* reached = nullptr);

  // The folder `folder` names as its path leads there now with no link
  // followed, for working in it at once: a descriptor of its own. A folder
  // held here is reached again by one walk of its path that follows no link
  // and accepts nothing but a folder at its end, which is all that securing
  // its chain again would check; a folder not held, or one that walk cannot
  // reach, is secure()'d (creating nothing), with its messages.
  std::expected<UniqueFd, std::string> reach(std::string_view folder);

  // The same as secure(), for `folder` inside the folder the caller has
  // just reached, `parent` (a descriptor of the folder the path up to
  // `folder`'s last "/" leads to now): while `folder` is held, whether its
  // path still leads to it is asked from `parent`, by its last name alone,
  // with no link followed, rather than from the root, and `reached` then
  // gives the held chain's own descriptor of the folder (ReachedFolder's
  // `held`, valid until the next call). Any other answer is secure()'s.
  std::expected<const Held*, std::string> secure_in(const UniqueFd& parent, std::string_view folder,
                                                    bool create, std::vector<Path>& created,
                                                    ReachedFolder* reached = nullptr);
  std::expected<const Held*, std::string> secure_in(const UniqueFd& parent, std::string_view folder,
                                                    ReachedFolder* reached = nullptr) {
    std::vector<Path> unused;
    return secure_in(parent, folder, false, unused, reached);
  }

 private:
  static constexpr size_t k_kept = 16;

  using Kept = std::vector<std::unique_ptr<Held>>;
  Kept::iterator find(std::string_view folder);
  // The held `known` used again when `now`, what its folder's path led to
  // just now, is still the folder it holds; otherwise nothing. `reached`
  // gets `opened`, the descriptor that lookup opened, or else the held one.
  const Held* use_if_same(Kept::iterator known, const struct statx& now, UniqueFd opened,
                          ReachedFolder* reached);

  // The most recently used last.
  Kept kept_;
};

}  // namespace zelk
