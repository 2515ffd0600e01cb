// The ten commands through the router, with the payloads the page sends, on
// real folders and a real data folder under the build tree.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/harness.h"
#include "lib/app.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/record_json.h"
#include "run/run_state.h"
#include "support/record_words.h"

namespace zelk {
namespace {

using testing::exists;
using ::testing::HasSubstr;
using testing::invoke;
using testing::json_string;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::write_settled;

// The single refusal text that every guarded command gives while an operation holds the busy
// guard; the guarded test expects it from six different commands.
constexpr std::string_view k_busy = "Wait for the current operation to finish";

// Each test gets its own temporary folder, a data folder inside it named through ZELK_DATA_DIR, an
// empty source folder "src", and a freshly made state. Tests talk to that state only through the
// router, except where they take the busy guard directly.
class Router : public ::testing::Test {
 protected:
  // SetUp runs after the members below are constructed, so ZELK_DATA_DIR already names temp/data
  // when setup() builds the state. A failed mkdir of the source folder aborts the test before any
  // command runs.
  void SetUp() override {
    auto made = setup();
    ASSERT_TRUE(made.has_value()) << made.error();
    state_ = *made;
    ASSERT_EQ(::mkdir(source().c_str(), 0755), 0);
  }

  std::string source() const { return temp_.join("src"); }
  // Builds {"source":"<path>"} with the path escaped by json_string, so a folder name holding
  // quotes or backslashes still gives valid JSON.
  std::string source_args() const {
    return fmt::format(R"({{"source":{}}})", json_string(source()));
  }
  // Where a finished session's journal is expected to be: data/history/<id>.jsonl under the
  // temporary folder. The forget tests check that this file appears and disappears.
  std::string journal(std::string_view id) const {
    return temp_.join(fmt::format("data/history/{}.jsonl", id));
  }

  InvokeReply call(std::string_view command, std::string_view args = "{}") {
    return invoke(state_, command, args);
  }
  // Records a failure if the command refused, and returns "" in that case so the test can go on
  // and report its later mismatches as well.
  std::string answer(std::string_view command, std::string_view args = "{}") {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.has_value()) << command << ": " << reply.error();
    return reply.value_or("");
  }
  // The streamed message is only evaluated when the expectation fails, that is when the reply
  // holds a value, so `*reply` is read only then. An unexpected answer returns "".
  std::string refusal(std::string_view command, std::string_view args = "{}") {
    auto reply = call(command, args);
    EXPECT_FALSE(reply.has_value()) << command << " answered " << *reply;
    return reply ? "" : reply.error();
  }

  // Parses the answer text into a Plan. Each failed step is recorded, and an empty Plan{} is
  // returned so that later asserts on its entries fail cleanly instead of crashing.
  Plan plan_of(const std::string& json) {
    auto value = parse_json_value(json);
    EXPECT_TRUE(value.has_value());
    auto plan = plan_from_value(value.value_or(JsonValue()));
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error());
    return plan.value_or(Plan{});
  }
  Plan preview(std::string_view args) { return plan_of(answer("preview", args)); }

  // planId is quoted, but `included` is spliced in raw, so tests can pass malformed selections
  // such as "[1.5]" or "\"0\"" as well as real arrays.
  std::string execute_args(std::string_view plan_id, std::string_view included) {
    return fmt::format(R"({{"planId":{},"included":{}}})", json_string(plan_id), included);
  }

