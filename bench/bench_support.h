// For the benchmarks: timing, where they may put their data, and folders of
// settled files to preview and run.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace zelk::bench {

// One "--name N" option of a benchmark: the count it sets, and the least
// value it takes (a smaller one is raised to it).
struct CountOption {
  CountOption(std::string_view flag, uint64_t* count, uint64_t least = 1)
      : flag(flag), wide(count), least(least) {}
  CountOption(std::string_view flag, int* count, int least = 1)
      : flag(flag), narrow(count), least(static_cast<uint64_t>(least)) {}

  std::string_view flag;
  uint64_t* wide = nullptr;
  int* narrow = nullptr;
  uint64_t least;
};

// Reads `argv` as a list of "--name N" options; on anything else prints
// "usage: <usage>" and gives false.
inline bool read_count_options(int argc, char** argv, std::initializer_list<CountOption> options,
                               std::string_view usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const CountOption& o) { return o.flag == arg; });
    if (option == options.end() || i + 1 >= argc) {
      fmt::print(stderr, "usage: {}\n", usage);
      return false;
    }
    const uint64_t count = std::max<uint64_t>(option->least, std::strtoull(argv[++i], nullptr, 10));
    if (option->wide != nullptr) {
      *option->wide = count;
    } else {
      *option->narrow = static_cast<int>(std::min<uint64_t>(count, INT32_MAX));
    }
  }
  return true;
}

// The median of `values`, which are not empty.
inline double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The 95 % interval of the median of `values` (at least one), free of any
// assumption about their distribution: the order statistics whose ranks
// lie 1.96 standard deviations of a fair coin's count either side of the
// middle. Below six values it is the whole range.
inline std::pair<double, double> median_interval(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  const double half = 0.98 * std::sqrt(n);
  const auto rank = [&](double at) {
    return static_cast<size_t>(std::clamp(std::round(at), 1.0, n)) - 1;
  };
  return {values[rank(n / 2 - half)], values[rank(n / 2 + 1 + half)]};
}

// The best of `rounds` timings of `work`, in seconds.
template <class Work>
double best_seconds(int rounds, Work work) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count());
  }
  return best;
}

// The resident size now, in MiB.
inline double resident_mib() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The high-water mark of the resident size since the last reset_peak, in MiB.
inline double peak_mib() {
  double kib = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtod(line + 6, nullptr);
    }
    std::fclose(status);
  }
  return kib / 1024.0;
}

// Starts the high-water mark again from the resident size now.
inline void reset_peak() {
  if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
}

// The folder of the running benchmark, inside the build tree: a real disk,
// where /tmp may be a RAM disk that the planner refuses.
inline std::string bench_root() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path().string();
  return exe.parent_path().string();
}

// A fresh `folder` of `count` small files of several categories, each last
// written long ago so that no file counts as still being downloaded.
inline bool make_settled_files(const std::string& folder, size_t count) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  if (error) {
    fmt::print(stderr, "cannot make {}: {}\n", folder, error.message());
    return false;
  }
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  constexpr std::string_view extensions[] = {"pdf", "jpg", "mp4", "zip", "mp3", "exe", "xyz"};
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  for (size_t i = 0; i < count; ++i) {
    const std::string name = fmt::format("file {:07}.{}", i, extensions[i % std::size(extensions)]);
    const UniqueFd file(
        ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file || !write_all_bytes(file.get(), fmt::format("file {}\n", i)) ||
        ::futimens(file.get(), times) != 0) {
      fmt::print(stderr, "cannot make {}: {}\n", name, std::strerror(errno));
      return false;
    }
  }
  return true;
}

// `measure()` run in a process of its own, so that its peak starts from the
// idle program rather than from what an earlier case left in the heap; its
// value, or `failed` when the child gave none.
template <class Measure, class T = std::invoke_result_t<Measure>>
T in_own_process(Measure measure, T failed) {
  static_assert(std::is_trivially_copyable_v<T>);
  int fds[2];
  if (::pipe(fds) != 0) return failed;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const T value = measure();
    std::fflush(nullptr);
    (void)!::write(fds[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(fds[1]);
  T value = failed;
  if (child < 0 || ::read(fds[0], &value, sizeof value) != sizeof value) value = failed;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return value;
}

}  // namespace zelk::bench
