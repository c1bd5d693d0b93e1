// Operator decisions and the overall verdict: each refusal rule of the
// decisions in its order, the acknowledgement itself, the verdict over the
// statuses (built and read back), and the established applicability.
#include <gtest/gtest.h>

#include <functional>

#include "report_fixtures.hpp"
#include "veskar/release/audit_v2_verdict.hpp"
#include "veskar/report/session_record.hpp"

namespace veskar {
namespace {

using S = CheckStatus;
constexpr const char* kProfile = "veskar.check.detection-profile";
// Position of kProfile in check_registry(). The records are kept in registry order, so this must
// move with the registry; otherwise the tests would change one check while the decision names
// another.
constexpr size_t kProfileIndex = 12;
// Already in canonical form, so the decision record is expected to give it back unchanged.
constexpr const char* kAt = "2026-12-14T10:00:00.000Z";

// Holds exactly a code and a page. The accepted findings are compared with the whole item, so one
// further member, such as region_index, already makes it a different finding.
Json finding(uint64_t page) { return Json{{"code", "detector_residual_identifier"}, {"page", page}}; }

// profile_review_records: fifteen passing checks; the detection-profile check needs review
// for two identifiers, on pages 3 and 4.
CheckRecords profile_review_records() {
  CheckRecords out;
  // Id, version and class come from the registry row of the same index, which keeps the records in
  // the order the verdict expects. The JSON has just the members these tests use and is not a
  // complete check.
  for (size_t i = 0; i < kReleaseCheckCount; ++i) {
    const RegistryRow& row = check_registry()[i];
    out[i].json = {
        {"id", std::string(row.id)}, {"version", row.version}, {"status", "pass"}, {"evidence", Json::array()}};
    // The status is held twice, in the JSON and in this field, and the two must agree.
    out[i].status = S::Pass;
    // A check that is not advisory cannot be overridden, so this flag decides whether a decision
    // can apply to it at all.
    out[i].advisory = row.check_class == CheckClass::AdvisoryJudgment;
  }
  set_check_status(out[kProfileIndex], S::ReviewRequired);
  // The order, page 3 before page 4, must match the accepted list in decision(); the comparison
  // depends on order.
  out[kProfileIndex].json["evidence"] = {finding(3), finding(4)};
  return out;
}

// Matches profile_review_records() in check id, findings and their order, and the default
// ReportArgs in its channel. Applied unchanged it is accepted, so each case can break one thing
// and see that rule answer.
OperatorDecisionInput decision() {
  return OperatorDecisionInput{.check_id = kProfile,
                               .decided_at = kAt,
                               .reason_code = "ACCEPTED_PUBLIC_ID",
                               .accepted = {{"detector_residual_identifier", 3}, {"detector_residual_identifier", 4}},
                               .note = std::nullopt,
                               .actor = DecisionChannel::HumanDesktop};
}

struct DecisionCase {
  const char* name;
  // Receives all the inputs of apply_operator_decisions by reference, so a case can alter the
  // records, the decisions, the mode or the channel before the call.
  std::function<void(CheckRecords&, std::vector<OperatorDecisionInput>&, ReleaseMode&, DecisionChannel&)> change;
  std::string refusal;  // empty: accepted
};

// Every case starts from a decision that would be accepted, changes it and expects the exact
// refusal sentence. Where a change breaks several rules, the sentence shows which one is tested
// first.
TEST(OperatorDecisions, RulesInOrder) {
  using D = std::vector<OperatorDecisionInput>;
  using M = ReleaseMode;
  using C = DecisionChannel;
  // Expected for evidence that cannot be acknowledged whatever the operator accepted: a truncation
  // mark, an unestablished applicability, or an empty list.
  const std::string not_ack =
      std::string(kProfile) +
      " lists evidence that is not an acknowledgeable finding (incomplete coverage or truncated "
      "evidence cannot be overridden)";
  // Expected when the evidence could be acknowledged but the accepted list differs from it in
  // order, number or content.
  const std::string not_same =
      std::string("the findings the operator accepted are not the findings ") + kProfile + " lists";
  // 65 bytes: refused for the length alone.
  const std::string long_time = "2026-12-14T10:00:00." + std::string(44, '1') + "Z";
  // The prefix has 20 bytes, the digits 44 and the Z one, which makes 65. The check guards the
  // case below against an edit that changes the length.
  ASSERT_EQ(long_time.size(), 65u);

  // Limits are tested from both sides: a reason of 256 bytes is accepted and one of 257 refused.
  // An empty reason is refused while an empty note is accepted.
  const DecisionCase cases[] = {
      {"accepted", [](auto&, D&, M&, C&) {}, ""},
      {"presented", [](auto&, D&, M& m, C&) { m = M::Presented; }, "a presented report records no operator decisions"},
      {"two for one check", [](auto&, D& d, M&, C&) { d.push_back(d[0]); },
       std::string("two operator decisions for ") + kProfile},
      {"metadata even when it needs review",
       [](CheckRecords& r, D& d, M&, C&) {
         // Puts the metadata check into review as well, so its status cannot be the cause of the
         // refusal; the id alone must be.
         set_check_status(r[2], S::ReviewRequired);
         d[0].check_id = "veskar.check.metadata";
       },
       "veskar.check.metadata cannot be overridden by an operator"},
      {"unknown id", [](auto&, D& d, M&, C&) { d[0].check_id = "veskar.check.nothing"; },
       "veskar.check.nothing cannot be overridden by an operator"},
      {"actor none on channel none",
       [](auto&, D& d, M&, C& c) {
         // Actor and channel are equal here and the decision is still refused: None does not count
         // as a channel that can decide.
         d[0].actor = C::None;
         c = C::None;
       },
       "operator decision actor none is not the report's decision channel none"},
      {"actor of another channel", [](auto&, D& d, M&, C&) { d[0].actor = C::Cli; },
       "operator decision actor cli is not the report's decision channel human-desktop"},
      {"65-byte time", [&](auto&, D& d, M&, C&) { d[0].decided_at = long_time; },
       "operator decision decided_at is not canonical RFC 3339"},
      {"time not in canonical form", [](auto&, D& d, M&, C&) { d[0].decided_at = "2026-12-14t10:00:00.000z"; },
       "operator decision decided_at is not canonical RFC 3339"},
      {"time that does not parse", [](auto&, D& d, M&, C&) { d[0].decided_at = "yesterday"; },
       "operator decision decided_at is not canonical RFC 3339"},
      {"reason of 256 bytes", [](auto&, D& d, M&, C&) { d[0].reason_code = std::string(256, 'r'); }, ""},
      {"reason of 257 bytes", [](auto&, D& d, M&, C&) { d[0].reason_code = std::string(257, 'r'); },
       "operator decision reason or note is empty or too long"},
      {"empty reason", [](auto&, D& d, M&, C&) { d[0].reason_code.clear(); },
       "operator decision reason or note is empty or too long"},
      {"empty note", [](auto&, D& d, M&, C&) { d[0].note = ""; }, ""},
      {"note of 16385 bytes", [](auto&, D& d, M&, C&) { d[0].note = std::string(16385, 'n'); },
       "operator decision reason or note is empty or too long"},
      {"no such check in the report", [](CheckRecords& r, D&, M&, C&) { r[kProfileIndex].json.erase("id"); },
       std::string("no check ") + kProfile + " to override"},
      {"check that passed", [](CheckRecords& r, D&, M&, C&) { set_check_status(r[kProfileIndex], S::Pass); },
       std::string(kProfile) + " is not a check that needs review, so there is nothing to override"},
      {"raised to technical_fail",
       [](CheckRecords& r, D&, M&, C&) { set_check_status(r[kProfileIndex], S::TechnicalFail); },
       std::string(kProfile) + " is not a check that needs review, so there is nothing to override"},
      {"not advisory", [](CheckRecords& r, D&, M&, C&) { r[kProfileIndex].advisory = false; },
       std::string(kProfile) + " is not a check that needs review, so there is nothing to override"},
      {"truncated evidence",
       [](CheckRecords& r, D&, M&, C&) {
         // The two accepted findings are still listed, followed by the truncation mark. The lists
         // now differ too, so getting not_ack instead of not_same shows that the kind of evidence
         // is judged before the comparison.
         r[kProfileIndex].json["evidence"].push_back({{"code", "evidence_truncated"}});
       },
       not_ack},
      {"applicability not established",
       [](CheckRecords& r, D&, M&, C&) {
         // Same arrangement as the truncated case, with another code that cannot be acknowledged.
         r[kProfileIndex].json["evidence"].push_back({{"code", "applicability_not_established"}});
       },
       not_ack},
      {"empty evidence", [](CheckRecords& r, D&, M&, C&) { r[kProfileIndex].json["evidence"] = Json::array(); },
       not_ack},
      {"findings in the other order", [](auto&, D& d, M&, C&) { std::swap(d[0].accepted[0], d[0].accepted[1]); },
       not_same},
      {"one finding of two", [](auto&, D& d, M&, C&) { d[0].accepted.pop_back(); }, not_same},
      {"an item with a region index",
       [](CheckRecords& r, D&, M&, C&) { r[kProfileIndex].json["evidence"][1]["region_index"] = 0; }, not_same},
      {"no version", [](CheckRecords& r, D&, M&, C&) { r[kProfileIndex].json.erase("version"); },
       std::string("check ") + kProfile + " carries no version"},
      {"negative version", [](CheckRecords& r, D&, M&, C&) { r[kProfileIndex].json["version"] = -1; },
       std::string("check ") + kProfile + " carries no version"},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Records and decisions are made anew for each case, because both the change and a successful
    // call modify them.
    CheckRecords r = profile_review_records();
    std::vector<OperatorDecisionInput> d = {decision()};
    ReleaseMode mode = ReleaseMode::Release;
    DecisionChannel channel = DecisionChannel::HumanDesktop;
    c.change(r, d, mode, channel);
    // On success the records are altered in place and the decision records are returned as a JSON
    // array.
    auto out = apply_operator_decisions(r, d, mode, channel);
    if (c.refusal.empty()) {
      ASSERT_TRUE(out.ok()) << out.error();
      ASSERT_EQ(out->size(), 1u);
      // Both copies of the status must change, since the field and the JSON are read separately.
      EXPECT_EQ(r[kProfileIndex].status, S::Acknowledged);
      EXPECT_EQ(r[kProfileIndex].json["status"], "acknowledged");
      // Version 1 comes from the check's own record, not from the decision, which has no version.
      // The count of 2 is the number of findings, and overridden_status keeps the status held
      // before the acknowledgement.
      Json expected = {{"check_id", kProfile},     {"check_version", 1}, {"reason_code", d[0].reason_code},
                       {"actor", "human-desktop"}, {"decided_at", kAt},  {"overridden_status", "review_required"},
                       {"evidence_count", 2}};
      // An empty note is still a note: the case with "" expects the member to be present with
      // empty text, while an absent note leaves the member out.
      if (d[0].note) expected["note"] = *d[0].note;
      EXPECT_EQ((*out)[0], expected);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), c.refusal);
    }
  }
  // No decisions: [] and nothing changes, in either mode.
  for (ReleaseMode mode : {ReleaseMode::Release, ReleaseMode::Presented}) {
    // The presented mode is refused just when there are decisions to record; with an empty list it
    // succeeds like a release, and the check stays in review.
    CheckRecords r = profile_review_records();
    auto none = apply_operator_decisions(r, {}, mode, DecisionChannel::None);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, Json::array());
    EXPECT_EQ(r[kProfileIndex].status, S::ReviewRequired);
  }
}

