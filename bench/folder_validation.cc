// How long the folder-path check takes per destination, as the planner calls
// it once for every candidate path. Prints figures; never fails on time.
//
//   build/bench/folder_validation [folder]   (default: the current folder)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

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
  measure("existing folder", calls, [&](int) { return zelk::validate_folder_path(base).has_value(); });
  measure("file in an existing folder (missing file)", calls, [&](int i) {
    return zelk::validate_folder_path(fmt::format("{}/file {}.pdf", base, i)).has_value();
  });
  measure("file three missing folders down", calls, [&](int i) {
    return zelk::validate_folder_path(fmt::format("{}/Images/2024/{:02}/photo {}.jpg", base,
                                                  i % 12 + 1, i))
        .has_value();
  });
  measure("refused by the grammar (relative)", calls,
          [&](int) { return zelk::validate_folder_path("relative/path").has_value(); });
  std::vector<zelk::Path> created;
  measure("folder chain of the existing folder", calls / 10, [&](int) {
    return zelk::secure_folder_chain(base, false, created).has_value();
  });
  return 0;
}
