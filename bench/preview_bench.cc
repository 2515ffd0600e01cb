// How long a quick-mode preview takes, its answer written as the command
// writes it, against a bare scan of the same folder (opendir, then fstatat
// of every name), how both grow with the folder, and how much memory the
// preview needs per entry. Makes folders of N and M settled files under the
// build tree, whose category folders exist already and hold a tenth of the
// names, so that those names collide and are numbered.
//
//   preview_bench [--files N (10000)] [--large M (100000)] [--rounds R (3)]
//
// Prints the figures of each size, then the growth from N to M of the
// preview and of the scan, the larger peak heap per entry and, as its last
// line, "ratio <preview / scan>" at N. The rounds alternate between the
// sizes, each a preview then a scan, and every figure is the best of its
// rounds.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bench_support.h"
#include "engine/plan_builder.h"
#include "lib/arguments.h"
#include "lib/commands.h"
#include "records/json_writer.h"

namespace {

// Heap use by operator new, to find the build's peak.
std::atomic<size_t> g_heap_now{0};
std::atomic<size_t> g_heap_peak{0};

void* counted_alloc(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  size_t now = g_heap_now += malloc_usable_size(block);
  size_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void counted_free(void* block) {
  if (block == nullptr) return;
  g_heap_now -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
void operator delete(void* block) noexcept { counted_free(block); }
void operator delete[](void* block) noexcept { counted_free(block); }
void operator delete(void* block, size_t) noexcept { counted_free(block); }
void operator delete[](void* block, size_t) noexcept { counted_free(block); }

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU seconds used so far.
std::pair<double, double> cpu_secs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The floor the preview is measured against: list the folder and read each
// item's metadata without following links.
size_t bare_scan(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  size_t seen = 0;
  struct stat metadata;
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_name[0] == '.' &&
        (item->d_name[1] == 0 || (item->d_name[1] == '.' && item->d_name[2] == 0))) {
      continue;
    }
    if (::fstatat(::dirfd(dir), item->d_name, &metadata, AT_SYMLINK_NOFOLLOW) == 0) ++seen;
  }
  ::closedir(dir);
  return seen;
}

// The figures of one folder size.
struct Figures {
  size_t files = 0;
  std::string folder;
  size_t entries = 0;
  size_t ready = 0;
  double preview_best = 0;
  double preview_user = 0;
  double preview_system = 0;
  double scan_best = 0;
  size_t heap_peak = 0;
  long rss_growth_kib = 0;
  size_t answer_bytes = 0;
  size_t collisions = 0;
};

// The command's arguments for a quick-mode preview of `folder`.
std::string preview_args(const std::string& folder) {
  zelk::JsonWriter args;
  args.begin_object();
  args.key("source");
  args.text(folder);
  args.end_object();
  return args.take();
}

// Every category folder the preview of `folder` plans into made, and every
// tenth planned name put there already.
bool add_taken_names(const std::string& folder) {
  auto plan = zelk::build_plan(folder, std::nullopt);
  if (!plan) return false;
  for (const zelk::Entry& entry : plan->entries) {
    if (!entry.destination) continue;
    const std::filesystem::path destination(*entry.destination);
    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (entry.id % 10 != 0) continue;
    const zelk::UniqueFd file(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file) return false;
  }
  return true;
}

std::optional<Figures> make_folder(size_t files) {
  Figures figures;
  figures.files = files;
  figures.folder = fmt::format("{}/preview_bench_data/files-{}", zelk::bench::bench_root(), files);
  fmt::print("folder            {}\n", figures.folder);
  auto made = Clock::now();
  if (!zelk::bench::make_settled_files(figures.folder, files) ||
      !add_taken_names(figures.folder)) {
    return std::nullopt;
  }
  fmt::print("files             {} (made in {:.2f} s)\n", files, seconds_since(made));
  return figures;
}

// One preview and one bare scan of the folder, keeping the best of each.
bool measure_round(Figures& figures, bool first) {
  const long rss_before = max_rss_kib();
  const size_t heap_before = g_heap_now.load();
  g_heap_peak.store(heap_before);
  auto [user_before, system_before] = cpu_secs();
  auto start = Clock::now();
  // The preview as the command makes it: the plan built and kept, and its
  // answer written.
  zelk::State state;
  const zelk::InvokeReply answer =
      zelk::commands::preview(state, zelk::Arguments("preview", preview_args(figures.folder)));
  const double elapsed = seconds_since(start);
  auto [user_after, system_after] = cpu_secs();
  if (!answer) {
    fmt::print(stderr, "preview failed: {}\n", answer.error());
    return false;
  }
  figures.answer_bytes = answer->size();
  figures.heap_peak = std::max(figures.heap_peak, g_heap_peak.load() - heap_before);
  if (first) {
    // Growth of the process's high-water mark: after a larger size ran
    // first it can read 0, which is why the sizes run smallest first.
    figures.rss_growth_kib = max_rss_kib() - rss_before;
    auto plan = zelk::build_plan(figures.folder, std::nullopt);
    if (!plan) return false;
    figures.entries = plan->entries.size();
    for (const zelk::Entry& entry : plan->entries) {
      figures.ready += entry.status == zelk::EntryStatus::ready;
      figures.collisions += entry.collision;
    }
  }
  if (first || elapsed < figures.preview_best) {
    figures.preview_best = elapsed;
    figures.preview_user = user_after - user_before;
    figures.preview_system = system_after - system_before;
  }

  start = Clock::now();
  const size_t seen = bare_scan(figures.folder);
  const double scanned = seconds_since(start);
  // The files and the category folders made beside them.
  if (seen < figures.files) {
    fmt::print(stderr, "bare scan saw {} of {} files\n", seen, figures.files);
    return false;
  }
  figures.scan_best = first ? scanned : std::min(figures.scan_best, scanned);
  return true;
}

void print_figures(const Figures& figures, int rounds) {
  const double n = static_cast<double>(figures.files);
  fmt::print("files             {}\n", figures.files);
  fmt::print("entries           {} ({} ready, {} numbered), answer {:.1f} MB\n", figures.entries,
             figures.ready, figures.collisions, static_cast<double>(figures.answer_bytes) / 1e6);
  fmt::print("preview           {:.3f} ms ({:.2f} us per file, best of {})\n",
             figures.preview_best * 1e3, figures.preview_best / n * 1e6, rounds);
  fmt::print("  of which         {:.2f} us user, {:.2f} us system per file\n",
             figures.preview_user / n * 1e6, figures.preview_system / n * 1e6);
  fmt::print("bare scan         {:.3f} ms ({:.2f} us per file, best of {})\n",
             figures.scan_best * 1e3, figures.scan_best / n * 1e6, rounds);
  fmt::print("peak heap         {:.0f} bytes per entry ({:.1f} MiB)\n",
             static_cast<double>(figures.heap_peak) / n,
             static_cast<double>(figures.heap_peak) / 1048576.0);
  fmt::print("peak RSS growth   {:.0f} bytes per entry\n",
             static_cast<double>(figures.rss_growth_kib) * 1024.0 / n);
  fmt::print("ratio at {:<8} {:.2f}\n\n", figures.files, figures.preview_best / figures.scan_best);
}

}  // namespace

