// How long `execute` takes on the main thread to check a large selection: a
// pending plan of N ready entries (default 100,000), and a request that
// selects every one of them and, last, an id that is not ready, so that the
// checks go through the whole selection before refusing it and no run
// starts.
//
//   execute_bench [--ids N] [--rounds R]
//
// Prints the time of the whole refused request and, last, "ms <best time>".
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "lib/arguments.h"
#include "lib/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const zelk::Plan> plan_of(uint64_t ready) {
  auto plan = std::make_shared<zelk::Plan>();
  plan->id = "4242-1700000000123456789";
  plan->source = "/home/someone/Downloads";
  plan->created = 1700000000;
  for (uint64_t id = 0; id <= ready; ++id) {
    zelk::Entry entry;
    entry.id = id;
    entry.name = fmt::format("Report {:06}.pdf", id);
    entry.source = plan->source + "/" + entry.name;
    entry.destination = plan->source + "/Documents/" + entry.name;
    entry.category = "Documents";
    entry.status = id < ready ? "ready" : "skipped";
    plan->entries.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t ids = 100'000;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--ids" && i + 1 < argc) {
      ids = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      fmt::print(stderr, "usage: execute_bench [--ids N] [--rounds R]\n");
      return 2;
    }
  }
  const auto plan = plan_of(ids);
  std::string payload = fmt::format(R"({{"planId":"{}","included":[)", plan->id);
  for (uint64_t id = 0; id <= ids; ++id) payload += fmt::format("{}{}", id == 0 ? "" : ",", id);
  payload += "]}";

  // Reading the request alone, as the router and `execute` read it.
  double reading = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const zelk::Arguments args("execute", payload);
    const bool read = args.text("planId").has_value() && args.ids("included").has_value();
    reading = std::min(reading, std::chrono::duration<double>(Clock::now() - start).count());
    if (!read) return 1;
  }

  zelk::State state;
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    state.pending_preview.store(*plan);
    const auto start = Clock::now();
    const zelk::Arguments args("execute", payload);
    const zelk::InvokeReply reply = zelk::commands::execute(state, args);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (reply || reply.error() != "Select eligible files from the preview") {
      fmt::print(stderr, "unexpected answer: {}\n", reply ? *reply : reply.error());
      return 1;
    }
  }
  fmt::print("execute, {} ids selected, refused at the last: {:.3f} ms (best of {})\n", ids + 1,
             best * 1e3, rounds);
  fmt::print("  of which reading the request {:.3f} ms, checking the selection {:.3f} ms\n",
             reading * 1e3, (best - reading) * 1e3);
  fmt::print("ms {:.3f}\n", best * 1e3);
  return 0;
}
