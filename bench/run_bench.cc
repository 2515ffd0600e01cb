// What a run costs beside the floor no run can go under: an organising run of
// N files (default 10,000) in quick mode, against the same files renamed
// into a folder of their kind, each between its two flushed journal lines,
// after as many other lines as the run wrote (the created folders, "start"
// and "finish"), with no check at all. Each round times both under the same
// disk, alternated, and then both again with every flush left out, which
// the disk cannot blur: the run's own work against the bare renames and
// line writes. Rounds go on past the least number until the 95 % interval
// of the median of the flushed ratios is narrower than the margin that
// median is judged against (0.15, against 1.15), or the most rounds are
// done. Prints the best times, the spread (min, median, max) of the rounds'
// paired ratios of each kind with the 95 % interval of each median and,
// last, the median ratio of the flushed run to its floor.
//
// Usage: run_bench [files] [folder] [rounds] [most rounds]   (folder: where
// to work, default the current folder; not /tmp, which may be a RAM disk the
// planner refuses; at least 5 rounds and at most 60 by default)
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/plan_builder.h"
#include "journal/journal.h"
#include "journal/journal_sink.h"
#include "platform/path_text.h"
#include "run/run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The disk's journal files with every flush left out.
class UnflushedSink final : public zelk::JournalSink {
 public:
  explicit UnflushedSink(std::unique_ptr<zelk::JournalSink> file) : file_(std::move(file)) {}
  std::expected<void, std::string> write(std::string_view bytes) override {
    return file_->write(bytes);
  }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  std::unique_ptr<zelk::JournalSink> file_;
};

class UnflushedStore final : public zelk::JournalStore {
 public:
  std::expected<std::unique_ptr<zelk::JournalSink>, std::string> create(
      const zelk::Path& path) override {
    return wrap(zelk::disk_journal_store().create(path));
  }
  std::expected<std::unique_ptr<zelk::JournalSink>, std::string> open_to_append(
      const zelk::Path& path) override {
    return wrap(zelk::disk_journal_store().open_to_append(path));
  }

 private:
  static std::expected<std::unique_ptr<zelk::JournalSink>, std::string> wrap(
      std::expected<std::unique_ptr<zelk::JournalSink>, std::string> opened) {
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::make_unique<UnflushedSink>(std::move(*opened));
  }
};

struct Ran {
  double seconds = 0;
  uint64_t moved = 0;
  size_t lines = 0;
};

// Makes `files` settled files in `source`, previews them and runs the plan
// with every ready entry, timing the run alone.
std::optional<Ran> run_once(const zelk::Path& source, const zelk::Path& history, long files,
                            zelk::JournalStore& store) {
  using namespace zelk;
  std::error_code ignored;
  fs::remove_all(history, ignored);
  if (!bench::make_settled_files(source, static_cast<size_t>(files))) return std::nullopt;
  auto plan = build_plan(source, std::nullopt);
  if (!plan) {
    fmt::print(stderr, "preview failed: {}\n", plan.error());
    return std::nullopt;
  }
  std::vector<uint64_t> included;
  for (const Entry& entry : plan->entries) {
    if (entry.status == zelk::EntryStatus::ready) included.push_back(entry.id);
  }
  ::sync();

  RunState run_state;
  const auto start = Clock::now();
  auto ran = run_plan(history, *plan, included, run_state, store);
  Ran result;
  result.seconds = seconds_since(start);
  if (!ran) {
    fmt::print(stderr, "run failed: {}\n", ran.error());
    return std::nullopt;
  }
  result.moved = run_state.snapshot().moved;
  auto journal = load_journal(*journal_path(history, plan->id));
  if (!journal) {
    fmt::print(stderr, "journal unreadable: {}\n", journal.error());
    return std::nullopt;
  }
  result.lines = journal->events.size();
  return result;
}

