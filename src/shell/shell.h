// The window shell: a GTK application holding one window, "main", whose web
// view shows the embedded page and carries its requests to the core.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window ("--automation" on the command
  // line). Only the test build's entry point sets this; the application then
  // runs without the single-instance rule, as each driver session starts
  // its own copy.
  bool automation_allowed = false;
  // Loads the page from the configured development server, as a development
  // build does ("--dev-server"), so that the tests can try a server that is
  // not running. Only the test build's entry point sets this.
  bool dev_server = false;
};

// The process's entry: makes the application context on a thread with an
// 8 MiB stack, builds the GTK application and runs its main loop on this
// thread. Returns the process's exit status: 0 after the window closed or
// after a second start was handed to the running instance, 101 when the
// context could not be made, 1 for any other start-up failure (reported on
// stderr as "Zelk could not start: …").
int run(int argc, char** argv, const ShellOptions& options = {});

// The running instance's answer to a second start: the window labelled
// "main" is un-minimised, shown and given the focus, in that order. The
// second start's arguments and working folder are not used. Main thread.
void focus_main_window(GtkApplication* app, const std::vector<std::string>& arguments,
                       std::string_view working_folder);

}  // namespace zelk
