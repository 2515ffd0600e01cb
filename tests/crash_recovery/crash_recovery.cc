// Crash recovery: an organising run of a few hundred files is killed with
// SIGKILL at a chosen journal line, in a child process; the parent then
// replays the session, plans and runs its undo, and checks that every file
// is at exactly one of its two paths with its identity intact, that nothing
// was overwritten, and that the replayed statuses match the disk.
//
// Kill points are drawn from a fixed seed (or argv[1]) over every line of a
// full run, each at one of three moments: before the line is written, with
// half of it written, or once it is flushed (before the run's next step).
//
// Usage: crash_recovery [seed [kill-points [files [workers]]]]
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crash_recovery/crash_support.h"
#include "engine/plan_builder.h"
#include "journal/journal.h"
#include "journal/replay.h"
#include "platform/item.h"
#include "platform/path_text.h"
#include "run/run.h"
#include "run/undo_plan.h"
#include "support/record_words.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

using crash::contents_of;
using crash::fail;
using crash::failures;

enum class Moment { before_write, torn, after_flush };

// Kills the process at one line of the journal, at one moment of it.
class KillingStore final : public JournalStore {
 public:
  KillingStore(int line, Moment moment) : line_(line), moment_(moment) {}

  std::expected<std::unique_ptr<JournalSink>, std::string> create(const Path& path) override {
    auto opened = disk_journal_store().create(path);
    if (!opened) return opened;
    return std::make_unique<Sink>(*this, std::move(*opened));
  }
  std::expected<std::unique_ptr<JournalSink>, std::string> open_to_append(
      const Path& path) override {
    auto opened = disk_journal_store().open_to_append(path);
    if (!opened) return opened;
    return std::make_unique<Sink>(*this, std::move(*opened));
  }

 private:
  class Sink final : public JournalSink {
   public:
    Sink(KillingStore& store, std::unique_ptr<JournalSink> base)
        : store_(store), base_(std::move(base)) {}
    std::expected<void, std::string> write(std::string_view bytes) override {
      writing_ = ++store_.lines_ == store_.line_;
      if (writing_ && store_.moment_ == Moment::before_write) die();
      if (writing_ && store_.moment_ == Moment::torn) {
        (void)base_->write(bytes.substr(0, bytes.size() / 2));
        die();
      }
      return base_->write(bytes);
    }
    std::expected<void, std::string> flush() override {
      auto flushed = base_->flush();
      if (writing_) die();
      return flushed;
    }

   private:
    static void die() { ::raise(SIGKILL); }
    KillingStore& store_;
    std::unique_ptr<JournalSink> base_;
    bool writing_ = false;
  };

  int line_;
  Moment moment_;
  int lines_ = 0;
};

struct Scene {
  Path root;
  Path source;
  Path history;
  size_t files = 0;
  std::vector<std::pair<Path, std::string>> decoys;  // files already in a destination
};

Scene make_scene(size_t files) {
  Scene scene;
  scene.root = crash::make_scratch_root("crash");
  scene.source = join_path(scene.root, "Downloads");
  scene.history = join_path(scene.root, "data/history");
  scene.files = files;
  scene.decoys = crash::fill_downloads(scene.source, files, 50).decoys;
  return scene;
}

std::optional<Identity> identity_at(const Path& path) {
  auto found = probe_identity(path);
  return found ? std::optional<Identity>(*found) : std::nullopt;
}

struct Tally {
  int lost = 0;
  int overwritten = 0;
};

// Every ready entry of `plan` is at exactly one of its paths, unchanged; the
// decoys are untouched. `where` names the moment for messages.
void check_files(const Scene& scene, const Plan& plan, Tally& tally, std::string_view where) {
  for (const Entry& entry : plan.entries) {
    if (entry.status != "ready") continue;
    const bool at_source = identity_at(entry.source) == entry.identity;
    const bool at_destination = identity_at(*entry.destination) == entry.identity;
    if (at_source == at_destination) {
      ++tally.lost;
      fail("{}: {} is at {} of its paths", where, entry.name, at_source ? "both" : "neither");
    }
  }
  for (const auto& [path, text] : scene.decoys) {
    if (contents_of(path) != text) {
      ++tally.overwritten;
      fail("{}: {} was overwritten", where, path);
    }
  }
}

// The replayed statuses agree with where the files are.
void check_replay(const SessionSummary& summary, bool finished, std::string_view where) {
  if (summary.state != (finished ? "complete" : "interrupted")) {
    fail("{}: state {}", where, summary.state);
  }
  for (const Entry& entry : summary.entries) {
    if (entry.status == "unchanged" || (entry.status == "skipped" && !entry.destination)) continue;
    const bool at_destination = entry.destination &&
                                fs::exists(fs::symlink_status(*entry.destination)) &&
                                !fs::exists(fs::symlink_status(entry.source));
    const bool expect_moved = entry.status == "moved";
    if (entry.status != "moved" && entry.status != "pending" && entry.status != "skipped") {
      fail("{}: {} replayed as {}", where, entry.name, entry.status);
    } else if (expect_moved != at_destination) {
      fail("{}: {} replayed as {} ({}) but is {}", where, entry.name, entry.status, entry.reason,
           at_destination ? "moved" : "in place");
    }
  }
}

std::vector<uint64_t> ready_ids(const Plan& plan) {
  std::vector<uint64_t> ids;
  for (const Entry& entry : plan.entries) {
    if (entry.status == "ready") ids.push_back(entry.id);
  }
  return ids;
}

