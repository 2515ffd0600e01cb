// Saves the program's own files once, for a test to watch under strace:
//   save_probe settings <data folder>   stores the default settings
//   save_probe history <data folder>    runs an empty organising plan, which
//                                       makes the history folder
//   save_probe run <data folder> <source folder>
//                                       previews the folder, runs the plan
//                                       through the real journal store, then
//                                       previews its undo and runs that
//   save_probe repeat <data folder> <source folder>
//                                       over and over until it is killed:
//                                       saves settings whose recent list
//                                       holds "/cycle/{n}", then as run
#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "engine/plan_builder.h"
#include "platform/path_text.h"
#include "records/settings_file.h"
#include "run/run.h"
#include "run/undo_plan.h"

namespace {

using namespace zelk;

std::vector<uint64_t> ready_ids(const Plan& plan) {
  std::vector<uint64_t> ids;
  for (const Entry& entry : plan.entries) {
    if (entry.status == EntryStatus::ready) ids.push_back(entry.id);
  }
  return ids;
}

// An organising run of `source` and its undo; the first failure's text.
std::expected<void, std::string> run_and_undo(const Path& history, const Path& source) {
  auto plan = build_plan(source, std::nullopt);
  if (!plan) return std::unexpected("preview: " + plan.error());
  RunState organised;
  if (auto ran = run_plan(history, *plan, ready_ids(*plan), organised); !ran) return ran;
  if (organised.snapshot().phase != RunPhase::complete)
    return std::unexpected("the run did not complete");
  auto undo = plan_undo(history, plan->id);
  if (!undo) return std::unexpected("undo preview: " + undo.error());
  RunState undone;
  if (auto ran = run_plan(history, *undo, ready_ids(*undo), undone); !ran) return ran;
  if (undone.snapshot().phase != RunPhase::undo_complete) {
    return std::unexpected("the undo did not complete");
  }
  return {};
}

// The run and its undo, and a settings save before each, for ever; the
// first failure's text.
std::expected<void, std::string> repeat(const Path& data, const Path& source) {
  for (uint64_t cycle = 0;; ++cycle) {
    Settings settings = default_settings();
    settings.recent = {fmt::format("/cycle/{}", cycle)};
    if (auto saved = store_settings(data, settings); !saved) return saved;
    if (auto ran = run_and_undo(join_path(data, "history"), source); !ran) return ran;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view what = argv[1];
  const Path data = argv[2];
  std::expected<void, std::string> saved;
  if (what == "settings" && argc == 3) {
    saved = store_settings(data, default_settings());
  } else if (what == "history" && argc == 3) {
    Plan plan;
    plan.id = "1-1";
    plan.source = data;
    RunState run_state;
    saved = run_plan(join_path(data, "history"), plan, {}, run_state);
  } else if (what == "run" && argc == 4) {
    saved = run_and_undo(join_path(data, "history"), argv[3]);
  } else if (what == "repeat" && argc == 4) {
    saved = repeat(data, argv[3]);
  } else {
    return 2;
  }
  if (!saved) {
    fmt::print(stderr, "{}\n", saved.error());
    return 1;
  }
  return 0;
}
