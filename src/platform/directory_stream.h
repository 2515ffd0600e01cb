// The one owner of a folder's listing stream (a DIR*): every loop over a
// folder's names reads through it, so none closes its stream its own way
// or forgets to on a way out.
#pragma once

#include <dirent.h>

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/unique_fd.h"

namespace zelk {

// Owns one open directory stream and closes it exactly once. Move-only; one
// thread at a time.
class DirectoryStream {
 public:
  // A stream over `folder`, an open and readable folder descriptor that it
  // takes over: closed with the stream, or at once when no stream can be
  // made on it, which gives the errno.
  static std::expected<DirectoryStream, int> adopt(UniqueFd folder);

  // One name as the listing gave it; `name` lasts until the next call.
  struct Name {
    std::string_view name;
    bool regular = false;  // listed as a regular file (false where the file system does not say)
  };

  // The next name in the order the system lists them, "." and ".." left
  // out; none at the end of the listing or when reading fails, which
  // error() then tells.
  std::optional<Name> next();

  // The errno of the read that failed; 0 while none has.
  int error() const { return error_; }

 private:
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  explicit DirectoryStream(DIR* dir) : dir_(dir) {}

  std::unique_ptr<DIR, Closer> dir_;
  int error_ = 0;
};

}  // namespace zelk
