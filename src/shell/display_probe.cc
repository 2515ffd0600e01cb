#include "shell/display_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;

// An X display name as Xlib (through xcb) reads it:
// [protocol/][host]:number[.screen], a host in brackets losing them.
struct XDisplayName {
  std::optional<std::string> protocol;
  std::string host;
  unsigned number = 0;
};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<XDisplayName> parse_x_display(std::string_view display) {
  XDisplayName parsed;
  const size_t slash = display.rfind('/');
  if (slash != std::string_view::npos) {
    parsed.protocol = std::string(display.substr(0, slash));
    display.remove_prefix(slash + 1);
  }
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = display.substr(0, colon);
  std::string_view rest = display.substr(colon + 1);
  const std::string_view number = rest.substr(0, rest.find('.'));
  if (!all_digits(number) || number.size() > 5) return std::nullopt;
  if (number.size() < rest.size() && !all_digits(rest.substr(number.size() + 1))) {
    return std::nullopt;
  }
  parsed.number = static_cast<unsigned>(std::strtoul(std::string(number).c_str(), nullptr, 10));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  parsed.host = std::string(host);
  return parsed;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits until `fd` is ready for `events` or the deadline passes: the poll's
// count, 0 when the deadline passed first.
int wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd wait{fd, events, 0};
  int ready;
  do {
    ready = poll(&wait, 1, remaining_ms(deadline));
  } while (ready < 0 && errno == EINTR);
  return ready;
}

// The outcome of connecting: a connection, a peer that took none (refused,
// missing), or one that did not finish by the deadline.
struct Connection {
  UniqueFd fd;
  bool timed_out = false;
};

// A non-blocking connection to `address`, so that the deadline also bounds
// a connection that never completes.
Connection connect_before(int family, const sockaddr* address, socklen_t length,
                          Clock::time_point deadline) {
  Connection result;
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return result;
  if (connect(fd.get(), address, length) == 0) {
    result.fd = std::move(fd);
    return result;
  }
  if (errno != EINPROGRESS) return result;
  if (wait_for(fd.get(), POLLOUT, deadline) == 0) {
    result.timed_out = true;
    return result;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
    result.fd = std::move(fd);
  }
  return result;
}

// A connection to the socket named `name`, abstract when `abstract`.
Connection connect_unix(std::string_view name, bool abstract, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (name.size() + offset >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
  return connect_before(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

// A connection to port `port` of `host`, its addresses tried in the order
// the resolver gives them, as Xlib tries them.
Connection connect_tcp(const std::string& host, const std::optional<std::string>& protocol,
                       unsigned port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  if (protocol == "inet") hints.ai_family = AF_INET;
  if (protocol == "inet6") hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? "localhost" : host.c_str(), std::to_string(port).c_str(), &hints,
                  &found) != 0) {
    return {};
  }
  Connection connection;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    connection =
        connect_before(address->ai_family, address->ai_addr, address->ai_addrlen, deadline);
    if (connection.fd || connection.timed_out) break;
  }
  freeaddrinfo(found);
  return connection;
}

// The connection Xlib makes for `name`: a host (other than "unix") over
// TCP, else the local socket, abstract first, then the file, then, for a
// bare ":N", TCP to this machine.
Connection connect_x(const XDisplayName& name, Clock::time_point deadline) {
  const unsigned port = 6000 + name.number;
  const bool unix_protocol = name.protocol == "unix";
  if (!unix_protocol && !name.host.empty() && name.host != "unix") {
    if (name.protocol && *name.protocol != "tcp" && *name.protocol != "inet" &&
        *name.protocol != "inet6") {
      return {};
    }
    return connect_tcp(name.host, name.protocol, port, deadline);
  }
  if (name.protocol && !unix_protocol) return {};
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(name.number);
  Connection connection = connect_unix(socket, true, deadline);
  if (!connection.fd && !connection.timed_out) connection = connect_unix(socket, false, deadline);
  if (!connection.fd && !connection.timed_out && !name.protocol && name.host.empty()) {
    connection = connect_tcp("localhost", std::nullopt, port, deadline);
  }
  return connection;
}

