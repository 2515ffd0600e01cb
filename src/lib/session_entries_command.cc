// session_entries: one slice of a session's entries, as the history would
// list them. Takes no busy guard, so that the page can fetch the slices a
// reader scrolls to while a run goes on: it only reads, and reads a journal
// being written as it stands (read_session_slice).
#include <utility>

#include "journal/journal.h"
#include "journal/replay.h"
#include "lib/commands.h"
#include "lib/history_json.h"
#include "platform/listing.h"

namespace zelk::commands {

namespace {

// What the page may ask for at once: a screenful or two, never a session.
constexpr uint64_t k_most_entries = 1000;

}  // namespace

InvokeReply session_entries(State& state, const Arguments& args) {
  auto session_id = args.text("sessionId");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  auto start = args.number("start");
  if (!start) return std::unexpected(std::move(start.error()));
  auto count = args.number_in("count", 1, k_most_entries);
  if (!count) return std::unexpected(std::move(count.error()));
  auto journal = journal_path(history_folder(state), *session_id);
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto slice = read_session_slice(*journal, *start, *count);
  if (!slice) {
    // A session that is gone is refused as undoing it would be; a journal
    // that cannot be read lists no entries, as its history stub holds none.
    if (!metadata_readable(*journal)) return std::unexpected(std::move(slice.error()));
    slice = SessionSlice{};
  }
  return write_session_slice_json(std::move(*slice), *start);
}

}  // namespace zelk::commands
