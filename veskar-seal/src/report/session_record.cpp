/*
 * Builds the session record of a release report from its JSON tree, and checks the record in a
 * parsed report against the rest of that report. The two halves must agree on the operation
 * sequence, and both derive the removed-content verdict through removed_content_of. Times are
 * handled as canonical UTC text, which is validated by is_session_time and ordered through
 * order_key rather than converted to clock values.
 */
#include "veskar/report/session_record.hpp"

#include <algorithm>

#include "veskar/base/clock.hpp"
#include "veskar/base/json_record.hpp"

namespace veskar {

namespace {

// Reads exactly n ASCII digits starting at `at`. The bounds test comes first, so short input
// returns false; after a failure `value` may hold a partial number and must not be used.
bool digits(std::string_view s, size_t at, size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = s[at + k];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The month must already be 1 to 12, because it indexes the table. parse_canonical_rfc3339 tests
// the month earlier in the same condition and relies on short-circuiting.
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// OrderKey: a session time's seconds text and its fraction padded to nine
// digits, compared in that order byte by byte.
std::pair<std::string, std::string> order_key(std::string_view t) {
  const size_t dot = t.find('.');
  const size_t end = dot != std::string_view::npos ? dot : t.find('Z');
  std::string fraction;
  if (dot != std::string_view::npos) fraction = std::string(t.substr(dot + 1, t.find('Z') - dot - 1));
  // Padding makes `.5` and `.500` compare equal; without it the longer text would sort later.
  fraction.resize(9, '0');
  return {std::string(t.substr(0, end)), fraction};
}

// Null covers both a value that is not an object and an absent key, which lets callers chain
// lookups. A key holding JSON null still returns a pointer.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

std::optional<CheckStatus> status_named(std::string_view name) {
  // The position in the name table becomes the enum value, so the table must keep the order of the
  // CheckStatus enumerators.
  const auto it = std::find(kCheckStatusNames.begin(), kCheckStatusNames.end(), name);
  if (it == kCheckStatusNames.end()) return std::nullopt;
  return CheckStatus(it - kCheckStatusNames.begin());
}

// built_status reads the status of check |id| from the built tree.
Result<CheckStatus> built_status(const Json& report, std::string_view id) {
  const Json* release = member(report, "release_check");
  const Json* checks = release != nullptr ? member(*release, "checks") : nullptr;
  if (checks != nullptr && checks->is_array()) {
    for (const Json& check : *checks) {
      const Json* check_id = member(check, "id");
      // Checks without a string id are skipped rather than refused, and the first matching id
      // decides the result.
      if (check_id == nullptr || !check_id->is_string() || check_id->get<std::string>() != id) continue;
      const Json* status = member(check, "status");
      const std::string expected = json_record::expected_list(kCheckStatusNames);
      if (status == nullptr || !status->is_string()) {
        return fail("built status: invalid type: " +
                    (status != nullptr ? json_record::Reader::describe(*status) : std::string("null")) + ", expected " +
                    expected);
      }
      auto named = status_named(status->get<std::string>());
      if (!named)
        return fail("built status: unknown variant `" + status->get<std::string>() + "`, expected " + expected);
      return *named;
    }
  }
  return fail("built report has no " + std::string(id));
}

// An absent value is recorded as JSON null, so the key stays in the operation.
Json copied(const Json* value) { return value != nullptr ? *value : Json(); }

const Check* check_of(const AuditV2& report, std::string_view id) {
  for (const Check& c : report.release_check.checks) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

size_t label_count(const AuditV2& report) { return report.declared_labels ? report.declared_labels->size() : 0; }

bool any_entry_failed(const AuditV2& report) {
  return std::any_of(report.entries.begin(), report.entries.end(),
                     [](const Entry& e) { return e.verification.result != StepResult::Pass; });
}

// The visitor picks its branch at compile time for each operation type: types with an `at` field
// yield its address, the others null. The pointer is valid only while the operation lives.
const std::string* time_of(const SessionOperation& op) {
  return std::visit(
      [](const auto& o) -> const std::string* {
        if constexpr (requires { o.at; }) {
          return &o.at;
        } else {
          return nullptr;
        }
      },
      op);
}

}  // namespace

// Validates by fixed positions, then returns the text with the `T` and `Z` in upper case.
// `2024-01-02t03:04:05.5z` becomes `2024-01-02T03:04:05.5Z`: fraction digits are kept as written,
// and a numeric offset is kept rather than converted to UTC. Trailing characters give nullopt,
// since both zone forms must end exactly at the end of the text.
std::optional<std::string> parse_canonical_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 19 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is accepted in any minute, which leaves room for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::string out(s.substr(0, 19));
  out[10] = 'T';
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    size_t end = at + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    const size_t n = end - at - 1;
    if (n < 1 || n > 9) return std::nullopt;
    out.append(s.substr(at, end - at));
    at = end;
  }
  if (at + 1 == s.size() && (s[at] == 'Z' || s[at] == 'z')) return out + "Z";
  int oh, om;
  if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2, oh) && s[at + 3] == ':' &&
      digits(s, at + 4, 2, om) && oh <= 23 && om <= 59) {
    out.append(s.substr(at, 6));
    return out;
  }
  return std::nullopt;
}

