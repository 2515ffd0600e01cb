// For tests: a journal store over another one that makes the n-th line a run
// writes fail the way a disk does. Lines are counted over every journal the
// store opens, from 1 (an organising run's plan line is line 1; an undo run's
// "start" is its line 1). After the fault every write and flush fails, as if
// the process had died there. Single-threaded, like the run that uses it.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "journal/journal_sink.h"
#include "platform/system_error.h"

namespace zelk {

enum class JournalFault {
  disk_full,    // half the line reaches the file, the write fails (ENOSPC)
  flush_fails,  // the whole line reaches the file, its flush fails (EIO)
  power_loss,   // the line never reaches the file, its flush fails (EIO)
};

class FaultJournalStore final : public JournalStore {
 public:
  explicit FaultJournalStore(JournalStore& base) : base_(base) {}

  void fail_at_line(int line, JournalFault fault) {
    fault_line_ = line;
    fault_ = fault;
  }
  // Called with each line's number and bytes before the line is written,
  // on the run's thread; lets a test act at a chosen point of a run.
  void on_line(std::function<void(int, std::string_view)> hook) { hook_ = std::move(hook); }
  int lines_written() const { return lines_; }

  std::expected<std::unique_ptr<JournalSink>, std::string> create(const Path& path) override {
    return wrap(base_.create(path));
  }
  std::expected<std::unique_ptr<JournalSink>, std::string> open_to_append(
      const Path& path) override {
    return wrap(base_.open_to_append(path));
  }

 private:
  class Sink final : public JournalSink {
   public:
    Sink(FaultJournalStore& store, std::unique_ptr<JournalSink> base)
        : store_(store), base_(std::move(base)) {}

    std::expected<void, std::string> write(std::string_view bytes) override {
      if (store_.dead_) return std::unexpected(system_error_text(EIO));
      ++store_.lines_;
      if (store_.hook_) store_.hook_(store_.lines_, bytes);
      if (store_.lines_ != store_.fault_line_) return base_->write(bytes);
      store_.dead_ = true;
      switch (store_.fault_) {
        case JournalFault::disk_full:
          (void)base_->write(bytes.substr(0, bytes.size() / 2));
          return std::unexpected(system_error_text(ENOSPC));
        case JournalFault::flush_fails:
          if (auto written = base_->write(bytes); !written) return written;
          return {};
        case JournalFault::power_loss:
          return {};
      }
      return {};
    }

    std::expected<void, std::string> flush() override {
      if (store_.dead_) return std::unexpected(system_error_text(EIO));
      return base_->flush();
    }

   private:
    FaultJournalStore& store_;
    std::unique_ptr<JournalSink> base_;
  };

  std::expected<std::unique_ptr<JournalSink>, std::string> wrap(
      std::expected<std::unique_ptr<JournalSink>, std::string> opened) {
    if (!opened) return opened;
    return std::make_unique<Sink>(*this, std::move(*opened));
  }

  JournalStore& base_;
  int fault_line_ = 0;
  JournalFault fault_ = JournalFault::disk_full;
  int lines_ = 0;
  bool dead_ = false;
  std::function<void(int, std::string_view)> hook_;
};

}  // namespace zelk
