// File categories by extension, and the Unicode lower-casing that every name
// and path comparison of the planner uses. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// `text` (UTF-8) lower-cased by the Unicode rules: full case mappings with
// the context of final sigma, not the locale's. Meant for valid UTF-8: the
// planner lower-cases lossy text only.
std::string lowercase_text(std::string_view text);

// Whether `text` is all ASCII, which lowercase_text maps byte by byte, each
// capital to its small letter, so that such text can be compared in place.
bool is_ascii_text(std::string_view text);
constexpr char ascii_lowercase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `bytes` as lossy text (each ill-formed UTF-8 part replaced by U+FFFD),
// lower-cased as lowercase_text does: the form in which the planner compares
// names and paths.
std::string lowercase_lossy_text(std::string_view bytes);

// One of "Images", "Videos", "Documents", "Applications", "Archives", "Audio"
// or "Other", from the lower-cased extension of `name` (lossy text).
std::string_view category_for_name(std::string_view name);

// Every category category_for_name can give, "Other" last: the words the
// page's list of categories is checked against.
std::vector<std::string_view> category_names();

}  // namespace zelk
