// Crash campaign: the program is killed with SIGKILL at random moments of
// organising runs and of undo runs, and started again through the same
// start-up step the window uses, as a user whose computer crashed would.
//
// Every step runs in a child process that starts the program (setup) and
// drives it through its commands as the page does: `preview` or
// `preview_undo`, then `execute`, waited for through the progress record.
// The parent kills a run after a random delay drawn over the run's expected
// length, so kills land anywhere: inside a flush, between a rename and its
// record, while created folders are removed. After each kill a fresh start
// must agree with its own history (its interrupted count equals the
// history's interrupted sessions, and the killed session reads back as its
// journal says), every original file must exist exactly once with its
// content, and the files already in the destination folders must be
// untouched. The start itself is killed too, after a kill of a run: while
// it replays the history, cuts a torn journal tail or finishes an undo's
// folder removal, while it answers the history, or while it previews the
// undo. After every clean start no folder may be left under the hidden name
// a removal moves it to, and no undo may be left interrupted with every file
// home. Each round ends with a final undo through a fresh start, which
// must bring every file back to where it was. Journals and left-over
// folders are kept from round to round, as they would be on a real disk.
// The figures are printed by what was killed.
//
// Usage: crash_campaign [kills [files [workers [seed]]]]; ZELK_CRASH_SCALE
// multiplies the number of kills.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash_recovery/crash_support.h"
#include "lib/app.h"
#include "platform/path_text.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/record_json.h"
#include "support/record_words.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using crash::contents_of;
using crash::fail;
using crash::failures;

std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

struct Scene {
  Path root;
  Path data;
  Path source;
  crash::Downloads files;
};

Scene make_scene(size_t files) {
  Scene scene;
  scene.root = crash::make_scratch_root("campaign");
  scene.data = join_path(scene.root, "data");
  scene.source = join_path(scene.root, "Downloads");
  fs::create_directories(join_path(scene.root, "home"));
  scene.files = crash::fill_downloads(scene.source, files, 7);
  return scene;
}

// What a kill can land in.
enum Phase { organising, undoing, starting, listing, previewing, phase_count };
constexpr const char* phase_names[phase_count] = {"organising run", "undo run", "start", "history",
                                                  "undo preview"};

// Per phase, what its kills left behind, as the next clean start finds it.
struct PhaseTally {
  int kills = 0;
  int lost = 0;
  int left_folders = 0;      // under a removal's hidden name
  int left_interrupted = 0;  // an undo interrupted with every file home
};

struct Tally {
  int kills = 0;
  int undo_kills = 0;
  int lost = 0;
  int overwritten = 0;
  PhaseTally phases[phase_count];
};

// Every original is in the folder tree exactly once with its content (at its
// first place too when `home` is set), every decoy holds its own text, and
// nothing else has appeared.
void check_files(const Scene& scene, bool home, Tally& tally, std::string_view where) {
  std::map<std::string, std::vector<Path>> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(scene.source, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    found[contents_of(it->path().string())].push_back(it->path().string());
  }
  if (error) fail("{}: cannot list the folder: {}", where, error.message());
  for (const auto& [path, text] : scene.files.decoys) {
    if (contents_of(path) != text) {
      ++tally.overwritten;
      fail("{}: {} was overwritten", where, path);
    }
    found.erase(text);
  }
  for (const auto& [path, text] : scene.files.originals) {
    auto at = found.find(text);
    if (at == found.end()) {
      ++tally.lost;
      fail("{}: {} is gone", where, path);
      continue;
    }
    if (at->second.size() != 1) fail("{}: {} is there {} times", where, path, at->second.size());
    if (home && at->second.front() != path) {
      ++tally.lost;
      fail("{}: {} is at {}, not back", where, path, at->second.front());
    }
    found.erase(at);
  }
  for (const auto& [text, paths] : found) fail("{}: unexpected file {}", where, paths.front());
}

