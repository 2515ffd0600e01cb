// How long start-up takes with a large history: the setup step reads every
// journal to count the interrupted sessions that bootstrap reports, here
// one interrupted session of 100,000 files (every hundredth move unsettled,
// its file where the intent sent it), against reading the journal's bytes.
// Then the first bootstrap answer.
//
//   startup_bench [--files N] [--rounds R]   (default 100,000 and 3)
//
// Prints the figures and, last, "ratio <setup / reading>".
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "history_support.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "platform/read_all.h"

int main(int argc, char** argv) {
  uint64_t files = 100'000;
  int rounds = 3;
  if (!zelk::bench::read_count_options(argc, argv,
                                       {{"--files", &files, 100}, {"--rounds", &rounds}},
                                       "startup_bench [--files N] [--rounds R]")) {
    return 2;
  }
  const std::string data = zelk::bench::bench_root() + "/startup_bench_data";
  const std::string history = data + "/history";
  if (!zelk::bench::write_history(history, data + "/Downloads", 1, files)) return 1;
  ::setenv("ZELK_DATA_DIR", data.c_str(), 1);

  uint64_t interrupted = 0;
  bool failed = false;
  const double setting_up = zelk::bench::best_seconds(rounds, [&] {
    auto state = zelk::setup();
    if (!state) {
      fmt::print(stderr, "setup failed: {}\n", state.error());
      failed = true;
      return;
    }
    interrupted = (*state)->interrupted;
  });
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
  if (failed || interrupted != 1 || answer == 0) {
    fmt::print(stderr, "setup counted {} interrupted sessions\n", interrupted);
    return 1;
  }
  fmt::print("history           1 interrupted session of {} files, {:.1f} MB\n", files,
             static_cast<double>(bytes) / 1e6);
  fmt::print("setup             {:.1f} ms (best of {})\n", setting_up * 1e3, rounds);
  fmt::print("bootstrap         {:.3f} ms, answer {} bytes\n", bootstrapping * 1e3, answer);
  fmt::print("reading the bytes {:.1f} ms\n", reading * 1e3);
  fmt::print("ratio {:.2f}\n", setting_up / reading);
  return 0;
}
