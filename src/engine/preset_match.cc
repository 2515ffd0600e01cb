/*
 * Decides whether a file name matches a preset exclusion and which rule a file matches.
 * find_matching_rule builds FileFacts once: the lower-cased name, the extension taken from it, the
 * size in bytes and the age in days. It then returns the first enabled rule whose conditions all
 * hold, or null. A rule with no conditions matches every file. matches_exclusion is a separate,
 * case-insensitive substring test on the name.
 */
#include "engine/preset_match.h"

#include <optional>
#include <string>

#include "engine/category.h"
#include "platform/path_text.h"
#include "records/preset_validation.h"

namespace zelk {
namespace {

constexpr double k_bytes_per_mebibyte = 1'048'576.0;
constexpr double k_secs_per_day = 86'400.0;

// The file's facts in the form the conditions compare them.
struct FileFacts {
  std::string lower_name;
  std::optional<std::string_view> extension;
  double size = 0;
  double days = 0;
};

// Example: the list "pdf, .jpg" is split at commas, each piece is trimmed and loses its leading
// dots, and then it is compared with the already lower-cased extension. A name with no extension
// matches nothing.
bool extension_listed(std::string_view list, std::optional<std::string_view> extension) {
  if (!extension) return false;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    // For the last piece, comma is npos; substr clamps the too-large length to the end of the
    // list.
    std::string_view piece = trim_white_space(list.substr(start, comma - start));
    while (piece.starts_with('.')) piece.remove_prefix(1);
    if (piece == *extension) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

bool condition_holds(const Condition& condition, const FileFacts& file) {
  // Condition values are trimmed and lower-cased on every call, so a stored " PDF " matches "pdf".
  std::string value = lowercase_text(trim_white_space(condition.value));
  switch (condition.kind.value) {
    case ConditionKind::extension:
      return extension_listed(value, file.extension);
    case ConditionKind::prefix:
      return file.lower_name.starts_with(value);
    case ConditionKind::suffix:
      return file.lower_name.ends_with(value);
    case ConditionKind::contains:
      return file.lower_name.find(value) != std::string::npos;
    // An unrecognised kind never matches, so a rule that contains one never applies.
    case ConditionKind::other:
      return false;
    default:
      break;
  }

  // The remaining kinds need a number; if the value does not parse, the condition fails.
  std::optional<double> number = parse_condition_number(value);
  if (!number) return false;
  // Comparisons with NaN are false, as they should be here.
  switch (condition.kind.value) {
    case ConditionKind::min_size:
      // Sizes are in mebibytes: a minimum of "2" means at least 2,097,152 bytes.
      return file.size >= *number * k_bytes_per_mebibyte;
    case ConditionKind::max_size:
      return file.size <= *number * k_bytes_per_mebibyte;
    case ConditionKind::older:
      // Example: an age of 172,800 seconds is 2 days, so it meets both "older 2" and "newer 2".
      return file.days >= *number;
    case ConditionKind::newer:
      return file.days <= *number;
    default:
      return false;
  }
}

}  // namespace

bool matches_exclusion(const std::vector<std::string>& exclusions, std::string_view name) {
  std::string lower_name;
  // The name is lower-cased at most once, and only if there is a non-empty exclusion to test.
  bool lowered = false;
  for (const std::string& exclusion : exclusions) {
    std::string_view trimmed = trim_white_space(exclusion);
    if (trimmed.empty()) continue;
    if (!lowered) {
      lower_name = lowercase_text(name);
      lowered = true;
    }
    // Substring match: the exclusion " Log " becomes "log" and catches "catalog.pdf".
    if (lower_name.find(lowercase_text(trimmed)) != std::string::npos) return true;
  }
  return false;
}

const Rule* find_matching_rule(const std::vector<Rule>& rules, std::string_view name, uint64_t size,
                               double age_secs) {
  FileFacts file;
  file.lower_name = lowercase_text(name);
  file.extension = name_extension(file.lower_name);
  file.size = static_cast<double>(size);
  // Days keep their fraction, so 1.5 days is not rounded to 1 or 2.
  file.days = age_secs / k_secs_per_day;
  for (const Rule& rule : rules) {
    if (!rule.enabled) continue;
    bool all_hold = true;
    for (const Condition& condition : rule.conditions) {
      if (!condition_holds(condition, file)) {
        all_hold = false;
        break;
      }
    }
    // The first enabled rule that matches wins, so the order of rules decides between overlapping
    // rules.
    if (all_hold) return &rule;
  }
  return nullptr;
}

}  // namespace zelk