// Whether every original is back at its first place.
bool all_home(const Scene& scene) {
  return std::ranges::all_of(scene.files.originals, [](const auto& original) {
    return contents_of(original.first) == original.second;
  });
}

// The folders under the source left under a removal's hidden name.
int removal_leftovers(const Scene& scene, std::string_view where) {
  int left = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(scene.source, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(".zelk-removing-")) {
      ++left;
      fail("{}: {} was left behind", where, it->path().string());
    }
  }
  return left;
}

// ---- The program, in a child process ----

// One request through the router, waited for like the page waits.
InvokeReply invoke(const std::shared_ptr<State>& state, std::string_view command,
                   std::string_view args = "{}") {
  auto answer = std::make_shared<std::promise<InvokeReply>>();
  auto future = answer->get_future();
  handle_invoke(state, command, args,
                [answer](InvokeReply reply) { answer->set_value(std::move(reply)); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return std::unexpected(fmt::format("{} was never answered", command));
  }
  return future.get();
}

// A line to the parent; the child's only channel besides its exit status.
void tell(int fd, std::string_view line) {
  const std::string text = std::string(line) + "\n";
  (void)!::write(fd, text.data(), text.size());
}

[[noreturn]] void child_fails(int fd, std::string_view why) {
  tell(fd, fmt::format("error {}", why));
  ::_exit(1);
}

std::shared_ptr<State> start_program(int fd) {
  auto state = setup();
  if (!state) child_fails(fd, "start: " + state.error());
  return *state;
}

// Previews (the folder, or the undo of `session`), says how many files the
// run will move and its session, runs them and waits for the run to end.
[[noreturn]] void run_child(int fd, const Scene& scene, const std::string& session) {
  auto state = start_program(fd);
  auto answer =
      session.empty()
          ? invoke(state, "preview", fmt::format(R"({{"source":{}}})", json_text(scene.source)))
          : invoke(state, "preview_undo", fmt::format(R"({{"sessionId":{}}})", json_text(session)));
  if (!answer) {
    // A session whose journal never got its first line cannot be undone.
    tell(fd, "none " + answer.error());
    ::_exit(0);
  }
  auto plan = read_plan_json(*answer);
  if (!plan) child_fails(fd, "plan: " + plan.error());
  std::string ids;
  size_t count = 0;
  for (const Entry& entry : plan->entries) {
    if (entry.status != "ready") continue;
    ids += fmt::format("{}{}", ids.empty() ? "" : ",", entry.id);
    ++count;
  }
  const std::string id = session.empty() ? plan->id : session;
  if (count == 0) {
    tell(fd, fmt::format("run 0 {}", id));
    ::_exit(0);
  }
  tell(fd, fmt::format("run {} {}", count, id));
  auto started =
      invoke(state, "execute",
             fmt::format(R"({{"planId":{},"included":[{}]}})", json_text(plan->id), ids));
  if (!started) child_fails(fd, "execute: " + started.error());
  for (;;) {
    const Progress progress = state->run_state->snapshot();
    if (!progress.busy) {
      tell(fd, fmt::format("phase {}", progress.phase));
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Starts the program and reports what it says: its interrupted count, the
// history's interrupted sessions, and the session's recoverable count and
// state.
[[noreturn]] void check_child(int fd, const std::string& session) {
  auto state = start_program(fd);
  auto answer = invoke(state, "history");
  if (!answer) child_fails(fd, "history: " + answer.error());
  auto value = parse_json_value(*answer);
  if (!value || value->as_array() == nullptr) child_fails(fd, "history is not a list");
  uint64_t interrupted = 0;
  std::string recoverable = "-";
  std::string session_state = "-";
  for (const JsonValue& item : *value->as_array()) {
    const JsonValue* id = item.find("id");
    const JsonValue* item_state = item.find("state");
    const JsonValue* item_recoverable = item.find("recoverable");
    if (id == nullptr || item_state == nullptr || item_recoverable == nullptr ||
        id->as_string() == nullptr || item_state->as_string() == nullptr) {
      child_fails(fd, "history item without its fields");
    }
    if (*item_state->as_string() == "interrupted") ++interrupted;
    if (*id->as_string() == session) {
      session_state = *item_state->as_string();
      recoverable = fmt::format("{}", u64_from_value(*item_recoverable).value_or(0));
    }
  }
  if (state->run_state->snapshot().busy) child_fails(fd, "busy after history");
  tell(fd, fmt::format("history {} {} {} {}", state->interrupted, interrupted, recoverable,
                       session_state));
  ::_exit(0);
}

// A start, the history, then the undo preview of `session`, each announced
// to the parent before it begins, so that a kill is known to have landed in
// the last one announced.
[[noreturn]] void start_child(int fd, const std::string& session) {
  tell(fd, "at 2");
  auto state = start_program(fd);
  tell(fd, "at 3");
  if (auto answer = invoke(state, "history"); !answer)
    child_fails(fd, "history: " + answer.error());
  tell(fd, "at 4");
  (void)invoke(state, "preview_undo", fmt::format(R"({{"sessionId":{}}})", json_text(session)));
  tell(fd, "done");
  ::_exit(0);
}

// ---- The parent's side ----

struct Child {
  pid_t pid = -1;
  FILE* from = nullptr;
};

template <typename Body>
Child spawn(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(2);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A step that hangs must fail the campaign, not stall it.
    ::alarm(120);
    body(fds[1]);
  }
  ::close(fds[1]);
  return Child{pid, ::fdopen(fds[0], "r")};
}

// The next line from the child, without its line feed; "" at its end.
std::string next_line(Child& child) {
  char buffer[4096];
  if (std::fgets(buffer, sizeof buffer, child.from) == nullptr) return "";
  std::string line = buffer;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Waits for the child; true when SIGKILL ended it.
bool reap(Child& child, std::string_view where) {
  for (std::string line = next_line(child); !line.empty(); line = next_line(child)) {
    if (line.starts_with("error ")) fail("{}: {}", where, line.substr(6));
  }
  std::fclose(child.from);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("{}: the program ended with status {:#x}", where, status);
  }
  return false;
}

struct Worker {
  Scene scene;
  std::mt19937_64 random;
  double seconds_per_file = 0.004;  // refined by every run that ends unkilled
  double phase_seconds[phase_count] = {0, 0, 0.02, 0.02, 0.02};  // of a start's phases
  int starts_killed = 0;
  Tally tally;
};

struct RunOutcome {
  bool ran = false;  // there were files to move
  bool killed = false;
  std::string session;
  std::string phase;  // of a run that ended by itself
};

// One run (organising when `session` is empty), killed after a random delay
// over its expected length when `kill` is set.
RunOutcome run(Worker& worker, const std::string& session, bool kill, std::string_view where) {
  Child child = spawn([&](int fd) { run_child(fd, worker.scene, session); });
  RunOutcome outcome;
  const std::string announced = next_line(child);
  size_t count = 0;
  char id[128] = {};
  if (std::sscanf(announced.c_str(), "run %zu %127s", &count, id) == 2 && count > 0) {
    outcome.ran = true;
    outcome.session = id;
    const auto started = Clock::now();
    if (kill) {
      std::uniform_real_distribution<double> delay(0, worker.seconds_per_file * count * 1.1);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay(worker.random)));
      ::kill(child.pid, SIGKILL);
    }
    const std::string phase = next_line(child);
    if (phase.starts_with("phase ")) {
      outcome.phase = phase.substr(6);
      const double took = std::chrono::duration<double>(Clock::now() - started).count();
      worker.seconds_per_file = 0.7 * worker.seconds_per_file + 0.3 * took / count;
    } else if (phase.starts_with("error ")) {
      fail("{}: {}", where, phase.substr(6));
    }
  } else if (announced.starts_with("run 0 ")) {
    outcome.session = announced.substr(6);
  } else if (announced.starts_with("none ")) {
    if (session.empty()) fail("{}: preview: {}", where, announced.substr(5));
  } else if (announced.starts_with("error ")) {
    fail("{}: {}", where, announced.substr(6));
  }
  outcome.killed = reap(child, where);
  return outcome;
}

// What the killed session's journal says it must read back as, from its
// last whole line: "-" when it was never made, the damaged-journal state
// when its first line never got its line feed, the finish word when the run
// recorded its end, "interrupted" otherwise.
std::string expected_state(const Scene& scene, const std::string& session) {
  const Path journal = join_path(scene.data, "history/" + session + ".jsonl");
  if (!fs::exists(journal)) return "-";
  const std::string text = contents_of(journal);
  const size_t end = text.rfind('\n');
  if (end == std::string::npos) {
    return "Damaged journal \u00b7 Incomplete journal header. This record cannot be used for "
           "undo.";
  }
  const size_t start = text.rfind('\n', end - 1);
  const std::string last = text.substr(start == std::string::npos ? 0 : start + 1,
                                       end - (start == std::string::npos ? 0 : start + 1));
  constexpr std::string_view finish = R"({"kind":"finish","index":null,"message":")";
  if (!last.starts_with(finish)) return "interrupted";
  return last.substr(finish.size(), last.find('"', finish.size()) - finish.size());
}

