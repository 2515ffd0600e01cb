/*
 * Reads the realtime clock through one helper and turns it into the forms the planner uses: 100-ns
 * ticks since 1601, whole Unix seconds, plan ids and file ages. It also maps a tick time to a
 * local year and month folder pair. The functions share no state and can be called in any order.
 */
#include "engine/plan_time.h"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

namespace zelk {
namespace {

timespec realtime_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

uint64_t precise_now_ticks() {
  timespec now = realtime_now();
  // Example: 1 second and 250 ns give 10,000,002 ticks; nanoseconds below 100 are dropped.
  int64_t ticks_since_1970 = static_cast<int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
  // A clock reading before 1601 returns 0 rather than wrapping the unsigned result.
  if (ticks_since_1970 < -static_cast<int64_t>(k_ticks_1601_to_1970)) return 0;
  return static_cast<uint64_t>(ticks_since_1970 + static_cast<int64_t>(k_ticks_1601_to_1970));
}

double age_secs(uint64_t now, uint64_t modified) {
  // A last write at or after now gives 0, so the subtraction below never underflows.
  if (modified >= now) return 0.0;
  uint64_t difference = now - modified;
  const uint64_t whole_seconds = difference / k_ticks_per_second;
  // The fraction comes from the exact integer remainder: 55,000,000 ticks give 5 plus 5,000,000 /
  // 10,000,000, which is 5.5.
  return static_cast<double>(whole_seconds) +
         static_cast<double>(difference % k_ticks_per_second) / k_ticks_per_second;
}

uint64_t unix_now_secs() {
  timespec now = realtime_now();
  return now.tv_sec < 0 ? 0 : static_cast<uint64_t>(now.tv_sec);
}

std::string new_plan_id() {
  timespec now = realtime_now();
  // 128 bits, because seconds times 10^9 can outgrow 64 bits for a large time_t.
  unsigned __int128 nanos = 0;
  if (now.tv_sec >= 0) {
    nanos = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u +
            static_cast<unsigned __int128>(now.tv_nsec);
  }
  return fmt::format("{}-{}", ::getpid(), nanos);
}

std::optional<YearMonth> local_year_month(uint64_t modified) {
  // Whole seconds since 1970, rounded towards the past so that a time just
  // before a month's first second stays in the month before.
  int64_t seconds = 0;
  if (modified >= k_ticks_1601_to_1970) {
    seconds = static_cast<int64_t>((modified - k_ticks_1601_to_1970) / k_ticks_per_second);
  } else {
    uint64_t before = k_ticks_1601_to_1970 - modified;
    seconds = -static_cast<int64_t>((before + k_ticks_per_second - 1) / k_ticks_per_second);
  }
  time_t when = static_cast<time_t>(seconds);
  tm local{};
  if (::localtime_r(&when, &local) == nullptr) return std::nullopt;
  // tm_year counts from 1900; widening to 64 bits before adding keeps far-future years exact.
  // {:04} zero-pads years below 1000.
  int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
  return YearMonth{fmt::format("{:04}", year), fmt::format("{:02}", local.tm_mon + 1)};
}

}  // namespace zelk