  // Polls `progress` as the page does until busy is false; the last answer.
  std::string wait_for_run() {
    // At most 6000 polls with 5 ms sleeps, about 30 seconds plus the polls' own time. The prefix
    // test works because "busy" is the first key of the progress answer.
    for (int i = 0; i < 6000; ++i) {
      std::string polled = answer("progress");
      if (polled.starts_with(R"({"busy":false)")) return polled;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the run never ended";
    return "";
  }

  // temp_ must stay declared before data_env_, whose initializer joins on it; members are built in
  // declaration order and destroyed in reverse, so the variable is restored before the folder
  // goes.
  testing::ScopedTempDir temp_;
  ScopedEnv data_env_{"ZELK_DATA_DIR", temp_.join("data")};
  std::shared_ptr<State> state_;
};

// Names are matched exactly: a different case, a stray space, a prefix, a longer or shorter
// near-miss, the empty name and a plugin-style name all get "Command <name> not found".
TEST_F(Router, UnknownNamesAreAnsweredNotFound) {
  for (std::string_view name : {"Preview", "preview ", " cancel", "previewundo", "", "progres",
                                "forget_sessions", "plugin:dialog|open"}) {
    EXPECT_EQ(refusal(name), fmt::format("Command {} not found", name)) << name;
  }
}

// Each refusal names the first argument that failed, the command and the reason. An empty array
// counts as missing keys, and an object without `source` reports `source` even when `preset` is
// present.
TEST_F(Router, ArgumentFailuresNameTheKeyTheCommandAndTheReason) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view error;
  };
  const Case cases[] = {
      {"reveal", "{}",
       "invalid args `path` for command `reveal`: command reveal missing required key path"},
      {"reveal", R"({"path":null})",
       "invalid args `path` for command `reveal`: invalid type: null, expected a string"},
      {"forget_session", "[]",
       "invalid args `sessionId` for command `forget_session`: command forget_session missing "
       "required key sessionId"},
      // planId fails first; included is never read.
      {"execute", R"({"planId":7,"included":[1.5]})",
       "invalid args `planId` for command `execute`: invalid type: integer `7`, expected a "
       "string"},
      {"execute", R"({"planId":"1-2","included":[1.5]})",
       "invalid args `included` for command `execute`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"execute", R"({"planId":"1-2","included":[0,-1]})",
       "invalid args `included` for command `execute`: invalid value: integer `-1`, expected "
       "u64"},
      {"execute", R"({"planId":"1-2","included":"0"})",
       "invalid args `included` for command `execute`: invalid type: string \"0\", expected a "
       "sequence"},
      {"execute", R"({"planId":"1-2"})",
       "invalid args `included` for command `execute`: command execute missing required key "
       "included"},
      {"save_settings", R"({"settings":{}})",
       "invalid args `settings` for command `save_settings`: missing field `schemaVersion`"},
      {"save_settings", R"({"settings":[1,[],[],"light","quick","extra"]})",
       "invalid args `settings` for command `save_settings`: invalid length 6, expected fewer "
       "elements in array"},
      {"preview", R"({"preset":null})",
       "invalid args `source` for command `preview`: command preview missing required key "
       "source"},
      {"preview", R"({"source":"/x","preset":5})",
       "invalid args `preset` for command `preview`: invalid type: integer `5`, expected struct "
       "Preset"},
      {"preview_undo", R"({"sessionId":12})",
       "invalid args `sessionId` for command `preview_undo`: invalid type: integer `12`, "
       "expected a string"},
  };
  // Each case goes through the same router, and the progress check after the loop shows that no
  // refused call started or changed an operation: progress still equals a default Progress.
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.command, c.args), c.error) << c.command << " " << c.args;
  }
  EXPECT_EQ(answer("progress"), write_progress_json(Progress{})) << "nothing was admitted";
}

// progress, cancel, history and bootstrap answer the same for an object, an array, null, a stray
// key or text that is not JSON. This shows that their payload is never parsed.
TEST_F(Router, CommandsWithoutArgumentsIgnoreThePayload) {
  for (std::string_view payload : {"{}", "[]", "null", R"({"source":1})", "not json"}) {
    EXPECT_EQ(answer("progress", payload),
              R"({"busy":false,"phase":"","total":0,"completed":0,"moved":0,"skipped":0,)"
              R"("failed":0,"current":"","destination":"","sessionId":"","error":""})");
    EXPECT_EQ(answer("cancel", payload), "null");
    EXPECT_EQ(answer("history", payload), "[]");
    EXPECT_THAT(answer("bootstrap", payload), StartsWith(R"({"downloads":)"));
  }
}

