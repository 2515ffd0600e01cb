// What an undo preview costs per entry against the preview of the same
// folder: a folder of N settled files (default 10,000) is previewed in quick
// mode, its files are put where that plan sends them with the journal a
// finished run leaves, and the session's undo is previewed. The rounds
// (default 3) take turns, a preview and then an undo preview, the files put
// back in between, so that both meet the same machine.
//
//   preview_undo_bench [--files N] [--rounds R]
//
// Prints the best times, the processor time each took (which the waits of a
// busy machine do not blur) and, last, "ratio <undo preview / preview per
// entry>" of the best times.
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "engine/plan_builder.h"
#include "journal/journal.h"
#include "platform/path_text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "records/record_json.h"
#include "run/undo_plan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time this thread has had, system calls included: on a
// shared machine it leaves out the waits for a processor that the elapsed
// time takes in.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Every ready file renamed to its planned place, each planned folder made
// first; `back` renames them home again.
bool move_files(const zelk::Plan& plan, bool back) {
  for (const zelk::Entry& entry : plan.entries) {
    if (entry.status != zelk::EntryStatus::ready) continue;
    const std::string& from = back ? *entry.destination : entry.source;
    const std::string& to = back ? entry.source : *entry.destination;
    if (!back) ::mkdir(std::string(*zelk::parent_path(to)).c_str(), 0755);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      fmt::print(stderr, "cannot move {}\n", from);
      return false;
    }
  }
  return true;
}

// The journal a finished run of the plan leaves: the plan line, "start",
// an intent and its outcome per ready file, and "finish".
bool write_journal(const zelk::Path& history, const zelk::Plan& plan) {
  std::string text = zelk::write_plan_json(plan).value() + "\n";
  auto add = [&](const zelk::Event& event) {
    text += zelk::write_event_json(event).value();
    text += '\n';
  };
  add(zelk::new_event(zelk::EventKind::start, std::nullopt, ""));
  for (const zelk::Entry& entry : plan.entries) {
    if (entry.status != zelk::EntryStatus::ready) continue;
    add(zelk::new_event(zelk::EventKind::intent, entry.id, ""));
    add(zelk::new_event(zelk::EventKind::moved, entry.id, "Moved"));
  }
  add(zelk::new_event(zelk::EventKind::finish, std::nullopt,
                      zelk::word_text(zelk::RunPhase::complete)));
  std::error_code ignored;
  fs::create_directories(history, ignored);
  const zelk::Path path = *zelk::journal_path(history, plan.id);
  const zelk::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  return file && zelk::write_all_bytes(file.get(), text);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 10'000;
  int rounds = 3;
  if (!zelk::bench::read_count_options(argc, argv, {{"--files", &files}, {"--rounds", &rounds}},
                                       "preview_undo_bench [--files N] [--rounds R]")) {
    return 2;
  }
  const std::string root = zelk::bench::bench_root() + "/preview_undo_bench_data";
  const zelk::Path source = root + "/Downloads";
  const zelk::Path history = root + "/history";
  if (!zelk::bench::make_settled_files(source, files)) return 1;

  double preview_best = 1e30;
  double undo_best = 1e30;
  size_t planned = 0;
  size_t offered = 0;
  size_t restorable = 0;
  bool failed = false;
  std::vector<double> preview_cpu;
  std::vector<double> undo_cpu;
  for (int round = 0; round < rounds && !failed; ++round) {
    auto start = Clock::now();
    double cpu_start = thread_cpu_seconds();
    auto plan = zelk::build_plan(source, std::nullopt);
    preview_cpu.push_back(thread_cpu_seconds() - cpu_start);
    preview_best = std::min(preview_best, seconds_since(start));
    if (!plan) {
      fmt::print(stderr, "preview failed: {}\n", plan.error());
      return 1;
    }
    planned = plan->entries.size();
    if (!move_files(*plan, false) || !write_journal(history, *plan)) return 1;

    start = Clock::now();
    cpu_start = thread_cpu_seconds();
    auto undo = zelk::plan_undo(history, plan->id);
    undo_cpu.push_back(thread_cpu_seconds() - cpu_start);
    undo_best = std::min(undo_best, seconds_since(start));
    if (!undo) {
      fmt::print(stderr, "undo preview failed: {}\n", undo.error());
      failed = true;
    } else {
      offered = undo->entries.size();
      restorable = static_cast<size_t>(std::count_if(
          undo->entries.begin(), undo->entries.end(),
          [](const zelk::Entry& entry) { return entry.status == zelk::EntryStatus::ready; }));
    }
    if (!move_files(*plan, true)) return 1;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (failed || offered == 0 || restorable != offered) {
    fmt::print(stderr, "the undo preview offered {} entries, {} restorable\n", offered, restorable);
    return 1;
  }
  const double per_preview = preview_best / static_cast<double>(planned);
  const double per_undo = undo_best / static_cast<double>(offered);
  fmt::print("preview       {} entries in {:.3f} ms, {:.2f} us per entry (best of {})\n", planned,
             preview_best * 1e3, per_preview * 1e6, rounds);
  fmt::print("undo preview  {} entries in {:.3f} ms, {:.2f} us per entry (best of {})\n", offered,
             undo_best * 1e3, per_undo * 1e6, rounds);
  std::vector<double> cpu_ratios;
  cpu_ratios.reserve(undo_cpu.size());
  for (size_t i = 0; i < undo_cpu.size(); ++i) {
    cpu_ratios.push_back(undo_cpu[i] / static_cast<double>(offered) /
                         (preview_cpu[i] / static_cast<double>(planned)));
  }
  fmt::print(
      "processor     {:.2f} us per entry previewed, {:.2f} us per entry undone, "
      "ratio {:.2f} (medians of the rounds, each round's pair divided)\n",
      zelk::bench::median_of(preview_cpu) / static_cast<double>(planned) * 1e6,
      zelk::bench::median_of(undo_cpu) / static_cast<double>(offered) * 1e6,
      zelk::bench::median_of(cpu_ratios));
  fmt::print("ratio {:.2f}\n", per_undo / per_preview);
  return 0;
}
