#include "shell/page_message.h"

#include <string>

namespace zelk {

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
  button_ = GTK_BUTTON(gtk_button_new());
  gtk_widget_set_halign(GTK_WIDGET(button_), GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(box_), GTK_WIDGET(heading_));
  gtk_box_append(GTK_BOX(box_), GTK_WIDGET(detail_));
  gtk_box_append(GTK_BOX(box_), GTK_WIDGET(button_));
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
  char* markup = g_markup_printf_escaped("<span size=\"large\" weight=\"bold\">%s</span>",
                                         std::string(heading).c_str());
  gtk_label_set_markup(heading_, markup);
  g_free(markup);
  gtk_label_set_text(detail_, std::string(detail).c_str());
  gtk_button_set_label(button_, std::string(action).c_str());
  gtk_widget_set_visible(GTK_WIDGET(button_), !action.empty());
  on_action_ = std::move(on_action);
  gtk_stack_set_visible_child(stack_, box_);
  if (!action.empty()) gtk_widget_grab_focus(GTK_WIDGET(button_));
}

void PageMessage::hide() {
  gtk_stack_set_visible_child(stack_, view_);
  gtk_widget_grab_focus(view_);
}

bool PageMessage::shown() const { return gtk_stack_get_visible_child(stack_) == box_; }

}  // namespace zelk
