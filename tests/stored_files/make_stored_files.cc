// Writes the stored-files fixture of this release: real runs on real folders
// under the build tree, through the router as the page drives them, then the
// journals' variable parts made placeholders (stored_files.h), and the
// answers this build gives for them. Run once for a release, by hand, and
// commit what it writes; stored_files_test then reads it with every build.
// The files an earlier release stored there stay as they are, a session
// already stored among them included; only the sessions they lack are added.
//
//   ZELK_TEST_TMP=build/test-tmp build/tests/make_stored_files tests/fixtures/stored-files
//
// The sessions: an organising run that finished ("organised"), one that was
// undone ("undone"), one stopped by the user ("cancelled"), one whose
// program was killed right after its journal announced the second move
// ("interrupted": the first lines of a finished run's journal, with the files
// it had not yet moved put back in their place), and two undos whose program
// was killed: one right after it announced its second move back
// ("restoring"), one once every file was home but before it removed the
// folders its run had made and wrote its end ("restored", which the next
// start finishes).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "stored_files/stored_files.h"

namespace zelk::testing::stored {
namespace {

fs::path g_output;

// Every field set: two presets, rules of both actions and every layout,
// text and number conditions, exclusions, recent folders, the dark theme and
// a preset as the start page's mode.
constexpr std::string_view k_settings = R"({"settings":{
  "schemaVersion":1,
  "presets":[
    {"id":"7d1f2a8e-0b7c-4c55-9a37-1f4b6f0c2d11","name":"Work files","rules":[
      {"id":"a3c1","name":"Invoices","enabled":true,
       "conditions":[{"kind":"extension","value":"pdf, docx"},{"kind":"contains","value":"invoice"}],
       "destination":"/home/you/Invoices","subfolders":"date","action":"move"},
      {"id":"b4d2","name":"Keep big videos","enabled":false,
       "conditions":[{"kind":"minSize","value":"2.5"},{"kind":"older","value":"30"}],
       "destination":"","subfolders":"none","action":"leave"}],
     "exclusions":["draft"," keep "],"schemaVersion":1},
    {"id":"0e9b","name":"Photos · 2026","rules":[
      {"id":"c5e3","name":"Camera","enabled":true,
       "conditions":[{"kind":"prefix","value":"IMG_"},{"kind":"suffix","value":".heic"},
                     {"kind":"maxSize","value":"50"},{"kind":"newer","value":"7"}],
       "destination":"/home/you/Pictures","subfolders":"categoryDate","action":"move"}],
     "exclusions":[],"schemaVersion":1}],
  "recent":["/home/you/Downloads","/home/you/Desktop"],
  "theme":"dark",
  "defaultMode":"7d1f2a8e-0b7c-4c55-9a37-1f4b6f0c2d11"}})";

// When each session's preview was made: fixed, a minute apart, so that the
// history lists them in one order.
const std::map<std::string, uint64_t> k_created = {
    {"organised", k_world_time},         {"undone", k_world_time + 60},
    {"interrupted", k_world_time + 120}, {"cancelled", k_world_time + 180},
    {"restoring", k_world_time + 240},   {"restored", k_world_time + 300}};

// Keeps the lines of `journal` up to and including the `count`th event of
// `kind`, as a program killed right after writing it leaves the journal; the
// lines that are kept.
std::string cut_journal(const fs::path& journal, std::string_view kind, int count) {
  std::istringstream lines(slurp(journal));
  const std::string start = fmt::format(R"({{"kind":"{}")", kind);
  std::string kept;
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    kept += line + "\n";
    if (line.starts_with(start) && ++seen == count) break;
  }
  EXPECT_EQ(seen, count) << journal;
  spill(journal, kept);
  return kept;
}

// What an earlier build stored in the output folder, which a new one keeps
// as it stands: its settings, its journals (by file name) and, for the
// session each names by its folder, that folder's lines of the world. The
// answers are then given afresh for them all, so that a change in how this
// build reads an earlier build's files shows in the answers' difference.
struct Stored {
  std::string settings;
  std::map<std::string, std::string> journals;
  std::set<std::string> names;
  std::vector<std::string> world;
};

