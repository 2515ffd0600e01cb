/*
 * Switches a window's content between the web view and a centred message panel with a heading, a
 * wrapped detail and an optional button. wrap must run first: it puts the view and the panel in
 * one stack and returns that stack for the caller to place. show fills the panel and brings it
 * forward, while hide brings the view back and returns the focus to it, and shown reports which of
 * the two is in front. show_start_failure stands apart, replacing a window's whole content with a
 * fixed failure notice and a Close button.
 */
#include "shell/page_message.h"

#include <string>

namespace zelk {

// The panel is built once here and reused by every show; the view starts as the visible child.
GtkWidget* PageMessage::wrap(GtkWidget* view) {
  view_ = view;
  stack_ = GTK_STACK(gtk_stack_new());
  gtk_stack_add_child(stack_, view);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(box_, 36);
  gtk_widget_set_margin_end(box_, 36);
  heading_ = GTK_LABEL(gtk_label_new(nullptr));
  detail_ = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_wrap(detail_, TRUE);
  gtk_label_set_max_width_chars(detail_, 60);
  gtk_label_set_justify(detail_, GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(detail_, TRUE);
  // Selectable for copying, but no focus stop: the stack hands the focus to
  // the first widget that takes it, and a label given the focus selects all
  // of its text.
  gtk_widget_set_can_focus(GTK_WIDGET(detail_), FALSE);
  button_ = GTK_BUTTON(gtk_button_new());
  gtk_widget_set_halign(GTK_WIDGET(button_), GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(box_), GTK_WIDGET(heading_));
  gtk_box_append(GTK_BOX(box_), GTK_WIDGET(detail_));
  gtk_box_append(GTK_BOX(box_), GTK_WIDGET(button_));
  // The unary plus makes the lambda a plain function pointer for GLib; `this` is the data, so the
  // PageMessage must outlive the button.
  g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* message = static_cast<PageMessage*>(data);
                     // Copied first: the action may show a new message.
                     auto action = message->on_action_;
                     if (action) action();
                   }),
                   this);
  gtk_stack_add_child(stack_, box_);
  gtk_stack_set_visible_child(stack_, view);
  return GTK_WIDGET(stack_);
}

void PageMessage::show(std::string_view heading, std::string_view detail, std::string_view action,
                       std::function<void()> on_action) {
  // The heading is escaped, so a "<" or "&" in it shows as written; std::string gives the
  // null-terminated text a string_view may lack.
  char* markup = g_markup_printf_escaped("<span size=\"large\" weight=\"bold\">%s</span>",
                                         std::string(heading).c_str());
  gtk_label_set_markup(heading_, markup);
  g_free(markup);
  gtk_label_set_text(detail_, std::string(detail).c_str());
  gtk_button_set_label(button_, std::string(action).c_str());
  // An empty action hides the button and, below, leaves the focus where it was.
  gtk_widget_set_visible(GTK_WIDGET(button_), !action.empty());
  on_action_ = std::move(on_action);
  gtk_stack_set_visible_child(stack_, box_);
  if (!action.empty()) gtk_widget_grab_focus(GTK_WIDGET(button_));
}

void PageMessage::hide() {
  gtk_stack_set_visible_child(stack_, view_);
  // Without this the focus would stay on a widget of the hidden panel.
  gtk_widget_grab_focus(view_);
}

void show_start_failure(GtkWindow* window, const std::string& message) {
  gtk_window_set_title(window, "Zelk could not start");
  gtk_window_set_resizable(window, FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_set_margin_top(box, 20);
  gtk_widget_set_margin_bottom(box, 16);
  gtk_widget_set_margin_start(box, 20);
  gtk_widget_set_margin_end(box, 20);
  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading),
                       "<span size=\"large\" weight=\"bold\">Zelk could not start</span>");
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  // The message is set as plain text, so nothing in it is read as markup.
  GtkWidget* text = gtk_label_new(message.c_str());
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  // Selectable for copying, but the window's first focus goes to the button:
  // a label given the focus selects all of its text.
  gtk_widget_set_can_focus(text, FALSE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  GtkWidget* close = gtk_button_new_with_label("Close");
  gtk_widget_set_halign(close, GTK_ALIGN_END);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_destroy), window);
  gtk_box_append(GTK_BOX(box), heading);
  gtk_box_append(GTK_BOX(box), text);
  gtk_box_append(GTK_BOX(box), close);
  gtk_window_set_child(window, box);
  // As default widget, Close is activated by Enter anywhere in the window.
  gtk_window_set_default_widget(window, close);
  gtk_window_present(window);
  gtk_widget_grab_focus(close);
}

// True while the message panel, not the view, is the stack's visible child.
bool PageMessage::shown() const { return gtk_stack_get_visible_child(stack_) == box_; }

}  // namespace zelk
