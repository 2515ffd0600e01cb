// The memory of the command path around previews of one large folder: the
// peak resident size while each preview is built and answered, what stays
// resident once its answer is delivered, and whether that piles up with
// every further preview. Each preview goes through the router as the page
// sends it, and its answer comes back to this thread's main loop through
// the window's own delivery and is dropped there. The peak is the kernel's
// high-water mark, reset before each preview.
//
//   preview_memory_bench [--files N] [--previews K]   (default 100,000 and 8)
//
// Prints the peak and the resident size of each preview, the largest peak
// and, last, "ratio <after K / after 1>".
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "lib/app.h"
#include "records/json_writer.h"
#include "shell/main_thread_reply.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelk::bench::peak_mib;
using zelk::bench::reset_peak;
using zelk::bench::resident_mib;

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 100'000;
  int previews = 8;
  if (!zelk::bench::read_count_options(argc, argv, {{"--files", &files}, {"--previews", &previews}},
                                       "preview_memory_bench [--files N] [--previews K]")) {
    return 2;
  }
  const std::string root = zelk::bench::bench_root() + "/preview_memory_bench_data";
  const std::string folder = root + "/Downloads";
  if (!zelk::bench::make_settled_files(folder, files)) return 1;
  ::setenv("ZELK_DATA_DIR", (root + "/data").c_str(), 1);
  auto state = zelk::setup();
  if (!state) {
    fmt::print(stderr, "setup failed: {}\n", state.error());
    return 1;
  }
  zelk::JsonWriter payload;
  payload.begin_object();
  payload.key("source");
  payload.text(folder);
  payload.end_object();
  const std::string args = payload.take();

  // This thread is the window's main thread: answers are delivered here.
  g_main_context_acquire(g_main_context_default());
  fmt::print("files              {}\n", files);
  fmt::print("before any preview {:.1f} MiB resident\n", resident_mib());
  double after_first = 0;
  double after_last = 0;
  double highest = 0;
  for (int round = 1; round <= previews; ++round) {
    reset_peak();
    const auto start = Clock::now();
    std::optional<zelk::InvokeReply> answered;
    zelk::handle_invoke(
        *state, "preview", args, zelk::reply_on_main_thread([&answered](zelk::InvokeReply reply) {
          answered = reply ? zelk::InvokeReply(std::to_string(reply->size())) : std::move(reply);
        }));
    while (!answered) g_main_context_iteration(nullptr, TRUE);
    const zelk::InvokeReply reply = std::move(*answered);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!reply) {
      fmt::print(stderr, "preview failed: {}\n", reply.error());
      return 1;
    }
    const double answer_bytes = std::stod(*reply);
    const double resident = resident_mib();
    const double peak = peak_mib();
    highest = std::max(highest, peak);
    fmt::print(
        "preview {}          {:.2f} s, answer {:.1f} MB, peak {:.1f} MiB, then {:.1f} MiB "
        "resident\n",
        round, seconds, answer_bytes / 1e6, peak, resident);
    if (round == 1) after_first = resident;
    after_last = resident;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  fmt::print("peak               {:.1f} MiB, the largest of the previews\n", highest);
  fmt::print("resident after     {:.1f} MiB after the first, {:.1f} MiB after the last\n",
             after_first, after_last);
  fmt::print("ratio {:.2f}\n", after_last / after_first);
  return 0;
}
