// How long a quick-mode preview takes, its answer written as the command
// writes it, against a bare scan of the same folder (opendir, then fstatat
// of every name), how both grow with the folder, and how much memory the
// preview needs per entry. Makes folders of N and M settled files under the
// build tree, whose category folders exist already and hold a tenth of the
// names, so that those names collide and are numbered. Beside the whole
// command it times the plan's building alone, in those folders and in a
// third of N settled files with nothing beside them, where nothing but the
// files themselves is looked at.
//
//   preview_bench [--files N (10000)] [--large M (100000)] [--rounds R (3)]
//                 [--keep 1]
//
// Prints the figures of each size, then the growth from N to M of the
// preview and of the scan, the larger peak heap per entry, the plan's
// building alone against the scan of the settled files and, as its last
// line, "ratio <preview / scan>" at N. The rounds alternate between the
// folders, in each a preview, the plan's building alone and a scan, and
// every figure is the best of its rounds. Each round of each folder runs in
// a fresh process (this program again, with "--round FOLDER FILES KIND"),
// after the folders' new files are on disk: measured inside one process the
// larger folder's preview grew about twice as fast as the same previews run
// as processes of their own, carrying what the earlier rounds and sizes had
// left behind in the process (the allocator's freed memory among it). The
// peak heap is taken in a process of its own too, whose preview is not
// timed: counting each allocation slows it. With "--keep 1" the folders
// stay, for timing "preview_bench --round FOLDER FILES once" (the preview
// alone) as whole processes from outside.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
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

// Heap use by operator new, to find the build's peak: counted only in the
// process that measures it, whose preview is not timed, since the counting
// costs every allocation two atomic updates and a size lookup, a few per
// cent of a plan's time. What is counted is the change since counting
// began, which is why a block freed then that was made before may take the
// figure below 0.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_heap_now{0};
std::atomic<int64_t> g_heap_peak{0};

void* counted_alloc(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    const int64_t now = g_heap_now += static_cast<int64_t>(malloc_usable_size(block));
    int64_t peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return block;
}

void counted_free(void* block) {
  if (block == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed)) {
    g_heap_now -= static_cast<int64_t>(malloc_usable_size(block));
  }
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

double cpu_total_secs() {
  const auto [user, system] = cpu_secs();
  return user + system;
}

// The process's resident high-water mark: VmHWM, which, unlike getrusage's
// figure, starts afresh when a round's process is started.
long max_rss_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib;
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
  double plan_best = 0;
  // CPU seconds, which a machine busy with other work inflates less than
  // the time on the clock.
  double plan_cpu_best = 0;
  double scan_cpu_best = 0;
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

// A folder of `files` settled files; with `taken_names`, their category
// folders beside them, holding every tenth name.
std::optional<Figures> make_folder(size_t files, bool taken_names) {
  Figures figures;
  figures.files = files;
  figures.folder = fmt::format("{}/preview_bench_data/{}-{}", zelk::bench::bench_root(),
                               taken_names ? "files" : "settled", files);
  fmt::print("folder            {}\n", figures.folder);
  auto made = Clock::now();
  if (!zelk::bench::make_settled_files(figures.folder, files) ||
      (taken_names && !add_taken_names(figures.folder))) {
    return std::nullopt;
  }
  fmt::print("files             {} (made in {:.2f} s)\n", files, seconds_since(made));
  return figures;
}

// The plan built alone, as the preview builds it, with nothing written;
// the first round counts its entries.
bool measure_plan(Figures& figures, bool first) {
  const double cpu_before = cpu_total_secs();
  const auto start = Clock::now();
  auto plan = zelk::build_plan(figures.folder, std::nullopt);
  const double elapsed = seconds_since(start);
  const double cpu = cpu_total_secs() - cpu_before;
  if (!plan) {
    fmt::print(stderr, "plan failed: {}\n", plan.error());
    return false;
  }
  figures.plan_best = first ? elapsed : std::min(figures.plan_best, elapsed);
  figures.plan_cpu_best = first ? cpu : std::min(figures.plan_cpu_best, cpu);
  if (first) {
    figures.entries = plan->entries.size();
    for (const zelk::Entry& entry : plan->entries) {
      figures.ready += entry.status == zelk::EntryStatus::ready;
      figures.collisions += entry.collision;
    }
  }
  return true;
}

// One bare scan of the folder, keeping the best.
bool measure_scan(Figures& figures, bool first) {
  const double cpu_before = cpu_total_secs();
  const auto start = Clock::now();
  const size_t seen = bare_scan(figures.folder);
  const double scanned = seconds_since(start);
  const double cpu = cpu_total_secs() - cpu_before;
  // The files and the category folders made beside them.
  if (seen < figures.files) {
    fmt::print(stderr, "bare scan saw {} of {} files\n", seen, figures.files);
    return false;
  }
  figures.scan_best = first ? scanned : std::min(figures.scan_best, scanned);
  figures.scan_cpu_best = first ? cpu : std::min(figures.scan_cpu_best, cpu);
  return true;
}

