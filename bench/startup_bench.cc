// How long start-up takes with a large history, and the memory it takes
// beyond the idle program: the setup step reads every journal to count the
// interrupted sessions that bootstrap reports. Once with one interrupted
// session of 100,000 files (every hundredth move unsettled, its file where
// the intent sent it), once with 1,000 such sessions of 100 files, each
// against reading the journals' bytes. Then the first bootstrap answer.
//
//   startup_bench [--files N] [--sessions S] [--rounds R]
//                 (default 100,000 files; 1,000 sessions of 100; 3 rounds)
//
// Prints the figures of both and, last, "ratio <setup / reading>" of the
// worse one.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "history_support.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "platform/read_all.h"

namespace {

// The setup's time over the reading's, or a negative number on failure.
double measure(const std::string& data, uint64_t sessions, uint64_t files, int rounds) {
  const std::string history = data + "/history";
  if (!zelk::bench::write_history(history, data + "/Downloads", sessions, files)) return -1;
  ::setenv("ZELK_DATA_DIR", data.c_str(), 1);

  uint64_t interrupted = 0;
  bool failed = false;
  const auto set_up = [&] {
    auto state = zelk::setup();
    if (!state) {
      fmt::print(stderr, "setup failed: {}\n", state.error());
      failed = true;
      return;
    }
    interrupted = (*state)->interrupted;
  };
  // The first start alone shows the peak: later ones reuse what it freed.
  const double idle = zelk::bench::resident_mib();
  zelk::bench::reset_peak();
  set_up();
  const double peak = zelk::bench::peak_mib() - idle;
  const double setting_up = zelk::bench::best_seconds(rounds, set_up);
  auto state = zelk::setup();
  size_t answer = 0;
  const double bootstrapping = zelk::bench::best_seconds(rounds, [&] {
    auto reply = state ? zelk::commands::bootstrap(**state) : zelk::InvokeReply();
    answer = reply ? reply->size() : 0;
  });
  size_t bytes = 0;
  const double reading = zelk::bench::best_seconds(rounds, [&] {
    bytes = 0;
    for (const auto& item : std::filesystem::directory_iterator(history)) {
      auto text = zelk::read_whole_file(item.path().string(), UINT64_MAX, zelk::LinkPolicy::refuse);
      bytes += text ? text->size() : 0;
    }
  });
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  if (failed || interrupted != sessions || answer == 0) {
    fmt::print(stderr, "setup counted {} interrupted sessions of {}\n", interrupted, sessions);
    return -1;
  }
  fmt::print("history           {} interrupted session(s) of {} files, {:.1f} MB\n", sessions,
             files, static_cast<double>(bytes) / 1e6);
  fmt::print("setup             {:.1f} ms (best of {}), peak {:.1f} MiB beyond the idle {:.1f}\n",
             setting_up * 1e3, rounds, peak, idle);
  fmt::print("bootstrap         {:.3f} ms, answer {} bytes\n", bootstrapping * 1e3, answer);
  fmt::print("reading the bytes {:.1f} ms\n", reading * 1e3);
  fmt::print("setup / reading   {:.2f}\n", setting_up / reading);
  return setting_up / reading;
}

// measure() in a process of its own, so that each case's peak starts from
// the idle program rather than from what the other case left in the heap.
double measure_alone(const std::string& data, uint64_t sessions, uint64_t files, int rounds) {
  return zelk::bench::in_own_process([&] { return measure(data, sessions, files, rounds); }, -1.0);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 100'000;
  uint64_t sessions = 1'000;
  int rounds = 3;
  if (!zelk::bench::read_count_options(
          argc, argv,
          {{"--files", &files, 100}, {"--sessions", &sessions, 1}, {"--rounds", &rounds}},
          "startup_bench [--files N] [--sessions S] [--rounds R]")) {
    return 2;
  }
  const std::string data = zelk::bench::bench_root() + "/startup_bench_data";
  const double one = measure_alone(data, 1, files, rounds);
  const double many = measure_alone(data, sessions, 100, rounds);
  if (one < 0 || many < 0) return 1;
  fmt::print("ratio {:.2f}\n", std::max(one, many));
  return 0;
}
