// How long listing the history takes against reading the same journals'
// bytes in the same run: once for one session of 100,000 files, once for
// 1,000 sessions of 100 files each. Each journal is what a finished run
// leaves: the plan line, then "start", an intent and its outcome per file,
// and "finish".
//
//   history_bench [--rounds R]
//
// Prints both cases and, last, "ratio <listing / reading>" of the worse one.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "journal/journal.h"
#include "journal/path_probe.h"
#include "journal/replay.h"
#include "platform/path_text.h"
#include "platform/read_all.h"
#include "records/record_json.h"

namespace {

namespace fs = std::filesystem;

// The journal of a finished run of `files` files, as its text.
std::string session_journal(uint64_t number, uint64_t files) {
  zelk::Plan plan;
  plan.id = fmt::format("4242-{}", 1700000000000000000 + number);
  plan.source = "/home/someone/Downloads";
  plan.created = 1700000000 + number;
  plan.folders = 3;
  constexpr std::string_view categories[] = {"Documents", "Images", "Videos"};
  for (uint64_t i = 0; i < files; ++i) {
    zelk::Entry entry;
    entry.id = i;
    // Mostly plain names, now and then one with accents.
    entry.name = i % 10 == 0 ? fmt::format("photo {} – été.jpg", i)
                             : fmt::format("Report {:06} final.pdf", i);
    entry.category = categories[i % 3];
    entry.source = plan.source + "/" + entry.name;
    entry.destination = plan.source + "/" + entry.category + "/" + entry.name;
    entry.reason = fmt::format("Quick tidy \u00b7 {}", entry.category);
    entry.status = "ready";
    entry.identity = zelk::Identity{66305, 1000000 + i, 2500 + i, 133456789012345678 + i};
    entry.size = 2500 + i;
    plan.entries.push_back(std::move(entry));
  }
  std::string text = zelk::write_plan_json(plan).value() + "\n";
  auto add = [&](const zelk::Event& event) {
    text += zelk::write_event_json(event).value();
    text += '\n';
  };
  add(zelk::new_event("start", std::nullopt, ""));
  for (uint64_t i = 0; i < files; ++i) {
    add(zelk::new_event("intent", i, ""));
    add(zelk::new_event("moved", i, "Moved"));
  }
  add(zelk::new_event("finish", std::nullopt, "complete"));
  return text;
}

bool write_history(const std::string& folder, uint64_t sessions, uint64_t files) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  if (error) {
    fmt::print(stderr, "cannot make {}: {}\n", folder, error.message());
    return false;
  }
  for (uint64_t number = 0; number < sessions; ++number) {
    const std::string path = fmt::format("{}/4242-{}.jsonl", folder, 1700000000000000000 + number);
    const zelk::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file || !zelk::write_all_bytes(file.get(), session_journal(number, files))) {
      fmt::print(stderr, "cannot write {}\n", path);
      return false;
    }
  }
  return true;
}

// The floor: every journal of the folder read whole, as replay reads it.
size_t read_every_journal(const std::string& folder) {
  size_t bytes = 0;
  const std::vector<std::string> names = zelk::list_folder_names(folder).value();
  for (const std::string& name : names) {
    bytes +=
        zelk::read_whole_file(zelk::join_path(folder, name), UINT64_MAX, zelk::LinkPolicy::refuse)
            .value()
            .size();
  }
  return bytes;
}

// The listing's time over the reading's, or a negative number on failure.
double measure(const std::string& folder, uint64_t sessions, uint64_t files, int rounds) {
  if (!write_history(folder, sessions, files)) return -1;
  size_t listed = 0;
  uint64_t moved = 0;
  bool failed = false;
  const double listing = zelk::bench::best_seconds(rounds, [&] {
    auto summaries = zelk::list_sessions(folder);
    if (!summaries) {
      fmt::print(stderr, "listing failed: {}\n", summaries.error());
      failed = true;
      return;
    }
    listed = summaries->size();
    moved = 0;
    for (const zelk::SessionSummary& summary : *summaries) moved += summary.moved;
  });
  size_t bytes = 0;
  const double reading =
      zelk::bench::best_seconds(rounds, [&] { bytes = read_every_journal(folder); });
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (failed || listed != sessions || moved != sessions * files) {
    fmt::print(stderr, "listed {} sessions with {} moved files\n", listed, moved);
    return -1;
  }
  const double ratio = listing / reading;
  fmt::print(
      "{:>5} sessions x {:>6} files: {:.1f} MB, listing {:.1f} ms, reading {:.1f} ms, "
      "ratio {:.2f}\n",
      sessions, files, static_cast<double>(bytes) / 1e6, listing * 1e3, reading * 1e3, ratio);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      fmt::print(stderr, "usage: history_bench [--rounds R]\n");
      return 2;
    }
  }
  const std::string folder = zelk::bench::bench_root() + "/history_bench_data";
  const double one_large = measure(folder, 1, 100'000, rounds);
  const double many_small = measure(folder, 1'000, 100, rounds);
  if (one_large < 0 || many_small < 0) return 1;
  fmt::print("ratio {:.2f}\n", std::max(one_large, many_small));
  return 0;
}