// A fresh start after a kill: the program agrees with its history and with
// the journal, and the files are where they may be. Gives the session's
// recoverable count.
uint64_t check_after_kill(Worker& worker, const std::string& session, Phase killed, bool undo_last,
                          std::string_view where) {
  Child child = spawn([&](int fd) { check_child(fd, session); });
  const std::string line = next_line(child);
  reap(child, where);
  uint64_t counted = 0, listed = 0;
  char recoverable[32] = {};
  int used = 0;
  if (std::sscanf(line.c_str(), "history %lu %lu %31s %n", &counted, &listed, recoverable, &used) !=
          3 ||
      used == 0) {
    fail("{}: no history from the restart ({})", where, line);
    return 0;
  }
  const std::string state = line.substr(static_cast<size_t>(used));
  if (counted != listed) {
    fail("{}: start-up counted {} interrupted, the history lists {}", where, counted, listed);
  }
  const std::string expected = expected_state(worker.scene, session);
  if (state != expected)
    fail("{}: session reads back as {}, its journal says {}", where, state, expected);
  const int lost_before = worker.tally.lost;
  check_files(worker.scene, false, worker.tally, where);
  PhaseTally& phase = worker.tally.phases[killed];
  phase.lost += worker.tally.lost - lost_before;
  phase.left_folders += removal_leftovers(worker.scene, where);
  if (undo_last && state == "interrupted" && all_home(worker.scene)) {
    ++phase.left_interrupted;
    fail("{}: the undo stays interrupted with every file home", where);
  }
  return std::strtoull(recoverable, nullptr, 10);
}

