#include "journal/journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/read_all.h"
#include "platform/system_error.h"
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

std::expected<void, std::string> read_journal(const Path& journal, const PlanReader& on_plan,
                                              const EventReader& on_event) {
  // A link in the history folder, or the folder as a link, is not followed: the repair below would
  // cut its target, and an undo run would append to it.
  if (auto folder = check_journal_folder(journal); !folder) return std::unexpected(folder.error());
  auto fd = open_regular_file(journal, O_RDONLY, LinkPolicy::refuse);
  if (!fd) return std::unexpected(std::move(fd.error().text));
  struct stat info{};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(system_error_text(errno));
  const auto file_bytes = static_cast<uint64_t>(info.st_size);
  if (file_bytes > max_journal_bytes) return std::unexpected(too_large_text(max_journal_bytes));

  // Read a piece at a time and taken apart line by line as the pieces come,
  // so that a large journal's text is never held whole beside its records.
  // The plan's line is the one long line: room for the whole file is asked
  // for at once (only what is read into it is ever used), and given back as
  // soon as that line is read.
  std::string pending;
  try {
    pending.reserve(static_cast<size_t>(file_bytes));
  } catch (const std::bad_alloc&) {
    return std::unexpected(system_error_text(ENOMEM));
  }
  uint64_t total = 0;     // bytes read
  uint64_t consumed = 0;  // bytes up to and with the last line feed
  size_t searched = 0;    // of `pending`, looked through for a line feed
  bool first = true;
  char piece[64 * 1024];
  for (;;) {
    // One byte past the limit is enough to tell a file that grew too large.
    const uint64_t room = max_journal_bytes + 1 - total;
    const ssize_t got =
        ::read(fd->get(), piece, static_cast<size_t>(std::min<uint64_t>(sizeof piece, room)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > max_journal_bytes) return std::unexpected(too_large_text(max_journal_bytes));
    pending.append(piece, static_cast<size_t>(got));

    size_t start = 0;
    for (size_t feed; (feed = pending.find('\n', searched)) != std::string::npos;) {
      std::string_view line(pending.data() + start, feed - start);
      start = feed + 1;
      searched = start;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!is_valid_utf8(line)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
      }
      if (first) {
        auto plan = read_plan_json(line);
        if (!plan) return std::unexpected(fmt::format("Invalid journal: {}", plan.error()));
        first = false;
        // The long first line gives its room back before the reader
        // works on the plan; after it only a piece and a part of a line
        // are ever kept.
        consumed += start;
        std::string rest(pending, start);
        pending.swap(rest);
        rest = std::string();
        searched = 0;
        start = 0;
        on_plan(std::move(*plan), file_bytes - consumed);
      } else {
        auto event = read_event_json(line);
        if (!event) return std::unexpected(describe_damaged_record(event.error()));
        on_event(std::move(*event));
      }
    }
    consumed += start;
    pending.erase(0, start);
    // No line feed in what is left: the next piece is looked through alone.
    searched = pending.size();
  }
  if (first) return std::unexpected(std::string("Incomplete journal header"));

  // Only a journal read cleanly to its last line feed is repaired: cutting
  // after damage would destroy the evidence of what went wrong.
  if (total > consumed) {
    auto writable = open_regular_file(journal, O_WRONLY, LinkPolicy::refuse);
    if (!writable) return std::unexpected(std::move(writable.error().text));
    if (auto cut = truncate_file(consumed, std::move(*writable)); !cut) {
      return std::unexpected(cut.error());
    }
  }
  return {};
}

std::expected<LoadedJournal, std::string> load_journal(const Path& journal) {
  LoadedJournal loaded;
  auto read = read_journal(
      journal,
      [&](Plan plan, uint64_t rest_bytes) {
        loaded.plan = std::move(plan);
        // One event a line after the plan's, reserved at once: growing the
        // list line by line moves and frees it over and over, and the
        // allocator hands the freed memory back to the system and asks for
        // it again each time. No event line this program writes is shorter
        // than 40 bytes, so a file of short lines cannot make the reserve
        // much larger than the file.
        loaded.events.reserve(static_cast<size_t>(rest_bytes / 40));
      },
      [&](Event event) { loaded.events.push_back(std::move(event)); });
  if (!read) return std::unexpected(std::move(read.error()));
  return loaded;
}

}  // namespace zelk