// Lists the statuses that differ from an all-passing set, together with the verdict they must lead
// to.
struct VerdictCase {
  const char* name;
  std::vector<std::pair<size_t, S>> statuses;  // check index, status
  Overall overall;
};

// Each case is judged twice, from the builder's records and from checks as read back, and both
// functions must agree. Some cases repeat the same statuses with the positions exchanged, so a
// verdict that depended on the first or last check would fail.
TEST(OverallVerdict, MostSevereStatusWins) {
  const VerdictCase cases[] = {
      {"all pass or not applicable", {{1, S::NotApplicable}, {9, S::NotApplicable}}, Overall::Pass},
      {"only an acknowledged advisory check", {{kProfileIndex, S::Acknowledged}}, Overall::PassWithOperatorDecisions},
      {"technical_fail and review_required", {{3, S::TechnicalFail}, {5, S::ReviewRequired}}, Overall::TechnicalFail},
      {"review_required then technical_fail", {{3, S::ReviewRequired}, {5, S::TechnicalFail}}, Overall::TechnicalFail},
      {"unsafe anywhere", {{0, S::TechnicalFail}, {14, S::Unsafe}}, Overall::Unsafe},
      {"unsafe first", {{0, S::Unsafe}, {14, S::TechnicalFail}}, Overall::Unsafe},
      {"acknowledged mandatory check", {{2, S::Acknowledged}}, Overall::ReviewRequired},
      {"review and an acknowledged advisory",
       {{kProfileIndex, S::Acknowledged}, {13, S::ReviewRequired}},
       Overall::ReviewRequired},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRecords r = profile_review_records();
    // profile_review_records() leaves this check in review, which would turn the passing cases
    // into review_required.
    set_check_status(r[kProfileIndex], S::Pass);
    std::vector<Check> read_back(kReleaseCheckCount);
    for (size_t i = 0; i < kReleaseCheckCount; ++i) {
      // The id is needed because the list is compared with the registry, and the class because an
      // acknowledged status counts as a decision on an advisory check but as review_required on a
      // mandatory one.
      read_back[i].id = check_registry()[i].id;
      read_back[i].check_class = check_registry()[i].check_class;
      read_back[i].status = S::Pass;
    }
    for (const auto& [i, s] : c.statuses) {
      // The same status goes to both forms, so a difference between the two verdicts can come only
      // from the functions.
      set_check_status(r[i], s);
      read_back[i].status = s;
    }
    EXPECT_EQ(derive_overall(r), c.overall);
    EXPECT_EQ(recompute_overall(read_back), c.overall);
  }
}

