// Checks shared by the fuzz targets: a failed check stops the run as a crash.
#pragma once

#include <string_view>

namespace zelk::fuzz {

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Whether a message ends with " at line {} column {}". Only the ending
// counts: a quoted string inside the message may hold the same words.
inline bool has_position_ending(std::string_view message) {
  auto strip_number = [](std::string_view& text) {
    size_t digits = 0;
    while (digits < text.size() && text[text.size() - 1 - digits] >= '0' &&
           text[text.size() - 1 - digits] <= '9') {
      ++digits;
    }
    text.remove_suffix(digits);
    return digits > 0;
  };
  auto strip_word = [](std::string_view& text, std::string_view word) {
    if (!text.ends_with(word)) return false;
    text.remove_suffix(word.size());
    return true;
  };
  return strip_number(message) && strip_word(message, " column ") && strip_number(message) &&
         strip_word(message, " at line ");
}

}  // namespace zelk::fuzz