// The floor: `files` settled files in `source`, each renamed into a folder
// named after its kind between two flushed lines of a fresh scratch journal,
// after the lines a run writes besides those two per file. The seconds of
// the renames and all the lines.
std::optional<double> bare_moves(const zelk::Path& source, const zelk::Path& scratch_path,
                                 long files, size_t lines, zelk::JournalStore& store) {
  using namespace zelk;
  std::error_code ignored;
  fs::remove(scratch_path, ignored);
  if (!bench::make_settled_files(source, static_cast<size_t>(files))) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(source)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const UniqueFd from(::open(source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::map<std::string, UniqueFd> kinds;
  for (const std::string& name : names) {
    const std::string kind = fs::path(name).extension().string().substr(1);
    if (kinds.contains(kind)) continue;
    const Path folder = join_path(source, kind);
    if (::mkdir(folder.c_str(), 0755) != 0) return std::nullopt;
    kinds.emplace(kind, UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
  }
  auto scratch = store.create(scratch_path);
  if (!from || !scratch) return std::nullopt;
  const Event line = new_event(EventKind::intent, 123456, "");
  ::sync();
  const auto start = Clock::now();
  for (size_t extra = 2 * names.size(); extra < lines; ++extra) {
    if (!append_event(**scratch, line)) return std::nullopt;
  }
  for (const std::string& name : names) {
    const int to = kinds.at(fs::path(name).extension().string().substr(1)).get();
    if (!append_event(**scratch, line) ||
        ::renameat2(from.get(), name.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0 ||
        !append_event(**scratch, line)) {
      fmt::print(stderr, "bare move of {} failed\n", name);
      return std::nullopt;
    }
  }
  return seconds_since(start);
}

// How far apart the figures of a median judged against 1.15 may lie.
constexpr double k_margin = 0.15;

double interval_width(const std::vector<double>& ratios) {
  const auto [low, high] = zelk::bench::median_interval(ratios);
  return high - low;
}

std::string spread(const std::vector<double>& ratios) {
  const auto [low, high] = zelk::bench::median_interval(ratios);
  return fmt::format(
      "min {:.3f}, median {:.3f}, max {:.3f}; 95 % interval of the median {:.3f} to {:.3f} "
      "({} rounds)",
      *std::min_element(ratios.begin(), ratios.end()), zelk::bench::median_of(ratios),
      *std::max_element(ratios.begin(), ratios.end()), low, high, ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  const long files = argc > 1 ? std::atol(argv[1]) : 10'000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int most_rounds = std::max(rounds, argc > 4 ? std::atoi(argv[4]) : 60);
  std::string pattern = (fs::absolute(base) / "run-bench-XXXXXX").string();
  if (files <= 0 || ::mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "usage: run_bench [files] [folder] [rounds] [most rounds]\n");
    return 2;
  }
  const Path root = fs::canonical(pattern).string();
  const Path source = join_path(root, "Downloads");
  const Path history = join_path(root, "history");
  const Path scratch = join_path(root, "scratch.jsonl");

  // Each kind: the best time of the run and of its floor, and the rounds'
  // ratios of the two.
  struct Kind {
    JournalStore& store;
    std::optional<Ran> best_run;
    double best_floor = 0;
    std::vector<double> ratios;
  };
  UnflushedStore unflushed;
  Kind flushed{disk_journal_store(), {}, 0, {}};
  Kind quiet{unflushed, {}, 0, {}};
  bool failed = false;
  const auto settled = [&] {
    return static_cast<int>(flushed.ratios.size()) >= rounds &&
           interval_width(flushed.ratios) < k_margin;
  };
  for (int round = 0; round < most_rounds && !failed && !settled(); ++round) {
    for (Kind* kind : {&flushed, &quiet}) {
      std::optional<Ran> ran = run_once(source, history, files, kind->store);
      // The same renames between the same number of lines the run wrote.
      std::optional<double> floor =
          ran ? bare_moves(source, scratch, files, ran->lines, kind->store) : std::nullopt;
      if (!ran || !floor) {
        failed = true;
        break;
      }
      if (!kind->best_run || ran->seconds < kind->best_run->seconds) kind->best_run = ran;
      if (round == 0 || *floor < kind->best_floor) kind->best_floor = *floor;
      kind->ratios.push_back(ran->seconds / *floor);
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (failed) return 1;

  const double n = static_cast<double>(files);
  fmt::print(
      "run: {} of {} files moved in {:.3f} s, {:.1f} us per file, {} flushed lines (best of {})\n",
      flushed.best_run->moved, files, flushed.best_run->seconds,
      flushed.best_run->seconds * 1e6 / n, flushed.best_run->lines, flushed.ratios.size());
  fmt::print(
      "floor, the bare renames between as many flushed lines: {:.3f} s, {:.1f} us per file\n",
      flushed.best_floor, flushed.best_floor * 1e6 / n);
  fmt::print("run without flushes: {:.3f} s, {:.1f} us per file\n", quiet.best_run->seconds,
             quiet.best_run->seconds * 1e6 / n);
  fmt::print("bare renames without flushes: {:.3f} s, {:.1f} us per file\n", quiet.best_floor,
             quiet.best_floor * 1e6 / n);
  fmt::print("without flushes, run / renames: {}\n", spread(quiet.ratios));
  fmt::print("flushed, run / floor: {}\n", spread(flushed.ratios));
  fmt::print("ratio {:.3f}\n", zelk::bench::median_of(flushed.ratios));
  return 0;
}
