// A move-only owner of one file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace zelk {

// Owns one descriptor and closes it exactly once: on reset(), on assignment
// over it, or when destroyed. A failed close is ignored: the descriptor is
// gone either way and nothing useful can be done about it. Not thread-safe;
// one owner at a time.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Takes ownership of `fd`; a negative value holds nothing.
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, still owned here; -1 when nothing is held.
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes what is held and takes `fd` instead.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
    // Linux releases the descriptor even when close reports an error, so a
    // retry could close a descriptor another thread has just been given.
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace zelk
