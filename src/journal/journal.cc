#include "journal/journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// The next piece of a file (empty at its end), or the reason there is none.
using ReadPiece = std::function<std::expected<std::string_view, std::string>()>;

// Line 1 read a piece of the file at a time, for a plan line longer than a
// piece: its reader is given only what it has not read yet, so that a plan
// of a hundred thousand entries is never held whole. A CR before the line
// feed is no part of the line.
class LineInPieces final : public JsonTextSource {
 public:
  LineInPieces(const ReadPiece& read, std::string_view start) : read_(read) { take(start); }

  std::string_view more(size_t consumed) override {
    held_.erase(0, consumed);
    const size_t before = held_.size();
    while (held_.size() == before && !ended_ && !stopped_) {
      auto piece = read_();
      if (!piece) {
        failure_ = std::move(piece.error());
        stopped_ = true;
      } else if (piece->empty()) {
        stopped_ = true;
      } else {
        take(*piece);
      }
    }
    return held_;
  }

  // Every byte of the line from the first its reader still held on, read
  // to the line's end. The bytes before were read cleanly, and so are
  // valid UTF-8.
  std::string_view rest_of_line() {
    while (!ended_ && !stopped_) more(0);
    return held_;
  }

  // Whether the line feed was reached; the failure of a read, if one
  // stopped the line; the bytes of the last piece behind the line feed.
  bool ended() const { return ended_; }
  const std::optional<std::string>& failure() const { return failure_; }
  std::string_view behind() const { return behind_; }

 private:
  void take(std::string_view piece) {
    const size_t feed = piece.find('\n');
    std::string_view bytes = piece.substr(0, feed);
    // A CR that ended the last piece is the line's only if no line feed
    // follows it at once.
    if (cr_held_ && feed != 0) held_.push_back('\r');
    cr_held_ = false;
    if (feed != std::string_view::npos) {
      ended_ = true;
      behind_ = piece.substr(feed + 1);
      if (bytes.ends_with('\r')) bytes.remove_suffix(1);
    } else if (bytes.ends_with('\r')) {
      bytes.remove_suffix(1);
      cr_held_ = true;
    }
    held_.append(bytes);
  }

  const ReadPiece& read_;
  std::string held_;
  bool cr_held_ = false;
  bool ended_ = false;
  bool stopped_ = false;
  std::optional<std::string> failure_;
  std::string_view behind_;
};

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

