// forget_session: removes one session's journal from the history.
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "journal/journal.h"
#include "lib/commands.h"
#include "platform/system_error.h"

namespace zelk::commands {

InvokeReply forget_session(State& state, const Arguments& args) {
  auto session_id = args.text("sessionId");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  // The busy guard is held from here until the answer is returned, so the journal is never removed
  // while another guarded operation runs.
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto journal = journal_path(history_folder(state), *session_id);
  if (!journal) return std::unexpected(std::move(journal.error()));
  // The journal's folder must pass its check before anything is removed.
  if (auto folder = check_journal_folder(*journal); !folder) {
    return std::unexpected(std::move(folder.error()));
  }
  // A journal that is already gone fails here too, with the system's text for the errno.
  if (::unlink(journal->c_str()) != 0) return std::unexpected(system_error_text(errno));
  return null_answer();
}

}  // namespace zelk::commands
