// What the program's own saves ask of the disk, and in which order, watched
// with strace on a small program that makes one save, or one run and its
// undo: a flush that is dropped or comes after the rename shows nowhere
// else.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_temp_dir.h"

namespace zelk {
namespace {

using testing::read_file;
using testing::ScopedTempDir;

// Every call that writes, flushes or renames, whose order the tests read.
constexpr const char* traced_calls =
    "trace=mkdir,mkdirat,open,openat,unlinkat,write,fsync,fdatasync,rename,renameat,renameat2";

struct Trace {
  bool ran = false;
  std::string refusal;  // why the trace could not be taken
  std::vector<std::string> calls;

  // The first call at or after `from` that holds every one of `parts`; -1
  // when there is none.
  int find(std::initializer_list<std::string_view> parts, int from = 0) const {
    for (int i = std::max(from, 0); i < static_cast<int>(calls.size()); ++i) {
      bool all = true;
      for (std::string_view part : parts) all = all && calls[i].find(part) != std::string::npos;
      if (all) return i;
    }
    return -1;
  }
  int find_last(std::initializer_list<std::string_view> parts) const {
    int last = -1;
    for (int i = find(parts); i >= 0; i = find(parts, i + 1)) last = i;
    return last;
  }
};

// Runs the probe with `arguments` under strace, descriptors shown with their
// paths; a trace's lines are numbered from 0.
Trace trace_probe(const ScopedTempDir& dir, const std::vector<std::string>& arguments) {
  const std::string log = dir.join("trace.log");
  const std::string messages = dir.join("strace.err");
  const pid_t child = ::fork();
  if (child == 0) {
    // LeakSanitizer cannot stop the threads of a process that is traced.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const int errors = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errors >= 0) ::dup2(errors, 2);
    std::vector<std::string> command = {"strace", "-qq", "-y",         "-o",
                                        log,      "-e",  traced_calls, ZELK_SAVE_PROBE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    ::execvp("strace", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Trace trace;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    trace.refusal = "strace is not installed";
    return trace;
  }
  const std::string said = read_file(messages);
  if (said.find("ptrace") != std::string::npos &&
      said.find("Operation not permitted") != std::string::npos) {
    trace.refusal = "tracing is not permitted here: " + said;
    return trace;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) trace.calls.push_back(line);
  trace.ran = true;
  return trace;
}

std::string dump(const Trace& trace) {
  std::string out;
  for (const std::string& call : trace.calls) out += call + "\n";
  return out;
}

class FlushOrder : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  std::string data_ = dir_.join("data");
};

// The temporary file is flushed after its last write and before it is
// renamed over settings.json, and the folder is opened before anything is
// written and flushed after the rename.
TEST_F(FlushOrder, SettingsAreFlushedBeforeTheyReplaceTheFile) {
  std::filesystem::create_directory(data_);
  const Trace trace = trace_probe(dir_, {"settings", data_});
  if (!trace.ran) GTEST_SKIP() << trace.refusal;
  const std::string folder = fmt::format("<{}>", data_);
  const int open_folder = trace.find({"open", fmt::format("\"{}\"", data_), "O_DIRECTORY"});
  const int create = trace.find({"open", "\"settings.tmp\"", "O_CREAT", "O_EXCL", "O_NOFOLLOW"});
  const int last_write = trace.find_last({"write(", "/settings.tmp>"});
  const int flush_file = trace.find({"sync(", "/settings.tmp>"}, last_write);
  const int rename = trace.find({"rename", "\"settings.tmp\"", "\"settings.json\""});
  const int flush_folder = trace.find({"fsync(", folder + ")"}, rename);
  ASSERT_GE(open_folder, 0) << dump(trace);
  EXPECT_LT(open_folder, create) << dump(trace);
  EXPECT_LT(create, last_write) << dump(trace);
  EXPECT_GT(flush_file, last_write) << dump(trace);
  EXPECT_LT(flush_file, rename) << dump(trace);
  EXPECT_GT(flush_folder, rename) << dump(trace);
}

// Regression: only the new journal's folder was flushed, so the history
// folder the first run made could vanish with a power loss.
TEST_F(FlushOrder, TheHistoryFolderIsFlushedIntoTheDataFolderBeforeTheJournal) {
  std::filesystem::create_directory(data_);
  const Trace trace = trace_probe(dir_, {"history", data_});
  if (!trace.ran) GTEST_SKIP() << trace.refusal;
  const int made = trace.find({"mkdir", fmt::format("{}/history\"", data_)});
  const int flushed = trace.find({"fsync(", fmt::format("<{}>)", data_)}, made);
  const int journal = trace.find({"open", "1-1.jsonl", "O_CREAT"});
  ASSERT_GE(made, 0) << dump(trace);
  EXPECT_GT(flushed, made) << dump(trace);
  EXPECT_LT(flushed, journal) << dump(trace);
}

// What a run and its undo ask of the disk, call by call: every journal line
// is flushed before the next step on the file system, so each rename comes
// after its flushed intent and each outcome is flushed before the next
// intent; a new journal's folder is flushed before the journal is written.
// Without the journal's flushes every other test still passes, since a
// killed process keeps what it wrote in the page cache.
TEST_F(FlushOrder, EveryJournalLineIsFlushedBeforeTheNextStepOfARunAndItsUndo) {
  const std::string source = dir_.join("Downloads");
  std::filesystem::create_directory(data_);
  std::filesystem::create_directory(source);
  for (const char* name : {"a.pdf", "b.pdf", "c.jpg"}) {
    const std::string path = source + "/" + name;
    testing::write_file(path, name);
    // Older than the few seconds in which a file counts as still being written.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  const Trace trace = trace_probe(dir_, {"run", data_, source});
  if (!trace.ran) GTEST_SKIP() << trace.refusal;

  const auto is = [&](int call, std::initializer_list<std::string_view> parts) {
    bool all = true;
    for (std::string_view part : parts)
      all = all && trace.calls[call].find(part) != std::string::npos;
    return all;
  };
  const auto journal_write = [&](int call) { return is(call, {"write(", ".jsonl>,"}); };
  const auto journal_flush = [&](int call) { return is(call, {"fdatasync(", ".jsonl>)"}); };
  // A step on the file system other than the journal's own writes.
  const auto step = [&](int call) {
    return is(call, {"rename"}) || is(call, {"mkdir"}) || is(call, {"unlinkat("});
  };
  // A user's file moved (not a folder set aside to be removed).
  const auto file_move = [&](int call) {
    return is(call, {"renameat2("}) && (is(call, {".pdf\""}) || is(call, {".jpg\""}));
  };

  std::vector<std::string> faults;
  int moves = 0;
  int intents = 0;
  int last_write = -1;
  for (int call = 0; call < static_cast<int>(trace.calls.size()); ++call) {
    if (journal_write(call)) {
      if (last_write >= 0)
        faults.push_back(fmt::format("{} before {} was flushed", call, last_write));
      last_write = call;
      if (is(call, {"\\\"intent\\\""}) || is(call, {"\\\"undoIntent\\\""})) ++intents;
    } else if (journal_flush(call)) {
      last_write = -1;
    } else if (step(call) && last_write >= 0) {
      faults.push_back(fmt::format("{} before {} was flushed", call, last_write));
    }
    if (file_move(call)) {
      ++moves;
      // The last line written before it is the intent that announces it.
      int before = call - 1;
      while (before >= 0 && !journal_write(before)) --before;
      if (before < 0 || !is(before, {"ntent\\\""})) {
        faults.push_back(fmt::format("{} follows no intent", call));
      }
    }
  }
  if (last_write >= 0) faults.push_back(fmt::format("{} was never flushed", last_write));
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n")) << "\nin\n"
                              << dump(trace);
  EXPECT_EQ(moves, 6) << "three files out and back\n" << dump(trace);
  EXPECT_EQ(intents, moves) << dump(trace);

  // The new journal's name is flushed into its folder before its first line.
  const std::string history = fmt::format("{}/history", data_);
  const int created = trace.find({"open", ".jsonl\"", "O_CREAT", "O_EXCL"});
  const int folder_flushed = trace.find({"fsync(", fmt::format("<{}>)", history)}, created);
  int first_line = created;
  while (first_line >= 0 && first_line < static_cast<int>(trace.calls.size()) &&
         !journal_write(first_line)) {
    ++first_line;
  }
  ASSERT_GE(created, 0) << dump(trace);
  ASSERT_GE(folder_flushed, 0) << dump(trace);
  EXPECT_LT(folder_flushed, first_line) << dump(trace);
}

}  // namespace
}  // namespace zelk
