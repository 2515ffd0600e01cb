#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "lib/app.h"
#include "lib/commands.h"
#include "lib/task_pool.h"

namespace zelk {

namespace {

enum class Command {
  bootstrap,
  save_settings,
  reveal,
  execute,
  progress,
  cancel,
  forget_session,
  preview,
  preview_undo,
  history,
};

// The whole name, byte for byte: no case folding, nothing around it.
std::optional<Command> match_command(std::string_view name) {
  static constexpr std::pair<std::string_view, Command> names[] = {
      {"bootstrap", Command::bootstrap},
      {"save_settings", Command::save_settings},
      {"reveal", Command::reveal},
      {"execute", Command::execute},
      {"progress", Command::progress},
      {"cancel", Command::cancel},
      {"forget_session", Command::forget_session},
      {"preview", Command::preview},
      {"preview_undo", Command::preview_undo},
      {"history", Command::history},
  };
  for (const auto& [known, command] : names) {
    if (name == known) return command;
  }
  return std::nullopt;
}

InvokeReply run_on_main_thread(Command command, State& state, std::string_view name,
                               std::string_view args_json) {
  const Arguments args(name, args_json);
  switch (command) {
    case Command::bootstrap:
      return commands::bootstrap(state);
    case Command::save_settings:
      return commands::save_settings(state, args);
    case Command::reveal:
      return commands::reveal(args);
    case Command::execute:
      return commands::execute(state, args);
    case Command::progress:
      return commands::progress(state);
    case Command::cancel:
      return commands::cancel(state);
    case Command::forget_session:
      return commands::forget_session(state, args);
    default:
      break;
  }
  return std::unexpected(fmt::format("Command {} not found", name));
}

}  // namespace

void handle_invoke(const std::shared_ptr<State>& state, std::string_view command,
                   std::string_view args_json, Responder respond) {
  const std::optional<Command> matched = match_command(command);
  if (!matched) {
    respond(std::unexpected(fmt::format("Command {} not found", command)));
    return;
  }
  if (*matched == Command::preview || *matched == Command::preview_undo ||
      *matched == Command::history) {
    // The task gets the whole request and reads it itself; the main thread
    // goes back to the page at once.
    command_pool().spawn(
        [state, which = *matched, name = std::string(command),
         payload = std::string(args_json)]() -> InvokeReply {
          if (which == Command::history) return commands::history(*state);
          const Arguments args(name, payload);
          return which == Command::preview ? commands::preview(*state, args)
                                           : commands::preview_undo(*state, args);
        },
        std::move(respond));
    return;
  }
  respond(run_on_main_thread(*matched, *state, command, args_json));
}

}  // namespace zelk
