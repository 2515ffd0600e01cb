// The text an answer travels to the page as: "+" and the answer's JSON, or
// "!" and the refusal's text.
#pragma once

#include <glib.h>

#include <string_view>

#include "lib/app.h"

namespace zelk {

// The reply text of `answer`, owned by the returned bytes (the caller's
// reference). Any thread.
//
// A successful answer's JSON is written with every character outside ASCII
// as its \u escape (two, a surrogate pair, beyond U+FFFF): JSON.parse reads
// the same value from it. WebKit keeps an all-ASCII text at one byte a
// character through each of its copies between the processes, where a
// single other character makes it two bytes a character all the way, and
// the plan of a large folder is tens of megabytes. A byte that does not
// begin a well-formed UTF-8 sequence becomes U+FFFD. A refusal's text is
// sent as it is.
GBytes* page_reply_bytes(const InvokeReply& answer);

// `before`, the JSON text `json` written as above (all ASCII), and `after`,
// in one piece of memory owned by the returned bytes. Any thread.
GBytes* escaped_json_bytes(std::string_view json, std::string_view before, std::string_view after);

}  // namespace zelk
