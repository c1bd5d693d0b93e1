#include "veskar/base/clock.hpp"

#include <cstdio>

namespace veskar {

Result<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  auto days_since = floor<days>(ns);
  const year_month_day ymd{sys_days{days_since}};
  if (!ymd.ok() || int(ymd.year()) < 0 || int(ymd.year()) > 9999) return fail("invalid-timestamp");
  auto rest = ns - duration_cast<nanoseconds>(days_since);
  const hh_mm_ss<nanoseconds> tod{rest};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(tod.hours().count()), long(tod.minutes().count()),
                static_cast<long long>(tod.seconds().count()));
  std::string out(buf);
  long long frac = tod.subseconds().count();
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
