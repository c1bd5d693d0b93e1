/*
 * Converts between system clock times, instants (whole seconds from 1970 plus nanoseconds) and RFC
 * 3339 text. A clock time is first split into an instant, then formatted in UTC; parsing goes the
 * other way and folds a numeric offset into the seconds. Nanoseconds count forward even before
 * 1970, and both the formatting and the age calculation rely on that.
 */
#include "veskar/base/clock.hpp"

#include <cstdio>

namespace veskar {

Rfc3339Instant rfc3339_instant_of(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const long long n = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  constexpr long long kNsPerSecond = 1'000'000'000;
  long long secs = n / kNsPerSecond;
  long long frac = n % kNsPerSecond;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
  // one second keeps the fraction in range: -1 ns becomes second -1 with 999999999 ns.
  if (frac < 0) {
    frac += kNsPerSecond;
    secs -= 1;
  }
  return Rfc3339Instant{secs, uint32_t(frac)};
}

Result<std::string> format_rfc3339_utc(const Rfc3339Instant& t) {
  using namespace std::chrono;
  constexpr long long kSecondsPerDay = 86'400;
  // Years 0000 to 9999 span fewer than 2^39 seconds either side of 1970; a
  // count far beyond would overflow the calendar's day arithmetic.
  constexpr long long kBeyondCalendar = 1LL << 40;
  if (t.nanos >= 1'000'000'000u || t.seconds > kBeyondCalendar || t.seconds < -kBeyondCalendar)
    return fail("invalid-timestamp");
  // Split with integer division: converting whole days back into nanoseconds
  // overflows near the ends of the clock's range.
  long long day_count = t.seconds / kSecondsPerDay;
  long long second_of_day = t.seconds % kSecondsPerDay;
  // The same borrow, for days: second -1 becomes day -1 at second 86399, which prints as
  // 1969-12-31T23:59:59.
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    day_count -= 1;
  }
  const year_month_day ymd{sys_days{days{day_count}}};
  // The text has room for exactly four year digits and no sign. An instant from parse_rfc3339 can
  // still fail here, because its offset may carry it over the edge: 0000-01-01T00:00:00+01:00
  // falls in the year before 0000.
  if (!ymd.ok() || int(ymd.year()) < 0 || int(ymd.year()) > 9999) return fail("invalid-timestamp");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  std::string out(buf);
  if (t.nanos != 0) {
    char fbuf[16];
    // Padding to nine digits keeps leading zeros before the trailing ones are trimmed: 5000000 ns
    // gives "005000000" and then ".005".
    std::snprintf(fbuf, sizeof fbuf, "%09u", unsigned(t.nanos));
    std::string digits(fbuf);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

Result<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  return format_rfc3339_utc(rfc3339_instant_of(t));
}

// Never fails: an instant that cannot be formatted yields the text "invalid-timestamp", so callers
// that must tell the difference need format_rfc3339_utc.
std::string rfc3339_text(std::chrono::system_clock::time_point t) {
  auto text = format_rfc3339_utc(t);
  return text.ok() ? std::move(*text) : std::string("invalid-timestamp");
}

std::string now_rfc3339() { return rfc3339_text(std::chrono::system_clock::now()); }

namespace {

// Takes ASCII digits only, so signs and spaces are refused. |out| is meaningful only when this
// returns true.
bool digits_at(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  // The length test must stay ahead of the indexed characters. Twenty is the shortest valid text,
  // a date and time ending in 'Z', and it also makes the read at index 19 valid.
  if (!digits_at(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2, mo) || s[7] != '-' ||
      !digits_at(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits_at(s, 11, 2, h) || s[13] != ':' ||
      !digits_at(s, 14, 2, mi) || s[16] != ':' || !digits_at(s, 17, 2, sec))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // Second 60 is accepted for leap seconds in any minute and counts as the first second of the
  // next one.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t at = 19;
  uint32_t nanos = 0;
  if (s[at] == '.') {
    size_t digits = 0;
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++digits) {
      // Digits past the ninth are read but dropped, so the fraction is cut, not rounded.
      if (digits < 9) nanos = nanos * 10 + uint32_t(s[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 and becomes 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (at + 1 == s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    offset = 0;
  } else {
    int oh, om;
    // The length test comes first because a fraction may have run to the end of the text, leaving
    // nothing at |at| to read.
    if (at + 6 != s.size() || (s[at] != '+' && s[at] != '-') || !digits_at(s, at + 1, 2, oh) || s[at + 3] != ':' ||
        !digits_at(s, at + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (s[at] == '-' ? -1 : 1) * (int64_t(oh) * 3600 + int64_t(om) * 60);
  }
  const int64_t days_since_epoch = sys_days{ymd}.time_since_epoch().count();
  // A local time east of UTC names an earlier instant.
  return Rfc3339Instant{days_since_epoch * 86'400 + h * 3600 + mi * 60 + sec - offset, nanos};
}

int64_t seconds_between(const Rfc3339Instant& earlier, std::chrono::system_clock::time_point later) {
  using namespace std::chrono;
  const int64_t n = duration_cast<nanoseconds>(later.time_since_epoch()).count();
  int64_t later_s = n / 1'000'000'000;
  int64_t later_ns = n % 1'000'000'000;
  if (later_ns < 0) {
    later_ns += 1'000'000'000;
    later_s -= 1;
  }
  // The product is formed in 128 bits because a distant |earlier| could overflow 64. The
  // nanosecond difference may be negative: from 10.9 s to 12.1 s is 2 s less 0.8 s, giving 1. An
  // |earlier| less than a second ahead of |later| gives 0.
  const __int128 diff = (__int128(later_s) - earlier.seconds) * 1'000'000'000 + (later_ns - int64_t(earlier.nanos));
  // Division in C++ truncates toward zero, as the age must.
  return int64_t(diff / 1'000'000'000);
}

}  // namespace veskar
