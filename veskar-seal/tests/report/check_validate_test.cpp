// Validation of version-2 reports: the key gate's four refusals, one table of
// single changes to a valid sealed release report (each refused with its own
// sentence, in the order the rules run, or accepted), and the release-check
// view it answers. Every report the builder tests make is validated against
// its own PDF by the fixtures (expect_validates).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "report_fixtures.hpp"
#include "veskar/detect/profile.hpp"
#include "veskar/report/session_record.hpp"
#include "veskar/views/check_validate.hpp"

namespace veskar {
namespace {

using report_testing::ReportArgs;

constexpr std::string_view kDetectionProfile = "veskar.check.detection-profile";
// The fixture's sealed report records this same key, which is what lets the bound cases through
// the key gate. Changing it here alone would make them fail there with a key mismatch.
const std::string kKey(96, 'd');

// sealed_args: a release delivery with two regions on a five-page file whose
// detector still finds identifiers on pages 3 and 4, acknowledged by the
// operator; the profile is the released built-in one.
ReportArgs sealed_args() {
  ReportArgs a;
  a.regions(2);
  // Pages count from zero, so with five pages the detector's hits on 3 and 4 are the last two, and
  // 5 is the first index out of range that the rows below use.
  a.page_count = 5;
  // One region removed text, so the builder leaves no_removed_text out. A row below adds that key
  // to get a contradiction with the survivor check.
  a.evidence = report_testing::with_removed_text(a.evidence, 0);
  a.profile =
      DetectionProfile{std::string(kBuiltinDetectionProfileId), "1", std::string(kReleasedDetectionProfileSha256)};
  a.evidence.detector_hit_pages = {3, 4};
  // The decision lists both hits, page by page. Rows below that add evidence to this check must
  // allow for that, because the decision's evidence_count is compared with what the check holds.
  a.decisions = {
      OperatorDecisionInput{.check_id = std::string(kDetectionProfile),
                            .decided_at = "2026-12-14T10:00:00.000Z",
                            .reason_code = "ACCEPTED_PUBLIC_ID",
                            .accepted = {{"detector_residual_identifier", 3}, {"detector_residual_identifier", 4}},
                            .note = std::nullopt,
                            .actor = DecisionChannel::HumanDesktop}};
  return a;
}

// sealed_report: the report of sealed_args() with its session record, as a
// tree.
const Json& sealed_report() {
  // Built once and shared by the rows, which is why it is const and each Subject takes a copy. It
  // is parsed from the sealed text, not taken from the builder, so it also holds the signature and
  // session members.
  static const Json report = [] {
    auto built = report_testing::build(sealed_args());
    EXPECT_TRUE(built.ok()) << built.error();
    auto tree = parse_json(report_testing::sealed_text(*built, ReleaseMode::Release));
    EXPECT_TRUE(tree.ok());
    return *tree;
  }();
  return report;
}

// Finds a check by its id, so rows do not depend on the order of the array, and returns a
// reference into the report so that they can edit it in place.
Json& check_in(Json& report, std::string_view id) {
  for (Json& c : report["release_check"]["checks"]) {
    if (c["id"] == id) return c;
  }
  // A reference has to be returned even when the id is missing. The row is marked as failed and
  // its edit lands in this spare value, leaving the report as it was.
  static Json none;
  ADD_FAILURE() << "no check " << id;
  return none;
}

// Counts over the whole report because the limit tested with it applies to the sum of the checks'
// evidence, not to a single check.
size_t evidence_items(const Json& report) {
  size_t n = 0;
  for (const Json& c : report["release_check"]["checks"]) n += c["evidence"].size();
  return n;
}

// Subject: what one row validates.
struct Subject {
  // The defaults make up a valid subject, so a row states only what it breaks. The report is a
  // deep copy, and editing it does not touch the shared one.
  Json report = sealed_report();
  std::string pdf = report_testing::plain_pdf();
  std::string key = kKey;
  ReleaseMode mode = ReleaseMode::Release;
  // text, when set, is validated instead of the written report.
  std::optional<std::string> text;
};

// prefix is for sentences that go on to list the known field names; matching only their start
// keeps these rows independent of the full list.
struct Mutation {
  const char* name;
  std::function<void(Subject&)> change;
  std::string refusal;  // empty: accepted
  bool prefix = false;  // the refusal is the start of the sentence
};

// The key goes into the seal's binding only and is not written into the report. A row that changes
// it must change the report's public_key as well, or the key gate refuses before the rule it means
// to test.
Result<ValidatedAuditV2> validate(const Subject& s) {
  const std::string text = s.text ? *s.text : write_report_json(s.report);
  return validate_audit_v2(text, SealBinding{s.key, "", true}, s.pdf, s.mode);
}

// Trailing spaces are legal after a JSON value, so padding changes the length and nothing else.
// The size must be at least that of the report, since resize would cut a longer text short.
std::string padded_to(size_t size) {
  std::string text = write_report_json(sealed_report());
  text.resize(size, ' ');
  return text;
}

TEST(ValidateAuditV2, TheSealedReportIsAccepted) {
  auto v = validate(Subject{});
  ASSERT_TRUE(v.ok()) << v.error();
  // Not a plain Pass: the detector still found identifiers on two pages, and the operator's
  // decision covers them.
  EXPECT_EQ(v->overall, Overall::PassWithOperatorDecisions);
  EXPECT_EQ(v->input_sha256, std::string(64, 'a'));
  const ReleaseCheckView& view = v->release_check;
  EXPECT_EQ(view.checks.size(), kReleaseCheckCount);
  EXPECT_EQ(view.mode, ReleaseMode::Release);
  EXPECT_EQ(view.overall, Overall::PassWithOperatorDecisions);
  EXPECT_EQ(view.profile_version, 1u);
  EXPECT_EQ(view.decision_channel, DecisionChannel::HumanDesktop);
  ASSERT_EQ(view.operator_decisions.size(), 1u);
  // The view keeps what the decision was about: the check was review_required before it was
  // accepted, and the 2 counts the two acknowledged pages.
  EXPECT_EQ(view.operator_decisions[0],
            (OperatorDecisionView{std::string(kDetectionProfile), 1, DecisionChannel::HumanDesktop,
                                  "2026-12-14T10:00:00.000Z", CheckStatus::ReviewRequired, 2}));
  ASSERT_TRUE(view.detection_profile.has_value());
  EXPECT_EQ(view.detection_profile->content_sha256, std::string(kReleasedDetectionProfileSha256));
  EXPECT_EQ(view.detection_profile->recognised, (RecognisedDetectionProfile{"veskar.detector.builtin-all-regions", 1,
                                                                            "Veskar built-in detector (all regions)"}));
  ASSERT_TRUE(view.session_record.has_value());
  std::vector<std::string> kinds;
  for (const auto& op : view.session_record->operations) {
    kinds.push_back(op.kind);
    // The seal step is the one operation recorded without a time; the other five must have one.
    EXPECT_EQ(op.at.has_value(), op.kind != "seal") << op.kind;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"redact", "verify_regions", "inspect", "detector_rescan", "build_report",
                                             "seal"}));
  EXPECT_EQ(view.session_record->finalisation.removed_content, FoundState::NotFound);
}

