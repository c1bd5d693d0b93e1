// Canonical report times, the session record built from a finished report,
// its consistency with the report, and the reader's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audit_fixtures.hpp"
#include "veskar/report/session_record.hpp"

namespace veskar {
namespace {

TEST(CanonicalTime, StrictReadingAndCanonicalRendering) {
  // The second text is the canonical form, nullopt a refusal. Lower-case t and z are raised to
  // capitals, while fraction digits and offsets are kept as written: .120 keeps its zero and
  // +05:30 is not converted to UTC. A fraction has one to nine digits, and second 60 is accepted.
  // February 29 follows the century rule: 1900 is refused, 2000 is read.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-02-29T10:00:00z", "2024-02-29T10:00:00Z"},
      {"2023-02-29T10:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00.1234567890Z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T23:59:60Z", "2024-01-01T23:59:60Z"},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:00.120Z", "2024-01-01T00:00:00.120Z"},
      {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00.123456789Z"},
      {"2024-01-01T00:00:00+05:30", "2024-01-01T00:00:00+05:30"},
      {"2024-01-01T00:00:00-23:59", "2024-01-01T00:00:00-23:59"},
      {"2024-01-01T00:00:00+24:00", std::nullopt},
      {"2024-01-01T00:00:00+05:60", std::nullopt},
      {"2024-01-01T00:00:00+0530", std::nullopt},
      {"2024-1-01T00:00:00Z", std::nullopt},
      {"2024-01-01t00:00:00Z", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00ZZ", std::nullopt},
      {"2024-01-01T00:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_canonical_rfc3339(text), expected) << text;
}

TEST(SessionClock, MillisecondsClampedAndOrdered) {
  using namespace std::chrono;
  // A default time_point is the Unix epoch; five seconds before it is clamped to the epoch itself
  // and not printed as a 1969 date.
  const system_clock::time_point epoch{};
  EXPECT_EQ(session_clock_text(epoch - seconds(5)), "1970-01-01T00:00:00.000Z");
  // The extra 999 microseconds must be cut off, not rounded: .120999 prints as .120.
  EXPECT_EQ(session_clock_text(epoch + milliseconds(1'700'000'000'120) + microseconds(999)),
            "2023-11-14T22:13:20.120Z");
  // This date assumes a clock that counts nanoseconds in a signed 64-bit integer: 2^63 - 1 of them
  // are 9223372036.854 seconds after 1970. A clock with a coarser tick reaches further and would
  // give another text.
  EXPECT_EQ(session_clock_text(system_clock::time_point::max()), "2262-04-11T23:47:16.854Z");
  EXPECT_FALSE(is_session_time("invalid-timestamp"));

  const std::string now = utc_now_rfc3339();
  EXPECT_TRUE(is_session_time(now)) << now;
  const std::string later = session_time(now);
  EXPECT_TRUE(is_session_time(later));
  // This compares text, which agrees with time order as long as both fractions have the same
  // number of digits.
  EXPECT_GE(later, now);
  // A recorded time ahead of the clock is kept: times never go backwards.
  EXPECT_EQ(session_time("9999-12-31T23:59:59.999Z"), "9999-12-31T23:59:59.999Z");
  // Fractions compare by value: .5 is 500 ms and beats .49, although 49 is the larger number when
  // the digits are read as integers.
  EXPECT_EQ(session_time_after("2026-01-01T00:00:00.5Z", "2026-01-01T00:00:00.49Z"), "2026-01-01T00:00:00.5Z");
  // Plain text order would fail here, since 'Z' sorts after '.' and would make the whole second
  // look later than the one with .001.
  EXPECT_EQ(session_time_after("2026-01-01T00:00:00Z", "2026-01-01T00:00:00.001Z"), "2026-01-01T00:00:00.001Z");
  // A first text that is not a session time is passed over, and the second is returned.
  EXPECT_EQ(session_time_after("not a time", "2026-01-01T00:00:00.000Z"), "2026-01-01T00:00:00.000Z");
  // The +00:00 spelling is not a session time either, so a first text a full year ahead still
  // loses.
  EXPECT_EQ(session_time_after("2027-01-01T00:00:00+00:00", "2026-01-01T00:00:00.000Z"), "2026-01-01T00:00:00.000Z");
}

// A built release report with both removal checks, and its session record.
Json report_tree() {
  Json tree = audit_fixtures::release_report().tree;
  Json& checks = tree["release_check"]["checks"];
  // A copy, so that changing the id leaves the first check as it was; the status comes along and
  // both removal checks agree.
  Json survivor = checks[0];
  survivor["id"] = "veskar.check.removed-byte-survivor";
  // Index 1 matters: the tests below erase or edit the checks by position.
  checks.insert(checks.begin() + 1, survivor);
  return tree;
}

TEST(SessionRecordBuild, FromTheBuiltReport) {
  Json tree = report_tree();
  // Copied before the session is erased, so that the builder has to derive the record from the
  // rest of the report and cannot pass an existing one through.
  const Json recorded = tree["session"];
  tree.erase("session");
  const auto built =
      build_session_record(tree, "2026-12-14T10:00:00.000Z", "2026-12-14T10:00:01.250Z", "2026-12-14T10:00:02.500Z");
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(*built, recorded);
  EXPECT_EQ((*built)["operations"].size(), 6u);

  // Without the entity profile one operation fewer is recorded, five for six, and the finalisation
  // carries no profile hash. The times "a", "b" and "c" show that the builder does not check the
  // form of the times it is given.
  tree["release_check"].erase("entity_profile_id");
  tree["release_check"].erase("entity_profile_sha256");
  const auto without = build_session_record(tree, "a", "b", "c");
  ASSERT_TRUE(without.ok());
  EXPECT_EQ((*without)["operations"].size(), 5u);
  EXPECT_FALSE((*without)["finalisation"].contains("detection_profile_sha256"));

  const std::vector<std::pair<std::function<void(Json&)>, std::string>> refusals = {
      {[](Json& t) { t["release_check"]["mode"] = "presented"; }, "only a release report records a session"},
      {[](Json& t) { t["release_check"]["checks"].erase(1); },
       "built report has no veskar.check.removed-byte-survivor"},
      {[](Json& t) { t["release_check"]["checks"][0]["status"] = "fine"; },
       "built status: unknown variant `fine`, expected one of `pass`, `acknowledged`, `review_required`, `unsafe`, "
       "`technical_fail`, `not_applicable`"},
      {[](Json& t) { t.erase("entries"); }, "built report has no entries"},
  };
  // Every refusal starts from a fresh tree, so its one mutation is the sole cause of the sentence.
  for (const auto& [mutate, sentence] : refusals) {
    Json t = report_tree();
    t.erase("session");
    mutate(t);
    const auto refused = build_session_record(t, "a", "b", "c");
    ASSERT_FALSE(refused.ok()) << sentence;
    EXPECT_EQ(refused.error(), sentence);
  }
}

TEST(SessionRecordBuild, RemovedContentFromTheTwoStatuses) {
  using S = CheckStatus;
  // Unsafe on either side means content was found, whichever check reports it.
  EXPECT_EQ(removed_content_of(S::Unsafe, S::Pass), FoundState::Found);
  EXPECT_EQ(removed_content_of(S::Pass, S::Unsafe), FoundState::Found);
  // Short of unsafe, a status that settles nothing leaves the answer open. Acknowledged belongs
  // here too: a person accepting a finding does not show that the content is gone.
  EXPECT_EQ(removed_content_of(S::ReviewRequired, S::Pass), FoundState::NotEstablished);
  EXPECT_EQ(removed_content_of(S::Pass, S::TechnicalFail), FoundState::NotEstablished);
  EXPECT_EQ(removed_content_of(S::Acknowledged, S::NotApplicable), FoundState::NotEstablished);
  EXPECT_EQ(removed_content_of(S::Pass, S::NotApplicable), FoundState::NotFound);
}

// Goes through the written JSON, so a mutation must still be readable before its consistency can
// be judged. A helper that returns a value cannot use ASSERT, so a failed read is reported and an
// empty AuditV2 is handed on.
AuditV2 parsed(const Json& tree) {
  auto r = parse_audit_v2(write_report_json(tree));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : AuditV2{};
}

TEST(SessionRecordConsistency, EachSingleMutationGivesItsSentence) {
  EXPECT_EQ(check_session_consistency(parsed(report_tree())), std::nullopt);

  // The explicit Json& return type is needed: plain deduction would return a copy, and the
  // mutations would be lost.
  const auto op = [](Json& t, size_t k) -> Json& { return t["session"]["operations"][k]; };
  const std::vector<std::pair<std::function<void(Json&)>, std::string>> cases = {
      {[&](Json& t) { std::swap(op(t, 0), op(t, 1)); },
       "session.operations is not the recorded sequence for this report"},
      {[&](Json& t) { t["session"]["operations"].erase(3); },
       "session.operations is not the recorded sequence for this report"},
      {[&](Json& t) {
         // The hash goes from the finalisation as well, so that it agrees with the report and the
         // six operations are what no longer fits; five are due without a profile.
         t["release_check"].erase("entity_profile_id");
         t["release_check"].erase("entity_profile_sha256");
         t["session"]["finalisation"].erase("detection_profile_sha256");
       },
       "session.operations is not the recorded sequence for this report"},
      {[&](Json& t) {
         // 1.5 s followed by 1.49 s goes back by 10 ms. Session times are stricter than the
         // general reading above: the rows after this one refuse +00:00 and a lower-case z, which
         // parse_canonical_rfc3339 would take.
         op(t, 2)["at"] = "2026-12-14T10:00:01.5Z";
         op(t, 3)["at"] = "2026-12-14T10:00:01.49Z";
       },
       "session operation times go backwards"},
      {[&](Json& t) { op(t, 4)["at"] = "2026-12-14T10:00:02.500+00:00"; },
       "a session operation time is not canonical RFC 3339 UTC"},
      {[&](Json& t) { op(t, 4)["at"] = "2026-12-14T10:00:02.500z"; },
       "a session operation time is not canonical RFC 3339 UTC"},
      {[&](Json& t) { op(t, 4)["at"] = "2026-12-14T10:00:2.500Z"; },
       "a session operation time is not canonical RFC 3339 UTC"},
      {[&](Json& t) { op(t, 0)["region_count"] = 3; }, "session redact step disagrees with the report's regions"},
      {[&](Json& t) { op(t, 0)["label_count"] = 0; }, "session redact step disagrees with the report's regions"},
      {[&](Json& t) { op(t, 1)["result"] = "pass"; }, "session verify_regions result disagrees with the entries"},
      {[&](Json& t) { op(t, 2)["content_sha256"] = std::string(64, 'f'); },
       "session inspect step names a different candidate than the report"},
      {[&](Json& t) { op(t, 5)["algorithm"] = "other"; }, "session seal step disagrees with the report's signature"},
      {[&](Json& t) { t["session"]["finalisation"]["region_emptiness"] = "unsafe"; },
       "session finalisation disagrees with the removal checks"},
      {[&](Json& t) { t["session"]["finalisation"]["removed_content"] = "found"; },
       "session finalisation removed_content does not follow from the checks"},
      {[&](Json& t) { t["session"]["finalisation"]["detection_profile_sha256"] = std::string(64, 'f'); },
       "session finalisation names a different detection profile"},
      {[&](Json& t) { t["session"]["finalisation"].erase("detection_profile_sha256"); },
       "session finalisation names a different detection profile"},
      {[&](Json& t) {
         // Copies of the fifth operation bring the list from 6 to 17. It is then not the recorded
         // sequence either, so the expected sentence also pins that the bound is tested first.
         Json& ops = t["session"]["operations"];
         while (ops.size() < 17) ops.push_back(ops[4]);
       },
       "session.operations bound exceeded"},
      {[&](Json& t) { t["release_check"]["mode"] = "presented"; }, "a presented report carries no session record"},
  };
  for (const auto& [mutate, sentence] : cases) {
    Json t = report_tree();
    mutate(t);
    EXPECT_EQ(check_session_consistency(parsed(t)), std::optional<std::string>(sentence)) << sentence;
  }
  // Equal times are in order.
  Json same = report_tree();
  op(same, 4)["at"] = op(same, 3)["at"];
  EXPECT_EQ(check_session_consistency(parsed(same)), std::nullopt);
}

// These mutations break the shape of the record, so parse_audit_v2 itself refuses them and the
// consistency check is never reached. The first row shows that the last operation, the seal, has
// no time of its own.
TEST(SessionRecordReader, RefusesWhatTheRecordDoesNotDefine) {
  const std::vector<std::pair<std::function<void(Json&)>, std::string>> cases = {
      {[](Json& t) { t["session"]["operations"][5]["at"] = "2026-12-14T10:00:02.500Z"; }, "unknown field `at`"},
      {[](Json& t) { t["session"]["operations"][4]["op"] = "publish"; }, "unknown variant `publish`"},
      {[](Json& t) { t["session"]["operations"][0].erase("label_count"); }, "missing field `label_count`"},
      {[](Json& t) { t["session"].erase("finalisation"); }, "missing field `finalisation`"},
  };
  for (const auto& [mutate, fragment] : cases) {
    Json t = report_tree();
    mutate(t);
    auto r = parse_audit_v2(write_report_json(t));
    ASSERT_FALSE(r.ok()) << fragment;
    // Searched for anywhere in the error, because the reader may put other words around the
    // fragment.
    EXPECT_NE(r.error().find(fragment), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace veskar
