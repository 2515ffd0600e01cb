// cancel: asks the run under way to stop before its next file.
#include "lib/commands.h"

namespace zelk::commands {

InvokeReply cancel(State& state) {
  state.run_state->request_cancel();
  return null_answer();
}

}  // namespace zelk::commands
