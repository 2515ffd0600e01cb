// For the benchmarks of the history: folders of journals that interrupted
// runs leave, each with the files its unsettled moves stand for.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "records/record_json.h"

namespace zelk::bench {

namespace fs = std::filesystem;

// Every hundredth file's move was interrupted.
inline bool unsettled(uint64_t file) { return file % 100 == 99; }

// The journal of an interrupted run of `files` files from `source`, as its
// text.
inline std::string session_journal(uint64_t number, uint64_t files, const std::string& source) {
  zelk::Plan plan;
  plan.id = fmt::format("4242-{}", 1700000000000000000 + number);
  plan.source = source;
  plan.created = 1700000000 + number;
  plan.folders = 3;
  constexpr std::string_view categories[] = {"Documents", "Images", "Videos"};
  for (uint64_t i = 0; i < files; ++i) {
    zelk::Entry entry;
    entry.id = i;
    // Mostly plain names, now and then one with accents.
    entry.name = i % 10 == 0 ? fmt::format("photo {} – été.jpg", i)
                             : fmt::format("Report {:06} final.pdf", i);
    entry.category = categories[i % 3];
    entry.source = plan.source + "/" + entry.name;
    entry.destination = plan.source + "/" + entry.category + "/" + entry.name;
    entry.reason = fmt::format("Quick tidy \u00b7 {}", entry.category);
    entry.status = zelk::EntryStatus::ready;
    entry.identity = zelk::Identity{66305, 1000000 + i, 2500 + i, 133456789012345678 + i};
    entry.size = 2500 + i;
    plan.entries.push_back(std::move(entry));
  }
  std::string text = zelk::write_plan_json(plan).value() + "\n";
  auto add = [&](const zelk::Event& event) {
    text += zelk::write_event_json(event).value();
    text += '\n';
  };
  add(zelk::new_event(zelk::EventKind::start, std::nullopt, ""));
  for (uint64_t i = 0; i < files; ++i) {
    add(zelk::new_event(zelk::EventKind::intent, i, ""));
    if (!unsettled(i)) add(zelk::new_event(zelk::EventKind::moved, i, "Moved"));
  }
  return text;
}

// The files of the interrupted moves, where their intents sent them.
inline bool place_unsettled_files(const std::string& source, uint64_t files) {
  constexpr std::string_view categories[] = {"Documents", "Images", "Videos"};
  for (uint64_t i = 0; i < files; ++i) {
    if (!unsettled(i)) continue;
    const std::string name = i % 10 == 0 ? fmt::format("photo {} – été.jpg", i)
                                         : fmt::format("Report {:06} final.pdf", i);
    const std::string folder = source + "/" + std::string(categories[i % 3]);
    std::error_code error;
    fs::create_directories(folder, error);
    const zelk::UniqueFd file(
        ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file) return false;
  }
  return true;
}

// `sessions` journals of `files` files each from `source` in `folder`, made
// afresh, and the files of their interrupted moves.
inline bool write_history(const std::string& folder, const std::string& source, uint64_t sessions,
                          uint64_t files) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::remove_all(source, error);
  fs::create_directories(folder, error);
  if (error || !place_unsettled_files(source, files)) {
    fmt::print(stderr, "cannot make {}\n", folder);
    return false;
  }
  for (uint64_t number = 0; number < sessions; ++number) {
    const std::string path = fmt::format("{}/4242-{}.jsonl", folder, 1700000000000000000 + number);
    const zelk::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file || !zelk::write_all_bytes(file.get(), session_journal(number, files, source))) {
      fmt::print(stderr, "cannot write {}\n", path);
      return false;
    }
  }
  return true;
}

}  // namespace zelk::bench
