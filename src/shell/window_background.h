// The window's own colour, shown from its first frame until the page paints.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace zelk {

// Gives `window` the background `rgba` (red, green, blue, alpha) everywhere
// the toolkit draws it, and on X11 also the server-side background that the
// X server shows between mapping the window and the toolkit's first frame.
// Call before the window is shown; it realizes the window.
void set_window_background(GtkWindow* window, const uint8_t rgba[4]);

}  // namespace zelk