std::string session_clock_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // Times before the epoch are clamped to it rather than reported as errors.
  if (t < epoch) t = epoch;
  auto text = format_rfc3339_utc(floor<milliseconds>(t));
  if (!text.ok()) return "invalid-timestamp";
  std::string out = std::move(*text);
  out.pop_back();  // "Z"
  const size_t dot = out.find('.');
  if (dot == std::string::npos) {
    out += ".000";
  } else {
    // Pads or cuts the fraction to three digits, so `.5` becomes `.500` and the text has a fixed
    // millisecond width.
    out.resize(dot + 4, '0');
  }
  out += 'Z';
  return out;
}

std::string utc_now_rfc3339() { return session_clock_text(std::chrono::system_clock::now()); }

// Requires the text to equal its own canonical form, so a lower-case `t` is refused even though
// the parser accepts it. The `Z` test rules out numeric offsets, which order_key could not compare
// correctly.
bool is_session_time(std::string_view text) {
  if (text.size() > 64 || text.empty() || text.back() != 'Z') return false;
  const auto canonical = parse_canonical_rfc3339(text);
  return canonical && *canonical == text;
}

// Returns the later of the two times, so a clock that steps back cannot produce a time before
// `earlier`. If either text is not a session time they cannot be ordered, and `now` is returned
// unchanged.
std::string session_time_after(std::string_view earlier, std::string_view now) {
  if (!is_session_time(earlier) || !is_session_time(now)) return std::string(now);
  return order_key(earlier) > order_key(now) ? std::string(earlier) : std::string(now);
}

std::string session_time(std::string_view earlier) { return session_time_after(earlier, utc_now_rfc3339()); }

// Unsafe on either side outweighs everything else. Otherwise one doubtful status is enough to
// prevent NotFound: Acknowledged paired with a status outside these four gives NotEstablished.
FoundState removed_content_of(CheckStatus a, CheckStatus b) {
  if (a == CheckStatus::Unsafe || b == CheckStatus::Unsafe) return FoundState::Found;
  const auto doubt = [](CheckStatus s) {
    return s == CheckStatus::Acknowledged || s == CheckStatus::ReviewRequired || s == CheckStatus::TechnicalFail;
  };
  return doubt(a) || doubt(b) ? FoundState::NotEstablished : FoundState::NotFound;
}

// The three times are written as given. For the result to pass check_session_consistency they must
// be canonical and must not decrease from redaction to inspection to report, and the tree's
// region_count must equal its number of entries.
Result<Json> build_session_record(const Json& report, std::string_view redaction_time, std::string_view inspection_time,
                                  std::string_view report_time) {
  const Json* release = member(report, "release_check");
  const Json* mode = release != nullptr ? member(*release, "mode") : nullptr;
  if (mode == nullptr || !mode->is_string() || mode->get<std::string>() != "release") {
    return fail("only a release report records a session");
  }
  auto region = built_status(report, kRegionEmptinessCheck);
  if (!region.ok()) return fail(region.error());
  auto survivor = built_status(report, kRemovedByteSurvivorCheck);
  if (!survivor.ok()) return fail(survivor.error());
  const FoundState removed = removed_content_of(*region, *survivor);
  const Json* entries = member(report, "entries");
  if (entries == nullptr || !entries->is_array()) return fail("built report has no entries");
  bool failed = false;
  for (const Json& e : *entries) {
    const Json* verification = member(e, "verification");
    const Json* result = verification != nullptr ? member(*verification, "result") : nullptr;
    // A missing or non-string result counts as a failure, so an incomplete entry cannot yield a
    // passing verify_regions step. An empty entries array passes.
    if (result == nullptr || !result->is_string() || result->get<std::string>() != "pass") failed = true;
  }
  const Json* labels = member(report, "declared_labels");
  const Json* document = member(report, "document");
  const Json* signature = member(report, "signature");

  Json ops = Json::array();
  // The push order here is the sequence that check_session_consistency expects. Steps sharing one
  // time are fine, because the check refuses only a decrease.
  ops.push_back({{"op", "redact"},
                 {"at", redaction_time},
                 {"region_count", copied(member(report, "region_count"))},
                 {"label_count", labels != nullptr && labels->is_array() ? labels->size() : size_t{0}}});
  ops.push_back({{"op", "verify_regions"}, {"at", redaction_time}, {"result", failed ? "fail" : "pass"}});
  ops.push_back(
      {{"op", "inspect"},
       {"at", inspection_time},
       {"content_sha256", copied(document != nullptr ? member(*document, "inspected_content_sha256") : nullptr)}});
  // The rescan step appears only when the report names an entity profile; the checker makes the
  // same choice for its index 3.
  if (member(*release, "entity_profile_id") != nullptr)
    ops.push_back({{"op", "detector_rescan"}, {"at", inspection_time}});
  ops.push_back({{"op", "build_report"}, {"at", report_time}});
  ops.push_back(
      {{"op", "seal"}, {"algorithm", copied(signature != nullptr ? member(*signature, "algorithm") : nullptr)}});

  Json finalisation = {{"region_emptiness", std::string(enum_name(kCheckStatusNames, *region))},
                       {"removed_byte_survivor", std::string(enum_name(kCheckStatusNames, *survivor))},
                       {"removed_content", found_state_to_json(removed)}};
  if (const Json* digest = member(*release, "entity_profile_sha256"))
    finalisation["detection_profile_sha256"] = *digest;
  return Json{{"operations", std::move(ops)}, {"finalisation", std::move(finalisation)}};
}

