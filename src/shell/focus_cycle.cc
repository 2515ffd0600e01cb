#include "shell/focus_cycle.h"

namespace zelk {
namespace {

// Only GTK's own search for the next widget puts the focus on a helper inside
// the view (the page never does), so finding it there, or nowhere, means the
// page has handed the focus on. A popup of the page's (a select's list) has
// a surface of its own and keeps its focus.
bool focus_lost(GtkWindow* window, GtkWidget* view) {
  if (!gtk_widget_get_mapped(view)) return false;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  if (focus == nullptr) return true;
  return focus != view && gtk_widget_is_ancestor(focus, view) &&
         gtk_widget_get_native(focus) == GTK_NATIVE(window);
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint, guint, GdkModifierType,
                        gpointer data) {
  auto* view = static_cast<GtkWidget*>(data);
  GtkWindow* window = GTK_WINDOW(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  if (!focus_lost(window, view)) return FALSE;
  gtk_widget_grab_focus(view);
  // The press that took the focus out of the page comes round once more: the
  // page left it to the toolkit, and the view, no longer focused, let it go
  // by. Handed to the view, that press is let go once more, and then, the
  // view being clear of it, goes to the page, which has let go of its focus
  // and so starts again from its first control (or its last, going back), as
  // a browser does with its content.
  if (!gtk_event_controller_key_forward(controller, view)) {
    gtk_event_controller_key_forward(controller, view);
  }
  return TRUE;
}

}  // namespace

void keep_focus_cycling_through(GtkWindow* window, GtkWidget* view) {
  GtkEventController* keys = gtk_event_controller_key_new();
  // Seen before the widget that has the focus.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), view);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace zelk
