// Keyboard focus that goes round the window and never ends up nowhere.
//
// The page moves the focus through its own controls with Tab and Shift+Tab;
// past its last control (or before its first) it hands the focus back to the
// toolkit. GTK then looks for the next widget to focus, finds no other one in
// the window and, the web view not being focusable in GTK's sense, settles on
// one of the view's own hidden helper widgets, where every further key is
// lost. Here the focus comes back to the view instead, and the key that left
// the page is given to it once more, so that the page goes round to its first
// control (or its last, going back), as a browser does with its content.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace zelk {

// Keeps the focus of `window` going round through `view`, for as long as
// the view is shown (a message shown in its place has its own focus, which
// GTK moves without help). The window keeps what this needs; `view` must
// live as long as `window`.
void keep_focus_cycling_through(GtkWindow* window, GtkWidget* view);

}  // namespace zelk
