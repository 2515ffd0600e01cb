// The bodies of the ten commands, as the router calls them. Each takes the
// request's arguments, reads them in the order the command lists them (the
// first failure is the answer), admits itself through the busy guard when it
// is a guarded one, does its work and gives the one answer: compact JSON
// text, or the text the page shows. A guard taken here is released before
// the answer is returned, except the one `execute` hands to its run.
//
// `bootstrap` ... `forget_session` run on the main thread; `preview`,
// `preview_undo` and `history` run on a worker of the command pool and block
// it for the file work.
#pragma once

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

// The answer of a command without a result.
inline InvokeReply null_answer() { return std::string("null"); }

}  // namespace zelk::commands