// Returns nullopt when the record agrees with the report or there is no record; otherwise the text
// names the first mismatch found.
std::optional<std::string> check_session_consistency(const AuditV2& report) {
  if (!report.session) return std::nullopt;
  const SessionRecord& s = *report.session;
  if (report.release_check.mode == ReleaseMode::Presented) return "a presented report carries no session record";
  if (s.operations.size() > kMaxSessionOperations) return "session.operations bound exceeded";
  // These numbers are alternative indices of the SessionOperation variant, so reordering its types
  // changes what is accepted. With an entity profile the sequence is 0 to 5; without one it is 0,
  // 1, 2, 4, 5. Comparing whole vectors also refuses missing, repeated or swapped steps.
  std::vector<size_t> expected{0, 1, 2};
  if (report.release_check.entity_profile_id) expected.push_back(3);
  expected.push_back(4);
  expected.push_back(5);
  std::vector<size_t> kinds;
  for (const SessionOperation& op : s.operations) kinds.push_back(op.index());
  if (kinds != expected) return "session.operations is not the recorded sequence for this report";

  std::optional<std::string> previous;
  for (const SessionOperation& op : s.operations) {
    // Operations without a time leave `previous` untouched, so the order is checked across them.
    // The format test must come before order_key, which assumes canonical text.
    if (const std::string* at = time_of(op)) {
      if (!is_session_time(*at)) return "a session operation time is not canonical RFC 3339 UTC";
      if (previous && order_key(*at) < order_key(*previous)) return "session operation times go backwards";
      previous = *at;
    }
    if (const auto* redact = std::get_if<OpRedact>(&op)) {
      if (redact->region_count != report.entries.size() || redact->label_count != label_count(report)) {
        return "session redact step disagrees with the report's regions";
      }
    } else if (const auto* verify = std::get_if<OpVerifyRegions>(&op)) {
      // Refuses a disagreement in either direction: a recorded failure with no failed entry, or a
      // recorded pass with one.
      if ((verify->result == StepResult::Fail) != any_entry_failed(report)) {
        return "session verify_regions result disagrees with the entries";
      }
    } else if (const auto* inspect = std::get_if<OpInspect>(&op)) {
      if (inspect->content_sha256 != report.document.inspected_content_sha256) {
        return "session inspect step names a different candidate than the report";
      }
    } else if (const auto* seal = std::get_if<OpSeal>(&op)) {
      if (seal->algorithm != report.signature.algorithm)
        return "session seal step disagrees with the report's signature";
    }
  }

  const Check* region = check_of(report, kRegionEmptinessCheck);
  const Check* survivor = check_of(report, kRemovedByteSurvivorCheck);
  const Finalisation& f = s.finalisation;
  // Both removal checks must be present. The null tests come first because the later operands
  // dereference the pointers.
  if (region == nullptr || survivor == nullptr || f.region_emptiness != region->status ||
      f.removed_byte_survivor != survivor->status) {
    return "session finalisation disagrees with the removal checks";
  }
  // The verdict is recomputed from the statuses, so a record cannot claim NotFound beside an
  // Unsafe check.
  if (f.removed_content != removed_content_of(region->status, survivor->status)) {
    return "session finalisation removed_content does not follow from the checks";
  }
  if (f.detection_profile_sha256 != report.release_check.entity_profile_sha256) {
    return "session finalisation names a different detection profile";
  }
  return std::nullopt;
}

}  // namespace veskar
