// Stored files of a release, kept as fixtures, and the answers the commands
// give for them. A fixture folder holds:
//   data/settings.json      the settings file as the release wrote it
//   data/history/*.jsonl    the session journals as the release wrote them,
//                           with their variable parts as placeholders
//   world.txt               what the sessions' folders hold now: one
//                           relative path a line, a folder ending in "/"
//   answers/*               what the commands answered for them
// The journals' placeholders stand for what differs from machine to machine:
// @FOLDERS@ the folder that holds the sessions' folders, @VOLUME@ and
// @INDEX:path@ the volume and file index of an item of the world. Every file
// of the world holds its own name and was last written at k_world_time, so
// its size and time are those recorded.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/harness.h"
#include "lib/app.h"
#include "platform/item.h"
#include "records/json_value.h"
#include "support/scoped_temp_dir.h"

namespace zelk::testing::stored {

namespace fs = std::filesystem;

// 2026-01-01 00:00:00 UTC: every file of a world was last written then.
constexpr time_t k_world_time = 1767225600;

inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void spill(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// A file of a world: its own name as its contents, written at k_world_time.
inline void make_world_file(const fs::path& path) {
  spill(path, path.filename().string());
  const timespec times[2] = {{k_world_time, 0}, {k_world_time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What `folders` holds, as world.txt lists it, sorted.
inline std::vector<std::string> world_of(const fs::path& folders) {
  std::vector<std::string> items;
  for (const auto& item : fs::recursive_directory_iterator(folders)) {
    std::string relative = fs::relative(item.path(), folders).string();
    items.push_back(item.is_directory() ? relative + "/" : relative);
  }
  std::sort(items.begin(), items.end());
  return items;
}

inline std::string world_text(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

// The placeholders of the items of a world and the texts they stand for
// here: the identity's volume and index as the journal writes them.
struct Placeholders {
  std::vector<std::pair<std::string, std::string>> pairs;  // placeholder, text

  std::string filled(std::string text) const {
    for (const auto& [placeholder, actual] : pairs)
      text = replaced(std::move(text), placeholder, actual);
    return text;
  }
  std::string emptied(std::string text) const {
    for (const auto& [placeholder, actual] : pairs)
      text = replaced(std::move(text), actual, placeholder);
    return text;
  }
};

inline Placeholders placeholders_of(const fs::path& folders,
                                    const std::vector<std::string>& world) {
  Placeholders found;
  std::string volume;
  for (const std::string& item : world) {
    const fs::path path = folders / item;
    struct stat metadata{};
    EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
    if (volume.empty() && !item.ends_with("/")) {
      auto identity = probe_identity(path.string());
      EXPECT_TRUE(identity.has_value()) << path;
      if (identity) volume = std::to_string(identity->volume);
    }
    found.pairs.emplace_back(
        "\"index\":@INDEX:" + (item.ends_with("/") ? item.substr(0, item.size() - 1) : item) + "@,",
        "\"index\":" + std::to_string(metadata.st_ino) + ",");
  }
  // Longest first, so that no index is taken for the start of a longer one.
  std::sort(found.pairs.begin(), found.pairs.end(),
            [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  found.pairs.emplace_back("{\"volume\":@VOLUME@,", "{\"volume\":" + volume + ",");
  return found;
}

// Polls `progress` as the page does until busy is false, for at most a
// minute; the last answer.
inline std::string wait_for_run(const std::shared_ptr<State>& state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    auto polled = invoke(state, "progress");
    EXPECT_TRUE(polled.has_value());
    if (!polled) return "";
    if (polled->starts_with(R"({"busy":false)")) return *polled;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the run never ended";
  return "";
}

// The ids of a plan's ready entries, as execute's `included` list holds them
// ("0,2"), or of all its entries.
inline std::string ids_of(const JsonValue& plan, bool ready_only = true) {
  std::string ids;
  for (const JsonValue& entry : *plan.find("entries")->as_array()) {
    if (ready_only && *entry.find("status")->as_string() != "ready") continue;
    ids += (ids.empty() ? "" : ",") + std::to_string(entry.find("id")->as_number()->u);
  }
  return ids;
}

inline std::string text_of(const InvokeReply& reply) {
  return reply ? *reply : "refused: " + reply.error();
}

// Lays the fixture's files out under `scratch` (folders/, data/, home/) and
// gives every answer the commands give for them, by answer file name, each
// with the variable parts as placeholders: @FOLDERS@, @DATA@, @HOME@,
// @VOLUME@, @INDEX:path@, and an undo plan's new id and time @UNDO-PLAN@ and
// @NOW@. The answers: history-before-start.json, the history of the files as
// they were stored, read before a start has finished what it can of them;
// then, after the start, bootstrap.json, history.json, and for each session,
// named by its folder, preview_undo-NAME.json; for each session whose
// journal the start changed, that journal (start-NAME.jsonl) and what the
// session's folder holds after the start (start-NAME.world); then each undo
// preview with a file to restore is run, and its last progress
// (undo-NAME.json) and what the session's folder holds after it
// (undo-NAME.world) are answers too.
inline std::map<std::string, std::string> answers_for(const fs::path& fixture,
                                                      const fs::path& scratch) {
  std::map<std::string, std::string> answers;
  const fs::path folders = scratch / "folders";
  const fs::path data = scratch / "data";
  const fs::path home = scratch / "home";
  fs::create_directories(folders);
  fs::create_directories(home);

  std::vector<std::string> world;
  std::istringstream listed(slurp(fixture / "world.txt"));
  for (std::string line; std::getline(listed, line);) {
    if (line.empty()) continue;
    world.push_back(line);
    if (line.ends_with("/")) {
      fs::create_directories(folders / line);
    } else {
      make_world_file(folders / line);
    }
  }
  const Placeholders identities = placeholders_of(folders, world);

  std::map<std::string, std::string> sessions;  // id, the name of its folder
  std::map<std::string, std::string> laid_out;  // id, its journal as laid out
  const std::regex folder_name(R"re("source":"@FOLDERS@/([^"/]+)")re");
  fs::create_directories(data / "history");
  spill(data / "settings.json", slurp(fixture / "data/settings.json"));
  for (const auto& journal : fs::directory_iterator(fixture / "data/history")) {
    const std::string text =
        replaced(identities.filled(slurp(journal.path())), "@FOLDERS@", folders.string());
    spill(data / "history" / journal.path().filename(), text);
    std::smatch name;
    const std::string stored = slurp(journal.path());
    EXPECT_TRUE(std::regex_search(stored, name, folder_name)) << journal.path();
    sessions[journal.path().stem().string()] = name[1];
    laid_out[journal.path().stem().string()] = text;
  }

  // Identities first: a path's digits could hold an index's.
  auto general = [&](std::string text) {
    text = identities.emptied(std::move(text));
    text = replaced(std::move(text), folders.string(), "@FOLDERS@");
    text = replaced(std::move(text), data.string(), "@DATA@");
    return replaced(std::move(text), home.string(), "@HOME@");
  };
  {
    auto unstarted = std::make_shared<State>();
    unstarted->data_dir = data.string();
    answers["history-before-start.json"] = general(text_of(invoke(unstarted, "history")));
  }

  const ScopedEnv data_env("ZELK_DATA_DIR", data.string());
  const ScopedEnv home_env("HOME", home.string());
  const ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  auto made = setup();
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  if (!made) return answers;
  const std::shared_ptr<State>& state = *made;

  for (const auto& [session, text] : laid_out) {
    const std::string now = slurp(data / "history" / (session + ".jsonl"));
    if (now == text) continue;
    const std::string& name = sessions.at(session);
    answers["start-" + name + ".jsonl"] = general(now);
    answers["start-" + name + ".world"] = world_text(world_of(folders / name));
  }
  answers["bootstrap.json"] = general(text_of(invoke(state, "bootstrap")));
  answers["history.json"] = general(text_of(invoke(state, "history")));

  std::vector<std::pair<std::string, std::string>> undos;  // session, the ids to restore
  for (const auto& [session, name] : sessions) {
    const auto preview =
        invoke(state, "preview_undo", R"({"sessionId":)" + json_string(session) + "}");
    std::string text = text_of(preview);
    if (preview) {
      auto value = parse_json_value(*preview);
      EXPECT_TRUE(value.has_value()) << *preview;
      if (!value) continue;
      const std::string id = *value->find("id")->as_string();
      const std::string created = std::to_string(value->find("created")->as_number()->u);
      text = replaced(std::move(text), "\"id\":" + json_string(id), "\"id\":\"@UNDO-PLAN@\"");
      text = replaced(std::move(text), "\"created\":" + created + ",", "\"created\":@NOW@,");
      if (const std::string ready = ids_of(*value); !ready.empty()) {
        undos.emplace_back(session, ready);
      }
    }
    answers["preview_undo-" + name + ".json"] = general(std::move(text));
  }

  // An undo plan is made afresh for its run: the one previewed last is the
  // one `execute` takes.
  for (const auto& [session, ready] : undos) {
    auto preview = invoke(state, "preview_undo", R"({"sessionId":)" + json_string(session) + "}");
    auto value = preview ? parse_json_value(*preview) : std::unexpected(preview.error());
    EXPECT_TRUE(value.has_value());
    if (!value) continue;
    const std::string id = *value->find("id")->as_string();
    const auto ran = invoke(state, "execute",
                            R"({"planId":)" + json_string(id) + R"(,"included":[)" + ready + "]}");
    std::string progress = ran ? wait_for_run(state) : text_of(ran);
    progress = replaced(std::move(progress), json_string(id), "\"@UNDO-PLAN@\"");
    const std::string& name = sessions.at(session);
    answers["undo-" + name + ".json"] = general(std::move(progress));
    answers["undo-" + name + ".world"] = world_text(world_of(folders / name));
  }
  return answers;
}

}  // namespace zelk::testing::stored
