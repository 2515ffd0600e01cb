// Which display GTK's opening would try, in its order, and what a probe of
// one tells: a server that answers, one that takes the connection and says
// nothing, one that hangs up and none at all, over Unix sockets and TCP.
#include "shell/display_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

}  // namespace

// Defined in zelk itself rather than the unnamed namespace, so googletest finds it by
// argument-dependent lookup and prints a failing candidate as "X11 :0 at :0".
void PrintTo(const DisplayCandidate& candidate, std::ostream* out) {
  *out << (candidate.kind == DisplayKind::x11 ? "X11 " : "Wayland ") << candidate.name << " at "
       << candidate.address;
}

namespace {

// An X11 candidate uses its display name as its address as well, as displays_gtk_tries builds it.
DisplayCandidate x11(const std::string& name) { return {DisplayKind::x11, name, name}; }
DisplayCandidate wayland(const std::string& name, const std::string& path) {
  return {DisplayKind::wayland, name, path};
}

TEST(DisplaysGtkTries, FollowsGdkBackendAndWhatEachBackendConnectsTo) {
  struct Case {
    const char* what;
    DisplayEnvironment environment;
    std::vector<DisplayCandidate> expected;
  };
  // The field order is GDK_BACKEND, DISPLAY, WAYLAND_DISPLAY, WAYLAND_SOCKET and XDG_RUNTIME_DIR.
  const std::optional<std::string> unset;
  const std::string runtime = "/run/user/1000";
  // Traced for "x11,*": x11 is tried, then "*" expands to wayland and x11, and the second x11 is
  // skipped as already tried. In "x11,broadway,wayland", broadway stops the loop before wayland,
  // and an empty GDK_BACKEND gives no backends at all.
  const std::vector<Case> cases = {
      {"no GDK_BACKEND: Wayland first, then X11",
       {unset, ":0", "wayland-1", unset, runtime},
       {wayland("wayland-1", runtime + "/wayland-1"), x11(":0")}},
      {"an absolute Wayland name is the socket's path",
       {unset, unset, "/tmp/compositor", unset, unset},
       {wayland("/tmp/compositor", "/tmp/compositor")}},
      {"a relative Wayland name without a runtime folder connects nowhere",
       {unset, ":0", "wayland-1", unset, unset},
       {x11(":0")}},
      {"libwayland's default name where WAYLAND_DISPLAY is unset",
       {unset, ":0", unset, unset, runtime},
       {wayland("wayland-0", runtime + "/wayland-0"), x11(":0")}},
      {"GDK_BACKEND=x11 never opens Wayland",
       {"x11", ":0", "wayland-1", unset, runtime},
       {x11(":0")}},
      {"GDK_BACKEND=wayland never opens X11",
       {"wayland", ":0", "wayland-1", unset, runtime},
       {wayland("wayland-1", runtime + "/wayland-1")}},
      {"GDK_BACKEND's order",
       {"x11,wayland", ":1", "/w", unset, unset},
       {x11(":1"), wayland("/w", "/w")}},
      {"\"*\" after a backend adds only the others",
       {"x11,*", ":1", "/w", unset, unset},
       {x11(":1"), wayland("/w", "/w")}},
      {"a handed-down Wayland socket: nothing GTK opens is known",
       {unset, ":0", "wayland-1", "5", runtime},
       {}},
      {"a backend that cannot be probed ends the list",
       {"x11,broadway,wayland", ":0", "/w", unset, unset},
       {x11(":0")}},
      {"an empty GDK_BACKEND opens nothing", {"", ":0", "/w", unset, unset}, {}},
      {"an empty DISPLAY is no X display", {"x11", "", unset, unset, unset}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(displays_gtk_tries(c.environment), c.expected) << c.what;
  }
}

// A listening socket that takes connections (the kernel's backlog) and,
// as `behaviour` says, never reads them, writes a byte to the first, or closes it.
enum class Server { silent, answers, hangs_up };

// The listen backlog lets the kernel complete connections no one accepts, which is how the silent
// server takes a connection and never answers.
class Listener {
 public:
  Listener(UniqueFd fd, Server behaviour) : fd_(std::move(fd)) {
    EXPECT_EQ(::listen(fd_.get(), 4), 0) << std::strerror(errno);
    if (behaviour == Server::silent) return;
    // The thread captures `this`, so the Listener must stay where it was built; the helpers below
    // emplace it in place for that reason.
    serving_ = std::thread([this, behaviour] {
      pollfd wait{fd_.get(), POLLIN, 0};
      // The thread waits at most 10 s for a connection, so a case whose probe never connects still
      // lets the destructor's join return.
      if (::poll(&wait, 1, 10000) != 1) return;
      // For hangs_up, this connection is closed unread when the lambda ends, so the probe's peek
      // finds no byte and reports unknown.
      UniqueFd connection(::accept(fd_.get(), nullptr, nullptr));
      if (behaviour == Server::answers) {
        char opening[12];
        if (::read(connection.get(), opening, sizeof opening) > 0) {
          // One byte is enough, because the probe only peeks at the first byte.
          EXPECT_EQ(::write(connection.get(), "\1", 1), 1);
        }
        // Held until the probe has read the answer and hung up itself.
        char rest;
        while (::read(connection.get(), &rest, 1) > 0) {
        }
      }
    });
  }
  ~Listener() {
    // The thread is joined in the destructor body, before fd_ is closed, so the thread never polls
    // a closed descriptor.
    if (serving_.joinable()) serving_.join();
  }

 private:
  UniqueFd fd_;
  std::thread serving_;
};

void unix_listener(const std::string& path, Server behaviour, std::optional<Listener>& listener) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strncpy leaves the last byte of sun_path zero, so the path stays terminated even though bind
  // is passed the whole struct.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // After a failed bind, `listener` stays empty, and the probe then finds nothing listening.
    ADD_FAILURE() << path << ": " << std::strerror(errno);
    return;
  }
  listener.emplace(std::move(fd), behaviour);
}

