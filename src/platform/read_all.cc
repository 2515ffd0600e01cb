#include "platform/read_all.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "platform/system_error.h"

namespace zelk {
namespace {

std::unexpected<FileError> failed(int error) { return std::unexpected(system_failure(error)); }

std::unexpected<FileError> refusal(std::string text) {
  return std::unexpected(FileError{FileFailure::refused, std::move(text)});
}

}  // namespace

std::string too_large_text(uint64_t max_bytes) {
  return fmt::format("larger than {} MiB", max_bytes >> 20);
}

std::expected<UniqueFd, FileError> open_regular_file(const Path& path, int access,
                                                     LinkPolicy links) {
  // Without O_NONBLOCK opening a FIFO waits for a writer for ever.
  int flags = access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == LinkPolicy::refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    const int error = errno;
    struct stat info;
    // ELOOP also stands for a loop in the folders above; only a link in the
    // last place is the refusal.
    if (error == ELOOP && links == LinkPolicy::refuse && ::lstat(path.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode)) {
      return refusal(std::string(link_refused_text));
    }
    return failed(error);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  // A folder keeps the text a read of it has always given.
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return refusal(std::string(not_regular_text));
  // Reads and writes of a regular file then behave as without the flag.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return failed(errno);
  }
  return fd;
}

std::expected<std::string, FileError> read_whole_file(const Path& path, uint64_t max_bytes,
                                                      LinkPolicy links) {
  auto fd = open_regular_file(path, O_RDONLY, links);
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat info;
  if (::fstat(fd->get(), &info) != 0) return failed(errno);
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return refusal(too_large_text(max_bytes));

  std::string content;
  try {
    content.reserve(static_cast<size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
      // One byte past the limit is enough to tell a file that grew too large
      // (no byte past a limit that has no number beyond it).
      const uint64_t left = max_bytes - content.size();
      const uint64_t room = left == std::numeric_limits<uint64_t>::max() ? left : left + 1;
      const ssize_t got =
          ::read(fd->get(), buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, room)));
      if (got < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      if (got == 0) return content;
      content.append(buffer, static_cast<size_t>(got));
      if (content.size() > max_bytes) return refusal(too_large_text(max_bytes));
    }
  } catch (const std::bad_alloc&) {
    return failed(ENOMEM);
  }
}

}  // namespace zelk
