// How long `execute` takes on the main thread to check a large selection,
// from the page's message on: a pending plan of N ready entries (default
// 100,000), and the message the page sends, read as the window reads it and
// handed to the router. Once the selection is every ready id and, last, an
// id that is not ready, so that the checks go through the whole selection
// before refusing it; once every ready id alone, which is accepted and
// starts a run, cancelled at once and waited for before the next round.
//
//   execute_bench [--ids N] [--rounds R]
//
// Prints the time of each request, median and best of its rounds, with its
// parts timed in the same rounds, and, last, "ms <best time of the refused
// request>".
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "lib/app.h"
#include "lib/arguments.h"
#include "lib/commands.h"
#include "shell/page_request.h"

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
    entry.status = id < ready ? zelk::EntryStatus::ready : zelk::EntryStatus::skipped;
    plan->entries.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t ids = 100'000;
  int rounds = 5;
  if (!zelk::bench::read_count_options(argc, argv, {{"--ids", &ids}, {"--rounds", &rounds}},
                                       "execute_bench [--ids N] [--rounds R]")) {
    return 2;
  }
  const auto plan = plan_of(ids);
  // The page's message: its command, its arguments and the window's key.
  const std::string key(64, 'k');
  const auto message_of = [&](uint64_t last_id) {
    std::string message =
        fmt::format(R"({{"command":"execute","args":{{"planId":"{}","included":[)", plan->id);
    for (uint64_t id = 0; id <= last_id; ++id) {
      message += fmt::format("{}{}", id == 0 ? "" : ",", id);
    }
    message += fmt::format(R"(]}},"key":"{}"}})", key);
    return message;
  };
  const std::string refused = message_of(ids);
  const std::string accepted = message_of(ids - 1);

  // The whole request through the router; the state's run is waited for
  // after the clock has stopped.
  const auto state = std::make_shared<zelk::State>();
  state->data_dir = zelk::bench::bench_root() + "/execute_bench_data";
  // Each request timed whole and, in the same run of it, its parts: the
  // window reading the page's message, then the router and `execute`
  // reading the arguments and checking the selection. So the parts add up
  // to their whole in every round.
  struct Timings {
    std::vector<double> whole;
    std::vector<double> message;
    std::vector<double> command;
  };
  const auto time_request = [&](const std::string& message, std::string_view expected_error,
                                Timings& timings) {
    state->pending_preview.store(*plan);
    const auto start = Clock::now();
    auto request = zelk::read_page_request(message, key);
    const auto read = Clock::now();
    std::optional<zelk::InvokeReply> reply;
    if (request) {
      zelk::handle_invoke(state, request->command, request->args_json,
                          [&](zelk::InvokeReply answer) { reply = std::move(answer); });
    }
    const auto end = Clock::now();
    timings.whole.push_back(std::chrono::duration<double>(end - start).count());
    timings.message.push_back(std::chrono::duration<double>(read - start).count());
    timings.command.push_back(std::chrono::duration<double>(end - read).count());
    state->run_state->request_cancel();
    while (state->run_state->snapshot().busy)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool as_expected =
        reply && (expected_error.empty() ? reply->has_value()
                                         : !reply->has_value() && reply->error() == expected_error);
    if (!as_expected) {
      fmt::print(stderr, "unexpected answer: {}\n",
                 !reply   ? "none"
                 : *reply ? **reply
                          : reply->error());
    }
    return as_expected;
  };
  Timings refused_times;
  Timings accepted_times;
  for (int round = 0; round < rounds; ++round) {
    if (!time_request(refused, "Select eligible files from the preview", refused_times) ||
        !time_request(accepted, "", accepted_times)) {
      return 1;
    }
  }
  const auto ms = [](const std::vector<double>& times) {
    return fmt::format("median {:.3f} ms, best {:.3f} ms", zelk::bench::median_of(times) * 1e3,
                       *std::min_element(times.begin(), times.end()) * 1e3);
  };
  std::error_code ignored;
  std::filesystem::remove_all(state->data_dir, ignored);
  fmt::print("execute, {} ids selected, refused at the last: {} ({} rounds)\n", ids + 1,
             ms(refused_times.whole), rounds);
  fmt::print("  of which the window reading the message: {}\n", ms(refused_times.message));
  fmt::print("  and the router and execute, the arguments and the checks: {}\n",
             ms(refused_times.command));
  fmt::print("execute, {} ready ids selected, accepted: {}\n", ids, ms(accepted_times.whole));
  fmt::print("  of which the window reading the message: {}\n", ms(accepted_times.message));
  fmt::print("ms {:.3f}\n",
             *std::min_element(refused_times.whole.begin(), refused_times.whole.end()) * 1e3);
  return 0;
}
