/*
 * Tests age_secs, local_year_month, new_plan_id and unix_now_secs. ticks_of_unix turns Unix
 * seconds into the planner's tick unit so the cases can use familiar times. with_time_zone sets TZ
 * and calls tzset around a body, because local_year_month uses the zone the process last read, and
 * it puts the old zone back afterwards.
 */
#include "engine/plan_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zelk {
namespace {

uint64_t ticks_of_unix(int64_t seconds) {
  // Negative seconds wrap when cast, and adding the offset wraps back again, so times before 1970
  // still give the right tick count as long as it is not negative.
  return static_cast<uint64_t>(seconds) * k_ticks_per_second + k_ticks_1601_to_1970;
}

TEST(AgeSecs, WholeSecondsAndFraction) {
  const uint64_t now = ticks_of_unix(1'700'000'000);
  EXPECT_EQ(age_secs(now, now), 0.0);
  EXPECT_EQ(age_secs(now, now + 1), 0.0);
  // 55,000,000 ticks is exactly 5.5 seconds.
  EXPECT_EQ(age_secs(now, now - 55'000'000), 5.5);
  EXPECT_EQ(age_secs(now, now - 864'000'000'000), 86'400.0);
  // One tick is 10^-7 seconds.
  EXPECT_DOUBLE_EQ(age_secs(now, now - 1), 1e-7);
  // One tick short of 5 seconds must stay below 5, so the stability cutoff is not rounded up.
  EXPECT_LT(age_secs(now, now - 49'999'999), 5.0);
}

// Runs `body` with TZ set to `zone`, then puts the old zone back.
template <typename Body>
void with_time_zone(const char* zone, Body body) {
  const char* saved = std::getenv("TZ");
  std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", zone, 1);
  ::tzset();
  body();
  // Restores TZ, or removes it if it was unset, before the tzset below reads the zone again.
  old ? ::setenv("TZ", old->c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

TEST(LocalYearMonth, InTheLocalTimeZone) {
  const uint64_t june_first_2am_utc = ticks_of_unix(1'717'207'200);
  with_time_zone("XYZ+5", [&] {
    auto date = local_year_month(june_first_2am_utc);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->year, "2024");
    EXPECT_EQ(date->month, "05");
  });
  with_time_zone("UTC0", [&] {
    EXPECT_EQ(local_year_month(june_first_2am_utc)->month, "06");
    // One tick before 1970 is still 1969.
    EXPECT_EQ(local_year_month(k_ticks_1601_to_1970 - 1)->year, "1969");
    // Tick 0 is the start of 1601 in UTC.
    auto earliest = local_year_month(0);
    EXPECT_EQ(earliest->year, "1601");
    EXPECT_EQ(earliest->month, "01");
    auto latest = local_year_month(UINT64_MAX);
    ASSERT_TRUE(latest.has_value());
    // The largest tick count, about 1.8 x 10^12 seconds after 1601, falls in year 60056; the year
    // is printed with more than four digits.
    EXPECT_EQ(latest->year, "60056");
  });
}

TEST(PlanIds, DigitsAndOneHyphen) {
  std::string first = new_plan_id();
  std::string second = new_plan_id();
  EXPECT_EQ(first.find_first_not_of("0123456789-"), std::string::npos);
  EXPECT_EQ(std::count(first.begin(), first.end(), '-'), 1);
  // Two ids taken back to back must differ.
  EXPECT_NE(first, second);
  EXPECT_NEAR(static_cast<double>(unix_now_secs()), static_cast<double>(::time(nullptr)), 2);
}

}  // namespace
}  // namespace zelk
