#include <cstdlib>

#include "journal/journal.h"
#include "journal/replay.h"
#include "lib/app.h"
#include "lib/known_folders.h"
#include "records/settings_file.h"
#include "run/run.h"

namespace zelk {

std::expected<Path, std::string> chosen_data_folder() {
  const char* from_env = std::getenv("ZELK_DATA_DIR");
  // Resolved even when the variable decides: a home that cannot be found is
  // a broken start either way.
  auto default_dir = local_app_data_path();
  if (!default_dir) return std::unexpected(std::move(default_dir.error()));
  return from_env != nullptr ? Path(from_env) : *default_dir;
}

std::expected<std::shared_ptr<State>, std::string> setup() {
  auto chosen = chosen_data_folder();
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  Path data_dir = std::move(*chosen);
  if (auto created = create_data_folder(data_dir); !created) {
    return std::unexpected(std::move(created.error()));
  }

  auto state = std::make_shared<State>();
  state->data_dir = std::move(data_dir);
  // A history that cannot be listed counts none: the start must not fail
  // over a report. Only each session's state is read for the count; its
  // entries are built only for an undo that may need its end recorded.
  if (auto journals = list_journal_files(history_folder(*state))) {
    for (const JournalFile& journal : *journals) {
      auto outline = outline_session(journal.path);
      if (!outline || outline->state != SessionState::interrupted) continue;
      // An undo stopped while removing the session's folders can have left
      // one under the hidden name it is removed from.
      finish_interrupted_removals(std::move(outline->directories));
      // An undo stopped once every file of it was settled gets the end it
      // would have written, and so is no longer interrupted.
      if (outline->undo_last && finish_interrupted_undo(journal.path)) continue;
      ++state->interrupted;
    }
  }
  return state;
}

bool prevent_close_while_busy(State& state) { return state.run_state->snapshot().busy; }

}  // namespace zelk
