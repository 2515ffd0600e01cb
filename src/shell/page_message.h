// A message in the window itself, in place of its page: said when the page
// cannot be shown (its web process stopped, or the development server is
// not running), with one button that brings the page back. Native widgets,
// so it shows whatever became of the web process. Also the window of a start
// that failed. Main thread only. The messages open with none of their text
// selected.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace zelk {

class PageMessage {
 public:
  // Holds `view` and, in its place when shown, the message. The answer is
  // the widget to make the window's child.
  GtkWidget* wrap(GtkWidget* view);

  // Shows the message instead of the page: a heading, a line under it and,
  // when `action` is not empty, a button that calls `on_action` (the button
  // takes the focus, so the keyboard reaches it at once).
  void show(std::string_view heading, std::string_view detail, std::string_view action,
            std::function<void()> on_action);

  // Shows the page again.
  void hide();

  bool shown() const;

 private:
  GtkStack* stack_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkLabel* heading_ = nullptr;
  GtkLabel* detail_ = nullptr;
  GtkButton* button_ = nullptr;
  std::function<void()> on_action_;
};

// Fills `window` with the start's failure, `message`, and a button that
// closes it, and shows it: a start from the desktop entry has no terminal to
// print to. Plain widgets, the same on every GTK 4.
void show_start_failure(GtkWindow* window, const std::string& message);

}  // namespace zelk