// The lines of a start child as they come, each with its time; the last
// announced phase and whether it said it was done.
struct StartLines {
  int at = -1;
  bool done = false;
};

bool read_start_line(Child& child, StartLines& seen, std::string_view where) {
  const std::string line = next_line(child);
  if (line.empty()) return false;
  if (line.starts_with("at ")) seen.at = std::atoi(line.c_str() + 3);
  if (line == "done") seen.done = true;
  if (line.starts_with("error ")) fail("{}: {}", where, line.substr(6));
  return true;
}

// Reaps a start child; true when SIGKILL ended it before it was done.
bool reap_start(Child& child, StartLines& seen, std::string_view where) {
  while (read_start_line(child, seen, where)) {
  }
  std::fclose(child.from);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    fail("{}: the start ended with status {:#x}", where, status);
  }
  return killed && !seen.done;
}

// How long each phase of a start takes here, from one left to end.
void time_a_start(Worker& worker, const std::string& session, std::string_view where) {
  Child child = spawn([&](int fd) { start_child(fd, session); });
  StartLines seen;
  auto last = Clock::now();
  for (int phase = -1; read_start_line(child, seen, where);) {
    const auto now = Clock::now();
    if (phase >= starting)
      worker.phase_seconds[phase] = std::chrono::duration<double>(now - last).count();
    phase = seen.done ? -1 : seen.at;
    last = now;
  }
  reap_start(child, seen, where);
}