// The test takes the busy guard itself, without a run, so every guarded command meets a held
// guard. prevent_close_while_busy follows the guard, false before and true while it is held.
TEST_F(Router, GuardedCommandsAreRefusedWhileAnOperationRunsAndTheWindowStaysOpen) {
  write_settled(source() + "/a.txt");
  const Plan plan = preview(source_args());
  ASSERT_FALSE(plan.entries.empty());
  const std::string settings =
      R"({"settings":{"schemaVersion":1,"presets":[],"recent":[],"theme":"dark","defaultMode":"quick"}})";

  EXPECT_FALSE(prevent_close_while_busy(*state_));
  auto guard = begin_operation(*state_);
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(prevent_close_while_busy(*state_));

  const std::pair<std::string_view, std::string> guarded[] = {
      {"preview", source_args()},
      {"preview_undo", R"({"sessionId":"1-2"})"},
      {"history", "{}"},
      {"save_settings", settings},
      {"forget_session", R"({"sessionId":"1-2"})"},
      {"execute", execute_args(plan.id, "[0]")},
  };
  for (const auto& [command, args] : guarded) {
    EXPECT_EQ(refusal(command, args), k_busy) << command;
  }
  // The refused save_settings wrote nothing: no settings file exists in the data folder.
  EXPECT_FALSE(exists(temp_.join("data/settings.json")));
  // cancel, progress, bootstrap and reveal are not guarded. reveal still goes on to its own path
  // check and refuses the relative path for that reason, not with k_busy.
  EXPECT_EQ(answer("cancel"), "null");
  // busy is true from the held guard, while the phase still reads "scanning", as the earlier
  // preview left it (compare the progress check in the full-cycle test).
  EXPECT_THAT(answer("progress"), StartsWith(R"({"busy":true,"phase":"scanning")"));
  EXPECT_THAT(answer("bootstrap"), HasSubstr(R"("interrupted":0})"));
  EXPECT_EQ(refusal("reveal", R"({"path":"relative"})"),
            "Choose an absolute folder on a local drive");

  // Releasing the guard reopens the window and the guarded commands. The plan previewed before the
  // guard was taken still executes.
  guard->release();
  EXPECT_FALSE(prevent_close_while_busy(*state_));
  // The guard's refusal left the pending preview in place.
  EXPECT_EQ(answer("execute", execute_args(plan.id, "[0]")), "null");
  // Waiting for the run keeps it from outliving the fixture, whose temporary folder and
  // environment variable go when the test ends.
  wait_for_run();
}

TEST_F(Router, PreviewRunHistoryUndoAndForget) {
  // Three files and one subfolder. The subfolder is not an entry but is counted in plan.folders,
  // and the ".part" file is listed as skipped.
  write_settled(source() + "/a.txt", "text");
  write_settled(source() + "/b.jpg", "image");
  write_settled(source() + "/c.part", "partial");
  ASSERT_EQ(::mkdir((source() + "/folder").c_str(), 0755), 0);

  const Plan plan = preview(source_args());
  EXPECT_FALSE(plan.preset.has_value());
  EXPECT_FALSE(plan.undo_session.has_value());
  ASSERT_EQ(plan.entries.size(), 3u);
  EXPECT_EQ(plan.folders, 1u);
  EXPECT_EQ(plan.entries[2].status, "skipped");
  // A preview on its own leaves busy false with the phase "scanning" and every counter at zero.
  EXPECT_EQ(answer("progress"),
            R"({"busy":false,"phase":"scanning","total":0,"completed":0,"moved":0,"skipped":0,)"
            R"("failed":0,"current":"","destination":"","sessionId":"","error":""})");

  // The same ready id twice is one file.
  EXPECT_EQ(answer("execute", execute_args(plan.id, "[1,0,1]")), "null");
  // The run counts 2 files for the selection "[1,0,1]". current and destination show the last file
  // handled, b.jpg, filed under Images, and sessionId equals the plan's id.
  EXPECT_EQ(wait_for_run(),
            fmt::format(R"({{"busy":false,"phase":"complete","total":2,"completed":2,"moved":2,)"
                        R"("skipped":0,"failed":0,"current":"b.jpg","destination":{},)"
                        R"("sessionId":{},"error":""}})",
                        json_string(source() + "/Images/b.jpg"), json_string(plan.id)));
  // Quick tidy filed a.txt under Documents and b.jpg under Images, and left the partial download
  // where it was.
  EXPECT_TRUE(exists(source() + "/Documents/a.txt"));
  EXPECT_TRUE(exists(source() + "/Images/b.jpg"));
  EXPECT_TRUE(exists(source() + "/c.part"));
  // Executing a plan consumes it: the same id is refused afterwards.
  EXPECT_EQ(refusal("execute", execute_args(plan.id, "[0]")), "Preview the folder first");

  // The history record keeps the plan's id, source and created time. It counts the skipped partial
  // download, and both moved files are recoverable.
  const std::string history = answer("history");
  EXPECT_THAT(history, StartsWith(fmt::format(
                           R"([{{"id":{},"source":{},"created":{},"state":"complete","moved":2,)"
                           R"("skipped":1,"unchanged":0,"failed":0,"undone":0,"recoverable":2,)"
                           R"("entries":[)",
                           json_string(plan.id), json_string(source()), plan.created)));

  // Undo is previewed from the session id and becomes a plan of its own, carrying undo_session,
  // with one entry per moved file.
  const Plan undo =
      plan_of(answer("preview_undo", fmt::format(R"({{"sessionId":{}}})", json_string(plan.id))));
  EXPECT_EQ(undo.undo_session, plan.id);
  ASSERT_EQ(undo.entries.size(), 2u);
  EXPECT_EQ(undo.entries[0].id, 1u) << "last moved first";
  EXPECT_EQ(answer("execute", execute_args(undo.id, "[0,1]")), "null");
  EXPECT_THAT(wait_for_run(), StartsWith(R"({"busy":false,"phase":"undo complete","total":2,)"
                                         R"("completed":2,"moved":2,"skipped":0,"failed":0,)"));
  EXPECT_TRUE(exists(source() + "/a.txt"));
  EXPECT_TRUE(exists(source() + "/b.jpg"));
  EXPECT_FALSE(exists(source() + "/Images")) << "the run's folders are removed";

  // Forgetting a session deletes its journal file, after which history is empty again.
  EXPECT_TRUE(exists(journal(plan.id)));
  EXPECT_EQ(answer("forget_session", fmt::format(R"({{"sessionId":{}}})", json_string(plan.id))),
            "null");
  EXPECT_FALSE(exists(journal(plan.id)));
  EXPECT_EQ(answer("history"), "[]");
  EXPECT_FALSE(prevent_close_while_busy(*state_));
}