// The preview as the command makes it: the plan built and kept, and its
// answer written. Its size goes into `figures`.
bool preview_once(Figures& figures) {
  zelk::State state;
  const zelk::InvokeReply answer =
      zelk::commands::preview(state, zelk::Arguments("preview", preview_args(figures.folder)));
  if (!answer) {
    fmt::print(stderr, "preview failed: {}\n", answer.error());
    return false;
  }
  figures.answer_bytes = answer->size();
  return true;
}

// The peak heap of one preview, its allocations counted.
bool measure_heap(Figures& figures) {
  g_heap_now.store(0);
  g_heap_peak.store(0);
  g_counting.store(true);
  const bool previewed = preview_once(figures);
  g_counting.store(false);
  figures.heap_peak = static_cast<size_t>(std::max<int64_t>(g_heap_peak.load(), 0));
  return previewed;
}

// One preview, one plan built alone and one bare scan of the folder,
// keeping the best of each.
bool measure_round(Figures& figures, bool first) {
  const long rss_before = max_rss_kib();
  auto [user_before, system_before] = cpu_secs();
  auto start = Clock::now();
  if (!preview_once(figures)) return false;
  const double elapsed = seconds_since(start);
  auto [user_after, system_after] = cpu_secs();
  if (first) {
    // Growth of the process's high-water mark: after a larger size ran
    // first it can read 0, which is why the sizes run smallest first.
    figures.rss_growth_kib = max_rss_kib() - rss_before;
  }
  if (first || elapsed < figures.preview_best) {
    figures.preview_best = elapsed;
    figures.preview_user = user_after - user_before;
    figures.preview_system = system_after - system_before;
  }
  return measure_plan(figures, first) && measure_scan(figures, first);
}

// The figures one round measured, as a child process hands them back.
std::string round_line(const Figures& f) {
  return fmt::format("{} {} {} {} {} {} {} {} {} {} {} {} {}\n", f.preview_best, f.preview_user,
                     f.preview_system, f.plan_best, f.plan_cpu_best, f.scan_best, f.scan_cpu_best,
                     f.heap_peak, f.rss_growth_kib, f.answer_bytes, f.entries, f.ready,
                     f.collisions);
}

// What a child process handed back, read.
std::optional<Figures> read_round_line(const std::string& line) {
  Figures r;
  if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf %zu %ld %zu %zu %zu %zu",
                  &r.preview_best, &r.preview_user, &r.preview_system, &r.plan_best,
                  &r.plan_cpu_best, &r.scan_best, &r.scan_cpu_best, &r.heap_peak, &r.rss_growth_kib,
                  &r.answer_bytes, &r.entries, &r.ready, &r.collisions) != 13) {
    return std::nullopt;
  }
  return r;
}

// One round's figures taken into the best of the rounds so far.
bool merge_round(Figures& figures, const std::string& line, bool first) {
  const std::optional<Figures> round = read_round_line(line);
  if (!round) return false;
  const Figures& r = *round;
  if (first || r.preview_best < figures.preview_best) {
    figures.preview_best = r.preview_best;
    figures.preview_user = r.preview_user;
    figures.preview_system = r.preview_system;
  }
  const auto best = [&](double& kept, double now) { kept = first ? now : std::min(kept, now); };
  best(figures.plan_best, r.plan_best);
  best(figures.plan_cpu_best, r.plan_cpu_best);
  best(figures.scan_best, r.scan_best);
  best(figures.scan_cpu_best, r.scan_cpu_best);
  if (first) {
    figures.rss_growth_kib = r.rss_growth_kib;
    figures.answer_bytes = r.answer_bytes;
    figures.entries = r.entries;
    figures.ready = r.ready;
    figures.collisions = r.collisions;
  }
  return true;
}

// One round of a folder in a process of its own, this program started
// again with "--round": no allocator state, no freed arena and no cache of
// an earlier round or size carries over into it, as none does when the
// program previews a folder. `kind` is "preview" (a preview, then the plan
// alone and the scan), "plan" (the plan alone and the scan) or "heap" (the
// peak heap of a preview, which alone is taken from it).
bool measure_in_child(Figures& figures, const char* kind, bool first) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const std::string files = std::to_string(figures.files);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    const char* argv[] = {"/proc/self/exe", "--round", figures.folder.c_str(),
                          files.c_str(),    kind,      nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string line;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (std::string_view(kind) == "heap") {
    const std::optional<Figures> heap = read_round_line(line);
    if (heap) figures.heap_peak = std::max(figures.heap_peak, heap->heap_peak);
    return heap.has_value();
  }
  return merge_round(figures, line, first);
}

