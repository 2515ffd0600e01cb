// Answers that may come from any thread, delivered on the main thread.
#pragma once

#include <functional>

#include "lib/app.h"

namespace zelk {

// A Responder for the router: whichever thread calls it, `deliver` runs once
// on the thread that owns the default GLib main context (at once when that
// is the calling thread). A second call is ignored. Should every copy of the
// Responder be dropped unanswered, `deliver` gets the failure "The request
// ended without an answer", so the page's call never hangs. `deliver` is
// always destroyed on the main thread, so it may own GObjects.
Responder reply_on_main_thread(std::function<void(InvokeReply)> deliver);

}  // namespace zelk
