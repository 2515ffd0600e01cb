// How long the history command takes, its answer written, against reading
// the same journals' bytes in the same run: once for one session of 100,000
// files, once for 1,000 sessions of 100 files each. Each journal is what a
// run that stopped before its end leaves: the plan line, then "start", an
// intent and its outcome per file, except that every hundredth file's
// intent has no outcome, and no "finish". Those files stand where their
// intent sent them, so that the replay probes each one as it settles the
// interrupted moves.
//
//   history_bench [--rounds R]
//
// Prints both cases and, last, "ratio <history / reading>" of the worse one.
// Beside each, what the page asks for in its place: the light listing's time
// and peak, and one slice of 1,000 entries from the newest session, with the
// history answer's own peak.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "history_support.h"
#include "journal/journal.h"
#include "journal/replay.h"
#include "lib/arguments.h"
#include "lib/commands.h"
#include "platform/listing.h"
#include "platform/path_text.h"
#include "platform/read_all.h"
#include "records/record_json.h"

namespace {

namespace fs = std::filesystem;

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

// The history command's time over the reading's, or a negative number on
// failure.
double measure(const std::string& data, uint64_t sessions, uint64_t files, int rounds) {
  const std::string folder = data + "/history";
  const std::string source = data + "/Downloads";
  if (!zelk::bench::write_history(folder, source, sessions, files)) return -1;
  zelk::State state;
  state.data_dir = data;
  size_t answer_bytes = 0;
  bool failed = false;
  const double listing = zelk::bench::best_seconds(rounds, [&] {
    const zelk::InvokeReply answer = zelk::commands::history(state);
    if (!answer) {
      fmt::print(stderr, "history failed: {}\n", answer.error());
      failed = true;
      return;
    }
    answer_bytes = answer->size();
  });
  // The light listing the page shows first, and one slice of a session's
  // entries it then fetches as the reader opens them: from the middle of
  // the newest session, the most a request takes.
  const double light = zelk::bench::best_seconds(rounds, [&] {
    if (!zelk::commands::history_sessions(state)) failed = true;
  });
  const std::string slice_args = fmt::format(R"({{"sessionId":"4242-{}","start":{},"count":1000}})",
                                             1700000000000000000 + sessions - 1, files / 2);
  const auto slice = [&] {
    return zelk::commands::session_entries(state, zelk::Arguments("session_entries", slice_args));
  };
  const double slice_time = zelk::bench::best_seconds(rounds, [&] {
    if (!slice()) failed = true;
  });
  // Each peak in a process of its own, from the resident size of the idle
  // program before the command.
  const auto peak_of = [&](const auto& command) {
    return zelk::bench::in_own_process(
        [&] {
          zelk::bench::reset_peak();
          const double before = zelk::bench::resident_mib();
          if (!command()) return -1.0;
          return zelk::bench::peak_mib() - before;
        },
        -1.0);
  };
  const double history_peak = peak_of([&] { return zelk::commands::history(state); });
  const double light_peak = peak_of([&] { return zelk::commands::history_sessions(state); });
  const double slice_peak = peak_of(slice);
  std::expected<std::vector<zelk::SessionSummary>, std::string> summaries;
  const double replay =
      zelk::bench::best_seconds(rounds, [&] { summaries = zelk::list_sessions(folder); });
  size_t bytes = 0;
  const double reading =
      zelk::bench::best_seconds(rounds, [&] { bytes = read_every_journal(folder); });
  std::error_code ignored;
  fs::remove_all(data, ignored);
  uint64_t moved = 0;
  uint64_t interrupted = 0;
  if (summaries) {
    for (const zelk::SessionSummary& summary : *summaries) {
      moved += summary.moved;
      interrupted += summary.state == zelk::SessionState::interrupted;
    }
  }
  if (failed || !summaries || summaries->size() != sessions || interrupted != sessions) {
    fmt::print(stderr, "listed {} sessions, {} interrupted\n", summaries ? summaries->size() : 0,
               interrupted);
    return -1;
  }
  const double ratio = listing / reading;
  fmt::print(
      "{:>5} sessions x {:>6} files: {:.1f} MB, {} moved, history {:.1f} ms with its {:.1f} MB "
      "answer (the listing alone {:.1f} ms), reading {:.1f} ms, ratio {:.2f}\n",
      sessions, files, static_cast<double>(bytes) / 1e6, moved, listing * 1e3,
      static_cast<double>(answer_bytes) / 1e6, replay * 1e3, reading * 1e3, ratio);
  fmt::print(
      "{:>5} sessions x {:>6} files: history peak +{:.1f} MiB; history_sessions {:.1f} ms, peak "
      "+{:.1f} MiB; session_entries of 1,000 {:.1f} ms, peak +{:.1f} MiB\n",
      sessions, files, history_peak, light * 1e3, light_peak, slice_time * 1e3, slice_peak);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  if (!zelk::bench::read_count_options(argc, argv, {{"--rounds", &rounds}},
                                       "history_bench [--rounds R]")) {
    return 2;
  }
  const std::string folder = zelk::bench::bench_root() + "/history_bench_data";
  const double one_large = measure(folder, 1, 100'000, rounds);
  const double many_small = measure(folder, 1'000, 100, rounds);
  if (one_large < 0 || many_small < 0) return 1;
  fmt::print("ratio {:.2f}\n", std::max(one_large, many_small));
  return 0;
}
