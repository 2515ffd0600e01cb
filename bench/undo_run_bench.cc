// The memory and time of an undo run beside the organising run it undoes:
// N settled files (default 100,000) organised in quick mode, then the whole
// session undone, each run with its plan made just before it, as execute
// gets it. Each run's peak is the kernel's high-water mark over the resident
// size before its plan was made; each run goes in a process of its own, so
// that neither starts from what the other's allocator kept.
//
//   undo_run_bench [--files N]
//
// Prints both runs' time and peak and, last, "ratio <undo peak / organising
// peak>".
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/plan_builder.h"
#include "journal/journal.h"
#include "run/run.h"
#include "run/undo_plan.h"

namespace {

struct Figures {
  double seconds = -1;
  double peak = 0;
};

// Makes the plan, runs it with every ready entry, in a child; its figures,
// or a negative time on failure.
template <class MakePlan>
Figures in_child(const std::string& history, MakePlan make_plan) {
  return zelk::bench::in_own_process(
      [&] {
        Figures figures;
        const double idle = zelk::bench::resident_mib();
        zelk::bench::reset_peak();
        const auto start = std::chrono::steady_clock::now();
        auto plan = make_plan();
        if (plan) {
          std::vector<uint64_t> included;
          for (const zelk::Entry& entry : plan->entries) {
            if (entry.status == zelk::EntryStatus::ready) included.push_back(entry.id);
          }
          zelk::RunState run_state;
          auto ran = zelk::run_plan(history, *plan, included, run_state);
          if (!ran) {
            fmt::print(stderr, "the run failed: {}\n", ran.error());
          } else {
            figures.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            figures.peak = zelk::bench::peak_mib() - idle;
          }
        } else {
          fmt::print(stderr, "no plan: {}\n", plan.error());
        }
        return figures;
      },
      Figures{});
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 100'000;
  if (!zelk::bench::read_count_options(argc, argv, {{"--files", &files, 10}},
                                       "undo_run_bench [--files N]")) {
    return 2;
  }
  const std::string root = zelk::bench::bench_root() + "/undo_run_bench_data";
  const std::string folder = root + "/Downloads";
  const std::string history = root + "/history";
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  if (!zelk::bench::make_settled_files(folder, files)) return 1;

  std::string session;
  const Figures organising = in_child(history, [&] {
    auto plan = zelk::build_plan(folder, std::nullopt);
    return plan;
  });
  for (const auto& item : std::filesystem::directory_iterator(history)) {
    session = item.path().stem().string();
  }
  const Figures undoing = in_child(history, [&] { return zelk::plan_undo(history, session); });
  std::filesystem::remove_all(root, ignored);
  if (organising.seconds < 0 || undoing.seconds < 0) return 1;
  fmt::print("files             {}\n", files);
  fmt::print("organising run    {:.2f} s, peak {:.1f} MiB (plan included)\n", organising.seconds,
             organising.peak);
  fmt::print("undo run          {:.2f} s, peak {:.1f} MiB (plan included)\n", undoing.seconds,
             undoing.peak);
  fmt::print("ratio {:.2f}\n", undoing.peak / organising.peak);
  return 0;
}
