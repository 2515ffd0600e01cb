// A failure as a value: the one sentence that is shown and, beside it, the
// kind of failure, for the callers that decide by it. A caller decides by the
// kind, never by reading the sentence.
#pragma once

#include <string>

namespace zelk {

template <class Kind>
struct Error {
  Kind kind;
  std::string text;

  bool operator==(const Error&) const = default;
};

}  // namespace zelk
