// For tests: a status, state or phase compared with and shown as its JSON
// word, so that a test names the word the page sees and a failure prints it.
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string_view>

#include "records/record_json.h"
#include "records/records.h"

namespace zelk {

template <class E>
bool operator==(const Word<E>& word, std::string_view text) {
  return word_text(word) == text;
}

inline bool operator==(RunPhase phase, std::string_view text) { return word_text(phase) == text; }

template <class E>
void PrintTo(const Word<E>& word, std::ostream* out) {
  *out << '"' << word_text(word) << '"';
}

inline void PrintTo(RunPhase phase, std::ostream* out) { *out << '"' << word_text(phase) << '"'; }

}  // namespace zelk

template <class E>
struct fmt::formatter<zelk::Word<E>> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const zelk::Word<E>& word, Context& context) const {
    return fmt::formatter<std::string_view>::format(zelk::word_text(word), context);
  }
};

template <>
struct fmt::formatter<zelk::RunPhase> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(zelk::RunPhase phase, Context& context) const {
    return fmt::formatter<std::string_view>::format(zelk::word_text(phase), context);
  }
};
