// The twelve commands and the table the router reads. Each handler takes the
// request's arguments, reads them in the order the command lists them (the
// first failure is the answer), admits itself through the busy guard when it
// is a guarded one, does its work and gives the one answer: compact JSON
// text, or the text the page shows. A guard taken here is released before
// the answer is returned, except the one `execute` hands to its run.
//
// A new command is a row of `command_table`, its handler (declared here, in
// a file named after it) and its entry in the page's types; nothing else.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "lib/app.h"
#include "lib/arguments.h"
#include "lib/state.h"

namespace zelk::commands {

InvokeReply bootstrap(State& state);
InvokeReply save_settings(State& state, const Arguments& args);
InvokeReply reveal(const Arguments& args);

InvokeReply execute(State& state, const Arguments& args);
InvokeReply progress(State& state);
InvokeReply cancel(State& state);
InvokeReply forget_session(State& state, const Arguments& args);

InvokeReply preview(State& state, const Arguments& args);
InvokeReply preview_undo(State& state, const Arguments& args);
InvokeReply history(State& state);
InvokeReply history_sessions(State& state);
InvokeReply session_entries(State& state, const Arguments& args);

// The answer of a command without a result.
inline InvokeReply null_answer() { return std::string("null"); }

}  // namespace zelk::commands

namespace zelk {

enum class CommandThread {
  // Answered before the router returns; WebKit and the shell live here.
  main,
  // File work that may take a while: run on a worker of the command pool
  // (task_pool.h) and answered from there, so the main thread stays free for
  // `progress` and `cancel`.
  worker_pool,
};

struct Command {
  std::string_view name;
  InvokeReply (*handler)(State& state, const Arguments& args);
  CommandThread thread;
};

// Every command the page may call. The router reads nothing else.
inline constexpr Command command_table[] = {
    {"bootstrap", [](State& state, const Arguments&) { return commands::bootstrap(state); },
     CommandThread::main},
    {"save_settings", commands::save_settings, CommandThread::main},
    {"reveal", [](State&, const Arguments& args) { return commands::reveal(args); },
     CommandThread::main},
    {"execute", commands::execute, CommandThread::main},
    {"progress", [](State& state, const Arguments&) { return commands::progress(state); },
     CommandThread::main},
    {"cancel", [](State& state, const Arguments&) { return commands::cancel(state); },
     CommandThread::main},
    {"forget_session", commands::forget_session, CommandThread::main},
    {"preview", commands::preview, CommandThread::worker_pool},
    {"preview_undo", commands::preview_undo, CommandThread::worker_pool},
    {"history", [](State& state, const Arguments&) { return commands::history(state); },
     CommandThread::worker_pool},
    {"history_sessions",
     [](State& state, const Arguments&) { return commands::history_sessions(state); },
     CommandThread::worker_pool},
    {"session_entries", commands::session_entries, CommandThread::worker_pool},
};

// A second row of one name would never be reached.
static_assert(
    [] {
      for (size_t i = 0; i < std::size(command_table); ++i) {
        for (size_t j = i + 1; j < std::size(command_table); ++j) {
          if (command_table[i].name == command_table[j].name) return false;
        }
      }
      return true;
    }(),
    "two commands of one name");

// The command of exactly this name, byte for byte (no case folding, nothing
// around it), or null.
const Command* find_command(std::string_view name);

}  // namespace zelk
