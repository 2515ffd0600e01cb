// The core as the window shell sees it: the start-up step, the command router
// and the close guard's decision. Nothing here touches a GUI library; the
// shell owns the window, the event loop and the page bridge.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/state.h"

namespace zelk {

// One answer to one page request: the answer's compact JSON text, or the
// error text the page shows verbatim.
using InvokeReply = std::expected<std::string, std::string>;

// Takes exactly one answer. May be called on any thread (the slow commands
// answer from a worker); the shell hands the answer over to its main thread
// itself.
using Responder = std::function<void(InvokeReply)>;

// The start-up step: called once on the main thread after the window exists.
// Picks the data folder (ZELK_DATA_DIR, else the local app-data folder joined
// with the application identifier), creates it, counts the interrupted
// sessions of its history and makes the one shared State. A failure carries
// the text to report; the program then ends.
std::expected<std::shared_ptr<State>, std::string> setup();

// The data folder setup picks: ZELK_DATA_DIR when set, else the default.
// Failure: the default could not be resolved (setup then fails with this
// text). The shell uses it to name the folder of a failed start.
std::expected<Path, std::string> chosen_data_folder();

// The command router: called on the main thread once per page request with
// the command name and the argument object's JSON text exactly as the page
// sent it ("{}" when it sent none). Every request is answered through
// `respond` exactly once: a main-thread command of the command table
// (commands.h) before this returns, a worker-pool one later from a worker
// thread, an unknown name at once with command_not_found. Argument failures
// are answered here too, so the shell passes every non-plugin request on
// unread.
void handle_invoke(const std::shared_ptr<State>& state, std::string_view command,
                   std::string_view args_json, Responder respond);

// The answer to a request for a command nobody answers to: "Command {name}
// not found". The shell gives it for a plugin command it does not know.
std::string command_not_found(std::string_view name);

// The close guard's decision, on the main thread: true when a request to
// close the window must be refused because an operation is under way.
bool prevent_close_while_busy(State& state);

}  // namespace zelk
