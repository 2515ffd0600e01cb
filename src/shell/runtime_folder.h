// The runtime folder WebKit's sandbox puts its sockets in. WebKit names its
// D-Bus proxy sockets "$XDG_RUNTIME_DIR/webkitgtk/bus-proxy-XXXXXX" (and
// "a11y-proxy-XXXXXX" beside it), falling back to the cache folder when the
// variable is unset. A socket name longer than the kernel allows cannot be
// bound: the proxy fails, bubblewrap cannot find the socket to bind into the
// sandbox and the web process never starts. Whoever can enter the folder, or
// any folder on its path, can reach, replace or remove those sockets. So a
// long, missing or reachable runtime folder is replaced, before GTK or WebKit
// read it, by a short one that is this user's alone. The sandbox itself is
// never turned off.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zelk {

// The longest socket name WebKit makes under the runtime folder, after the
// folder itself.
inline constexpr std::string_view k_webkit_socket_tail = "/webkitgtk/a11y-proxy-XXXXXX";

// Room for a socket name, its terminating NUL included (sun_path).
inline constexpr size_t k_socket_name_room = 108;

// Whether WebKit's socket names under `folder` fit a socket address.
bool socket_names_fit(std::string_view folder);

// Whether `folder` is usable as `uid`'s runtime folder as it stands: an
// absolute path without "." or ".." whose socket names fit, naming a folder
// itself (not a link) that `uid` owns and nobody else may enter, reached
// from "/" through folders only (no link), each owned by `uid` or root and
// writable by no one else, unless it is a sticky folder owned by root (as
// /tmp is), where no one can take away or replace another's name.
bool runtime_folder_usable(const std::string& folder, uid_t uid);

// A runtime folder chosen for this process. `made` when it is a fallback
// folder that this process made: it is held (locked) for as long as the
// object lives, so that no other start takes it for a stale one, and is
// removed with remove_made_runtime_folder when the program ends.
struct RuntimeFolder {
  std::string path;
  bool made = false;
  UniqueFd held;
};

// The runtime folder to give WebKit in an environment whose XDG_RUNTIME_DIR
// is `current` (null when unset): `current` itself when usable, else
// "{sessions}/{uid}" when that is usable, else a fresh private
// "{tmp}/zelk-{uid}-XXXXXX". A folder made before is never used again, since
// what was put into it meanwhile cannot be told from what WebKit made; the
// ones that no running start holds, private and owned by `uid`, are removed
// first, so that folders left by a start that did not end well do not pile
// up. `tmp` is "/tmp" and `sessions` "/run/user" in the program; tests pass
// their own. Failure: no folder could be had. Blocking; before any thread.
std::expected<RuntimeFolder, std::string> choose_runtime_folder(
    const char* current, uid_t uid, const std::string& tmp = "/tmp",
    const std::string& sessions = "/run/user");

// Removes a folder that choose_runtime_folder made, with everything in it
// (reached without following any link), and lets go of it; a folder it did
// not make is left alone. Failures are ignored: what is left is removed as
// stale by a later start.
void remove_made_runtime_folder(RuntimeFolder& folder);

// Sets XDG_RUNTIME_DIR for this process to choose_runtime_folder's answer,
// and removes a folder it made when the process exits. Call before anything
// starts a thread or reads the variable (GLib keeps the first value it
// reads). A failure is reported on stderr and the variable left as it was:
// the window then says that its page stopped.
void give_webkit_a_runtime_folder();

}  // namespace zelk