Stored stored_in(const fs::path& output) {
  Stored stored;
  if (!fs::exists(output / "data/history")) return stored;
  stored.settings = slurp(output / "data/settings.json");
  const std::regex folder_name(R"re("source":"@FOLDERS@/([^"/]+)")re");
  for (const auto& journal : fs::directory_iterator(output / "data/history")) {
    std::string text = slurp(journal.path());
    std::smatch name;
    EXPECT_TRUE(std::regex_search(text, name, folder_name)) << journal.path();
    stored.names.insert(name[1]);
    stored.journals[journal.path().filename().string()] = std::move(text);
  }
  std::istringstream listed(slurp(output / "world.txt"));
  for (std::string line; std::getline(listed, line);) {
    if (stored.names.contains(line.substr(0, line.find('/')))) stored.world.push_back(line);
  }
  return stored;
}

class MakeStoredFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = setup();
    ASSERT_TRUE(made.has_value()) << made.error();
    state_ = *made;
  }

  fs::path folders() const { return fs::path(temp_.join("folders")); }
  fs::path history() const { return fs::path(temp_.join("data/history")); }

  std::string answer(std::string_view command, std::string_view args = "{}") {
    auto reply = invoke(state_, command, args);
    EXPECT_TRUE(reply.has_value()) << command << ": " << reply.error();
    return reply.value_or("");
  }

  // A preview of a new folder holding `names`; the plan's id and its ready ids.
  std::pair<std::string, std::string> preview(const std::string& session,
                                              const std::vector<std::string>& names) {
    const fs::path folder = folders() / session;
    fs::create_directories(folder);
    for (const std::string& name : names) {
      if (name.ends_with("/")) {
        fs::create_directories(folder / name);
      } else {
        make_world_file(folder / name);
      }
    }
    auto value = parse_json_value(
        answer("preview", R"({"source":)" + json_string(folder.string()) + R"(,"preset":null})"));
    EXPECT_TRUE(value.has_value());
    return {*value->find("id")->as_string(), ids_of(*value)};
  }

  std::string run(const std::string& plan, const std::string& ready, bool cancel = false) {
    EXPECT_EQ(
        answer("execute", R"({"planId":)" + json_string(plan) + R"(,"included":[)" + ready + "]}"),
        "null");
    // Stopped once the first file has moved, if the run has not ended by then.
    while (cancel) {
      const std::string polled = answer("progress");
      if (polled.starts_with(R"({"busy":false)") ||
          polled.find(R"("moved":0,)") == std::string::npos) {
        EXPECT_EQ(answer("cancel"), "null");
        break;
      }
    }
    return wait_for_run(state_);
  }

  std::string undo(const std::string& session) {
    auto value =
        parse_json_value(answer("preview_undo", R"({"sessionId":)" + json_string(session) + "}"));
    return run(*value->find("id")->as_string(), ids_of(*value, false));
  }

  testing::ScopedTempDir temp_;
  ScopedEnv data_env_{"ZELK_DATA_DIR", temp_.join("data")};
  std::shared_ptr<State> state_;
};