// Two folder sizes, smaller first: the preview against the bare scan at the
// smaller, and how the preview's time grows from the one to the other
// (10 would be linear for 10k and 100k).
int main(int argc, char** argv) {
  size_t small = 10'000;
  size_t large = 100'000;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      small = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--large" && i + 1 < argc) {
      large = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      fmt::print(stderr, "usage: preview_bench [--files N] [--large M] [--rounds R]\n");
      return 2;
    }
  }
  small = std::max<size_t>(small, 1);
  large = std::max(large, small);

  std::optional<Figures> at_small = make_folder(small);
  if (!at_small) return 1;
  std::optional<Figures> at_large = make_folder(large);
  if (!at_large) return 1;
  // The rounds take turns, a preview and a scan of each size in each round,
  // so that a machine whose speed drifts over a run slows the figures that
  // are compared alike.
  for (int round = 0; round < rounds; ++round) {
    if (!measure_round(*at_small, round == 0) || !measure_round(*at_large, round == 0)) return 1;
  }
  fmt::print("\n");
  print_figures(*at_small, rounds);
  print_figures(*at_large, rounds);
  std::error_code error;
  std::filesystem::remove_all(at_small->folder, error);
  std::filesystem::remove_all(at_large->folder, error);

  const double growth = at_large->preview_best / at_small->preview_best;
  const double worst_heap =
      std::max(static_cast<double>(at_small->heap_peak) / static_cast<double>(at_small->files),
               static_cast<double>(at_large->heap_peak) / static_cast<double>(at_large->files));
  fmt::print("growth {} -> {}  {:.2f} (sizes x{:.0f}); the bare scan's {:.2f}\n", small, large,
             growth, static_cast<double>(large) / static_cast<double>(small),
             at_large->scan_best / at_small->scan_best);
  fmt::print("peak heap         {:.0f} bytes per entry (the larger of the two)\n", worst_heap);
  fmt::print("ratio {:.2f}\n", at_small->preview_best / at_small->scan_best);
  return 0;
}
