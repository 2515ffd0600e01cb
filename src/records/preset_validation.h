// The rules a preset and the user's preferences must meet before the program
// acts on them, and the two text rules that preset matching shares with them:
// trimming by the Unicode White_Space list and the number syntax of condition
// values. Pure functions, safe on any thread; nothing here changes its input.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"

namespace zelk {

// `text` without the characters of the Unicode White_Space property at either
// end. Works on UTF-8; invalid sequences are kept as they are.
std::string_view trim_white_space(std::string_view text);

// True when `text` holds nothing but White_Space characters (or nothing).
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The whole of `text` read as one decimal number: an optional sign, digits
// with an optional point (at least one digit on either side), an optional
// exponent; or INF, INFINITY, NAN in any case after an optional sign. No
// white space, separators or hexadecimal. Rounded to the nearest double; a
// magnitude beyond the double range is infinity, one below it zero.
// Nothing when the text is not such a number.
std::optional<double> parse_condition_number(std::string_view text);

// Nothing when the preset may be used, or the one message of the first rule
// that fails: preset level, then each rule (action and layout, number of
// conditions, a move rule's destination as a folder path) and its conditions.
// Asks the drive type of move-rule destinations; touches nothing else.
std::expected<void, std::string> validate_preset(const Preset& preset);

// Nothing when the preferences and every preset are valid, or the first
// failure's message: "Invalid preferences" before any preset is looked at.
std::expected<void, std::string> validate_settings(const Settings& settings);

}  // namespace zelk