TEST_F(MakeStoredFiles, WritesTheFixture) {
  ASSERT_FALSE(g_output.empty()) << "usage: make_stored_files OUTPUT-FOLDER";
  ASSERT_EQ(answer("save_settings", k_settings), "null");
  std::map<std::string, std::string> sessions;  // plan id, session name

  const auto [organised, organised_ready] =
      preview("organised", {"a.txt", "b.jpg", "c.part", "sub/"});
  sessions[organised] = "organised";
  EXPECT_THAT(run(organised, organised_ready), ::testing::HasSubstr(R"("phase":"complete")"));

  const auto [undone, undone_ready] = preview("undone", {"a.txt", "b.jpg"});
  sessions[undone] = "undone";
  run(undone, undone_ready);
  EXPECT_THAT(undo(undone), ::testing::HasSubstr(R"("phase":"undo complete")"));

  const auto [interrupted, interrupted_ready] = preview("interrupted", {"a.txt", "b.txt", "c.txt"});
  sessions[interrupted] = "interrupted";
  run(interrupted, interrupted_ready);

  // A run stopped between files after its first move; tried again where it
  // ended before the cancel.
  std::string cancelled;
  for (int attempt = 0; attempt < 20 && cancelled.empty(); ++attempt) {
    std::vector<std::string> names;
    names.reserve(60);
    for (int i = 0; i < 60; ++i) names.push_back(fmt::format("f{:02}.txt", i));
    fs::remove_all(folders() / "cancelled");
    const auto [plan, ready] = preview("cancelled", names);
    const std::string ended = run(plan, ready, true);
    if (ended.find(R"("phase":"cancelled")") != std::string::npos &&
        ended.find(R"("moved":0,)") == std::string::npos) {
      cancelled = plan;
    } else {
      fs::remove(history() / (plan + ".jsonl"));
    }
  }
  ASSERT_FALSE(cancelled.empty()) << "no run was stopped before its end";
  sessions[cancelled] = "cancelled";

  // The interrupted run's journal ends with the announcement of its second
  // move, which never happened: b.txt and c.txt are still in their place.
  cut_journal(history() / (interrupted + ".jsonl"), "intent", 2);
  for (const char* name : {"b.txt", "c.txt"}) {
    fs::rename(folders() / "interrupted/Documents" / name, folders() / "interrupted" / name);
  }

  // Two undone runs whose undos are then cut short. A file put in each
  // folder the runs made keeps the undos from removing it, and is taken out
  // again, so that the folders stand empty as an undo killed before its last
  // step leaves them.
  const auto [restoring, restoring_ready] = preview("restoring", {"a.txt", "b.txt", "c.txt"});
  sessions[restoring] = "restoring";
  run(restoring, restoring_ready);
  const auto [restored, restored_ready] = preview("restored", {"a.txt", "b.jpg"});
  sessions[restored] = "restored";
  run(restored, restored_ready);
  const std::vector<fs::path> held = {folders() / "restoring/Documents/held",
                                      folders() / "restored/Documents/held",
                                      folders() / "restored/Images/held"};
  for (const fs::path& file : held) make_world_file(file);
  EXPECT_THAT(undo(restoring), ::testing::HasSubstr(R"("phase":"undo complete")"));
  EXPECT_THAT(undo(restored), ::testing::HasSubstr(R"("phase":"undo complete")"));
  for (const fs::path& file : held) fs::remove(file);

  // The restoring undo's journal ends with the announcement of its second
  // move back, which never happened: every file it had not put back yet is
  // where the run moved it.
  {
    const std::string kept = cut_journal(history() / (restoring + ".jsonl"), "undoIntent", 2);
    auto plan = parse_json_value(kept.substr(0, kept.find('\n')));
    ASSERT_TRUE(plan.has_value());
    for (const JsonValue& entry : *plan->find("entries")->as_array()) {
      const std::string back =
          fmt::format(R"({{"kind":"undone","index":{},)", entry.find("id")->as_number()->u);
      if (kept.find(back) != std::string::npos) continue;
      fs::rename(*entry.find("source")->as_string(), *entry.find("destination")->as_string());
    }
  }
  // The restored undo's ends with its last file home.
  cut_journal(history() / (restored + ".jsonl"), "undone", 2);

  const std::vector<std::string> made = world_of(folders());
  const Placeholders identities = placeholders_of(folders(), made);
  const Stored earlier = stored_in(g_output);
  std::vector<std::string> world = earlier.world;
  for (const std::string& item : made) {
    if (!earlier.names.contains(item.substr(0, item.find('/')))) world.push_back(item);
  }
  std::sort(world.begin(), world.end());
  fs::remove_all(g_output);
  spill(g_output / "world.txt", world_text(world));
  spill(g_output / "data/settings.json",
        earlier.settings.empty() ? slurp(temp_.join("data/settings.json")) : earlier.settings);
  for (const auto& [file, journal] : earlier.journals) {
    spill(g_output / "data/history" / file, journal);
  }
  for (const auto& [plan, name] : sessions) {
    if (earlier.names.contains(name)) continue;
    std::string journal = slurp(history() / (plan + ".jsonl"));
    journal = identities.emptied(std::move(journal));
    journal = replaced(std::move(journal), folders().string(), "@FOLDERS@");
    // The plan's time, in its first line.
    const std::regex created(R"("created":\d+,)");
    journal =
        std::regex_replace(journal, created, fmt::format(R"("created":{},)", k_created.at(name)),
                           std::regex_constants::format_first_only);
    spill(g_output / "data/history" / (plan + ".jsonl"), journal);
  }

  testing::ScopedTempDir reading;
  for (const auto& [name, text] : answers_for(g_output, fs::path(reading.path()))) {
    spill(g_output / "answers" / name, text);
  }
}

}  // namespace
}  // namespace zelk::testing::stored

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc == 2) zelk::testing::stored::g_output = std::filesystem::absolute(argv[1]);
  return RUN_ALL_TESTS();
}
