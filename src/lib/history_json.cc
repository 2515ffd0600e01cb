#include "lib/history_json.h"

#include <utility>

#include "records/record_json.h"

namespace zelk {

std::expected<std::string, std::string> write_sessions_json(
    std::span<const SessionSummary> sessions) {
  // Sized once for every session's entries, so that a history of large
  // sessions is never regrown entry by entry.
  size_t size = 256;
  for (const SessionSummary& session : sessions) {
    size += 512 + session.id.size() + session.source.size() + word_text(session.state).size() +
            entries_json_size(session.entries);
  }
  JsonWriter out(JsonStyle::compact, size);
  out.begin_array();
  for (const SessionSummary& session : sessions) {
    out.begin_object();
    out.key("id");
    out.text(session.id);
    out.key("source");
    out.text(session.source);
    out.key("created");
    out.u64(session.created);
    out.key("state");
    out.text(word_text(session.state));
    const std::pair<const char*, uint64_t> counters[] = {
        {"moved", session.moved},         {"skipped", session.skipped},
        {"unchanged", session.unchanged}, {"failed", session.failed},
        {"undone", session.undone},       {"recoverable", session.recoverable}};
    for (const auto& [key, value] : counters) {
      out.key(key);
      out.u64(value);
    }
    if (auto written = write_entries_json(out, session.entries); !written) {
      return std::unexpected(std::move(written.error()));
    }
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace zelk