// A start killed in one of its phases, drawn at random: the start itself,
// the history or the undo preview of `session`, after a random delay over
// that phase's length once it is announced. Gives the phase the kill landed
// in, or `fallback` when the start ended first.
Phase kill_a_start(Worker& worker, const std::string& session, Phase fallback,
                   std::string_view where) {
  if (worker.starts_killed++ % 8 == 0) time_a_start(worker, session, where);
  std::uniform_int_distribution<int> pick(starting, previewing);
  const int aim = pick(worker.random);
  Child child = spawn([&](int fd) { start_child(fd, session); });
  StartLines seen;
  while (seen.at < aim && !seen.done && read_start_line(child, seen, where)) {
  }
  std::uniform_real_distribution<double> delay(0, worker.phase_seconds[aim] * 1.1);
  std::this_thread::sleep_for(std::chrono::duration<double>(delay(worker.random)));
  ::kill(child.pid, SIGKILL);
  if (!reap_start(child, seen, where)) return fallback;
  // Counted apart from the runs' kills, whose number the campaign is asked for.
  const Phase phase = seen.at < starting ? starting : static_cast<Phase>(seen.at);
  ++worker.tally.phases[phase].kills;
  return phase;
}

// The final undo through a fresh start, after which every file is home.
void final_undo(Worker& worker, const std::string& session, std::string_view where) {
  const RunOutcome undone = run(worker, session, false, where);
  if (undone.ran && undone.phase != "undo complete") {
    fail("{}: the final undo ended {}", where, undone.phase);
  }
  check_files(worker.scene, true, worker.tally, where);
}

void campaign(Worker& worker, int kills, int undo_kills) {
  // A first round nobody kills tells how long a run takes here.
  const RunOutcome first = run(worker, "", false, "calibration");
  if (first.phase != "complete") fail("calibration: the run ended {}", first.phase);
  final_undo(worker, first.session, "calibration");

  const int max_rounds = 4 * kills + 20;
  for (int round = 0; round < max_rounds; ++round) {
    if (worker.tally.kills >= kills && worker.tally.undo_kills >= undo_kills) break;
    const std::string where = fmt::format("round {}", round);
    const RunOutcome organised = run(worker, "", true, where + " organising");
    if (organised.session.empty()) continue;
    Phase killed = organising;
    if (organised.killed) {
      ++worker.tally.kills;
      ++worker.tally.phases[organising].kills;
      // Now and then the start after it is killed too.
      if (round % 3 == 0) killed = kill_a_start(worker, organised.session, organising, where);
    }
    uint64_t recoverable =
        check_after_kill(worker, organised.session, killed, false, where + " after organising");
    // Undo runs are killed until their share is reached, twice in a row now
    // and then, so that an undo interrupted again is recovered too.
    const int undo_attempts = worker.tally.undo_kills >= undo_kills ? 0 : 1 + (round % 4 == 3);
    bool undo_last = false;
    for (int attempt = 0; attempt < undo_attempts && recoverable > 0; ++attempt) {
      const std::string at = fmt::format("{} undo {}", where, attempt);
      const RunOutcome undone = run(worker, organised.session, true, at);
      undo_last = undo_last || undone.ran;
      killed = undoing;
      if (undone.killed) {
        ++worker.tally.kills;
        ++worker.tally.undo_kills;
        ++worker.tally.phases[undoing].kills;
        // The start after an undo's kill may find its removal to finish.
        if (round % 2 == 0) killed = kill_a_start(worker, organised.session, undoing, at);
      }
      recoverable = check_after_kill(worker, organised.session, killed, undo_last, at);
    }
    final_undo(worker, organised.session, where + " final undo");
  }
  if (worker.tally.kills < kills || worker.tally.undo_kills < undo_kills) {
    fail("only {} kills ({} in undo runs) in {} rounds", worker.tally.kills,
         worker.tally.undo_kills, max_rounds);
  }
}

}  // namespace
}  // namespace zelk

