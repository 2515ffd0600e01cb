// Where a run's journal bytes go. A run writes its journal only through a
// JournalSink that a JournalStore opened, so that a test can make a write or a
// flush fail, or stop the "process" and drop what was never flushed. The disk
// store is the only one the program uses.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "records/records.h"

namespace zelk {

// One open journal file. Owned by the run that opened it, used on its worker
// thread only; closed when destroyed.
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  // Writes all of `bytes` at the end of the file. A failure is the system's
  // text ("{} (os error {})", or "failed to write whole buffer"); part of the
  // bytes may have reached the file.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  // Makes everything written so far durable (fdatasync). A failure is the
  // system's text.
  virtual std::expected<void, std::string> flush() = 0;
};

// Opens journal files for a run.
class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // A new, empty journal, readable by its owner only; fails with the
  // system's text when anything (a link too) stands at `path` or it cannot be
  // created, and with check_journal_folder's text for a linked folder. The folder is flushed too,
  // so the new name survives a power loss.
  virtual std::expected<std::unique_ptr<JournalSink>, std::string> create(const Path& path) = 0;
  // An existing journal, positioned for appending; the system's text when it
  // cannot be opened, or the refusal text of open_regular_file for a link
  // (not followed) or anything but a regular file, or check_journal_folder's.
  // No file is created.
  virtual std::expected<std::unique_ptr<JournalSink>, std::string> open_to_append(
      const Path& path) = 0;
};

// The real files. Stateless and thread-safe.
JournalStore& disk_journal_store();

// Whether `folder` may hold journals: a history folder that is itself a
// symbolic link is refused as a link to a journal is, with
// history_link_text, since reading through it would list, undo from and
// append to whatever it points at. A folder that does not exist passes (nothing is
// there to follow). Blocking; any thread.
inline constexpr std::string_view history_link_text =
    "History folder is a symbolic link, not followed";
std::expected<void, std::string> check_history_folder(const Path& folder);

// The same for the folder that holds the journal `journal`.
std::expected<void, std::string> check_journal_folder(const Path& journal);

// Sets the file's end to `length`, flushes it to disk and closes it (also
// when a step fails). A failure is the system's text of the failing step.
std::expected<void, std::string> truncate_file(uint64_t length, UniqueFd file);

}  // namespace zelk
