// Saves the program's own files once, for a test to watch under strace:
//   save_probe settings <data folder>   stores the default settings
//   save_probe history <data folder>    runs an empty organising plan, which
//                                       makes the history folder
#include <fmt/format.h>

#include <string_view>

#include "platform/path_text.h"
#include "records/settings_file.h"
#include "run/run.h"

int main(int argc, char** argv) {
  using namespace zelk;
  if (argc != 3) return 2;
  const std::string_view what = argv[1];
  const Path data = argv[2];
  std::expected<void, std::string> saved;
  if (what == "settings") {
    saved = store_settings(data, default_settings());
  } else if (what == "history") {
    Plan plan;
    plan.id = "1-1";
    plan.source = data;
    RunState run_state;
    saved = run_plan(join_path(data, "history"), plan, {}, run_state);
  } else {
    return 2;
  }
  if (!saved) {
    fmt::print(stderr, "{}\n", saved.error());
    return 1;
  }
  return 0;
}
