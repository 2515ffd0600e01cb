// What the crash tests share: counting failed checks, and a Downloads folder
// of old files of every category beside a Documents folder that already
// holds files with some of the same names.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "records/records.h"

namespace zelk::crash {

// Failed checks of this process; the first twenty are printed.
inline int failures = 0;

template <typename... Args>
void fail(fmt::format_string<Args...> format, Args&&... args) {
  ++failures;
  if (failures <= 20) {
    fmt::print(stderr, "FAIL: {}\n", fmt::format(format, std::forward<Args>(args)...));
  }
}

inline std::string contents_of(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const Path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A new folder named `prefix`-XXXXXX under ZELK_TEST_TMP (else the working
// folder), in canonical form; the process ends when it cannot be made.
inline Path make_scratch_root(std::string_view prefix) {
  namespace fs = std::filesystem;
  const char* base = std::getenv("ZELK_TEST_TMP");
  const Path parent = base != nullptr && *base != '\0' ? Path(base) : fs::current_path().string();
  fs::create_directories(parent);
  std::string pattern = join_path(fs::absolute(parent).string(), fmt::format("{}-XXXXXX", prefix));
  if (::mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "cannot make a scratch folder under {}\n", parent);
    std::exit(2);
  }
  return fs::canonical(pattern).string();
}

struct Downloads {
  std::vector<std::pair<Path, std::string>> originals;  // where each file starts, its content
  std::vector<std::pair<Path, std::string>> decoys;     // files already in a destination
};

// `files` files in `source` (each content different), old enough for the
// planner, and every `decoy_every`-th one's name taken in Documents already.
inline Downloads fill_downloads(const Path& source, size_t files, size_t decoy_every) {
  static const char* const extensions[] = {".jpg", ".pdf", ".mp4", ".mp3", ".zip", ".exe", ".xyz"};
  Downloads made;
  std::filesystem::create_directories(join_path(source, "Documents"));
  const timespec old[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  for (size_t i = 0; i < files; ++i) {
    const Path path = join_path(source, fmt::format("file {:04}{}", i, extensions[i % 7]));
    const std::string text = fmt::format("content of file {} ", i) + std::string(i % 97, 'x');
    write_text(path, text);
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
    made.originals.emplace_back(path, text);
  }
  // Files 1, 1 + 7k are the PDFs.
  for (size_t i = 1; i < files; i += decoy_every) {
    const Path decoy = join_path(source, fmt::format("Documents/file {:04}.pdf", i));
    const std::string text = fmt::format("the user's own {}", i);
    write_text(decoy, text);
    made.decoys.emplace_back(decoy, text);
  }
  return made;
}

// Runs body(w) for every w below `workers`, each in a process of its own and
// all at once (journal flushes of parallel runs share the file system's
// commits, which keeps a campaign short). Gives each worker's report, the
// text its body returned; "" for a worker that did not end cleanly.
inline std::vector<std::string> run_in_workers(int workers,
                                               const std::function<std::string(int)>& body) {
  std::vector<std::pair<pid_t, int>> children;
  for (int w = 0; w < workers; ++w) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::exit(2);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const std::string report = body(w);
      (void)!::write(pipe_fds[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    children.emplace_back(child, pipe_fds[0]);
  }
  std::vector<std::string> reports;
  for (const auto& [child, fd] : children) {
    char buffer[256] = {};
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool clean = got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!clean) fail("a worker ended with status {}", status);
    reports.emplace_back(clean ? buffer : "");
  }
  return reports;
}

}  // namespace zelk::crash
