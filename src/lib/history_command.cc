// history and history_sessions: the sessions of the history folder, newest
// first, with their entries or with only how many each holds; run on a
// worker of the command pool, since replaying every journal may take a
// while.
#include <utility>

#include "lib/commands.h"
#include "lib/history_json.h"

namespace zelk::commands {

namespace {

InvokeReply answer_guarded(State& state,
                           std::expected<std::string, std::string> (*write)(const Path&)) {
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto answer = write(history_folder(state));
  guard->release();
  return answer;
}

}  // namespace

InvokeReply history(State& state) { return answer_guarded(state, write_history_json); }

// The page lists the history with this one and fetches the entries of a
// session a slice at a time, as they come into view (session_entries).
InvokeReply history_sessions(State& state) {
  return answer_guarded(state, write_session_list_json);
}

}  // namespace zelk::commands
