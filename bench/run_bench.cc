// What a run costs beside the flushes it cannot avoid: an organising run of N
// files (default 1,000) in quick mode, next to as many flushed appends to a
// scratch file in the same folder as the run wrote event lines to its
// journal (an intent and an outcome per file, one line per batch of created
// folders, "start" and "finish"). Prints both times and, last, their ratio.
//
// Usage: run_bench [files] [folder]   (folder: where to work, default the
// current folder; not /tmp, which may be a RAM disk the planner refuses)
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "engine/plan_builder.h"
#include "journal/journal.h"
#include "journal/run.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  const long files = argc > 1 ? std::atol(argv[1]) : 1000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  std::string pattern = (fs::absolute(base) / "run-bench-XXXXXX").string();
  if (files <= 0 || ::mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "usage: run_bench [files] [folder]\n");
    return 2;
  }
  const Path root = fs::canonical(pattern).string();
  const Path source = join_path(root, "Downloads");
  const Path history = join_path(root, "history");
  if (!bench::make_settled_files(source, static_cast<size_t>(files))) return 2;

  auto plan = build_plan(source, std::nullopt);
  if (!plan) {
    fmt::print(stderr, "preview failed: {}\n", plan.error());
    return 1;
  }
  std::vector<uint64_t> included;
  for (const Entry& entry : plan->entries) {
    if (entry.status == "ready") included.push_back(entry.id);
  }

  RunState run_state;
  const auto run_start = Clock::now();
  auto ran = run_plan(history, *plan, included, run_state);
  const double run_secs = seconds_since(run_start);
  if (!ran) {
    fmt::print(stderr, "run failed: {}\n", ran.error());
    return 1;
  }
  const Progress done = run_state.snapshot();
  auto journal = load_journal(*journal_path(history, plan->id));
  if (!journal) {
    fmt::print(stderr, "journal unreadable: {}\n", journal.error());
    return 1;
  }
  const size_t lines = journal->events.size();

  // The same number of flushed lines the run wrote, and nothing else.
  auto scratch = disk_journal_store().create(join_path(root, "scratch.jsonl"));
  if (!scratch) return 1;
  const Event line = new_event("intent", 123456, "");
  const auto append_start = Clock::now();
  for (size_t i = 0; i < lines; ++i) {
    if (auto saved = append_event(**scratch, line); !saved) {
      fmt::print(stderr, "append failed: {}\n", saved.error());
      return 1;
    }
  }
  const double append_secs = seconds_since(append_start);

  std::error_code ignored;
  fs::remove_all(root, ignored);

  fmt::print("run: {} files moved ({} phase {}) in {:.3f} s, {:.1f} us per file\n", done.moved,
             files, done.phase, run_secs, run_secs * 1e6 / static_cast<double>(files));
  fmt::print(
      "appends: {} flushed lines, as the run's journal has, in {:.3f} s, {:.1f} us per line\n",
      lines, append_secs, append_secs * 1e6 / static_cast<double>(lines));
  fmt::print("ratio {:.3f}\n", run_secs / append_secs);
  return 0;
}
