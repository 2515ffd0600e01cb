// The runtime folder WebKit's sandbox puts its sockets in. WebKit names its
// D-Bus proxy sockets "$XDG_RUNTIME_DIR/webkitgtk/bus-proxy-XXXXXX" (and
// "a11y-proxy-XXXXXX" beside it), falling back to the cache folder when the
// variable is unset. A socket name longer than the kernel allows cannot be
// bound: the proxy fails, bubblewrap cannot find the socket to bind into the
// sandbox and the web process never starts. So a long, missing or shared
// runtime folder is replaced, before GTK or WebKit read it, by a short one
// that is this user's alone. The sandbox itself is never turned off.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zelk {

// The longest socket name WebKit makes under the runtime folder, after the
// folder itself.
inline constexpr std::string_view k_webkit_socket_tail = "/webkitgtk/a11y-proxy-XXXXXX";

// Room for a socket name, its terminating NUL included (sun_path).
inline constexpr size_t k_socket_name_room = 108;

// Whether WebKit's socket names under `folder` fit a socket address.
bool socket_names_fit(std::string_view folder);

// Whether `folder` is usable as `uid`'s runtime folder as it stands: an
// absolute path whose socket names fit, naming a folder itself (not a link)
// that `uid` owns and nobody else may enter.
bool runtime_folder_usable(const std::string& folder, uid_t uid);

// Makes or reuses `folder` as `uid`'s private runtime folder: made with mode
// 0700 when missing; kept when it is a folder (reached without a link) that
// `uid` owns, its mode narrowed to 0700 through the opened folder; refused
// otherwise (someone else's, a link, a file). Failure: why it was refused.
std::expected<void, std::string> make_private_runtime_folder(const std::string& folder, uid_t uid);

// The runtime folder to give WebKit in an environment whose XDG_RUNTIME_DIR
// is `current` (null when unset): `current` itself when usable, else
// "/run/user/{uid}" when that is usable, else "{tmp}/zelk-{uid}" made or
// reused privately, else a fresh "{tmp}/zelk-{uid}-XXXXXX". `tmp` is "/tmp"
// in the program; tests pass their own. Failure: no folder could be had.
std::expected<std::string, std::string> choose_runtime_folder(const char* current, uid_t uid,
                                                              const std::string& tmp = "/tmp");

// Sets XDG_RUNTIME_DIR for this process to choose_runtime_folder's answer.
// Call before anything starts a thread or reads the variable (GLib keeps
// the first value it reads). A failure is reported on stderr and the
// variable left as it was: the window then says that its page stopped.
void give_webkit_a_runtime_folder();

}  // namespace zelk