const std::vector<Mutation>& mutations() {
  static const std::vector<Mutation> table = {
      {"exactly 16 MiB of text is parsed", [](Subject& s) { s.text = padded_to(16'777'216); }, ""},
      {"one byte more is refused before parsing",
       [](Subject& s) {
         s.text = padded_to(16'777'217);
         (*s.text)[0] = 'x';  // not JSON at all: never read
       },
       "audit report exceeds 16777216-byte limit"},
      {"an unknown top-level member", [](Subject& s) { s.report["extra"] = 1; },
       "parse v2 audit report: unknown field `extra`, expected one of `schema`", true},
      {"an unknown member inside a check",
       [](Subject& s) { check_in(s.report, "veskar.check.metadata")["note"] = "x"; },
       "parse v2 audit report: unknown field `note`, expected one of `id`", true},
      {"another schema", [](Subject& s) { s.report["schema"] = "veskar.audit/v3"; }, "not an audit v2 report"},
      {"a presented report read as a release one", [](Subject& s) { s.report["release_check"]["mode"] = "presented"; },
       "audit v2 mode Presented does not match the mode this verifier expects (Release)"},
      {"more than 10000 warnings",
       [](Subject& s) { s.report["warnings"] = Json(std::vector<std::string>(10'001, "w")); },
       "audit v2 collection bound exceeded"},
      {"profile_version 0", [](Subject& s) { s.report["release_check"]["profile_version"] = 0; },
       "audit v2 numeric bound exceeded"},
      {"profile_version 2 (a future profile)", [](Subject& s) { s.report["release_check"]["profile_version"] = 2; },
       "audit v2 numeric bound exceeded"},
      {"page_count above 100000", [](Subject& s) { s.report["page_count"] = 100'001; },
       "audit v2 numeric bound exceeded"},
      {"a declared label naming an entry out of range",
       [](Subject& s) {
         // The report has entries 0 and 1, so 5 names none of them. The label is otherwise well
         // formed, which leaves its index as the only thing to refuse.
         s.report["declared_labels"] = Json::array({{{"entry", 5}, {"text", "X"}, {"font_size", 9}}});
       },
       "a declared label names an entry out of range"},
      {"no_removed_text while the survivor check records removed text",
       [](Subject& s) { s.report["release_check"]["no_removed_text"] = true; },
       "release_check.no_removed_text contradicts removed-byte-survivor, which records removed text or does not "
       "claim not_applicable"},
      {"an upper-case document digest", [](Subject& s) { s.report["document"]["input_sha256"] = std::string(64, 'A'); },
       "invalid document digest"},
      {"an empty output file name", [](Subject& s) { s.report["document"]["output_filename"] = ""; },
       "audit v2 string bound exceeded"},
      {"a profile digest without its id", [](Subject& s) { s.report["release_check"].erase("entity_profile_id"); },
       "release_check.entity_profile_sha256 without entity_profile_id"},
      {"a short build commit", [](Subject& s) { s.report["provenance"]["build_sha"] = "0123456789abcdef"; },
       "invalid provenance.build_sha"},
      {"channel none in a release report", [](Subject& s) { s.report["provenance"]["decision_channel"] = "none"; },
       "provenance.decision_channel none does not fit a Release report"},
      {"a warning over 16384 bytes", [](Subject& s) { s.report["warnings"] = Json::array({std::string(16'385, 'w')}); },
       "warning exceeds 16384-byte limit"},
      {"region_count off by one", [](Subject& s) { s.report["region_count"] = 3; },
       "region_count does not match entries"},
      {"an entry on page page_count", [](Subject& s) { s.report["entries"][0]["page"] = 5; },
       "entry 0 page is out of range"},
      {"an entry of width 0", [](Subject& s) { s.report["entries"][0]["bbox"]["width"] = 0.0; },
       "entry 0 has invalid bbox"},
      {"an entry of negative height", [](Subject& s) { s.report["entries"][1]["bbox"]["height"] = -1.0; },
       "entry 1 has invalid bbox"},
      {"a summary that does not count the entries", [](Subject& s) { s.report["summary_by_reason"]["PII"] = 1; },
       "summary_by_reason does not match entries"},
      {"an upper-case key that decodes",
       [](Subject& s) {
         // Changed on both sides, so that the gate sees two equal keys and the row gets as far as
         // the rule on the signature declaration, which accepts lower-case hex only.
         s.key = std::string(96, 'D');
         s.report["signature"]["public_key"] = s.key;
       },
       "invalid v2 report signature declaration"},
      {"a fingerprint that is not the key's",
       [](Subject& s) { s.report["signature"]["fingerprint"] = "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff"; },
       "invalid v2 report signature declaration"},
      {"fifteen checks in a shuffled order",
       [](Subject& s) {
         // Reversing fifteen checks leaves the middle one, index 7, where it was; swapping it with
         // the first moves that one too. The result is neither the written order nor its mirror,
         // so checks have to be matched by id.
         Json& checks = s.report["release_check"]["checks"];
         std::reverse(checks.begin(), checks.end());
         std::swap(checks[0], checks[7]);
       },
       ""},
      {"a 16th check: a second version of a registry check",
       [](Subject& s) {
         // A copy and not a reference, because push_back may move the array's elements. Version 2
         // then makes a pair of id and version that the registry does not hold, and that is
         // refused as unknown, not as a duplicate.
         Json extra = check_in(s.report, "veskar.check.metadata");
         extra["version"] = 2;
         s.report["release_check"]["checks"].push_back(extra);
       },
       "unknown check veskar.check.metadata v2"},
      {"fifteen checks with one id twice",
       [](Subject& s) { check_in(s.report, "veskar.check.thumbnails") = check_in(s.report, "veskar.check.metadata"); },
       "duplicate check veskar.check.metadata v1"},
      {"a mandatory check given the advisory class",
       [](Subject& s) { check_in(s.report, "veskar.check.metadata")["class"] = "advisory_judgment"; },
       "wrong class for veskar.check.metadata"},
      {"1024 evidence items in all",
       [](Subject& s) {
         Json& cover = check_in(s.report, "veskar.check.cover-without-removal")["evidence"];
         // Worked out before the loop adds anything, from the count over the whole report. If the
         // checks already held 20 items, 1004 would be added, and the total lands exactly on the
         // 1024 that is still allowed.
         const size_t more = 1024 - evidence_items(s.report);
         for (size_t i = 0; i < more; ++i) cover.push_back({{"code", "inspection_completed"}});
       },
       ""},
      {"1025 evidence items in all",
       [](Subject& s) {
         Json& cover = check_in(s.report, "veskar.check.cover-without-removal")["evidence"];
         // One item more than the row before. The added items are the same harmless code, so only
         // the total can be what is refused.
         const size_t more = 1025 - evidence_items(s.report);
         for (size_t i = 0; i < more; ++i) cover.push_back({{"code", "inspection_completed"}});
       },
       "aggregate evidence bound exceeded"},
      {"an always-applicable check claiming not_applicable",
       [](Subject& s) {
         // Status and state are changed together so that they agree with each other. What remains
         // to refuse is that this check may not claim to be not applicable at all.
         Json& c = check_in(s.report, "veskar.check.thumbnails");
         c["status"] = "not_applicable";
         c["applicability"]["state"] = "absent";
       },
       "invalid not_applicable for veskar.check.thumbnails"},
      {"a passing check with an indeterminate state",
       [](Subject& s) { check_in(s.report, "veskar.check.thumbnails")["applicability"]["state"] = "indeterminate"; },
       "indeterminate applicability for veskar.check.thumbnails"},
      {"\"labels_present\" on a passing check",
       [](Subject& s) {
         // Read with the next row: labels_present counts as a finding and cannot stand beside a
         // pass, while metadata_present on the same passing check is accepted.
         check_in(s.report, "veskar.check.metadata")["evidence"].push_back({{"code", "labels_present"}});
       },
       "finding evidence on a passing or not-applicable check veskar.check.metadata"},
      {"\"metadata_present\" on a passing check",
       [](Subject& s) {
         check_in(s.report, "veskar.check.metadata")["evidence"].push_back({{"code", "metadata_present"}});
       },
       ""},
      {"an engine code on a passing check",
       [](Subject& s) {
         check_in(s.report, "veskar.check.thumbnails")["evidence"].push_back(
             {{"code", "engine_hidden_content_thumbnails"}});
       },
       "engine finding on a passing check veskar.check.thumbnails"},
      {"evidence on page page_count",
       [](Subject& s) { check_in(s.report, std::string(kDetectionProfile))["evidence"][0]["page"] = 5; },
       "evidence page out of range for veskar.check.detection-profile"},
      {"a check missing", [](Subject& s) { s.report["release_check"]["checks"].erase(2); },
       "missing required registry check"},
      {"an acknowledged detection-profile check also incomplete",
       [](Subject& s) {
         // Adds a third item, one that an operator cannot acknowledge, to the two page hits.
         check_in(s.report, std::string(kDetectionProfile))["evidence"].push_back(
             {{"code", "detector_scan_incomplete"}});
         // Raised from 2 to 3 to match the item just added. Without this the count would disagree
         // too, and the row would not show which rule refused it.
         s.report["release_check"]["operator_decisions"][0]["evidence_count"] = 3;
       },
       "operator decision acknowledges evidence that is not an acknowledgeable finding: "
       "veskar.check.detection-profile"},
      {"a decision taken at a non-canonical time",
       [](Subject& s) { s.report["release_check"]["operator_decisions"][0]["decided_at"] = "2026-12-14T10:00:00z"; },
       "operator decision decided_at is not canonical RFC 3339 for veskar.check.detection-profile"},
      {"an acknowledged check without its decision",
       [](Subject& s) { s.report["release_check"]["operator_decisions"] = Json::array(); },
       "operator decision mismatch for veskar.check.detection-profile"},
      {"an overall that is not the checks'", [](Subject& s) { s.report["release_check"]["overall"] = "pass"; },
       "release_check.overall disagrees with recomputation"},
      {"metadata_scrubbed false beside a passing metadata check",
       [](Subject& s) { s.report["metadata_scrubbed"] = false; }, "metadata_scrubbed=false contradicts metadata check"},
      {"a session that counts other regions",
       [](Subject& s) { s.report["session"]["operations"][0]["region_count"] = 1; },
       "session redact step disagrees with the report's regions"},
      {"form values absent while the delivered PDF has /AcroForm",
       [](Subject& s) {
         // Only the delivered file changes and the report keeps its claim that there is no form.
         // The validator recomputes from the PDF, so a report that is consistent in itself is
         // still refused when it does not fit its file.
         s.pdf = report_testing::one_page_pdf(report_testing::kHelloContent, "/AcroForm << /Fields [] >>");
       },
       "applicability disagrees for veskar.check.form-values: the report claims Absent/no_form_surface, "
       "recomputation from the delivered PDF gives Applicable/acroform_present"},
      {"a delivered file that is not a PDF", [](Subject& s) { s.pdf = "not a pdf"; },
       "applicability of veskar.check.form-values could not be established from the delivered PDF (pdf_unreadable); "
       "the report is unverified"},
  };
  return table;
}

TEST(ValidateAuditV2, SingleChangesInRuleOrder) {
  // Each row starts from a fresh Subject. The branch for an unexpected acceptance comes before the
  // two that read the error, because an accepted report has none.
  for (const Mutation& m : mutations()) {
    SCOPED_TRACE(m.name);
    Subject s;
    m.change(s);
    auto v = validate(s);
    if (m.refusal.empty()) {
      EXPECT_TRUE(v.ok()) << v.error();
    } else if (v.ok()) {
      ADD_FAILURE() << "accepted; expected: " << m.refusal;
    } else if (m.prefix) {
      EXPECT_TRUE(v.error().starts_with(m.refusal)) << v.error();
    } else {
      EXPECT_EQ(v.error(), m.refusal);
    }
  }
}

TEST(ValidateAuditV2, PresentedReportsAndMetadataStillPresent) {
  ReportArgs a;
  a.presented();
  // Metadata left in the file is a result that the report states, not a fault of the report, so
  // validation still accepts it.
  a.evidence.metadata_absent = false;
  auto built = report_testing::build(a);
  ASSERT_TRUE(built.ok()) << built.error();
  const std::string text = report_testing::sealed_text(*built, ReleaseMode::Presented);
  const SealBinding binding{kKey, "", true};
  auto v = validate_audit_v2(text, binding, a.pdf, ReleaseMode::Presented);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->release_check.mode, ReleaseMode::Presented);
  EXPECT_FALSE(v->release_check.session_record.has_value());
  EXPECT_FALSE(v->release_check.detection_profile.has_value());

  // The same text, key and file, with only the expected mode changed. The mode comes from the
  // caller and is not taken from the report.
  auto as_release = validate_audit_v2(text, binding, a.pdf, ReleaseMode::Release);
  ASSERT_FALSE(as_release.ok());
  EXPECT_EQ(as_release.error(), "audit v2 mode Presented does not match the mode this verifier expects (Release)");

  // A presented report names channel none and carries no session record.
  Json tree = *parse_json(text);
  // Presented reports take no operator decisions, so a human channel does not fit. This mirrors
  // the row above in which a release report names channel none.
  tree["provenance"]["decision_channel"] = "human-desktop";
  auto channel = validate_audit_v2(write_report_json(tree), binding, a.pdf, ReleaseMode::Presented);
  ASSERT_FALSE(channel.ok());
  EXPECT_EQ(channel.error(), "provenance.decision_channel human-desktop does not fit a Presented report");
}

// The gate compares the key recorded in the report with the key of the seal. Its refusals fall
// into four kinds: no seal, a seal that does not verify, a key that cannot be read, and a key that
// differs.
TEST(ReportKeyGate, FourRefusalsAndTheirSentences) {
  using K = ReportKeyRefusal;
  const std::string report = write_report_json(sealed_report());
  const SealBinding bound{kKey, "", true};
  struct Case {
    const char* name;
    std::string text;
    std::optional<SealBinding> binding;
    // Empty means the gate lets the report through; otherwise both the kind and the exact sentence
    // must match.
    std::optional<ReportKeyFailure> refusal;
  };
  std::string oversized = report;
  oversized.resize(16'777'217, ' ');
  std::string at_limit = report;
  at_limit.resize(16'777'216, ' ');
  // Columns in the sentences count from one and give the last character read. In the row with two
  // signatures the second name ends at column 46, where the repetition is noticed; in the one cut
  // off after the colon and space, 14 is the length of the text. In the array form the signature
  // is the ninth element, with the key second inside it. Keys are compared as text, so the same
  // hex in upper case is a mismatch.
  const std::vector<Case> cases = {
      {"bound", report, bound, std::nullopt},
      // Only the recorded key is read: nothing else needs to be a report.
      {"everything else unread", R"({"entries": 5, "signature": {"covers": [], "public_key": ")" + kKey + R"("}})",
       bound, std::nullopt},
      {"array form", R"([0,0,0,0,0,0,0,0,["veskar-seal-v2",")" + kKey + R"("]])", bound, std::nullopt},
      {"exactly at the limit", at_limit, bound, std::nullopt},
      {"no binding", report, std::nullopt,
       ReportKeyFailure{K::NoSeal, "audit v2 untrusted: the delivered file carries no seal"}},
      {"seal not ok", report, SealBinding{kKey, "", false},
       ReportKeyFailure{K::SealInvalid, "audit v2 untrusted: the whole-file seal does not verify"}},
      {"one byte over the limit", oversized, bound,
       ReportKeyFailure{K::Unreadable, "audit report exceeds 16777216-byte limit"}},
      {"no public_key", R"({"signature": {"algorithm": "veskar-seal-v2"}})", bound,
       ReportKeyFailure{K::Unreadable,
                        "parse v2 audit report signature: missing field `public_key` at line 1 column 45"}},
      {"a key that is not text", R"({"signature": {"public_key": 5}})", bound,
       ReportKeyFailure{
           K::Unreadable,
           "parse v2 audit report signature: invalid type: integer `5`, expected a string at line 1 column 30"}},
      {"two signatures", R"({"signature": {"public_key": "a"}, "signature": {}})", bound,
       ReportKeyFailure{K::Unreadable,
                        "parse v2 audit report signature: duplicate field `signature` at line 1 column 46"}},
      {"a signature that is not a record", R"({"signature": 5})", bound,
       ReportKeyFailure{K::Unreadable,
                        "parse v2 audit report signature: invalid type: integer `5`, expected struct Signature at line "
                        "1 column 15"}},
      {"array form without a signature", "[0,0,0]", bound,
       ReportKeyFailure{K::Unreadable,
                        "parse v2 audit report signature: invalid length 3, expected struct AuditV2 with 16 elements "
                        "at line 1 column 7"}},
      {"something after the report", R"({"signature": {"public_key": "a"}} x)", bound,
       ReportKeyFailure{K::Unreadable, "parse v2 audit report signature: trailing characters at line 1 column 36"}},
      {"not JSON", "{\"signature\": ", bound,
       ReportKeyFailure{K::Unreadable,
                        "parse v2 audit report signature: EOF while parsing a value at line 1 column 14"}},
      {"another key", report, SealBinding{std::string(96, 'e'), "", true},
       ReportKeyFailure{K::KeyMismatch, "audit v2 untrusted: the report's recorded key does not match the seal"}},
      {"the same key in upper case", report, SealBinding{std::string(96, 'D'), "", true},
       ReportKeyFailure{K::KeyMismatch, "audit v2 untrusted: the report's recorded key does not match the seal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_report_key_matches_seal(c.text, c.binding);
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << r.error().message;
    } else if (r.ok()) {
      ADD_FAILURE() << "accepted";
    } else {
      // The kind is checked apart from the sentence because several different sentences share the
      // kind Unreadable.
      EXPECT_EQ(r.error().kind, c.refusal->kind);
      EXPECT_EQ(r.error().message, c.refusal->message);
    }
  }
  // Validation answers the gate's sentence unchanged.
  auto v = validate_audit_v2(report, std::nullopt, report_testing::plain_pdf(), ReleaseMode::Release);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "audit v2 untrusted: the delivered file carries no seal");
}

TEST(ReleaseCheckView, EvidenceCodesAndProfileRecognition) {
  auto parsed = parse_audit_v2(write_report_json(sealed_report()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // Works on the parsed struct and gives it to the view directly, without validation, so that
  // evidence and digests a validator might refuse can still be shown.
  AuditV2 report = *parsed;
  Check& cover = report.release_check.checks.at(13);
  // The first code is made up. The view must replace it with a fixed name while keeping its
  // number, 2, and must pass the known codes through unchanged, with an absent number staying
  // distinct from 0.
  cover.evidence = {{"not_a_code_we_know", 2, std::nullopt},
                    {"engine_content_unparseable", std::nullopt, 1},
                    {"evidence_truncated", std::nullopt, std::nullopt},
                    {"engine_evidence_truncated", std::nullopt, std::nullopt},
                    {"removed_text_found_on_page", 0, 0}};
  const ReleaseCheckView view = build_release_check_view(report);
  // Looked up at the same index as above, so this also relies on the view keeping the checks in
  // the report's order.
  EXPECT_EQ(view.checks.at(13).evidence,
            (std::vector<EvidenceView>{{"unrecognized_evidence_code", 2, std::nullopt},
                                       {"engine_content_unparseable", std::nullopt, 1},
                                       {"evidence_truncated", std::nullopt, std::nullopt},
                                       {"engine_evidence_truncated", std::nullopt, std::nullopt},
                                       {"removed_text_found_on_page", 0, 0}}));

  std::string upper(kReleasedDetectionProfileSha256);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
  std::string one_off(kReleasedDetectionProfileSha256);
  // Changes the last of the 64 characters to one that is sure to differ: a '0' becomes '1' and
  // anything else becomes '0'. Length and alphabet stay valid.
  one_off[63] = one_off[63] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::optional<std::string> id, sha256;
    bool profile, recognised;
  };
  // The id is "x" in the row that is recognised too, so the digest alone decides. It has to match
  // exactly: upper case, one changed character or one extra character is not recognised.
  const std::vector<Case> cases = {
      {"released digest", "x", std::string(kReleasedDetectionProfileSha256), true, true},
      {"upper case", "x", upper, true, false},
      {"one character off", "x", one_off, true, false},
      {"65 characters", "x", std::string(kReleasedDetectionProfileSha256) + "0", true, false},
      {"no digest recorded", "x", std::nullopt, true, false},
      {"no profile requested", std::nullopt, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The report is reused between rows, so both members are set each time, also when they are
    // empty, and nothing is left over from the row before.
    report.release_check.entity_profile_id = c.id;
    report.release_check.entity_profile_sha256 = c.sha256;
    const ReleaseCheckView v = build_release_check_view(report);
    // Fatal, because the lines after it read the profile through the optional. The row without a
    // profile stops at the continue.
    ASSERT_EQ(v.detection_profile.has_value(), c.profile);
    if (!c.profile) continue;
    // A digest that is not recognised is still shown as it was recorded; only the recognised part
    // stays empty.
    EXPECT_EQ(v.detection_profile->content_sha256, c.sha256);
    EXPECT_EQ(v.detection_profile->recognised.has_value(), c.recognised);
  }
}

}  // namespace
}  // namespace veskar