// A listener on 127.0.0.1 at an X display's port (6000 + N) no one holds: N.
std::optional<unsigned> tcp_display(Server behaviour, std::optional<Listener>& listener) {
  // The start offset is derived from the process id, so concurrent test processes tend to try
  // different numbers; the range 900 to 999 means ports 6900 to 6999.
  for (unsigned number = 900 + static_cast<unsigned>(::getpid() % 50); number < 1000; ++number) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind means the port is taken, and fd is closed as the iteration ends.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      listener.emplace(std::move(fd), behaviour);
      return number;
    }
  }
  return std::nullopt;
}

TEST(DisplayProbe, TellsAnAnswerFromSilenceAndFromNoServer) {
  struct Case {
    const char* what;
    std::optional<Server> server;  // none: nothing listens
    DisplayAnswer expected;
  };
  const std::vector<Case> cases = {
      {"a server that answers", Server::answers, DisplayAnswer::answers},
      {"a server that takes the connection and says nothing", Server::silent,
       DisplayAnswer::silent},
      {"a server that hangs up", Server::hangs_up, DisplayAnswer::unknown},
      {"nothing listening", std::nullopt, DisplayAnswer::unknown},
  };
  for (const Case& c : cases) {
    {
      // A folder under /tmp keeps the socket path short, and connect_unix refuses any name that
      // does not fit in sun_path.
      testing::ScopedTempDir folder("/tmp");
      const std::string path = folder.join("wayland-9");
      std::optional<Listener> listener;
      if (c.server) unix_listener(path, *c.server, listener);
      // With the 300 ms limit, the silent case takes the whole limit before it returns.
      EXPECT_EQ(probe_wayland_display(path, 300ms), c.expected) << "Wayland: " << c.what;
    }
    {
      std::optional<Listener> listener;
      // In the nothing-listening case, a silent listener still reserves a free port, which is
      // released just below.
      std::optional<unsigned> number = tcp_display(c.server.value_or(Server::silent), listener);
      if (!number) {
        ADD_FAILURE() << "no free port for an X display on 127.0.0.1";
        continue;
      }
      // Nothing listening: the port just found free, let go again.
      if (!c.server) listener.reset();
      // A host in the name sends the probe over TCP to port 6000 + N, and ".0" exercises the
      // screen suffix.
      EXPECT_EQ(probe_x_display("127.0.0.1:" + std::to_string(*number) + ".0", 300ms), c.expected)
          << "X over TCP: " << c.what;
    }
  }
}

// Catches a silent compositor found first but passed over for the X server
// behind it, or a probe that went on past an answering one.
TEST(DisplayProbe, StopsAtTheFirstDisplayThatTakesTheConnection) {
  testing::ScopedTempDir folder("/tmp");
  const std::string silent = folder.join("silent");
  const std::string answering = folder.join("answering");
  std::optional<Listener> quiet;
  std::optional<Listener> talking;
  unix_listener(silent, Server::silent, quiet);
  unix_listener(answering, Server::answers, talking);
  // Nothing listens at this path, so its probe gives unknown and the search moves on to the next
  // candidate.
  const DisplayCandidate missing = wayland("missing", folder.join("missing"));
  EXPECT_EQ(silent_display({missing, wayland("silent", silent)}, 300ms), wayland("silent", silent));
  // The answering compositor comes first, so there is no result, even though a silent one follows.
  EXPECT_EQ(
      silent_display({missing, wayland("answering", answering), wayland("silent", silent)}, 300ms),
      std::nullopt);
  // When no candidate takes the connection, there is no result.
  EXPECT_EQ(silent_display({missing}, 300ms), std::nullopt);
}

}  // namespace
}  // namespace zelk
