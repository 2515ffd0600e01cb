// Whether the display GTK is about to open answers at all, asked before GTK
// opens it: GTK waits for an X server's first answer, and for a Wayland
// compositor's, with no time limit, so a server that takes the connection and
// never answers would hold the start for ever, without a word. Any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

enum class DisplayAnswer {
  answers,  // the server answered the connection's opening, whatever it said
  silent,   // the connection was not made, or nothing was said, within the limit
  unknown,  // nothing took the connection, or the server hung up: GTK moves on
            // to its next backend or says why it failed
};

enum class DisplayKind { x11, wayland };

// One display GTK's opening tries: `name` as the environment gives it (an X
// display name, or the Wayland socket's name), `address` what a client
// connects to (the X display name again, or the Wayland socket's path).
struct DisplayCandidate {
  DisplayKind kind;
  std::string name;
  std::string address;
  bool operator==(const DisplayCandidate&) const = default;
};

// The variables GTK's opening reads; unset ones are empty.
struct DisplayEnvironment {
  std::optional<std::string> gdk_backend;
  std::optional<std::string> display;
  std::optional<std::string> wayland_display;
  std::optional<std::string> wayland_socket;
  std::optional<std::string> runtime_dir;

  // This process's environment, as it stands.
  static DisplayEnvironment current();
};

// The displays GTK's opening would try, in its order, each only where the
// one before took no connection. A backend the probe cannot try (a Wayland
// socket handed down, another backend named) ends the list: what GTK opens
// after it is not known.
std::vector<DisplayCandidate> displays_gtk_tries(const DisplayEnvironment& environment);

// Opens a connection to the X display `display` (":N", ":N.S", "unix:N",
// "host:N", "tcp/host:N"), as Xlib does, sends the opening every client sends
// and waits up to `limit`, the connection's making included, for the first
// byte of the answer. The connection is closed again either way.
DisplayAnswer probe_x_display(std::string_view display, std::chrono::milliseconds limit);

// Connects to the Wayland socket at `path`, asks the compositor for a
// round trip (wl_display.sync) and waits up to `limit` for any event.
DisplayAnswer probe_wayland_display(std::string_view path, std::chrono::milliseconds limit);

// The first of `candidates` that takes the connection and says nothing within
// `limit`; none where the first one to take it answers, or none does. Costs
// one round trip with a display that answers.
std::optional<DisplayCandidate> silent_display(const std::vector<DisplayCandidate>& candidates,
                                               std::chrono::milliseconds limit);

}  // namespace zelk