TEST(OverallVerdict, ReadBackListThatIsNotTheFifteenChecksNeverPasses) {
  // The statuses keep their default values. The first expectation shows that the full list passes
  // this way, so the later results come from the shape of the list.
  std::vector<Check> read_back(kReleaseCheckCount);
  for (size_t i = 0; i < kReleaseCheckCount; ++i) read_back[i].id = check_registry()[i].id;
  EXPECT_EQ(recompute_overall(read_back), Overall::Pass);
  EXPECT_EQ(recompute_overall({}), Overall::TechnicalFail);
  std::vector<Check> fewer(read_back.begin(), read_back.end() - 1);
  EXPECT_EQ(recompute_overall(fewer), Overall::TechnicalFail);
  std::vector<Check> swapped = read_back;
  // All fifteen ids are still there, but two have changed places; order counts as well as content.
  std::swap(swapped[0], swapped[1]);
  EXPECT_EQ(recompute_overall(swapped), Overall::TechnicalFail);
  // Done last, after the copies above were taken. The list is both short and unsafe, and the
  // unsafe status outranks the technical_fail that a short list alone gives.
  read_back[4].status = S::Unsafe;
  read_back.pop_back();
  EXPECT_EQ(recompute_overall(read_back), Overall::Unsafe);
}

// A report read back whose mandatory check is marked acknowledged recomputes
// to review_required.
TEST(OverallVerdict, AcknowledgedMandatoryCheckReadBack) {
  report_testing::ReportArgs a;
  auto built = report_testing::build(a);
  ASSERT_TRUE(built.ok()) << built.error();
  Json tree = *built;
  // Confirms the starting verdict, so that the change of verdict below can be put down to the one
  // edited status.
  ASSERT_EQ(tree["release_check"]["overall"], "pass");
  // The written overall is left at "pass". Parsing still has to succeed, and the contradiction
  // appears when the verdict is recomputed from the checks.
  tree["release_check"]["checks"][2]["status"] = "acknowledged";
  auto report = parse_audit_v2(write_report_json(tree));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(recompute_overall(report->release_check.checks), Overall::ReviewRequired);
}

