#include "journal/journal.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/read_all.h"
#include "platform/unique_fd.h"
#include "records/json_reader.h"
#include "records/record_json.h"

namespace zelk {
namespace {

// Far above the tens of megabytes of a run over a hundred thousand files, and
// low enough that reading a stray file whole cannot exhaust the memory.
constexpr uint64_t max_journal_bytes = uint64_t{512} << 20;

}  // namespace

std::expected<Path, std::string> journal_path(const Path& history_folder,
                                              std::string_view session_id) {
  const bool usable =
      !session_id.empty() && session_id.find_first_not_of("0123456789-") == std::string_view::npos;
  if (!usable) return std::unexpected(std::string("Invalid session identifier"));
  Path path = history_folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += session_id;
  path += ".jsonl";
  return path;
}

Event new_event(std::string_view kind, std::optional<uint64_t> index, std::string_view message) {
  return Event{.kind = std::string(kind),
               .index = index,
               .message = std::string(message),
               .directories = {}};
}

std::expected<void, Error<RecordFailure>> append_event(JournalSink& journal, const Event& event) {
  using Failed = Error<RecordFailure>;
  auto line = write_event_json(event);
  if (!line) return std::unexpected(Failed{RecordFailure::not_written, std::move(line.error())});
  line->push_back('\n');
  auto written = journal.write(*line);
  if (written) written = journal.flush();
  if (!written) {
    return std::unexpected(Failed{RecordFailure::not_saved,
                                  fmt::format("Cannot save recovery record: {}", written.error())});
  }
  return {};
}

std::expected<LoadedJournal, std::string> load_journal(const Path& journal) {
  // A link in the history folder, or the folder as a link, is not followed: the repair below would
  // cut its target, and an undo run would append to it.
  if (auto folder = check_journal_folder(journal); !folder) return std::unexpected(folder.error());
  auto content = read_whole_file(journal, max_journal_bytes, LinkPolicy::refuse);
  if (!content) return std::unexpected(std::move(content.error().text));
  const size_t last_feed = content->rfind('\n');
  if (last_feed == std::string::npos) {
    return std::unexpected(std::string("Incomplete journal header"));
  }
  const size_t prefix_length = last_feed + 1;
  const std::string_view prefix(content->data(), prefix_length);

  LoadedJournal loaded;
  // One event a line after the plan's, reserved at once: growing the list
  // line by line moves and frees it over and over, and the allocator hands
  // the freed memory back to the system and asks for it again each time. No
  // event line this program writes is shorter than 40 bytes, so a file of
  // short lines cannot make the reserve much larger than the file.
  const auto lines = static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
  loaded.events.reserve(std::min(lines - 1, prefix.size() / 40));
  size_t start = 0;
  bool first = true;
  while (start < prefix.size()) {
    const size_t feed = prefix.find('\n', start);
    std::string_view line = prefix.substr(start, feed - start);
    start = feed + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    if (first) {
      auto plan = read_plan_json(line);
      if (!plan) return std::unexpected(fmt::format("Invalid journal: {}", plan.error()));
      loaded.plan = std::move(*plan);
      first = false;
    } else {
      auto event = read_event_json(line);
      if (!event) return std::unexpected(describe_damaged_record(event.error()));
      loaded.events.push_back(std::move(*event));
    }
  }

  // Only a journal read cleanly to its last line feed is repaired: cutting
  // after damage would destroy the evidence of what went wrong.
  if (content->size() > prefix_length) {
    auto fd = open_regular_file(journal, O_WRONLY, LinkPolicy::refuse);
    if (!fd) return std::unexpected(std::move(fd.error().text));
    if (auto cut = truncate_file(prefix_length, std::move(*fd)); !cut) {
      return std::unexpected(cut.error());
    }
  }
  return loaded;
}

}  // namespace zelk
