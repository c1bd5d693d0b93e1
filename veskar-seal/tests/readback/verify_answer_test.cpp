// The verification answer of real files: nothing sealed, version-2 outputs
// sealed as deliveries are (whole, with their seal attachment removed by
// qpdf, with a seal this build cannot check, without a recorded decision
// channel), version-1 outputs (whole and rewritten by qpdf), an unknown seal
// line, the source comparison and a report that cannot be parsed. Every
// answer is read back by python3's json and by our strict reader: no
// repeated key, members in the answer's order, the always-written ones
// present.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "readback_fixtures.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/inspect/verify_answer.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/views/verify_views.hpp"

namespace veskar {
namespace {

using readback_testing::Built;
using readback_testing::bytes_of;
using readback_testing::SealedDelivery;
using readback_testing::text_of;

// Both fixtures record the hash of these bytes as their input digest, and the cases pass the same
// bytes as the source. A match therefore depends on this one constant on both sides.
constexpr std::string_view kAnswerSource = "the document the output was made from";

// The answer's members in order, and whether each is always written.
struct AnswerKey {
  std::string_view name;
  // When false, the shape check accepts the member's absence, but a member that is present must
  // still stand at its place in the table.
  bool always;
};
// A new answer member has to be entered here at the position it is written in, or
// expect_answer_shape stops at its "out of order or unknown" assertion.
constexpr AnswerKey kAnswerKeys[] = {
    {"found_report", true},
    {"report_schema", true},
    {"schema_supported", true},
    {"seal_valid", true},
    {"seal_fingerprint", true},
    {"all_passed", true},
    {"metadata_scrubbed", true},
    {"metadata_preserved_by_request", true},
    {"decision_channel", true},
    {"region_count", true},
    {"page_count", true},
    {"warnings", true},
    {"report_warnings", true},
    {"summary_by_reason", true},
    {"created_at", true},
    {"source_filename", true},
    {"output_filename", true},
    {"input_sha256", true},
    {"output_sha256", true},
    {"signature_public_key", true},
    {"veskar_version", true},
    {"engine_version", true},
    {"input_matches_source", true},
    {"unsupported_seal_version", true},
    {"legacy_unbound_verdict", true},
    {"audit_v2_recognized", true},
    {"audit_v2_validation_error", true},
    {"audit_v2_overall", false},
    {"audit_v2_seal_valid", false},
    {"user_verdict", false},
    {"blocking", false},
    {"audit_v2_release_check", false},
    {"audit_v2_view", false},
    {"reliance_not_safe", false},
    {"seal_version", false},
    {"seal_verdict", false},
    {"seal_legs", false},
    {"policy_epoch", false},
    {"seal_removed", true},
    {"seal_era_label", false},
};

// The members written only when set, but for seal_removed: none of them
// belongs to a file that carries nothing.
const std::vector<std::string> kWhenSetKeys = {"audit_v2_overall",  "audit_v2_seal_valid",    "user_verdict",
                                               "blocking",          "audit_v2_release_check", "audit_v2_view",
                                               "reliance_not_safe", "seal_version",           "seal_verdict",
                                               "seal_legs",         "policy_epoch",           "seal_era_label"};

// Kept in the comma-joined form that the python script prints, so the expected and the read keys
// are split by the same kind of loop.
constexpr std::string_view kReleaseCheckKeys =
    "profile_version,mode,overall,checks,operator_decisions,decision_channel,detection_profile,session_record";

// kAnswerReadBack reads one answer per line and prints, per answer, whether
// some object repeats a key, then the answer's keys and those of its
// release checks (empty without them).
constexpr const char* kAnswerReadBack = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    repeated = []
    def pairs(p):
        keys = [k for k, _ in p]
        if len(set(keys)) != len(keys):
            repeated.append(keys)
        return {"__keys__": keys, **dict(p)}
    doc = json.loads(line, object_pairs_hook=pairs)
    rc = doc.get("audit_v2_release_check")
    print("repeated" if repeated else "unique", ",".join(doc["__keys__"]),
          ",".join(rc["__keys__"]) if rc is not None else "-")
)";

// A version-1 report declaring the version-1 key, with reasons "b" then "a".
std::string answer_v1_report() {
  Provenance provenance;
  provenance.veskar_version = "2.4.0";
  provenance.engine_version = "0.1.0";
  provenance.platform = "linux";
  provenance.decision_channel = "human-desktop";
  // The input digest must be the hash of kAnswerSource, because the version-1 case expects
  // input_matches_source to be true. The output digest is the letter b 64 times, and that case
  // expects seal_valid to be true all the same.
  DocumentIdentity document{"contract.pdf", "contract-redacted.pdf", sha256_hex(kAnswerSource), std::string(64, 'b'),
                            "note"};
  // The two regions name their reasons against byte order, so a summary that merely kept the
  // report's order would come out as b, a and fail the text check on the version-1 answer.
  AuditReport report = build_v1_report("2026-12-14T10:00:00Z", true, true, {},
                                       {{0, {}, "t", "b", {}}, {0, {}, "t", "a", {}}}, provenance, document);
  const std::string key = hex_lower(readback_testing::v1_key().public_key());
  // The block names the public half of v1_key, the same key the caller later passes to
  // append_v1_seal. The two uses have to stay in step for the declared key and the sealing key to
  // agree.
  report.signature =
      SignatureBlock{"ed25519", key, ed25519_key_fingerprint(readback_testing::v1_key().public_key()), "covers"};
  return write_audit_v1(report);
}

// Puts a report into the plain PDF under the audit attachment name and adds no seal. A caller that
// wants a version-1 output appends the seal to the result, so that the seal comes after the
// report.
std::vector<uint8_t> with_report(std::string_view report) {
  auto attached =
      attach_to_pdf(report_testing::plain_pdf(), kAuditAttachmentName, "application/json", "", std::string(report));
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. After a failure the caller gets an empty vector and the test is already marked failed.
  EXPECT_TRUE(attached) << engine_error_text(attached.error());
  return attached ? bytes_of(attached->bytes) : std::vector<uint8_t>{};
}

// answer_delivery: a passed delivery recording kAnswerSource as its input.
const SealedDelivery& answer_delivery() {
  // Built on first use and then shared for the rest of the process. Callers get a const reference,
  // and with_unknown_digest takes its bytes by value, so changing a copy leaves the shared
  // delivery as it was.
  static const SealedDelivery made = [] {
    report_testing::ReportArgs args = readback_testing::release_args(Built::Pass);
    // Has to be set before seal_delivery runs, so that the sealed report already carries this
    // digest.
    args.document.input_sha256 = sha256_hex(kAnswerSource);
    return readback_testing::seal_delivery(args);
  }();
  return made;
}

// The delivery's seal with its digest algorithm changed to one no verifier
// here knows: the region is outside the sealed digest, so the seal still
// reads and is judged unsupported, not broken.
std::vector<uint8_t> with_unknown_digest(std::vector<uint8_t> sealed) {
  // Offsets found in this text are used to index the byte vector below, so text_of must give
  // exactly one character per byte.
  const std::string text = text_of(sealed);
  // Searching from the back takes the last region in the file. If there is none, the searches
  // below start at offset 0.
  const size_t region = text.rfind(seal_v2::kRegionMagic);
  // Core member 5 is [algorithm, digest]: SHA-384 (1) with 48 bytes or
  // SHA-512 (2) with 64.
  size_t at = std::string::npos;
  // The last byte of each pattern is the digest length, 0x30 for 48 and 0x40 for 64, and the third
  // is the algorithm number. Matching all five makes a chance hit elsewhere in the region less
  // likely.
  for (std::string_view entry :
       {std::string_view("\x05\x82\x01\x58\x30", 5), std::string_view("\x05\x82\x02\x58\x40", 5)}) {
    // npos is the largest size_t, so a pattern that isn't found leaves the other's offset
    // standing: npos and 5120 give 5120. With two hits the earlier one wins.
    at = std::min(at, text.find(entry, region == std::string::npos ? 0 : region));
  }
  EXPECT_NE(at, std::string::npos);
  // Offset 2 is the algorithm number. One byte replaces one byte, so nothing in the file moves and
  // lengths and offsets stay valid. The guard is needed because the EXPECT above doesn't stop the
  // function.
  if (at != std::string::npos) sealed[at + 2] = 0x09;
  return sealed;
}

// Gives an empty string when our strict reader accepts the text and its message otherwise, so
// comparing with "" prints the parser's reason on failure.
std::string strict_error(std::string_view text) {
  auto parsed = parse_json(text);
  return parsed.ok() ? std::string() : json_error_text(parsed.error());
}

// expect_answer_shape checks the answer's keys as python3 read them against
// the table: unique, in order, the always-written ones present.
void expect_answer_shape(const std::string& line, bool has_release_check) {
  // A line has three words, such as "unique found_report,report_schema -". Splitting on whitespace
  // works because the key lists contain no spaces.
  std::istringstream in(line);
  std::string repeated, keys, rc_keys;
  in >> repeated >> keys >> rc_keys;
  EXPECT_EQ(repeated, "unique");
  std::vector<std::string> seen;
  std::stringstream split(keys);
  for (std::string key; std::getline(split, key, ',');) seen.push_back(key);
  // The first table row not yet accounted for. It moves forward past each matched row, so a key
  // that comes too late finds no row left to match.
  size_t next = 0;
  for (const std::string& key : seen) {
    // For example, after audit_v2_validation_error (row 26, counting from 0) next is 27. If
    // seal_removed follows, the search stops at row 38, and rows 27 to 37 were skipped, which is
    // allowed because they are all optional.
    size_t at = next;
    while (at < std::size(kAnswerKeys) && kAnswerKeys[at].name != key) ++at;
    // A fatal assertion here leaves this function but not the test that called it, so the
    // remaining answers are still checked.
    ASSERT_LT(at, std::size(kAnswerKeys)) << key << " is out of order or unknown in " << keys;
    for (size_t skipped = next; skipped < at; ++skipped)
      EXPECT_FALSE(kAnswerKeys[skipped].always) << kAnswerKeys[skipped].name << " is missing";
    next = at + 1;
  }
  // Covers the rows after the last key seen. An answer ending in seal_removed leaves just
  // seal_era_label, which is optional.
  for (size_t rest = next; rest < std::size(kAnswerKeys); ++rest)
    EXPECT_FALSE(kAnswerKeys[rest].always) << kAnswerKeys[rest].name << " is missing";
  // The flag comes from our own reader and the dash from python3, so this also checks that both
  // readers agree on whether release checks were written.
  if (!has_release_check) {
    EXPECT_EQ(rc_keys, "-");
    return;
  }
  // The release checks' members are a subsequence of theirs, the first five
  // always there.
  std::vector<std::string> order;
  std::stringstream table{std::string(kReleaseCheckKeys)};
  for (std::string key; std::getline(table, key, ',');) order.push_back(key);
  std::stringstream got(rc_keys);
  // A match does not move the position on, so this loop checks order alone. Repeats inside the
  // release checks are caught by the first word of the line, since the python hook runs for nested
  // objects too.
  size_t position = 0;
  std::vector<std::string> got_keys;
  for (std::string key; std::getline(got, key, ',');) {
    got_keys.push_back(key);
    while (position < order.size() && order[position] != key) ++position;
    EXPECT_LT(position, order.size()) << key << " is out of order in " << rc_keys;
  }
  // Must be fatal: the ranges below take five elements from the start and would run past the end
  // of a shorter list.
  ASSERT_GE(got_keys.size(), 5u) << rc_keys;
  EXPECT_EQ(std::vector<std::string>(got_keys.begin(), got_keys.begin() + 5),
            std::vector<std::string>(order.begin(), order.begin() + 5));
}

// Builds the PDFs first, then runs a table of cases over them. Values are checked here through our
// reader, while key order and repeats are checked at the end from a single python3 run over all
// the answers.
TEST(VerifyAnswer, RealFilesAnswerWhatTheirSealProves) {
  const std::string plain = report_testing::plain_pdf();
  const SealedDelivery& delivery = answer_delivery();
  const std::string delivered = text_of(delivery.pdf);

  auto stripped = testing::qpdf_convert(testing::pdf_bytes(delivery.pdf),
                                        {"--remove-attachment=" + std::string(kSealAttachmentName)});
  ASSERT_TRUE(stripped.ok()) << stripped.error();
  // Shows that the report came through the qpdf rewrite unchanged, so the seal_removed case
  // differs from the delivery by its missing seal and not by a damaged report.
  ASSERT_EQ(read_audit_attachment(*stripped), delivery.report);

  const std::vector<uint8_t> v1_output = append_v1_seal(with_report(answer_v1_report()), readback_testing::v1_key());
  // No options are passed, so the change is qpdf's own rewriting of the file. The matching case
  // expects the report still to be found and the version-1 seal to be reported as removed.
  auto v1_rewritten = testing::qpdf_convert(testing::pdf_bytes(v1_output), {});
  ASSERT_TRUE(v1_rewritten.ok()) << v1_rewritten.error();

  // The channel is erased before sealing, so the seal is made over the edited report and the case
  // can still expect an overall pass.
  Json channelless = *parse_json(delivery.report);
  channelless["provenance"].erase("decision_channel");
  const SealedDelivery no_channel = readback_testing::seal_report(plain, write_report_json(channelless));

  std::vector<uint8_t> unknown_line = delivery.unsealed;
  for (char c : std::string_view("\n%%VESKAR-SEAL v7 x")) unknown_line.push_back(static_cast<uint8_t>(c));

  // Computed from the same stripped bytes that the case passes in, so the answer must embed the
  // card that the view functions produce on their own.
  const std::string removed_card =
      write_check_result_view(unverifiable_report_view(*stripped, UnverifiableReason::removed_seal));
  const std::string untrusted(kUntrustedSealLine), suppressed(kSuppressedComparisonLine), removed(kSealRemovedLine),
      v2_line = unsupported_schema_line("veskar.audit/v2");
  // The comparison is sensitive to order: leg 1 has to come before leg 2, and both must be valid.
  const Json both_legs = Json::array({{{"alg_id", 1}, {"result", "valid"}}, {{"alg_id", 2}, {"result", "valid"}}});

  struct Case {
    const char* name;
    std::string pdf;
    // No value means that no source was offered. The views point at literals and constants, so
    // they outlive the table.
    std::optional<std::string_view> source;
    // A partial list: members left out of it are not compared. An expected null means the member
    // is written with a null value, which differs from being absent.
    Json expected;                    // members and their values
    std::vector<std::string> absent;  // members left out
    std::optional<std::string> view;  // the exact card, when it matters
  };
  // Order matters, because later checks pick the delivery as answers[1], the version-1 output as
  // answers[5] and the channelless delivery as the last one. Across the cases,
  // input_matches_source is true or false when a source is given and the seal holds. It is null
  // when there is no source, or when the seal is missing, broken or unsupported, even if the right
  // source was passed.
  const std::vector<Case> cases = {
      {"nothing sealed or attached",
       plain,
       kAnswerSource,
       {{"found_report", false},
        {"seal_valid", false},
        {"seal_removed", false},
        {"report_schema", nullptr},
        {"input_matches_source", nullptr},
        {"warnings", Json::array()},
        {"summary_by_reason", Json::object()}},
       kWhenSetKeys},
      {"a delivery, no source",
       delivered,
       std::nullopt,
       {{"found_report", true},
        {"report_schema", "veskar.audit/v2"},
        {"audit_v2_recognized", true},
        {"audit_v2_seal_valid", true},
        {"audit_v2_overall", "pass"},
        {"user_verdict", "safe_to_send"},
        {"blocking", false},
        {"seal_version", "v2"},
        {"seal_verdict", "valid"},
        {"seal_legs", both_legs},
        {"seal_removed", false},
        {"input_matches_source", nullptr},
        {"decision_channel", nullptr},
        {"warnings", Json::array({v2_line})},
        {"audit_v2_validation_error", nullptr}},
       {"reliance_not_safe", "seal_era_label"}},
      {"a delivery and its recorded source", delivered, kAnswerSource, {{"input_matches_source", true}}, {}},
      {"a delivery and other bytes", delivered, "other bytes", {{"input_matches_source", false}}, {}},
      {"a delivery without its seal attachment, rewritten by qpdf",
       *stripped,
       kAnswerSource,
       {{"found_report", true},
        {"seal_removed", true},
        {"audit_v2_recognized", true},
        {"audit_v2_seal_valid", false},
        {"user_verdict", "cannot_verify"},
        {"input_matches_source", nullptr}},
       {"seal_version", "seal_verdict", "seal_legs", "policy_epoch", "seal_era_label", "audit_v2_release_check"},
       removed_card},
      {"a version-1 output",
       text_of(v1_output),
       kAnswerSource,
       {{"found_report", true},
        {"seal_valid", true},
        {"all_passed", true},
        {"seal_removed", false},
        {"decision_channel", "human-desktop"},
        {"seal_era_label", "classical-era seal (v1)"},
        {"input_matches_source", true},
        {"summary_by_reason", {{"a", 1}, {"b", 1}}},
        {"warnings", Json::array()}},
       {"seal_version", "audit_v2_view", "reliance_not_safe"}},
      {"a version-1 output rewritten by qpdf",
       *v1_rewritten,
       kAnswerSource,
       {{"found_report", true},
        {"seal_valid", false},
        {"seal_removed", true},
        {"warnings", {removed, suppressed}},
        {"input_matches_source", nullptr},
        {"reliance_not_safe", kRelianceNotSafe}},
       {"seal_era_label", "seal_version"}},
      {"a version-2 seal this build cannot check",
       text_of(with_unknown_digest(delivery.pdf)),
       kAnswerSource,
       {{"found_report", true},
        {"unsupported_seal_version", "v2+"},
        {"seal_version", "v2"},
        {"seal_verdict", "unsupported"},
        {"audit_v2_recognized", false},
        {"report_schema", nullptr},
        {"input_matches_source", nullptr},
        {"seal_removed", false},
        {"warnings", Json::array({"Seal (v2) uses features this version of Veskar cannot check: the seal uses a "
                                  "digest this verifier does not know"})}},
       {"audit_v2_view", "audit_v2_overall", "user_verdict", "audit_v2_release_check", "reliance_not_safe"}},
      {"a seal line of an unknown version",
       text_of(unknown_line),
       std::nullopt,
       {{"found_report", true},
        {"unsupported_seal_version", "v7"},
        {"audit_v2_recognized", false},
        {"seal_removed", false},
        {"warnings", Json::array()}},
       kWhenSetKeys},
      {"a delivery recording no decision channel",
       text_of(no_channel.pdf),
       std::nullopt,
       {{"audit_v2_overall", "pass"}, {"decision_channel", nullptr}},
       {}},
  };

  std::string lines;
  // Filled in step with the cases, so one index finds the case, its answer and its flag.
  std::vector<bool> has_release_check;
  std::vector<std::string> answers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = verify_pdf_audit(c.pdf, c.source);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::string text = write_audit_verification(*answer);
    answers.push_back(text);
    EXPECT_EQ(strict_error(text), "");
    const Json read = *parse_json(text);
    for (const auto& [key, value] : c.expected.items()) {
      // Checked first because read is const, and looking up a missing key there would not create
      // it.
      ASSERT_TRUE(read.contains(key)) << key;
      EXPECT_EQ(read[key], value) << key;
    }
    for (const std::string& key : c.absent) EXPECT_FALSE(read.contains(key)) << key;
    if (c.view) {
      // Both cards go through the same parser and compact writer, so differences in spacing don't
      // count.
      EXPECT_EQ(write_json_compact(read["audit_v2_view"]), write_json_compact(*parse_json(*c.view)));
    }
    has_release_check.push_back(read.contains("audit_v2_release_check"));
    // The newline separates answers for the python script. A raw line break inside an answer would
    // shift the following lines onto the wrong cases.
    lines += text + "\n";
  }
  // Reasons are written in byte order whatever order the report gave them.
  EXPECT_NE(answers[5].find(R"("summary_by_reason":{"a":1,"b":1})"), std::string::npos) << answers[5];
  // Only the report that records a decision channel writes it among its
  // release checks.
  const Json recorded = *parse_json(answers[1]), unrecorded = *parse_json(answers.back());
  // For a version-2 delivery the channel appears here, while the top-level decision_channel is
  // expected to be null. The version-1 output reports it at the top level instead.
  EXPECT_EQ(recorded["audit_v2_release_check"]["decision_channel"], "human-desktop");
  EXPECT_FALSE(unrecorded["audit_v2_release_check"].contains("decision_channel"));