// End to end: residual identifiers acknowledged by the report's channel.
TEST(OverallVerdict, AcknowledgedDetectionProfileReport) {
  report_testing::ReportArgs a;
  // Comes before the evidence is adjusted, because regions() replaces it.
  a.regions(1);
  a.profile = DetectionProfile{"veskar.detector.builtin-all-regions", "1", std::string(64, 'e')};
  // These page numbers appear unchanged in the findings, as 3 and 4, which is what decision()
  // accepts.
  a.evidence.detector_hit_pages = {3, 4};
  // Makes pages 3 and 4 fall within the stated count; the PDF itself keeps its single page.
  a.page_count = 5;
  auto review = report_testing::build(a);
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ((*review)["release_check"]["overall"], "review_required");
  EXPECT_EQ(report_testing::check_of(*review, kProfile)["evidence"], Json::array({finding(3), finding(4)}));

  // The decision is the one difference from the build above, so the new verdict is due to it.
  a.decisions = {decision()};
  auto acknowledged = report_testing::build(a);
  ASSERT_TRUE(acknowledged.ok()) << acknowledged.error();
  const Json& r = *acknowledged;
  EXPECT_EQ(r["release_check"]["overall"], "pass_with_operator_decisions");
  // An acknowledgement does not turn the report into one where all passed, although the overall
  // verdict is a form of pass.
  EXPECT_EQ(r["all_passed"], false);
  EXPECT_EQ(report_testing::check_of(r, kProfile)["status"], "acknowledged");
  EXPECT_EQ(r["release_check"]["operator_decisions"].size(), 1u);
  EXPECT_TRUE(report_testing::field_table_faults(r).empty());
  // The verdict must also follow from the written text, where the reader has the check classes and
  // statuses to go by.
  auto read = parse_audit_v2(write_report_json(r));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(recompute_overall(read->release_check.checks), Overall::PassWithOperatorDecisions);

  // Accepting them in the other order refuses the report.
  std::swap(a.decisions[0].accepted[0], a.decisions[0].accepted[1]);
  // The refusal passes through the builder with its sentence unchanged, and no report is produced.
  auto refused = report_testing::build(a);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            std::string("the findings the operator accepted are not the findings ") + kProfile + " lists");
}

// Applicable and absent both count as established and are returned in the order given. One
// indeterminate check refuses the whole list.
TEST(EstablishedApplicability, StopsAtTheFirstIndeterminateCheck) {
  using A = ApplicabilityState;
  std::vector<RecomputedApplicability> r = {
      {"veskar.check.region-emptiness", A::Applicable, "report_derived_regions_present"},
      {"veskar.check.form-values", A::Absent, "no_form_surface"}};
  auto ok = collect_established_applicability(r);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<EstablishedApplicability>{
                     {"veskar.check.region-emptiness", A::Applicable, "report_derived_regions_present"},
                     {"veskar.check.form-values", A::Absent, "no_form_surface"}}));
  // Two indeterminate checks are added, and the error must name the first of them with its own
  // evidence code, so the order of the list decides what is reported.
  r.push_back({"veskar.check.semantic-content", A::Indeterminate, "pdf_unreadable"});
  r.push_back({"veskar.check.ocr-layer", A::Indeterminate, "page_tree_unreadable"});
  auto refused = collect_established_applicability(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "applicability of veskar.check.semantic-content could not be established from the delivered PDF "
            "(pdf_unreadable); the report is unverified");
}

}  // namespace
}  // namespace veskar