// The undo plan is made while the journal exists. Forgetting the session afterwards does not make
// execute refuse; the run starts, then ends "failed" with one failure, the OS error text, and
// nothing moved back.
TEST_F(Router, AnUndoWhoseJournalWasForgottenFailsInTheProgress) {
  write_settled(source() + "/a.txt");
  const Plan plan = preview(source_args());
  EXPECT_EQ(answer("execute", execute_args(plan.id, "[0]")), "null");
  wait_for_run();
  const std::string session = fmt::format(R"({{"sessionId":{}}})", json_string(plan.id));
  const Plan undo = plan_of(answer("preview_undo", session));
  EXPECT_EQ(answer("forget_session", session), "null");

  EXPECT_EQ(answer("execute", execute_args(undo.id, "[0]")), "null");
  const std::string ended = wait_for_run();
  EXPECT_THAT(ended, StartsWith(R"({"busy":false,"phase":"failed","total":0,"completed":0,)"
                                R"("moved":0,"skipped":0,"failed":1,)"));
  EXPECT_THAT(ended, HasSubstr(R"x(No such file or directory (os error 2)"})x"));
  EXPECT_TRUE(exists(source() + "/Documents/a.txt")) << "nothing was moved back";
}

TEST_F(Router, ExecuteChecksThePendingPreviewAndTheSelection) {
  write_settled(source() + "/a.txt");
  write_settled(source() + "/z.part");
  // With no pending preview, any plan id is refused the same way.
  EXPECT_EQ(refusal("execute", execute_args("1-2", "[0]")), "Preview the folder first");

  const Plan older = preview(source_args());
  const Plan plan = preview(source_args());
  ASSERT_NE(older.id, plan.id);
  // Only the latest preview can run, and refusing the older id also drops the latest one, which is
  // then refused with "Preview the folder first".
  EXPECT_EQ(refusal("execute", execute_args(older.id, "[0]")),
            "This preview is out of date; preview again");
  EXPECT_EQ(refusal("execute", execute_args(plan.id, "[0]")), "Preview the folder first");

  // Entry 1 is the skipped partial download; 7 is no entry at all.
  for (std::string_view included : {"[]", "[1]", "[0,7]"}) {
    // Each bad selection also discards the pending preview, so every pass previews afresh. An
    // empty selection, a skipped entry and an out-of-range index are all refused.
    const Plan current = preview(source_args());
    EXPECT_EQ(refusal("execute", execute_args(current.id, included)),
              "Select eligible files from the preview")
        << included;
    EXPECT_EQ(refusal("execute", execute_args(current.id, "[0]")), "Preview the folder first");
  }

  // An argument failure comes before the pending preview is touched.
  const Plan kept = preview(source_args());
  EXPECT_THAT(refusal("execute", execute_args(kept.id, "[0.5]")), StartsWith("invalid args"));
  EXPECT_EQ(answer("execute", execute_args(kept.id, "[0]")), "null");
  wait_for_run();
  EXPECT_FALSE(prevent_close_while_busy(*state_));
  // After the run, progress no longer reports busy, and the window may close.
  EXPECT_EQ(answer("progress", "{}").find(R"("busy":true)"), std::string::npos);
}

