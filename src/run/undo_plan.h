// Undo planning: a recorded session turned back into a plan that restores
// its files, checked against the disk like a preview. Changes nothing on disk
// (beyond load_journal's repair of a torn tail); every folder handle is
// released before it returns. Runs on a guarded command's worker.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "records/records.h"

namespace zelk {

// The undo plan of `session_id`: an entry for every file the replay shows in
// its moved place ("moved" or "undoSkipped"), last moved first, from its
// recorded destination back to its recorded source; "ready" with "Restore to
// the original folder", or "skipped" with the failing check's text.
// Failures: "Invalid session identifier", load_journal's texts, and "Missing
// recorded destination" for a moved entry without one.
std::expected<Plan, std::string> plan_undo(const Path& history_folder, std::string_view session_id);

}  // namespace zelk