// Removes the empty category folders a killed run made but could not record.
void remove_empty_folders(const Scene& scene) {
  for (const auto& item : fs::directory_iterator(scene.source)) {
    std::error_code ignored;
    if (item.is_directory() && fs::is_empty(item.path())) fs::remove(item.path(), ignored);
  }
}

// One repetition: a fresh plan, a child killed at `line`, then recovery.
// Returns the number of lines the run wrote (for a run that was not killed).
int repeat(const Scene& scene, int line, Moment moment, int lines, Tally& tally) {
  auto plan = build_plan(scene.source, std::nullopt);
  if (!plan) {
    fail("preview: {}", plan.error());
    return 0;
  }
  const std::vector<uint64_t> included = ready_ids(*plan);
  if (included.size() != scene.files) fail("preview: {} ready of {}", included.size(), scene.files);
  const std::string where = fmt::format("line {} moment {}", line, static_cast<int>(moment));

  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    RunState run_state;
    KillingStore store(line, moment);
    auto ran = run_plan(scene.history, *plan, included, run_state, store);
    ::_exit(ran ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    fail("{}: the run ended with status {}", where, status);
  }
  check_files(scene, *plan, tally, where);

  const Path journal = *journal_path(scene.history, plan->id);
  auto summary = load_session_summary(journal);
  int written = 0;
  if (!summary) {
    // Only a kill inside the plan line leaves a journal that cannot be read.
    if (!(line == 1 && moment != Moment::after_flush) ||
        summary.error() != "Incomplete journal header") {
      fail("{}: replay: {}", where, summary.error());
    }
    for (const Entry& entry : plan->entries) {
      if (entry.status == "ready" && !fs::exists(entry.source))
        fail("{}: {} moved", where, entry.name);
    }
  } else {
    const std::string text = contents_of(journal);
    written = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    if (killed) check_replay(*summary, line == lines && moment == Moment::after_flush, where);
    auto undo = plan_undo(scene.history, plan->id);
    if (!undo) {
      fail("{}: undo preview: {}", where, undo.error());
    } else {
      for (const Entry& entry : undo->entries) {
        if (entry.status != "ready") fail("{}: undo of {}: {}", where, entry.name, entry.reason);
      }
      RunState run_state;
      auto undone = run_plan(scene.history, *undo, ready_ids(*undo), run_state);
      if (!undone) fail("{}: undo run: {}", where, undone.error());
      if (!undo->entries.empty() && run_state.snapshot().phase != "undo complete") {
        fail("{}: undo finished {}", where, run_state.snapshot().phase);
      }
    }
  }
  for (const Entry& entry : plan->entries) {
    if (entry.status == "ready" && identity_at(entry.source) != entry.identity) {
      ++tally.lost;
      fail("{}: {} is not back at its source", where, entry.name);
    }
  }
  remove_empty_folders(scene);
  std::error_code ignored;
  fs::remove(journal, ignored);
  return written;
}

// Runs `points` in `workers` child processes, each on a scene of its own.
// Adds their tallies and failures.
void run_in_workers(const std::vector<std::pair<int, int>>& points, int lines, size_t files,
                    int workers, Tally& tally) {
  const auto reports = crash::run_in_workers(workers, [&](int w) {
    Scene scene = make_scene(files);
    Tally mine;
    for (size_t i = static_cast<size_t>(w); i < points.size(); i += static_cast<size_t>(workers)) {
      repeat(scene, points[i].first, static_cast<Moment>(points[i].second), lines, mine);
    }
    std::error_code ignored;
    fs::remove_all(scene.root, ignored);
    return fmt::format("{} {} {}", mine.lost, mine.overwritten, failures);
  });
  for (const std::string& report : reports) {
    int lost = 0, overwritten = 0, failed = 0;
    if (std::sscanf(report.c_str(), "%d %d %d", &lost, &overwritten, &failed) != 3) continue;
    tally.lost += lost;
    tally.overwritten += overwritten;
    failures += failed;
  }
}

}  // namespace
}  // namespace zelk

int main(int argc, char** argv) {
  using namespace zelk;
  const unsigned seed =
      argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20240601;
  const int kill_points = argc > 2 ? std::atoi(argv[2]) : 200;
  const size_t files = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 300;
  const int workers = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;

  Tally tally;
  int lines = 0;
  {
    // A run that nobody kills tells how many lines there are to kill at.
    Scene scene = make_scene(files);
    lines = repeat(scene, 0, Moment::before_write, 0, tally);
    std::error_code ignored;
    fs::remove_all(scene.root, ignored);
  }
  std::mt19937 random(seed);
  std::set<std::pair<int, int>> chosen;
  for (int line : {1, 2, 3, lines}) chosen.insert({line, static_cast<int>(random() % 3)});
  while (static_cast<int>(chosen.size()) < kill_points && lines > 0) {
    chosen.insert({1 + static_cast<int>(random() % static_cast<unsigned>(lines)),
                   static_cast<int>(random() % 3)});
  }
  const std::vector<std::pair<int, int>> points(chosen.begin(), chosen.end());
  run_in_workers(points, lines, files, workers, tally);

  fmt::print("kill points: {} files: {} lost: {} overwritten: {}\n", points.size(), files,
             tally.lost, tally.overwritten);
  if (failures > 0) fmt::print("{} failed checks (seed {})\n", failures, seed);
  return failures == 0 && lines > 0 ? 0 : 1;
}
