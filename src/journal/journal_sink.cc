#include "journal/journal_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/listing.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/read_all.h"
#include "platform/system_error.h"
#include "platform/write_all.h"

namespace zelk {
namespace {

class FileJournalSink final : public JournalSink {
 public:
  explicit FileJournalSink(UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<void, std::string> write(std::string_view bytes) override {
    return write_all_bytes(fd_.get(), bytes);
  }

  std::expected<void, std::string> flush() override {
    // The data and the size it needs are enough: a journal is only appended.
    if (::fdatasync(fd_.get()) != 0) return std::unexpected(system_error_text(errno));
    return {};
  }

 private:
  UniqueFd fd_;
};

class DiskJournalStore final : public JournalStore {
 public:
  std::expected<std::unique_ptr<JournalSink>, std::string> create(const Path& path) override {
    if (auto folder = check_journal_folder(path); !folder) return std::unexpected(folder.error());
    // Owner only: a journal lists the path of every file the run moves.
    auto fd = create_private_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    // The file's data is flushed line by line; its name lives in the folder,
    // which needs a flush of its own to survive a power loss.
    if (auto flushed = flush_parent_folder(path); !flushed) {
      return std::unexpected(std::move(flushed.error()));
    }
    return std::make_unique<FileJournalSink>(std::move(*fd));
  }

  std::expected<std::unique_ptr<JournalSink>, std::string> open_to_append(
      const Path& path) override {
    if (auto folder = check_journal_folder(path); !folder) return std::unexpected(folder.error());
    auto fd = open_regular_file(path, O_WRONLY | O_APPEND, LinkPolicy::refuse);
    if (!fd) return std::unexpected(std::move(fd.error().text));
    return std::make_unique<FileJournalSink>(std::move(*fd));
  }
};

}  // namespace

JournalStore& disk_journal_store() {
  static DiskJournalStore store;
  return store;
}

std::expected<void, std::string> check_history_folder(const Path& folder) {
  if (item_kind(folder, LinkAtEnd::itself) == ItemKind::link) {
    return std::unexpected(std::string(history_link_text));
  }
  return {};
}

std::expected<void, std::string> check_journal_folder(const Path& journal) {
  const auto folder = parent_path(journal);
  if (!folder) return {};
  return check_history_folder(Path(*folder));
}

std::expected<void, std::string> truncate_file(uint64_t length, UniqueFd file) {
  if (::ftruncate(file.get(), static_cast<off_t>(length)) != 0 || ::fsync(file.get()) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

}  // namespace zelk
