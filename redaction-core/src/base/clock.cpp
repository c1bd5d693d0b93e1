#include "veskar/base/clock.hpp"

#include <cstdio>

namespace veskar {

Result<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Split with integer division: converting whole days back into nanoseconds
  // overflows near the ends of the clock's range.
  const long long n = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  constexpr long long kNsPerSecond = 1'000'000'000;
  constexpr long long kSecondsPerDay = 86'400;
  long long secs = n / kNsPerSecond;
  long long frac = n % kNsPerSecond;
  if (frac < 0) {
    frac += kNsPerSecond;
    secs -= 1;
  }
  long long day_count = secs / kSecondsPerDay;
  long long second_of_day = secs % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    day_count -= 1;
  }
  const year_month_day ymd{sys_days{days{day_count}}};
  if (!ymd.ok() || int(ymd.year()) < 0 || int(ymd.year()) > 9999) return fail("invalid-timestamp");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  std::string out(buf);
  if (frac != 0) {
    char fbuf[16];
    std::snprintf(fbuf, sizeof fbuf, "%09lld", frac);
    std::string digits(fbuf);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

std::string rfc3339_text(std::chrono::system_clock::time_point t) {
  auto text = format_rfc3339_utc(t);
  return text.ok() ? std::move(*text) : std::string("invalid-timestamp");
}

std::string now_rfc3339() { return rfc3339_text(std::chrono::system_clock::now()); }

}  // namespace veskar