  const std::string read_back = testing::python_output(kAnswerReadBack, lines);
  std::stringstream out(read_back);
  size_t index = 0;
  for (std::string line; std::getline(out, line); ++index) {
    // Stops surplus output lines from indexing past the end of the cases.
    ASSERT_LT(index, cases.size());
    SCOPED_TRACE(cases[index].name);
    expect_answer_shape(line, has_release_check[index]);
  }
  // The loop ends quietly if python3 printed too few lines, so the count is what shows that no
  // answer was missed.
  EXPECT_EQ(index, cases.size());
}

// The report is attached without a seal and has no schema member. The cases above show that
// missing, altered and unknown seals still give an answer.
TEST(VerifyAnswer, OnlyAnUnparseableReportFailsTheAnswer) {
  auto refused = verify_pdf_audit(text_of(with_report(R"({"x":1})")), kAnswerSource);
  ASSERT_FALSE(refused.ok());
  // The report text {"x":1} is seven characters long, so column 7 is its closing brace, where the
  // object ends without the field having been seen.
  EXPECT_EQ(refused.error(), "parse audit report envelope: missing field `schema` at line 1 column 7");
}

// Works on a view filled in by hand, with no PDF involved, so that optional members can be set and
// unset one by one.
TEST(VerifyAnswer, ReleaseChecksAreWrittenMemberByMember) {
  ReleaseCheckView view;
  view.profile_version = 3;
  view.mode = ReleaseMode::Presented;
  view.overall = Overall::PassWithOperatorDecisions;
  // The four evidence entries cover the combinations of page and region_index. Unset ones are left
  // out, while the zeros in "both" must be written, which a test for non-zero instead of presence
  // would get wrong.
  view.checks = {CheckView{"links",
                           2,
                           CheckClass::AdvisoryJudgment,
                           CheckStatus::Acknowledged,
                           ApplicabilityState::Indeterminate,
                           "links_unread",
                           {{"only_a_code", std::nullopt, std::nullopt},
                            {"on_a_page", 4, std::nullopt},
                            {"in_a_region", std::nullopt, 7},
                            {"both", 0, 0}}}};
  view.operator_decisions = {OperatorDecisionView{"links", 2, DecisionChannel::McpAgent, "2026-12-14T10:00:00Z",
                                                  CheckStatus::ReviewRequired, 5}};
  OrderedJson json = release_check_view_json(view);
  // The whole text is compared, so member order counts, and the text also shows that the three
  // members not yet set are left out entirely.
  EXPECT_EQ(write_json_compact_ordered(json),
            R"({"profile_version":3,"mode":"presented","overall":"pass_with_operator_decisions","checks":[)"
            R"({"id":"links","version":2,"class":"advisory_judgment","status":"acknowledged",)"
            R"("applicability":{"state":"indeterminate","evidence_code":"links_unread"},"evidence":[)"
            R"({"code":"only_a_code"},{"code":"on_a_page","page":4},{"code":"in_a_region","region_index":7},)"
            R"({"code":"both","page":0,"region_index":0}]}],)"
            R"("operator_decisions":[{"check_id":"links","check_version":2,"actor":"mcp-agent",)"
            R"("decided_at":"2026-12-14T10:00:00Z","overridden_status":"review_required","evidence_count":5}]})");

  view.decision_channel = DecisionChannel::Cli;
  // Unlike an unset page, these two unset values are written as null once the profile itself is
  // present.
  view.detection_profile = DetectionProfileView{std::nullopt, std::nullopt};
  // The second operation has no time and is written without "at". The finalisation has no profile
  // digest, so its object must close right after removed_content.
  view.session_record = SessionRecordView{
      {{"redact", "2026-12-14T10:00:00Z"}, {"seal", std::nullopt}},
      Finalisation{CheckStatus::Pass, CheckStatus::TechnicalFail, FoundState::NotEstablished, std::nullopt}};
  const std::string tail = write_json_compact_ordered(release_check_view_json(view));
  // The leading comma shows that these members follow earlier ones, and the closing braces show
  // that session_record comes last.
  EXPECT_NE(tail.find(R"(,"decision_channel":"cli","detection_profile":{"content_sha256":null,"recognised":null},)"
                      R"("session_record":{"operations":[{"op":"redact","at":"2026-12-14T10:00:00Z"},{"op":"seal"}],)"
                      R"("finalisation":{"region_emptiness":"pass","removed_byte_survivor":"technical_fail",)"
                      R"("removed_content":"not_established"}}})"),
            std::string::npos)
      << tail;

  const std::string profile(64, 'a');
  view.detection_profile = DetectionProfileView{profile, RecognisedDetectionProfile{"builtin", 1, "Built in"}};
  // Relies on session_record having been set above. The same digest now appears in two places,
  // under content_sha256 and in the finalisation.
  view.session_record->finalisation.detection_profile_sha256 = profile;
  const std::string named = write_json_compact_ordered(release_check_view_json(view));
  EXPECT_NE(named.find(R"("detection_profile":{"content_sha256":")" + profile +
                       R"(","recognised":{"id":"builtin","revision":1,"name":"Built in"}})"),
            std::string::npos)
      << named;
  // The closing brace is part of the searched text, so the digest has to be the last member of the
  // finalisation.
  EXPECT_NE(named.find(R"("removed_content":"not_established","detection_profile_sha256":")" + profile + "\"}"),
            std::string::npos)
      << named;
}

}  // namespace
}  // namespace veskar