int main(int argc, char** argv) {
  using namespace zelk;
  const char* scale_text = std::getenv("ZELK_CRASH_SCALE");
  const int scale = scale_text != nullptr ? std::max(1, std::atoi(scale_text)) : 1;
  const int kills = (argc > 1 ? std::atoi(argv[1]) : 520) * scale;
  const size_t files = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 40;
  const int workers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 20261215;
  // Two in five kills land in undo runs.
  const int undo_kills = (kills * 2 + 4) / 5;

  const auto reports = crash::run_in_workers(workers, [&](int w) {
    Worker worker;
    worker.scene = make_scene(files);
    worker.random.seed(seed + static_cast<uint64_t>(w));
    ::setenv("HOME", join_path(worker.scene.root, "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("ZELK_DATA_DIR", worker.scene.data.c_str(), 1);
    campaign(worker, (kills + workers - 1 - w) / workers, (undo_kills + workers - 1 - w) / workers);
    // A failed campaign leaves its folders for a look.
    std::error_code ignored;
    if (failures == 0) fs::remove_all(worker.scene.root, ignored);
    const Tally& t = worker.tally;
    std::string report =
        fmt::format("{} {} {} {} {}", t.kills, t.undo_kills, t.lost, t.overwritten, failures);
    for (const PhaseTally& p : t.phases) {
      report += fmt::format(" {} {} {} {}", p.kills, p.lost, p.left_folders, p.left_interrupted);
    }
    return report;
  });
  Tally tally;
  for (const std::string& report : reports) {
    Tally mine;
    int failed = 0;
    int used = 0;
    if (std::sscanf(report.c_str(), "%d %d %d %d %d%n", &mine.kills, &mine.undo_kills, &mine.lost,
                    &mine.overwritten, &failed, &used) != 5) {
      continue;
    }
    const char* rest = report.c_str() + used;
    for (int p = 0; p < phase_count; ++p) {
      PhaseTally phase;
      int step = 0;
      if (std::sscanf(rest, "%d %d %d %d%n", &phase.kills, &phase.lost, &phase.left_folders,
                      &phase.left_interrupted, &step) != 4) {
        break;
      }
      rest += step;
      tally.phases[p].kills += phase.kills;
      tally.phases[p].lost += phase.lost;
      tally.phases[p].left_folders += phase.left_folders;
      tally.phases[p].left_interrupted += phase.left_interrupted;
    }
    tally.kills += mine.kills;
    tally.undo_kills += mine.undo_kills;
    tally.lost += mine.lost;
    tally.overwritten += mine.overwritten;
    failures += failed;
  }

  for (int p = 0; p < phase_count; ++p) {
    const PhaseTally& phase = tally.phases[p];
    fmt::print(
        "{:<15} kills: {} files: {} lost: {} left folders: {} sessions left interrupted: {}\n",
        phase_names[p], phase.kills, files, phase.lost, phase.left_folders, phase.left_interrupted);
  }
  fmt::print("kill points: {} (undo: {}) files: {} lost: {} overwritten: {}\n", tally.kills,
             tally.undo_kills, files, tally.lost, tally.overwritten);
  if (failures > 0) fmt::print("{} failed checks (seed {})\n", failures, seed);
  return failures == 0 ? 0 : 1;
}
