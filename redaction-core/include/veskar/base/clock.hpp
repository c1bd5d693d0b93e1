// Wall-clock time as RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"

namespace veskar {

// rfc3339_text returns |t| in the form of format_rfc3339_utc, or the text
// "invalid-timestamp" when it cannot be formatted. Never fails.
std::string rfc3339_text(std::chrono::system_clock::time_point t);

// now_rfc3339 returns rfc3339_text of the current time.
std::string now_rfc3339();

// Rfc3339Instant: a moment as whole seconds since 1970-01-01T00:00:00Z and
// the nanoseconds past them; it spans years 0000 to 9999 with any offset,
// beyond the range of the system clock.
struct Rfc3339Instant {
  int64_t seconds = 0;
  uint32_t nanos = 0;
};

// rfc3339_instant_of returns |t| as whole seconds and the nanoseconds past
// them (never negative).
Rfc3339Instant rfc3339_instant_of(std::chrono::system_clock::time_point t);

// format_rfc3339_utc returns |t| as "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in UTC,
// with up to nine fraction digits and no trailing zeros (no fraction at all
// when the time has none), or fails with "invalid-timestamp" when the year
// falls outside 0000–9999 (or the nanoseconds are not below one second).
Result<std::string> format_rfc3339_utc(const Rfc3339Instant& t);
Result<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point t);

// parse_rfc3339 reads an RFC 3339 date-time: "YYYY-MM-DD", "T" (or "t"),
// "hh:mm:ss" (a second of 60 allowed), an optional fraction of one or more
// digits (those past the ninth cut off) and "Z", "z" or "+hh:mm"/"-hh:mm".
// Anything else, or a date that does not exist, gives nothing.
std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text);

// seconds_between returns |later| minus |earlier| in whole seconds, the
// fraction cut off toward zero.
int64_t seconds_between(const Rfc3339Instant& earlier, std::chrono::system_clock::time_point later);

}  // namespace veskar
