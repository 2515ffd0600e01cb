// Writes and reads a 10,000-entry plan as compact JSON and prints MB/s for
// each, then, as its last line, how many times longer reading takes than a
// plain byte copy of the same text. Figures only; nothing passes or fails.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "records/record_json.h"

namespace {

// An empty asm that takes `p` and clobbers memory, so the compiler must assume the pointed-to
// bytes are read and cannot drop the timed work whose result is otherwise unused.
void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

zelk::Plan big_plan() {
  zelk::Plan plan;
  plan.id = "4242-1700000000123456789";
  plan.source = "/home/someone/Downloads";
  plan.created = 1700000000;
  plan.folders = 12;
  for (uint64_t i = 0; i < 10000; ++i) {
    zelk::Entry entry;
    entry.id = i;
    // Every name carries non-ASCII characters, so both writing and reading go through multi-byte
    // text in each entry.
    entry.name = fmt::format("holiday photo {} – été.jpg", i);
    entry.source = plan.source + "/" + entry.name;
    entry.destination = plan.source + "/Images/" + entry.name;
    entry.category = "Images";
    entry.reason = "Quick tidy · Images";
    // Ids 0, 10, 20 and so on are skipped: 1,000 of the 10,000.
    entry.status = i % 10 == 0 ? zelk::EntryStatus::skipped : zelk::EntryStatus::ready;
    entry.identity = zelk::Identity{66305, 1000000 + i, 2500000 + i, 133456789012345678 + i};
    entry.size = 2500000 + i;
    // Ids 0, 7, 14 and so on collide: 1,429 entries.
    entry.collision = i % 7 == 0;
    plan.entries.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace

int main() {
  const zelk::Plan plan = big_plan();
  const std::string text = zelk::write_plan_json(plan).value();
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  constexpr int rounds = 20;

  // Each figure is the best of 20 rounds, and the same bytes give the MB/s.
  const double write = zelk::bench::best_seconds(rounds, [&] {
    auto out = zelk::write_plan_json(plan);
    keep(out->data());
  });
  const double read = zelk::bench::best_seconds(rounds, [&] {
    auto back = zelk::read_plan_json(text);
    // Aborting on a failed or short read keeps a broken reader from printing a fast time.
    if (!back || back->entries.size() != plan.entries.size()) std::abort();
    keep(back->entries.data());
  });
  // The buffer is made before timing, so only the copy itself is measured.
  std::vector<char> buffer(text.size());
  const double copy = zelk::bench::best_seconds(rounds, [&] {
    std::memcpy(buffer.data(), text.data(), text.size());
    keep(buffer.data());
  });

  fmt::print("plan text: {} entries, {:.2f} MB\n", plan.entries.size(), megabytes);
  fmt::print("write: {:.1f} MB/s ({:.2f} ms)\n", megabytes / write, write * 1e3);
  fmt::print("read: {:.1f} MB/s ({:.2f} ms)\n", megabytes / read, read * 1e3);
  fmt::print("copy: {:.1f} MB/s ({:.3f} ms)\n", megabytes / copy, copy * 1e3);
  // Read time over copy time: for example, 20 ms against 0.5 ms prints "ratio 40.0".
  fmt::print("ratio {:.1f}\n", read / copy);
}