Event new_event(EventKind kind, std::optional<uint64_t> index, std::string_view message) {
  return Event{.kind = kind, .index = index, .message = std::string(message), .directories = {}};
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

namespace {

// How line 1's entries are read: kept in the plan, checked and dropped, or
// each handed to `on_entry` and not kept. Line 1 is read from a view where a
// piece holds it whole, and from a source of pieces where it is longer.
struct PlanReader {
  PlanEntries entries = PlanEntries::kept;
  const std::function<void(Entry&&)>* on_entry = nullptr;

  template <class Text>
  std::expected<Plan, std::string> operator()(Text& line) const {
    if (on_entry != nullptr) return read_plan_json_each_entry(line, *on_entry);
    return entries == PlanEntries::kept ? read_plan_json(line)
                                        : read_plan_json_without_entries(line);
  }
};

// How far a reader reads: every line, or line 1 alone.
enum class Lines : uint8_t { all, plan };

std::expected<void, std::string> read_journal_lines(
    const Path& journal, Lines lines, TornTail tail, const PlanReader& read_plan,
    const std::function<void(Plan&&, uint64_t bytes_after)>& on_plan,
    const std::function<void(Event&&)>& on_event) {
  // A link in the history folder, or the folder as a link, is not followed: the repair below would
  // cut its target, and an undo run would append to it.
  if (auto folder = check_journal_folder(journal); !folder) return std::unexpected(folder.error());
  auto fd = open_regular_file(journal, O_RDONLY, LinkPolicy::refuse);
  if (!fd) return std::unexpected(std::move(fd.error().text));
  struct stat information{};
  if (::fstat(fd->get(), &information) != 0) return std::unexpected(system_error_text(errno));
  const auto size = static_cast<uint64_t>(information.st_size);
  if (size > max_journal_bytes) return std::unexpected(too_large_text(max_journal_bytes));

  // The first failure of a line. Reading goes on to the end all the same, so
  // that a failure to read, or a file grown past the limit, is what is said,
  // as a read of the whole file before its lines would say it.
  std::optional<std::string> failed;
  bool first = true;
  // A line that reads cleanly is valid UTF-8 throughout: the reader takes
  // nothing but ASCII outside strings and checks every string's bytes. So
  // the line's bytes are looked at apart only when it failed, to tell which
  // failure it is.
  const auto take_line = [&](std::string_view line, uint64_t bytes_after) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fail = [&](std::string text) {
      failed =
          is_valid_utf8(line) ? std::move(text) : std::string("stream did not contain valid UTF-8");
    };
    if (first) {
      auto plan = read_plan(line);
      if (!plan) {
        fail(fmt::format("Invalid journal: {}", plan.error()));
      } else {
        on_plan(std::move(*plan), bytes_after);
      }
    } else {
      auto event = read_event_json(line);
      if (!event) {
        fail(describe_damaged_record(event.error()));
      } else {
        on_event(std::move(*event));
      }
    }
    first = false;
  };

  // A line that a piece of the file holds whole is read where it lies. A
  // later line over several pieces is gathered first, as every later line
  // is short; the plan's line, which can be as long as the plan, is read
  // as it comes instead (LineInPieces).
  std::string line;
  uint64_t read = 0;
  uint64_t lines_end = 0;  // just behind the last line feed
  try {
    std::array<char, 64 * 1024> buffer;
    const ReadPiece read_piece = [&]() -> std::expected<std::string_view, std::string> {
      for (;;) {
        // One byte past the limit is enough to tell a file that grew too large.
        const uint64_t room = max_journal_bytes - read + 1;
        const ssize_t got = ::read(fd->get(), buffer.data(),
                                   static_cast<size_t>(std::min<uint64_t>(buffer.size(), room)));
        if (got < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(system_error_text(errno));
        }
        read += static_cast<uint64_t>(got);
        if (read > max_journal_bytes) return std::unexpected(too_large_text(max_journal_bytes));
        return std::string_view(buffer.data(), static_cast<size_t>(got));
      }
    };
    bool file_ended = false;
    while (!file_ended) {
      auto next = read_piece();
      if (!next) return std::unexpected(std::move(next.error()));
      if (next->empty()) break;
      std::string_view piece = *next;
      for (;;) {
        for (size_t feed = piece.find('\n'); feed != std::string_view::npos;
             feed = piece.find('\n')) {
          lines_end = read - piece.size() + feed + 1;
          if (!failed) {
            if (line.empty()) {
              take_line(piece.substr(0, feed), size > lines_end ? size - lines_end : 0);
            } else {
              line.append(piece.substr(0, feed));
              take_line(line, size > lines_end ? size - lines_end : 0);
            }
          }
          if (line.capacity() > buffer.size()) {
            std::string().swap(line);
          } else {
            line.clear();
          }
          piece.remove_prefix(feed + 1);
          if (lines == Lines::plan) break;
        }
        // Where line 1 alone is wanted, nothing behind its line feed is read.
        if (lines == Lines::plan && lines_end > 0) {
          file_ended = true;
          break;
        }
        if (failed || piece.empty()) break;
        if (!first || !line.empty()) {
          line.append(piece);
          break;
        }
        LineInPieces plan_line(read_piece, piece);
        auto plan = read_plan(plan_line);
        const std::string_view rest = plan ? std::string_view() : plan_line.rest_of_line();
        if (plan_line.failure()) return std::unexpected(*plan_line.failure());
        if (!plan_line.ended()) {
          file_ended = true;  // inside line 1: no line feed at all
          break;
        }
        lines_end = read - plan_line.behind().size();
        if (plan) {
          on_plan(std::move(*plan), size > lines_end ? size - lines_end : 0);
        } else {
          failed = is_valid_utf8(rest) ? fmt::format("Invalid journal: {}", plan.error())
                                       : std::string("stream did not contain valid UTF-8");
        }
        first = false;
        piece = plan_line.behind();
        if (lines == Lines::plan) {
          file_ended = true;
          break;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(system_error_text(ENOMEM));
  }
  if (lines_end == 0) return std::unexpected(std::string("Incomplete journal header"));
  if (failed) return std::unexpected(std::move(*failed));
  if (lines == Lines::plan) return {};

  // Only a journal read cleanly to its last line feed is repaired: cutting
  // after damage would destroy the evidence of what went wrong.
  if (read > lines_end && tail == TornTail::cut) {
    auto writable = open_regular_file(journal, O_WRONLY, LinkPolicy::refuse);
    if (!writable) return std::unexpected(std::move(writable.error().text));
    if (auto cut = truncate_file(lines_end, std::move(*writable)); !cut) {
      return std::unexpected(cut.error());
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> visit_journal(
    const Path& journal, PlanEntries entries,
    const std::function<void(Plan&&, uint64_t bytes_after)>& on_plan,
    const std::function<void(Event&&)>& on_event) {
  const PlanReader read_plan{.entries = entries};
  return read_journal_lines(journal, Lines::all, TornTail::cut, read_plan, on_plan, on_event);
}

std::expected<void, std::string> visit_journal_entries(
    const Path& journal, TornTail tail, const std::function<void(Entry&&)>& on_entry,
    const std::function<void(Plan&&, uint64_t bytes_after)>& on_plan,
    const std::function<void(Event&&)>& on_event) {
  const PlanReader read_plan{.on_entry = &on_entry};
  return read_journal_lines(journal, Lines::all, tail, read_plan, on_plan, on_event);
}

std::expected<void, std::string> visit_plan_entries(const Path& journal,
                                                    const std::function<void(Entry&&)>& on_entry) {
  const PlanReader read_plan{.on_entry = &on_entry};
  return read_journal_lines(
      journal, Lines::plan, TornTail::ignored, read_plan, [](Plan&&, uint64_t) {}, [](Event&&) {});
}

std::expected<LoadedJournal, std::string> load_journal(const Path& journal) {
  LoadedJournal loaded;
  auto visited = visit_journal(
      journal, PlanEntries::kept,
      [&](Plan&& plan, uint64_t bytes_after) {
        loaded.plan = std::move(plan);
        // One event a line after the plan's, reserved at once: growing the
        // list line by line moves and frees it over and over, and the
        // allocator hands the freed memory back to the system and asks for
        // it again each time. No event line this program writes is shorter
        // than 40 bytes, so a file of short lines cannot make the reserve
        // much larger than the file.
        loaded.events.reserve(static_cast<size_t>(bytes_after / 40));
      },
      [&](Event&& event) { loaded.events.push_back(std::move(event)); });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return loaded;
}

std::expected<std::vector<CreatedDirectory>, std::string> read_recorded_directories(
    const Path& journal) {
  std::vector<CreatedDirectory> directories;
  auto visited = visit_journal(
      journal, PlanEntries::dropped, [](Plan&&, uint64_t) {},
      [&](Event&& event) {
        for (CreatedDirectory& directory : event.directories) {
          directories.push_back(std::move(directory));
        }
      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return directories;
}

}  // namespace zelk
