// How long the folder-path check takes per destination, as the planner calls
// it once for every candidate path. Prints figures; never fails on time.
//
//   build/bench/folder_validation [folder]   (default: the current folder)
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/chain.h"
#include "platform/folder_path.h"

namespace {

template <typename Body>
void measure(std::string_view what, int calls, Body body) {
  const auto start = std::chrono::steady_clock::now();
  int accepted = 0;
  for (int i = 0; i < calls; ++i) accepted += body(i) ? 1 : 0;
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  fmt::print("{:<52} {:>8} calls {:>9.0f} ns/call ({} accepted)\n", what, calls,
             spent.count() / calls, accepted);
}

}  // namespace

int main(int argc, char** argv) {
  char cwd[4096];
  const std::string base = argc > 1 ? argv[1] : (::getcwd(cwd, sizeof cwd) ? cwd : "/");
  constexpr int calls = 200'000;
  measure("existing folder", calls,
          [&](int) { return zelk::validate_folder_path(base).has_value(); });
  measure("file in an existing folder (missing file)", calls, [&](int i) {
    return zelk::validate_folder_path(fmt::format("{}/file {}.pdf", base, i)).has_value();
  });
  measure("file three missing folders down", calls, [&](int i) {
    return zelk::validate_folder_path(
               fmt::format("{}/Images/2024/{:02}/photo {}.jpg", base, i % 12 + 1, i))
        .has_value();
  });
  // Validation is linear in the path's length: a path far past the
  // system's limit is refused at once, one at the limit costs its walk.
  const std::string at_limit = [&] {
    std::string path = base + "/missing";
    while (path.size() + 11 <= 4095) path += "/123456789";
    return path;
  }();
  measure("4,095-byte path of missing folders", calls / 100,
          [&](int) { return zelk::validate_folder_path(at_limit).has_value(); });
  std::string megabyte = base;
  while (megabyte.size() < (1 << 20)) megabyte += "/a";
  measure("1 MB path (refused as too long)", 100,
          [&](int) { return zelk::validate_folder_path(megabyte).has_value(); });
  measure("refused by the grammar (relative)", calls,
          [&](int) { return zelk::validate_folder_path("relative/path").has_value(); });
  std::vector<zelk::Path> created;
  measure("folder chain of the existing folder", calls / 10,
          [&](int) { return zelk::secure_folder_chain(base, false, created).has_value(); });
  return 0;
}
