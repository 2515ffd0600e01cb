// bootstrap: what the page needs to start, in one answer.
#include <utility>

#include "lib/commands.h"
#include "lib/known_folders.h"
#include "platform/path_text.h"
#include "records/json_writer.h"
#include "records/record_json.h"
#include "records/settings_file.h"

namespace zelk::commands {

InvokeReply bootstrap(State& state) {
  auto downloads = known_folder_path(KnownFolder::downloads);
  if (!downloads) return std::unexpected(std::move(downloads.error()));
  auto desktop = known_folder_path(KnownFolder::desktop);
  if (!desktop) return std::unexpected(std::move(desktop.error()));
  auto settings = load_settings(state.data_dir);
  if (!settings) return std::unexpected(std::move(settings.error()));

  JsonWriter out(JsonStyle::compact, 512);
  out.begin_object();
  out.key("downloads");
  out.text(*downloads);
  out.key("desktop");
  out.text(*desktop);
  out.key("settings");
  write_settings_object_json(out, *settings);
  out.key("data_path");
  out.text(lossy_text(state.data_dir));
  out.key("interrupted");
  out.u64(state.interrupted);
  out.end_object();
  return out.take();
}

}  // namespace zelk::commands
