// The session record of a release report: the steps of the delivery it
// describes with the time of each and what the removal checks concluded,
// built from the finished report itself so that it can only say what the
// report says, and checked against the report when it is read back. Also
// the one strict reader of report times and the clock the steps are taken
// from, whose times never go backwards.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

// kMaxSessionOperations: the most operations a record may hold.
inline constexpr size_t kMaxSessionOperations = 16;

// parse_canonical_rfc3339 returns the canonical rendering of a strict RFC
// 3339 timestamp |text| (upper-case "T", "Z" for either case, the fraction
// as written), or none. A time is canonical when it equals this rendering.
std::optional<std::string> parse_canonical_rfc3339(std::string_view text);

// session_clock_text returns |t| as YYYY-MM-DDTHH:MM:SS.sssZ (milliseconds,
// truncated); a time before 1970 gives 1970-01-01T00:00:00.000Z and one
// past year 9999 "invalid-timestamp", which no record accepts.
std::string session_clock_text(std::chrono::system_clock::time_point t);

// utc_now_rfc3339 returns session_clock_text of the current time.
std::string utc_now_rfc3339();

// is_session_time returns true when |text| is canonical RFC 3339 in UTC
// ("Z") of at most 64 bytes.
bool is_session_time(std::string_view text);

// session_time_after returns |now|, or |earlier| when that is later than
// |now| by the session ordering (seconds text, then the fraction padded to
// nine digits); |now| when either is not a session time.
std::string session_time_after(std::string_view earlier, std::string_view now);

// session_time returns session_time_after(|earlier|, utc_now_rfc3339()).
std::string session_time(std::string_view earlier);

// build_session_record returns the record of the built release report tree
// |report| with the three step times, or one sentence.
Result<Json> build_session_record(const Json& report, std::string_view redaction_time, std::string_view inspection_time,
                                  std::string_view report_time);

// removed_content_of returns what the two removal checks' statuses conclude.
FoundState removed_content_of(CheckStatus region_emptiness, CheckStatus removed_byte_survivor);

// check_session_consistency returns none when |report|'s session record (if
// any) agrees with the report, else the first disagreement as one sentence.
std::optional<std::string> check_session_consistency(const AuditV2& report);

}  // namespace veskar
