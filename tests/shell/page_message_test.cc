// The window's native messages on a real display: they open with none of
// their text selected, and with a button the focus goes to it and stays on
// it as Tab goes round.
#include "shell/page_message.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Runs the main loop until `done` holds or five seconds have passed.
bool run_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Runs what the main loop has ready, until nothing is.
void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void collect_labels(GtkWidget* widget, std::vector<GtkLabel*>& labels) {
  if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)) labels.push_back(GTK_LABEL(widget));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    collect_labels(child, labels);
  }
}

// The shown labels of `window` whose text has a selection.
std::vector<std::string> selected_labels(GtkWindow* window) {
  std::vector<GtkLabel*> labels;
  collect_labels(GTK_WIDGET(window), labels);
  std::vector<std::string> selected;
  for (GtkLabel* label : labels) {
    int start = 0;
    int end = 0;
    if (gtk_label_get_selection_bounds(label, &start, &end)) {
      selected.emplace_back(gtk_label_get_text(label));
    }
  }
  return selected;
}

// The label of the button that has the focus, or "" when none has it.
std::string focused_button(GtkWindow* window) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  while (focus != nullptr && !GTK_IS_BUTTON(focus)) focus = gtk_widget_get_parent(focus);
  if (focus == nullptr) return "";
  const char* label = gtk_button_get_label(GTK_BUTTON(focus));
  return label != nullptr ? label : "";
}

class NativeMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check()) GTEST_SKIP() << "no display to open a window on";
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    settle();
  }
  // The window with its page (a focusable stand-in for the web view) shown
  // and focused, as it is when the page stops.
  void open_page() {
    window_ = GTK_WINDOW(gtk_window_new());
    page_ = gtk_button_new_with_label("page");
    gtk_window_set_child(window_, message_.wrap(page_));
    gtk_window_present(window_);
    gtk_widget_grab_focus(page_);
    ASSERT_TRUE(run_until([&] {
      return gtk_widget_get_mapped(page_) && gtk_root_get_focus(GTK_ROOT(window_)) == page_;
    }));
  }
  // The focus comes to the button `label` with no text selected, and stays
  // there as Tab goes round: the button is the message's only stop.
  void expect_focus_kept_on(const std::string& label) {
    ASSERT_TRUE(run_until([&] { return focused_button(window_) == label; }))
        << "the focus is on \"" << focused_button(window_) << "\"";
    EXPECT_EQ(selected_labels(window_), std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) g_signal_emit_by_name(window_, "move-focus", GTK_DIR_TAB_FORWARD);
    EXPECT_EQ(focused_button(window_), label);
    EXPECT_EQ(selected_labels(window_), std::vector<std::string>{});
  }

  PageMessage message_;
  GtkWindow* window_ = nullptr;
  GtkWidget* page_ = nullptr;
};

// Catches the stack handing the focus to the message's text, which selected
// all of it, ahead of the button.
TEST_F(NativeMessage, OpensWithNothingSelectedAndTheFocusOnItsButton) {
  open_page();
  bool reloaded = false;
  message_.show("The page stopped unexpectedly",
                "Your files are safe: anything Zelk was doing goes on, and every move is kept in "
                "History & undo.",
                "Reload", [&] { reloaded = true; });
  expect_focus_kept_on("Reload");
  message_.hide();
  EXPECT_TRUE(run_until([&] { return gtk_root_get_focus(GTK_ROOT(window_)) == page_; }));
  EXPECT_FALSE(reloaded);
}

// Catches the same for a message without a button, whose text is then the
// one stop the keyboard has.
TEST_F(NativeMessage, WithoutAButtonOpensWithNothingSelected) {
  open_page();
  message_.show("The development server is not running",
                "Nothing answers on 127.0.0.1:1450. Start it with “npm run dev” in the ui folder; "
                "the page loads as soon as it answers.",
                "", nullptr);
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_mapped(page_); }));
  settle();
  EXPECT_EQ(selected_labels(window_), std::vector<std::string>{});
}

// Catches the window's first focus going to the failure's text, which
// selected all of it, before the Close button took the focus.
TEST_F(NativeMessage, StartFailureOpensWithNothingSelectedAndTheFocusOnClose) {
  window_ = GTK_WINDOW(gtk_window_new());
  g_object_ref(window_);  // Close destroys it; the fixture's teardown too.
  show_start_failure(window_, "the data folder /x could not be made or read: Permission denied");
  expect_focus_kept_on("Close");
  gtk_window_destroy(window_);
  g_object_unref(window_);
  window_ = nullptr;
}

}  // namespace
}  // namespace zelk
