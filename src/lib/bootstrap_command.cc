// bootstrap: what the page needs to start, in one answer.
#include <cstdint>
#include <string>
#include <utility>

#include "lib/commands.h"
#include "lib/known_folders.h"
#include "platform/path_text.h"
#include "records/json_writer.h"
#include "records/record_fields.h"
#include "records/record_json.h"
#include "records/settings_file.h"

namespace zelk {
namespace {

// The answer: where the known folders are, the settings, the data folder
// (as lossy text, for showing) and how many runs were found interrupted.
struct Bootstrap {
  std::string downloads;
  std::string desktop;
  Settings settings;
  std::string data_path;
  uint64_t interrupted = 0;
};

}  // namespace

// No field of the answer is a path: writing it cannot fail.
template <>
struct json_detail::Fields<Bootstrap> {
  static constexpr std::tuple list{
      field("downloads", &Bootstrap::downloads),     field("desktop", &Bootstrap::desktop),
      field("settings", &Bootstrap::settings),       field("data_path", &Bootstrap::data_path),
      field("interrupted", &Bootstrap::interrupted),
  };
};

namespace commands {

InvokeReply bootstrap(State& state) {
  auto downloads = known_folder_path(KnownFolder::downloads);
  if (!downloads) return std::unexpected(std::move(downloads.error()));
  auto desktop = known_folder_path(KnownFolder::desktop);
  if (!desktop) return std::unexpected(std::move(desktop.error()));
  auto settings = load_settings(state.data_dir);
  if (!settings) return std::unexpected(std::move(settings.error()));

  const Bootstrap answer{.downloads = std::move(*downloads),
                         .desktop = std::move(*desktop),
                         .settings = std::move(*settings),
                         .data_path = lossy_text(state.data_dir),
                         .interrupted = state.interrupted};
  JsonWriter out(JsonStyle::compact, 512);
  (void)json_detail::write_record(out, answer);
  return out.take();
}

}  // namespace commands
}  // namespace zelk
