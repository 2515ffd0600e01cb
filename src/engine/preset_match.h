// How a preset decides about one file: its exclusions, then the first enabled
// rule whose conditions all hold. Pure functions over the file's facts; they
// read nothing from the disk and are safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace zelk {

// True when the lower-cased `name` (lossy text) contains one of the
// exclusions, each trimmed and lower-cased; blank exclusions are ignored.
bool matches_exclusion(const std::vector<std::string>& exclusions, std::string_view name);

// The first enabled rule all of whose conditions hold for a file of this
// name (lossy text), size in bytes and age in seconds (not negative), or
// null. The pointer is into `rules`. A number value that does not parse, and
// any comparison with not-a-number, makes its condition false.
const Rule* find_matching_rule(const std::vector<Rule>& rules, std::string_view name, uint64_t size,
                               double age_secs);

}  // namespace zelk