// A cancel sent while nothing runs is not kept for later: the next run still completes.
TEST_F(Router, ACancelBeforeAnyRunDoesNotStopTheNextOne) {
  write_settled(source() + "/a.txt");
  EXPECT_EQ(answer("cancel"), "null");
  const Plan plan = preview(source_args());
  EXPECT_EQ(answer("execute", execute_args(plan.id, "[0]")), "null");
  EXPECT_THAT(wait_for_run(), StartsWith(R"({"busy":false,"phase":"complete")"));
}

TEST_F(Router, CancelStopsARunBetweenFilesAndTheWindowStaysOpenUntilItEnds) {
  // Sixty files, so that the cancel sent right after execute lands while files remain.
  constexpr int k_files = 60;
  for (int i = 0; i < k_files; ++i) write_settled(fmt::format("{}/f{:02}.txt", source(), i));
  const Plan plan = preview(source_args());
  std::string all = "[";
  for (int i = 0; i < k_files; ++i) all += fmt::format("{}{}", i ? "," : "", i);
  all += "]";

  EXPECT_EQ(answer("execute", execute_args(plan.id, all)), "null");
  // The window is held open from the moment execute is accepted.
  EXPECT_TRUE(prevent_close_while_busy(*state_));
  EXPECT_EQ(answer("cancel"), "null");
  const std::string ended = wait_for_run();
  // The run ends "cancelled" with all 60 counted in total but not all moved, and only then may the
  // window close.
  EXPECT_THAT(ended, StartsWith(R"({"busy":false,"phase":"cancelled","total":60,)"));
  EXPECT_EQ(ended.find(R"("moved":60)"), std::string::npos) << ended;
  EXPECT_FALSE(prevent_close_while_busy(*state_));
}

// With no preset, given either as an absent key or as null, the preview uses quick tidy and gives
// the folder it chose as the reason.
TEST_F(Router, PreviewModesAndFailures) {
  write_settled(source() + "/a.txt");
  for (const std::string& args :
       {source_args(), fmt::format(R"({{"source":{},"preset":null}})", json_string(source()))}) {
    const Plan plan = preview(args);
    EXPECT_FALSE(plan.preset.has_value()) << args;
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_EQ(plan.entries[0].reason, "Quick tidy \u00B7 Documents");
  }

  // A one-rule preset that sends ".txt" files to temp/notes with no subfolders; the entry's reason
  // names the rule and its destination is notes/a.txt.
  const std::string preset = fmt::format(
      R"({{"id":"p1","name":"Texts","rules":[{{"id":"r1","name":"Notes","enabled":true,)"
      R"("conditions":[{{"kind":"extension","value":"txt"}}],"destination":{},)"
      R"("subfolders":"none","action":"move"}}],"exclusions":[],"schemaVersion":1}})",
      json_string(temp_.join("notes")));
  const Plan by_rule =
      preview(fmt::format(R"({{"source":{},"preset":{}}})", json_string(source()), preset));
  ASSERT_TRUE(by_rule.preset.has_value());
  EXPECT_EQ(by_rule.preset->name, "Texts");
  ASSERT_EQ(by_rule.entries.size(), 1u);
  EXPECT_EQ(by_rule.entries[0].reason, "Rule: Notes");
  EXPECT_EQ(by_rule.entries[0].destination, temp_.join("notes/a.txt"));

  // A refused preview, for a relative source here, also drops the pending preview made just before
  // it.
  const Plan earlier = preview(source_args());
  EXPECT_EQ(refusal("preview", R"({"source":"relative/folder"})"),
            "Choose an absolute folder on a local drive");
  EXPECT_EQ(refusal("execute", execute_args(earlier.id, "[0]")), "Preview the folder first");

  // A malformed session id for preview_undo likewise drops the pending preview. No history folder
  // exists, because nothing has run in this test.
  preview(source_args());
  EXPECT_EQ(refusal("preview_undo", R"({"sessionId":"12a-3"})"), "Invalid session identifier");
  EXPECT_EQ(refusal("execute", execute_args(earlier.id, "[0]")), "Preview the folder first");
  EXPECT_FALSE(exists(temp_.join("data/history")));
  EXPECT_FALSE(prevent_close_while_busy(*state_));
}

