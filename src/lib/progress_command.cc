// progress: the page's poll of the run under way.
#include "lib/commands.h"

namespace zelk::commands {

InvokeReply progress(State& state) { return write_progress_json(state.run_state->snapshot()); }

}  // namespace zelk::commands