// Sends `opening` on `connection` and waits, until the deadline, for the
// first byte of whatever comes back.
DisplayAnswer ask(Connection connection, const void* opening, size_t size,
                  Clock::time_point deadline) {
  if (connection.timed_out) return DisplayAnswer::silent;
  if (!connection.fd) return DisplayAnswer::unknown;
  if (send(connection.fd.get(), opening, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    return DisplayAnswer::unknown;
  }
  const int ready = wait_for(connection.fd.get(), POLLIN, deadline);
  if (ready == 0) return DisplayAnswer::silent;
  // A server that hangs up fails GTK's opening at once, which then tries
  // the next backend: only a byte is an answer.
  char first;
  if (ready > 0 && recv(connection.fd.get(), &first, 1, MSG_PEEK) == 1) {
    return DisplayAnswer::answers;
  }
  return DisplayAnswer::unknown;
}

}  // namespace

DisplayEnvironment DisplayEnvironment::current() {
  const auto read = [](const char* variable) -> std::optional<std::string> {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return {read("GDK_BACKEND"), read("DISPLAY"), read("WAYLAND_DISPLAY"), read("WAYLAND_SOCKET"),
          read("XDG_RUNTIME_DIR")};
}

std::vector<DisplayCandidate> displays_gtk_tries(const DisplayEnvironment& environment) {
  // GTK tries the backends GDK_BACKEND lists, in its order, "*" standing for
  // all of them in GTK's own order, Wayland before X11; each opens the
  // display its variables name and only a failure to connect moves on.
  std::vector<std::string_view> backends;
  const std::string listed = environment.gdk_backend.value_or("*");
  for (size_t start = 0; start < listed.size();) {
    size_t end = listed.find(',', start);
    if (end == std::string_view::npos) end = listed.size();
    const std::string_view backend = std::string_view(listed).substr(start, end - start);
    if (backend == "*") {
      backends.insert(backends.end(), {"wayland", "x11"});
    } else {
      backends.push_back(backend);
    }
    start = end + 1;
  }
  std::vector<DisplayCandidate> candidates;
  bool wayland_tried = false;
  bool x11_tried = false;
  for (std::string_view backend : backends) {
    if (backend == "wayland" && !wayland_tried) {
      wayland_tried = true;
      // A socket handed down is taken without a name to connect to.
      if (environment.wayland_socket) break;
      // libwayland's default name, and its rule for a relative one: under
      // the runtime folder, or no connection at all.
      const std::string name = environment.wayland_display.value_or("wayland-0");
      if (name.empty()) continue;
      if (name.front() == '/') {
        candidates.push_back({DisplayKind::wayland, name, name});
      } else if (environment.runtime_dir && !environment.runtime_dir->empty()) {
        candidates.push_back({DisplayKind::wayland, name, *environment.runtime_dir + "/" + name});
      }
    } else if (backend == "x11" && !x11_tried) {
      x11_tried = true;
      if (environment.display && !environment.display->empty()) {
        candidates.push_back({DisplayKind::x11, *environment.display, *environment.display});
      }
    } else if (backend != "wayland" && backend != "x11") {
      break;
    }
  }
  return candidates;
}

DisplayAnswer probe_x_display(std::string_view display, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto name = parse_x_display(display);
  if (!name) return DisplayAnswer::unknown;
  // A little-endian client of protocol 11.0 with no authorisation: the server
  // answers that at once, if only to refuse it.
  const unsigned char opening[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return ask(connect_x(*name, deadline), opening, sizeof opening, deadline);
}

DisplayAnswer probe_wayland_display(std::string_view path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // wl_display (object 1).sync (opcode 0), 12 bytes, its callback the
  // client's first new object (2), in the machine's byte order as the
  // protocol wants; the compositor answers with the callback's done.
  const uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
  return ask(connect_unix(path, false, deadline), sync, sizeof sync, deadline);
}

std::optional<DisplayCandidate> silent_display(const std::vector<DisplayCandidate>& candidates,
                                               std::chrono::milliseconds limit) {
  for (const DisplayCandidate& candidate : candidates) {
    const DisplayAnswer answer = candidate.kind == DisplayKind::x11
                                     ? probe_x_display(candidate.address, limit)
                                     : probe_wayland_display(candidate.address, limit);
    if (answer == DisplayAnswer::silent) return candidate;
    if (answer == DisplayAnswer::answers) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zelk