TEST_F(Router, ForgetSessionRefusals) {
  // "12a" fails the identifier check itself, while "123-456" passes it and fails only because no
  // journal exists, giving the OS error text.
  EXPECT_EQ(refusal("forget_session", R"({"sessionId":"12a"})"), "Invalid session identifier");
  EXPECT_EQ(refusal("forget_session", R"({"sessionId":"123-456"})"),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(prevent_close_while_busy(*state_));
}

TEST_F(Router, SaveSettingsValidatesBeforeItWrites) {
  const std::string settings_file = temp_.join("data/settings.json");
  struct Case {
    std::string_view settings;
    std::string_view error;
  };
  // One refused case is in object form and one in array form, a preset whose name is only spaces.
  // Neither leaves a settings file or a held window.
  const Case refused[] = {
      {R"({"schemaVersion":1,"presets":[],"recent":[],"theme":"blue","defaultMode":"quick"})",
       "Invalid preferences"},
      {R"([1,[{"id":"p1","name":"  ","rules":[],"exclusions":[],"schemaVersion":1}],[],"light","quick"])",
       "Preset needs a name, version 1, and at most 100 rules and exclusions"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(refusal("save_settings", fmt::format(R"({{"settings":{}}})", c.settings)), c.error);
    EXPECT_FALSE(exists(settings_file));
    EXPECT_FALSE(prevent_close_while_busy(*state_));
  }

  // A valid save writes the file, and bootstrap then returns the same settings in object form.
  EXPECT_EQ(
      answer("save_settings", R"({"settings":{"schemaVersion":1,"presets":[],"recent":["/srv/a"],)"
                              R"("theme":"dark","defaultMode":"quick"}})"),
      "null");
  EXPECT_TRUE(exists(settings_file));
  EXPECT_THAT(answer("bootstrap"),
              HasSubstr(R"("settings":{"schemaVersion":1,"presets":[],"recent":["/srv/a"],)"
                        R"("theme":"dark","defaultMode":"quick"},)"));
}

TEST_F(Router, RevealStartsTheFileManagerWithTheFolderAsItsOneArgument) {
  // A stand-in file manager on PATH that records what it was given.
  const std::string bin = temp_.join("bin");
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  const std::string record = temp_.join("opened");
  // The script records the argument count and each argument followed by "|", writing to a .tmp
  // file and renaming it, so the poll below never reads a half-written record.
  testing::write_file(
      bin + "/xdg-open",
      fmt::format("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > {}.tmp && /bin/mv {}.tmp {}\n", record,
                  record, record));
  ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
  // A folder name with shell syntax, a leading dash, quotes and a space. The record must show
  // exactly one argument, this path, and no "pwned" file may appear in the working directory.
  const std::string odd = source() + "/$(touch pwned); -x 'a b'";
  ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);

  {
    ScopedEnv path("PATH", bin);
    EXPECT_EQ(answer("reveal", fmt::format(R"({{"path":{}}})", json_string(odd))), "null");
    // reveal answers before the file manager has finished, so the record is awaited for up to 2000
    // polls of 5 ms.
    for (int i = 0; i < 2000 && !exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(testing::read_file(record), "1|" + odd + "|");
    EXPECT_FALSE(exists("pwned"));
  }
  {
    // When no xdg-open is found on PATH, reveal refuses with the OS error instead of answering
    // null.
    ScopedEnv path("PATH", temp_.join("nowhere"));
    EXPECT_EQ(refusal("reveal", fmt::format(R"({{"path":{}}})", json_string(source()))),
              "No such file or directory (os error 2)");
  }

  write_settled(source() + "/file.txt");
  // A plain file counts as an unavailable folder, the same as a missing path, and a "//" network
  // path is not local.
  const std::pair<std::string, std::string_view> refused[] = {
      {"relative", "Choose an absolute folder on a local drive"},
      {"//server/share", "Choose an absolute folder on a local drive"},
      {source() + "/gone", "Folder is no longer available"},
      {source() + "/file.txt", "Folder is no longer available"},
      // The name the system would see ends at the NUL: an existing folder.
      {source() + std::string("\0/elsewhere", 11), "Choose an absolute folder on a local drive"},
  };
  // PATH leads nowhere, so none of the refused paths could have opened anything even if it had got
  // through the checks.
  ScopedEnv no_file_manager("PATH", temp_.join("nowhere"));
  for (const auto& [path, error] : refused) {
    EXPECT_EQ(refusal("reveal", fmt::format(R"({{"path":{}}})", json_string(path))), error) << path;
  }
}

}  // namespace
}  // namespace zelk
