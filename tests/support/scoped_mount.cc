/*
 * Makes real mounts for tests inside a private mount namespace entered once per process, and
 * unmounts each one when its object dies. The namespace outcome is kept in a function-local
 * static, so only the first call runs unshare. tmpfs and bind report a failed mount as failure
 * text instead of throwing, and the destructor detaches only when that text is empty.
 */
#include "support/scoped_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zelk::testing {
namespace {

std::string failure_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> enter_private_mounts() {
  static const std::optional<std::string> outcome = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0) return failure_text("cannot make a mount namespace");
    // Without this, mounts made here would still propagate to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return failure_text("cannot make the mounts private");
    }
    return std::nullopt;
  }();
  return outcome;
}

ScopedMount ScopedMount::tmpfs(const std::string& where) {
  if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m") != 0) {
    return ScopedMount(where, failure_text("cannot mount a tmpfs"));
  }
  return ScopedMount(where, "");
}

ScopedMount ScopedMount::bind(const std::string& from, const std::string& where) {
  if (::mount(from.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return ScopedMount(where, failure_text("cannot bind-mount"));
  }
  return ScopedMount(where, "");
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : where_(std::move(other.where_)), failure_(std::exchange(other.failure_, "moved")) {}

ScopedMount::~ScopedMount() {
  // A lazy detach still succeeds while files under the mount are open; the result is ignored.
  if (mounted()) ::umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace zelk::testing