// The child's side: one round of `folder`, its figures on stdout.
int run_round(const char* folder, const char* files, std::string_view kind) {
  Figures figures;
  figures.folder = folder;
  figures.files = std::strtoull(files, nullptr, 10);
  // "once": the preview alone, as a whole process to be timed from outside.
  bool measured = false;
  if (kind == "preview") {
    measured = measure_round(figures, true);
  } else if (kind == "heap") {
    measured = measure_heap(figures);
  } else if (kind == "once") {
    measured = preview_once(figures);
  } else {
    measured = measure_plan(figures, true) && measure_scan(figures, true);
  }
  if (!measured) return 1;
  fmt::print("{}", round_line(figures));
  return 0;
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
  fmt::print("plan alone        {:.3f} ms ({:.2f} us per file, best of {}), CPU {:.2f} us\n",
             figures.plan_best * 1e3, figures.plan_best / n * 1e6, rounds,
             figures.plan_cpu_best / n * 1e6);
  fmt::print("bare scan         {:.3f} ms ({:.2f} us per file, best of {}), CPU {:.2f} us\n",
             figures.scan_best * 1e3, figures.scan_best / n * 1e6, rounds,
             figures.scan_cpu_best / n * 1e6);
  fmt::print("peak heap         {:.0f} bytes per entry ({:.1f} MiB)\n",
             static_cast<double>(figures.heap_peak) / n,
             static_cast<double>(figures.heap_peak) / 1048576.0);
  fmt::print("peak RSS growth   {:.0f} bytes per entry\n",
             static_cast<double>(figures.rss_growth_kib) * 1024.0 / n);
  fmt::print("ratio at {:<8} {:.2f} (plan alone {:.2f})\n\n", figures.files,
             figures.preview_best / figures.scan_best, figures.plan_best / figures.scan_best);
}

}  // namespace

// Two folder sizes, smaller first: the preview against the bare scan at the
// smaller, and how the preview's time grows from the one to the other
// (10 would be linear for 10k and 100k).
int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--round")
    return run_round(argv[2], argv[3], argv[4]);
  uint64_t small = 10'000;
  uint64_t large = 100'000;
  int rounds = 3;
  uint64_t keep = 0;
  if (!zelk::bench::read_count_options(
          argc, argv,
          {{"--files", &small}, {"--large", &large}, {"--rounds", &rounds}, {"--keep", &keep, 0}},
          "preview_bench [--files N] [--large M] [--rounds R] "
          "[--keep 1]")) {
    return 2;
  }
  large = std::max(large, small);

  std::optional<Figures> at_small = make_folder(small, true);
  if (!at_small) return 1;
  std::optional<Figures> settled = make_folder(small, false);
  if (!settled) return 1;
  std::optional<Figures> at_large = make_folder(large, true);
  if (!at_large) return 1;
  // What making the folders left for the disk to write is written first,
  // so that no round shares the disk with writing back a hundred thousand
  // new files' metadata.
  ::sync();
  // The rounds take turns between the folders, so that a machine whose
  // speed drifts over a run slows the figures that are compared alike, each
  // in a process of its own.
  for (int round = 0; round < rounds; ++round) {
    const bool first = round == 0;
    if (!measure_in_child(*at_small, "preview", first) ||
        !measure_in_child(*settled, "plan", first) ||
        !measure_in_child(*at_large, "preview", first) ||
        (first && (!measure_in_child(*at_small, "heap", first) ||
                   !measure_in_child(*at_large, "heap", first)))) {
      fmt::print(stderr, "a round failed\n");
      return 1;
    }
  }
  fmt::print("\n");
  print_figures(*at_small, rounds);
  print_figures(*at_large, rounds);
  if (keep == 0) {
    std::error_code error;
    std::filesystem::remove_all(at_small->folder, error);
    std::filesystem::remove_all(settled->folder, error);
    std::filesystem::remove_all(at_large->folder, error);
  }

  const double growth = at_large->preview_best / at_small->preview_best;
  const double worst_heap =
      std::max(static_cast<double>(at_small->heap_peak) / static_cast<double>(at_small->files),
               static_cast<double>(at_large->heap_peak) / static_cast<double>(at_large->files));
  fmt::print("growth {} -> {}  {:.2f} (sizes x{:.0f}); the bare scan's {:.2f}\n", small, large,
             growth, static_cast<double>(large) / static_cast<double>(small),
             at_large->scan_best / at_small->scan_best);
  // On a machine busy with other work the clock counts the waits for a
  // processor too; the processor time does not.
  fmt::print("growth on CPU time {:.2f}\n",
             (at_large->preview_user + at_large->preview_system) /
                 (at_small->preview_user + at_small->preview_system));
  fmt::print("peak heap         {:.0f} bytes per entry (the larger of the two)\n", worst_heap);
  fmt::print(
      "plan alone, {} settled files and nothing beside them: {:.3f} ms, bare scan "
      "{:.3f} ms, ratio {:.2f}; on CPU time {:.2f}\n",
      settled->files, settled->plan_best * 1e3, settled->scan_best * 1e3,
      settled->plan_best / settled->scan_best, settled->plan_cpu_best / settled->scan_cpu_best);
  fmt::print("ratio {:.2f}\n", at_small->preview_best / at_small->scan_best);
  return 0;
}
