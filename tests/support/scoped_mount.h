// Real mounts for tests. They are made in a mount namespace of the test
// process's own, so a test that fails half-way leaves nothing mounted on the
// machine: the namespace goes when the process ends.
#pragma once

#include <optional>
#include <string>

namespace zelk::testing {

// Moves the calling process into a private mount namespace, once. None on
// success; otherwise why mounting is not possible here (not root, or a
// sandbox that forbids it), for GTEST_SKIP. Must be called before the test
// starts any thread.
std::optional<std::string> enter_private_mounts();

// One mount, detached when the object dies. `failure` says why it was not
// made (empty when it was).
class ScopedMount {
 public:
  // A fresh, empty tmpfs at `where` (an existing folder).
  static ScopedMount tmpfs(const std::string& where);
  // `from` (an existing folder) mounted again at `where` (another one).
  static ScopedMount bind(const std::string& from, const std::string& where);

  ScopedMount(ScopedMount&& other) noexcept;
  ScopedMount& operator=(ScopedMount&&) = delete;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount();

  bool mounted() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  ScopedMount(std::string where, std::string failure)
      : where_(std::move(where)), failure_(std::move(failure)) {}

  std::string where_;
  std::string failure_;
};

}  // namespace zelk::testing
