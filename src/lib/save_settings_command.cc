// save_settings: validates the settings and stores them.
#include <utility>

#include "lib/commands.h"
#include "records/preset_validation.h"
#include "records/settings_file.h"

namespace zelk::commands {

InvokeReply save_settings(State& state, const Arguments& args) {
  auto settings = args.settings("settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The guard comes after parsing, so a malformed request is refused without touching the busy
  // state, and it lives until return, through validation and storing.
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (auto valid = validate_settings(*settings); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // Only settings that passed validation reach the data folder.
  if (auto stored = store_settings(state.data_dir, *settings); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return null_answer();
}

}  // namespace zelk::commands
