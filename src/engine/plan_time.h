// The planner's clock: plan and session ids, creation times, file ages and
// the local calendar month of a last write. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelk {

// 100-ns ticks between 1601-01-01 and 1970-01-01 UTC.
inline constexpr uint64_t k_ticks_1601_to_1970 = 116'444'736'000'000'000;
inline constexpr uint64_t k_ticks_per_second = 10'000'000;

// The precise system clock as 100-ns ticks since 1601-01-01 UTC, the unit of
// Identity::modified.
uint64_t precise_now_ticks();

// Seconds from `modified` to `now` (both in ticks): whole seconds plus the
// remainder as a fraction; 0 when `modified` lies after `now`.
double age_secs(uint64_t now, uint64_t modified);

// The current time in whole seconds since 1970-01-01 UTC, rounded down; 0
// when the clock reads earlier than 1970.
uint64_t unix_now_secs();

// A new plan and session id: "{process id}-{nanoseconds since 1970 UTC}",
// digits and one hyphen only (0 nanoseconds for a clock before 1970).
std::string new_plan_id();

// The year ("%Y", at least four digits) and month ("%m", 01 to 12) folder
// names of a last-write time (ticks) in the local time zone; none when the
// time has no local calendar date. Uses the time zone as the process last
// read it (tzset; build_plan reads it afresh once per build).
struct YearMonth {
  std::string year;
  std::string month;
};
std::optional<YearMonth> local_year_month(uint64_t modified);

}  // namespace zelk
