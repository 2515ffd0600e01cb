/*
 * Implements the preset and preferences checks, and the two text rules they share. Trimming
 * repeatedly strips the first matching entry of a fixed table of UTF-8 White_Space encodings,
 * first from the front and then from the back. Number parsing settles the syntax itself in
 * split_decimal and then lets std::from_chars round the digits. When from_chars reports out of
 * range, the split parts tell overflow from underflow. Validation goes from settings to each
 * preset, then each rule, then each condition, and returns the first failure's message unchanged.
 */
#include "records/preset_validation.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/folder_path.h"

namespace zelk {
namespace {

// UTF-8 forms of the White_Space property's characters.
constexpr std::array<std::string_view, 25> k_white_space = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000 to
                                                                                     // U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",  // U+2028, U+2029
    "\xE2\x80\xAF",                  // U+202F
    "\xE2\x81\x9F",                  // U+205F
    "\xE3\x80\x80",                  // U+3000
};

size_t white_space_at_front(std::string_view text) {
  for (std::string_view ws : k_white_space) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

// Mirrors the front check. An invalid byte or any other character at the end gives 0, which ends
// the trim.
size_t white_space_at_back(std::string_view text) {
  for (std::string_view ws : k_white_space) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lowers only ASCII letters. Bytes above 127 pass through unchanged, so a non-ASCII lookalike
// never equals an ASCII word.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower_word` must already be lowercase. "InF" against "inf" has equal sizes and lowers letter by
// letter to a match.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

// The pieces of a decimal number text that passed the syntax check.
struct DecimalParts {
  // The digits before the point; empty for ".5".
  std::string_view integer;
  // The digits after the point; empty for "5." and for "5".
  std::string_view fraction;
  int64_t exponent = 0;  // saturated far beyond the double range
};

// Takes the text after any sign has been stripped, and gives parts only if the whole text is
// digits with an optional point, at least one digit in all, and an optional exponent with its own
// sign and at least one digit. ".5" gives integer "" and fraction "5"; "." and "e5" give nothing.
std::optional<DecimalParts> split_decimal(std::string_view text) {
  DecimalParts parts;
  size_t i = 0;
  while (i < text.size() && is_digit(text[i])) ++i;
  parts.integer = text.substr(0, i);
  if (i < text.size() && text[i] == '.') {
    size_t start = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    parts.fraction = text.substr(start, i - start);
  }
  // Rejects "", "." and a leading exponent such as "e5" before the exponent is read.
  if (parts.integer.empty() && parts.fraction.empty()) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t start = i;
    int64_t magnitude = 0;
    while (i < text.size() && is_digit(text[i])) {
      // Once the magnitude reaches 1'000'000'000, later digits are skipped, so it stays below
      // 10^10 and cannot overflow int64. Any exponent that large is already far outside the double
      // range.
      if (magnitude < 1'000'000'000) magnitude = magnitude * 10 + (text[i] - '0');
      ++i;
    }
    // An 'e' with no digits after it, as in "5e" or "5e+", is refused.
    if (i == start) return std::nullopt;
    parts.exponent = negative ? -magnitude : magnitude;
  }
  // Anything left over, as in "1.2.3" or "5 ", makes the text invalid.
  if (i != text.size()) return std::nullopt;
  return parts;
}

// Whether a number that the converter found out of range is too large (as
// opposed to too small): it is at least 1 exactly when its first significant
// digit stands at a power of ten of 0 or more.
bool overflows(const DecimalParts& parts) {
  // `power` is the place value of the first integer digit, lowered by one for each digit walked.
  // For "0.0012e3" the '1' stands at -3, and -3 + 3 = 0, so the value is 1.2 and counts as too
  // large. For "1e-400", 0 - 400 < 0, which gives zero.
  int64_t power = static_cast<int64_t>(parts.integer.size()) - 1;
  for (char c : parts.integer) {
    if (c != '0') return power + parts.exponent >= 0;
    --power;
  }
  for (char c : parts.fraction) {
    if (c != '0') return power + parts.exponent >= 0;
    --power;
  }
  // All digits are zero, so the value counts as too small and becomes 0.
  return false;
}

// One message covers every preset-level failure.
constexpr std::string_view k_preset_message =
    "Preset needs a name, version 1, and at most 100 rules and exclusions";

// Text kinds need a value that is not blank; the value is not trimmed, so " pdf " passes. Number
// kinds need a parsed value that is neither negative nor positive infinity nor NaN. Any other kind
// is refused.
std::expected<void, std::string> validate_condition(const Condition& condition) {
  switch (condition.kind.value) {
    case ConditionKind::extension:
    case ConditionKind::contains:
    case ConditionKind::prefix:
    case ConditionKind::suffix:
      if (is_blank(condition.value)) return std::unexpected("Conditions cannot be empty");
      return {};
    case ConditionKind::min_size:
    case ConditionKind::max_size:
    case ConditionKind::older:
    case ConditionKind::newer: {
      std::optional<double> number = parse_condition_number(condition.value);
      if (!number) return std::unexpected("Enter a valid number");
      // NaN fails `>= 0` too; minus zero passes.
      if (!(*number >= 0) || *number == std::numeric_limits<double>::infinity()) {
        return std::unexpected("Use a nonnegative number");
      }
      return {};
    }
    case ConditionKind::other:
      break;
  }
  return std::unexpected("Unknown condition");
}

std::expected<void, std::string> validate_rule(const Rule& rule) {
  // Checked before the condition count, so a rule with an unknown action and no conditions reports
  // this message.
  if (rule.action == RuleAction::other || rule.subfolders == FolderLayout::other) {
    return std::unexpected("Unknown rule action or folder layout");
  }
  // A rule must have 1 to 20 conditions.
  if (rule.conditions.empty() || rule.conditions.size() > 20) {
    return std::unexpected("Each rule needs 1\u201320 conditions");
  }
  // Only move rules have their destination checked; a leave rule's destination, even "../x", is
  // not looked at.
  if (rule.action == RuleAction::move) {
    if (auto checked = validate_folder_path(rule.destination); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  // Conditions are checked in order, and the first failure ends the check.
  for (const Condition& condition : rule.conditions) {
    if (auto checked = validate_condition(condition); !checked) return checked;
  }
  return {};
}

}  // namespace

// The front loop alone empties a text that is all white space. A trim stops at the first byte or
// character not in the table, so invalid sequences at either end are kept.
std::string_view trim_white_space(std::string_view text) {
  while (size_t n = white_space_at_front(text)) text.remove_prefix(n);
  while (size_t n = white_space_at_back(text)) text.remove_suffix(n);
  return text;
}

// Strips one sign, then tries the special words, then checks the syntax with split_decimal, then
// converts with from_chars. A second sign, as in "++5", fails the syntax check.
std::optional<double> parse_condition_number(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  constexpr double infinity = std::numeric_limits<double>::infinity();
  // Whole-text comparison, so "infinit" and "nan(1)" match no word and go on to fail the syntax
  // check.
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -infinity : infinity;
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    // The sign is carried onto the NaN as well, so "-NaN" gives a NaN with its sign bit set.
    return negative ? -nan : nan;
  }
  std::optional<DecimalParts> parts = split_decimal(body);
  if (!parts) return std::nullopt;

  // The syntax is settled above; from_chars only rounds. It takes no plus
  // sign, so the body is converted and the sign applied afterwards.
  double value = 0;
  auto [end, error] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars leaves `value` unchanged on this error, so the parts decide: infinity when the
  // magnitude is at least 1, otherwise 0.
  if (error == std::errc::result_out_of_range) {
    value = overflows(*parts) ? infinity : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" keeps its sign bit and "-1e400" gives negative infinity.
  return negative ? -value : value;
}

std::expected<void, std::string> validate_preset(const Preset& preset) {
  // The name limit counts bytes of the untrimmed name: 120 'a's pass, while 120 'a's plus a space
  // fail.
  if (preset.schema_version != 1 || is_blank(preset.name) || preset.name.size() > 120 ||
      preset.rules.size() > 100 || preset.exclusions.size() > 100) {
    return std::unexpected(std::string(k_preset_message));
  }
  for (const Rule& rule : preset.rules) {
    if (auto checked = validate_rule(rule); !checked) return checked;
  }
  return {};
}

std::expected<void, std::string> validate_settings(const Settings& settings) {
  // The theme must be exactly "dark" or "light". These limits are checked before any preset, so an
  // invalid preset among 101 presets still reports "Invalid preferences".
  if (settings.schema_version != 1 || settings.presets.size() > 100 ||
      settings.recent.size() > 12 || (settings.theme != "dark" && settings.theme != "light")) {
    return std::unexpected("Invalid preferences");
  }
  for (const Preset& preset : settings.presets) {
    if (auto checked = validate_preset(preset); !checked) return checked;
  }
  return {};
}

}  // namespace zelk
