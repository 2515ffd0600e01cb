// For the journal's tests: plans built by hand over real files, the way the
// planner would build them, and reading a journal back as lines.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/item.h"
#include "platform/path_text.h"
#include "records/records.h"
#include "support/scoped_temp_dir.h"

namespace zelk::testing {

// A fresh session id, unique within the process.
inline std::string test_session_id() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format(
      "{}-{}", ::getpid(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() + counter.fetch_add(1));
}

// A "ready" entry moving `folder`/`name` to `destination_folder`/`name`, with
// the file's identity as it is now.
inline Entry ready_entry(uint64_t id, const Path& folder, const std::string& name,
                         const Path& destination_folder, const std::string& category) {
  Entry entry;
  entry.id = id;
  entry.name = name;
  entry.source = join_path(folder, name);
  entry.destination = join_path(destination_folder, name);
  entry.category = category;
  entry.reason = fmt::format("Quick tidy \u00b7 {}", category);
  entry.status = EntryStatus::ready;
  auto identity = probe_identity(entry.source);
  EXPECT_TRUE(identity.has_value()) << entry.source << ": " << identity.error();
  if (identity) {
    entry.identity = *identity;
    entry.size = identity->size;
  }
  return entry;
}

// The identity of the file at `path`, or none when it cannot be probed.
inline std::optional<Identity> identity_at(const Path& path) {
  auto identity = probe_identity(path);
  if (!identity) return std::nullopt;
  return *identity;
}

inline Plan organise_plan(const Path& source, std::vector<Entry> entries) {
  Plan plan;
  plan.id = test_session_id();
  plan.source = source;
  plan.created = 1700000000;
  plan.entries = std::move(entries);
  return plan;
}

// The undo plan of a fully moved session as undo planning makes it: the
// entries reversed, each going from its destination back to its source.
inline Plan reverse_plan(const Plan& organised) {
  Plan plan;
  plan.id = test_session_id();
  plan.source = organised.source;
  plan.created = organised.created + 1;
  plan.undo_session = organised.id;
  for (auto it = organised.entries.rbegin(); it != organised.entries.rend(); ++it) {
    if (it->status != EntryStatus::ready) continue;
    Entry undo = *it;
    undo.source = *it->destination;
    undo.destination = it->source;
    undo.reason = "Restore to the original folder";
    plan.entries.push_back(undo);
  }
  return plan;
}

inline std::vector<uint64_t> all_ids(const Plan& plan) {
  std::vector<uint64_t> ids;
  ids.reserve(plan.entries.size());
  for (const Entry& entry : plan.entries) ids.push_back(entry.id);
  return ids;
}

// The journal's lines without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t feed = text.find('\n', start);
    if (feed == std::string::npos) feed = text.size();
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

inline std::string event_line(std::string_view kind, std::optional<uint64_t> index,
                              std::string_view message) {
  return fmt::format(R"({{"kind":"{}","index":{},"message":"{}","directories":[]}})", kind,
                     index ? std::to_string(*index) : "null", message);
}

}  // namespace zelk::testing
