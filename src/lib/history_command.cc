// history: the sessions of the history folder, newest first; runs on a worker
// of the command pool, since replaying every journal may take a while.
#include <utility>

#include "lib/commands.h"
#include "lib/history_json.h"

namespace zelk::commands {

InvokeReply history(State& state) {
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto answer = write_history_json(history_folder(state));
  guard->release();
  return answer;
}

}  // namespace zelk::commands
