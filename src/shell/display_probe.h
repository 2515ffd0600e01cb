// Whether the X server of a local display answers at all, asked before GTK
// opens it: GTK waits for the server's first answer with no time limit, so
// a server that takes the connection and never answers would hold the
// start for ever, without a word. Any thread.
#pragma once

#include <chrono>
#include <string_view>

namespace zelk {

enum class DisplayAnswer {
  answers,  // the server answered the connection's opening, whatever it said
  silent,   // the server took the connection and said nothing within the limit
  unknown,  // not a local display, or nothing took the connection: GTK says why
};

// Opens a connection to the local X display `display` (":N", ":N.S",
// "unix:N"), sends the opening every client sends and waits up to `limit` for
// the first byte of the answer. The connection is closed again either way.
DisplayAnswer probe_x_display(std::string_view display, std::chrono::milliseconds limit);

}  // namespace zelk
