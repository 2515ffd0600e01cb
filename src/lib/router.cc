/*
 * Dispatches a page command by name: unknown names get an error answer, main-thread commands
 * answer at once, and worker-pool commands go to the command pool, which calls the responder when
 * the task ends.
 */
#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "lib/app.h"
#include "lib/commands.h"
#include "lib/task_pool.h"

namespace zelk {

// Linear scan of command_table; the first matching name wins, null when none matches.
const Command* find_command(std::string_view name) {
  for (const Command& command : command_table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

void handle_invoke(const std::shared_ptr<State>& state, std::string_view command,
                   std::string_view args_json, Responder respond) {
  const Command* matched = find_command(command);
  if (matched == nullptr) {
    respond(std::unexpected(command_not_found(command)));
    return;
  }
  if (matched->thread == CommandThread::worker_pool) {
    // The task gets the whole request and reads it itself; the main thread
    // goes back to the page at once.
    command_pool().spawn(
        [state, handler = matched->handler, name = std::string(command),
         payload = std::string(args_json)]() -> InvokeReply {
          // Arguments is built on the worker from the captured copies, since the incoming
          // string_views may not outlive this call; the captured shared_ptr keeps the state alive
          // until then.
          return handler(*state, Arguments(name, payload));
        },
        std::move(respond));
    return;
  }
  respond(matched->handler(*state, Arguments(command, args_json)));
}

}  // namespace zelk
