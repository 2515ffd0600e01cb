#include "shell/display_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace zelk {
namespace {

// The display number of ":N", ":N.S" and "unix:N"; none for a display on
// another host or one named by a path.
std::optional<std::string> local_display_number(std::string_view display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return std::nullopt;
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.size() > 9) return std::nullopt;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(number);
}

// A connection to the socket named `name`, abstract when `abstract`, as Xlib
// tries them: the abstract one first, then the one in the file system.
int connect_to(const std::string& name, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (name.size() + offset >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

DisplayAnswer probe_x_display(std::string_view display, std::chrono::milliseconds limit) {
  auto number = local_display_number(display);
  if (!number) return DisplayAnswer::unknown;
  const std::string name = "/tmp/.X11-unix/X" + *number;
  int fd = connect_to(name, true);
  if (fd < 0) fd = connect_to(name, false);
  if (fd < 0) return DisplayAnswer::unknown;
  // A little-endian client of protocol 11.0 with no authorisation: the server
  // answers that at once, if only to refuse it.
  const unsigned char opening[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (send(fd, opening, sizeof opening, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof opening)) {
    close(fd);
    return DisplayAnswer::unknown;
  }
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&wait, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  close(fd);
  if (ready == 0) return DisplayAnswer::silent;
  return ready > 0 ? DisplayAnswer::answers : DisplayAnswer::unknown;
}

}  // namespace zelk
