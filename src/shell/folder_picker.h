// The dialog plugin's `open` command: the system's folder chooser, modal to
// the window. Answers the chosen folder's path as a JSON string, or null when
// the user cancels; the answer comes exactly once whether the chooser is
// accepted, cancelled, hidden or destroyed.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <string>
#include <string_view>

#include "shell/page_bridge.h"

namespace zelk {

struct FolderRequest {
  std::string title;
};

// Reads the command's arguments, {"options": {"directory": true,
// "multiple": false, "title": "…"}}; only one folder may be asked for.
std::expected<FolderRequest, std::string> read_folder_request(std::string_view args_json);

// Shows the chooser over `parent` and answers `reply` when it is done.
void open_folder_picker(GtkWindow* parent, const FolderRequest& request, PageReply reply);

}  // namespace zelk
