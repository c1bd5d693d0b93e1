// Wall-clock time as RFC 3339 text.
#pragma once

#include <chrono>
#include <string>

#include "veskar/base/result.hpp"

namespace veskar {

// format_rfc3339_utc returns |t| as "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in UTC,
// with up to nine fraction digits and no trailing zeros (no fraction at all
// when the time has none), or fails with "invalid-timestamp" when the year
// falls outside 0000–9999.
Result<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point t);

// rfc3339_text returns |t| in the form of format_rfc3339_utc, or the text
// "invalid-timestamp" when it cannot be formatted. Never fails.
std::string rfc3339_text(std::chrono::system_clock::time_point t);

// now_rfc3339 returns rfc3339_text of the current time.
std::string now_rfc3339();

}  // namespace veskar
