// The release-check builder: how applicability becomes the state of a check,
// the classifier run only when the check may apply, the surface refusals,
// the thumbnails amendment, the detail cap and the advisory class.
#include <gtest/gtest.h>

#include "report_fixtures.hpp"
#include "veskar/release/audit_v2_release_checks.hpp"

namespace veskar {
namespace {

using A = ApplicabilityState;
using report_testing::build;
using report_testing::check_of;
using report_testing::ReportArgs;

// Dereferences the lookup directly, so the id must be one the registry holds.
const RegistryRow& row(std::string_view id) { return *registry_row(id, 1); }

// Holds the counter by reference and the classification by value: the counter must outlive the
// classifier, and each run returns the same result. The count shows whether the builder ran the
// classifier at all.
Classifier counted(int& calls, Classification c) {
  return [&calls, c] {
    ++calls;
    return c;
  };
}

// The items differ only in page, 0 to n - 1, and the outcome is chosen separately, so a test can
// combine a passing outcome with evidence or fill the list up to its cap.
Classification with_items(size_t n, CheckOutcome outcome = pass_outcome()) {
  Classification c{.outcome = std::move(outcome)};
  for (size_t i = 0; i < n; ++i) c.evidence.push_back(Evidence{.code = "detector_residual_identifier", .page = i});
  return c;
}

// The classifier would report unsafe with one item, so running it by mistake would show in the
// status and the evidence as well as in the count.
TEST(ReleaseCheck, AbsentIsNotApplicableWithoutRunningTheClassifier) {
  int calls = 0;
  auto r =
      build_release_check(row("veskar.check.form-values"), {"veskar.check.form-values", A::Absent, "no_form_surface"},
                          counted(calls, with_items(1, unsafe_outcome("x"))), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r->status, CheckStatus::NotApplicable);
  EXPECT_EQ(r->json["status"], "not_applicable");
  // For an absent surface the recomputed entry's own evidence code is passed through unchanged.
  EXPECT_EQ(r->json["applicability"], (Json{{"state", "absent"}, {"evidence_code", "no_form_surface"}}));
  EXPECT_EQ(r->json["evidence"], Json::array());
  EXPECT_FALSE(r->json.contains("detail"));
  EXPECT_FALSE(r->advisory);
}

// An unknown applicability is written as applicable, with a fixed evidence code, and adds a
// technical finding to what the classifier says. The original reason, here object_unreadable,
// survives only in the detail.
TEST(ReleaseCheck, IndeterminateNeverPasses) {
  const RegistryRow& form = row("veskar.check.form-values");
  const RecomputedApplicability unknown{"veskar.check.form-values", A::Indeterminate, "object_unreadable"};
  int calls = 0;
  auto passed = build_release_check(form, unknown, counted(calls, with_items(1)), std::nullopt);
  ASSERT_TRUE(passed.ok());
  // The check may apply, so the classifier has to run; its findings must not be lost.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(passed->status, CheckStatus::TechnicalFail);
  EXPECT_EQ(passed->json["applicability"],
            (Json{{"state", "applicable"}, {"evidence_code", "applicability_not_established"}}));
  EXPECT_EQ(passed->json["evidence"].back(), (Json{{"code", "applicability_not_established"}}));
  // One item from the classifier and, after it, the one for the unknown applicability.
  EXPECT_EQ(passed->json["evidence"].size(), 2u);
  EXPECT_EQ(passed->json["detail"], "whether this check applies could not be established (object_unreadable)");

  // Unsafe outranks the technical finding; the details are joined.
  auto unsafe = build_release_check(form, unknown, counted(calls, with_items(0, unsafe_outcome("a field survives"))),
                                    std::nullopt);
  ASSERT_TRUE(unsafe.ok());
  EXPECT_EQ(unsafe->status, CheckStatus::Unsafe);
  // The classifier's detail comes first, then "; " and the applicability sentence.
  EXPECT_EQ(unsafe->json["detail"],
            "a field survives; whether this check applies could not be established (object_unreadable)");

  // The item is added while the list holds at most 59 items; a full list
  // shows the truncation marker instead.
  auto at_59 = build_release_check(form, unknown, counted(calls, with_items(59)), std::nullopt);
  // 59 classifier items and the applicability item would make 60, and at that size the marker
  // takes the last place. With 58 there is still room, so the applicability item stays visible.
  EXPECT_EQ(at_59->json["evidence"].size(), 60u);
  EXPECT_EQ(at_59->json["evidence"].back(), (Json{{"code", "evidence_truncated"}}));
  // The status does not depend on the item being visible: the check still fails when the marker
  // hides it.
  EXPECT_EQ(at_59->status, CheckStatus::TechnicalFail);
  auto at_58 = build_release_check(form, unknown, counted(calls, with_items(58)), std::nullopt);
  EXPECT_EQ(at_58->json["evidence"].back(), (Json{{"code", "applicability_not_established"}}));

  // A state outside the three is treated as not established.
  auto odd =
      build_release_check(form, {"veskar.check.form-values", A(7), "?"}, counted(calls, with_items(0)), std::nullopt);
  // The classifier passes with no items, so the failure comes from the unknown state alone. An
  // unexpected enum value must not lead to a pass.
  EXPECT_EQ(odd->status, CheckStatus::TechnicalFail);
}

// When the check applies, the outcome's status is taken over as it is. Coverage and class come
// from the registry row, not from the classifier.
TEST(ReleaseCheck, ApplicableStatusDetailAndCap) {
  const RegistryRow& r = row("veskar.check.metadata");
  const RecomputedApplicability applies{"veskar.check.metadata", A::Applicable, "registry_always_applicable"};
  int calls = 0;
  struct Case {
    CheckOutcome outcome;
    CheckStatus status;
  } cases[] = {{pass_outcome(), CheckStatus::Pass},
               {review_required("r"), CheckStatus::ReviewRequired},
               {technical_fail("t"), CheckStatus::TechnicalFail},
               {unsafe_outcome("u"), CheckStatus::Unsafe}};
  for (const Case& c : cases) {
    auto out = build_release_check(r, applies, counted(calls, with_items(0, c.outcome)), std::nullopt);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->status, c.status);
    EXPECT_EQ(out->json["status"], enum_name(kCheckStatusNames, c.status));
    // A pass has no "detail" key at all; the other three outcomes carry their message there.
    EXPECT_EQ(out->json.contains("detail"), c.status != CheckStatus::Pass);
    EXPECT_EQ(out->json["coverage"], r.coverage);
    EXPECT_EQ(out->json["version"], 1);
    EXPECT_EQ(out->json["class"], "mandatory_safety");
  }
  // 5000 bytes of two-byte characters: cut on a character boundary.
  std::string long_detail;
  while (long_detail.size() < 5000) long_detail += "\xC3\xA9";
  auto capped =
      build_release_check(r, applies, counted(calls, with_items(0, unsafe_outcome(long_detail))), std::nullopt);
  const std::string detail = capped->json["detail"];
  // The marker is added on top of the cap, not counted in it. It takes 16 bytes, since the
  // ellipsis alone is three bytes in UTF-8.
  EXPECT_LE(detail.size(), kDetailCap + std::string(" \xE2\x80\xA6 (truncated)").size());
  EXPECT_TRUE(detail.ends_with(" \xE2\x80\xA6 (truncated)"));
  // The first 4096 bytes are 2048 whole two-byte characters, so the kept text must match the input
  // exactly up to there.
  EXPECT_EQ(detail.substr(0, 4096), long_detail.substr(0, 4096));
}

// An id missing from the registry is an error that names the check. It must not be read as an
// absent surface, which would turn the check into not applicable.
TEST(ReleaseCheck, RegistryEntryByIdOrRefusal) {
  const std::vector<RecomputedApplicability> registry = {{"veskar.check.metadata", A::Applicable, "x"}};
  EXPECT_EQ(registry_entry(registry, "veskar.check.metadata")->evidence_code, "x");
  auto missing = registry_entry(registry, "veskar.check.thumbnails");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "registry has no check veskar.check.thumbnails");
}

struct SurfaceCase {
  const char* name;
  const char* check;
  // Applied to the evidence of a default report, which builds without a refusal, so the change
  // alone causes the one under test.
  std::function<void(OutputEvidence&)> change;
  const char* finding;
};

// Each of the four checks ruled absent while the inspection found evidence
// on its surface refuses the report, with the first finding of that surface.
TEST(ReleaseCheck, SurfaceRefusals) {
  // Cases that set two conditions fix the order of the findings: a payload or an unread stream is
  // reported ahead of the labels, even with two labels counted.
  const SurfaceCase cases[] = {
      {"string sweep without regions", "veskar.check.removed-byte-survivor",
       [](OutputEvidence& e) { e.string_sweep.kind = StringSweepState::Kind::clean; },
       "a string sweep for removed text ran on a report with no regions"},
      {"valued fields", "veskar.check.form-values",
       [](OutputEvidence& e) {
         e.unplaced_valued_fields = {"1 valued field"};
         e.unplaced_valued_field_count = 1;
       },
       "valued form fields were found in a document with no form surface"},
      {"payload first", "veskar.check.semantic-content",
       [](OutputEvidence& e) {
         e.semantic_text = {SemanticTextState::Kind::on_page, 0, "page 1 carries /ActualText"};
         e.label_sources.total = 2;
       },
       "a semantic-text payload was found"},
      {"unread stream before the labels", "veskar.check.semantic-content",
       [](OutputEvidence& e) {
         e.semantic_text.kind = SemanticTextState::Kind::unproven;
         e.label_sources.total = 2;
       },
       "the semantic-text inspection could not read a stream"},
      {"a label", "veskar.check.semantic-content", [](OutputEvidence& e) { e.label_sources.total = 1; },
       "a text-bearing label was found"},
      {"labels unread", "veskar.check.semantic-content", [](OutputEvidence& e) { e.label_sources.incomplete = true; },
       "the label inspection could not read part of the document"},
      {"label match found", "veskar.check.semantic-content",
       [](OutputEvidence& e) { e.label_match = kLabelMatchFound; }, "the label comparison found removed text"},
      {"label match unfinished", "veskar.check.semantic-content",
       [](OutputEvidence& e) { e.label_match = kLabelMatchNotProven; }, "the label comparison could not finish"},
      {"a layer sequence", "veskar.check.ocr-layer", [](OutputEvidence& e) { e.text_layer.layer_pages = {0}; },
       "a recognised-text sequence was found in a document with none"},
  };
  for (const SurfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh arguments for each case, so evidence from an earlier one cannot trigger the refusal.
    ReportArgs a;
    c.change(a.evidence);
    auto r = build(a);
    ASSERT_FALSE(r.ok());
    // The whole message is compared: a fixed prefix, the check id, and the finding in parentheses.
    // Changing any wording in the builder means changing it here.
    EXPECT_EQ(r.error(), std::string("refusing to build an audit-v2 result: ") + c.check +
                             " is not applicable to this PDF, but the inspection found evidence on its surface (" +
                             c.finding + ")");
  }
  // A clean file has none.
  EXPECT_TRUE(build(ReportArgs()).ok());
}

// The two region checks become not applicable for different reasons: without regions both are
// ruled out, while regions without removed text rule out only the byte-survivor check.
TEST(ReleaseCheck, RegionChecksWithoutRegionsOrRemovedText) {
  auto presented = build(ReportArgs().presented());
  ASSERT_TRUE(presented.ok()) << presented.error();
  for (const char* id : {"veskar.check.region-emptiness", "veskar.check.removed-byte-survivor"}) {
    const Json& c = check_of(*presented, id);
    EXPECT_EQ(c["status"], "not_applicable");
    // This code is derived from the report's own lack of regions, not from the file's contents.
    EXPECT_EQ(c["applicability"], (Json{{"state", "absent"}, {"evidence_code", "report_derived_no_regions"}}));
    EXPECT_EQ(c["evidence"], Json::array());
    EXPECT_FALSE(c.contains("detail"));
  }

  ReportArgs a;
  a.regions(2);
  auto no_text = build(a);
  ASSERT_TRUE(no_text.ok()) << no_text.error();
  EXPECT_EQ(check_of(*no_text, "veskar.check.removed-byte-survivor")["applicability"],
            (Json{{"state", "absent"}, {"evidence_code", "report_derived_no_region_byte_searched"}}));
  // With two regions there is something to inspect, so this check runs and passes although no text
  // was removed.
  EXPECT_EQ(check_of(*no_text, "veskar.check.region-emptiness")["status"], "pass");
  // Even a clean sweep is a contradiction here. With nothing to search for, no sweep should have
  // run, so its result refuses the report.
  a.evidence.string_sweep.kind = StringSweepState::Kind::clean;
  auto swept = build(a);
  ASSERT_FALSE(swept.ok());
  EXPECT_EQ(swept.error(),
            "refusing to build an audit-v2 result: veskar.check.removed-byte-survivor is not applicable to this PDF, "
            "but the inspection found evidence on its surface (a string sweep for removed text ran on a report with "
            "no regions)");
}

// A file the registry cannot read: every file-derived check is applicable
// with applicability_not_established and technical_fail, even though its
// classifier found nothing.
TEST(ReleaseCheck, UnreadableFileLeavesSurfacesNotEstablished) {
  ReportArgs a;
  // Only a header line and no objects, so the registry cannot tell whether a form, semantic or
  // recognised-text surface exists.
  a.pdf = "%PDF-1.7\nnot a document";
  auto r = build(a);
  // An unreadable file still gives a report. The uncertainty shows up as failed checks, not as a
  // refusal to build.
  ASSERT_TRUE(r.ok()) << r.error();
  for (const char* id : {"veskar.check.form-values", "veskar.check.semantic-content", "veskar.check.ocr-layer"}) {
    SCOPED_TRACE(id);
    const Json& c = check_of(*r, id);
    EXPECT_EQ(c["status"], "technical_fail");
    EXPECT_EQ(c["applicability"]["evidence_code"], "applicability_not_established");
    EXPECT_EQ(c["evidence"].back(), (Json{{"code", "applicability_not_established"}}));
    // Only the start is compared, which leaves the reason in the parentheses open. It also shows
    // that no classifier detail was joined in front.
    EXPECT_TRUE(c["detail"].get<std::string>().starts_with("whether this check applies could not be established ("));
  }
  // The failed checks carry through to the overall result, and all_passed turns false.
  EXPECT_EQ((*r)["release_check"]["overall"], "technical_fail");
  EXPECT_EQ((*r)["all_passed"], false);
}

// Thumbnail evidence gives unsafe, while provenance findings without it give technical_fail, each
// with its own evidence code.
TEST(ReleaseCheck, ThumbnailsAmendment) {
  ReportArgs a;
  a.evidence.thumbnails = "page 1 keeps /Thumb";
  auto r = build(a);
  ASSERT_TRUE(r.ok());
  const Json& t = check_of(*r, "veskar.check.thumbnails");
  EXPECT_EQ(t["status"], "unsafe");
  // The detail is a fixed sentence. The text set in the evidence, "page 1 keeps /Thumb", is not
  // quoted.
  EXPECT_EQ(t["detail"], "a page thumbnail survives or a page could not be re-read (cause not classified)");
  EXPECT_EQ(t["evidence"], Json::array({Json{{"code", "thumbnails_check_failed"}}}));

  // Clears the first finding so that the provenance flag alone decides the second result.
  a.evidence.thumbnails.reset();
  a.evidence.provenance_findings = true;
  auto ambiguous = build(a);
  ASSERT_TRUE(ambiguous.ok());
  const Json& u = check_of(*ambiguous, "veskar.check.thumbnails");
  EXPECT_EQ(u["status"], "technical_fail");
  EXPECT_EQ(u["evidence"], Json::array({Json{{"code", "object_graph_ambiguous"}}}));
  EXPECT_EQ(u["detail"], std::string(kObjectAmbiguityMessage));
}

TEST(ReleaseCheck, OnlyTheDetectionProfileCheckIsAdvisory) {
  ReportArgs a;
  a.regions(1);
  // Asking for a profile makes the detection-profile check applicable, as its evidence code at the
  // end of this test shows.
  a.profile = DetectionProfile{"veskar.detector.builtin-all-regions", std::nullopt, std::nullopt};
  auto r = build(a);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& checks = (*r)["release_check"]["checks"];
  ASSERT_EQ(checks.size(), kReleaseCheckCount);
  for (size_t i = 0; i < kReleaseCheckCount; ++i) {
    // Compares by position: the report lists the checks in registry order, so moving a registry
    // row moves it in the report too.
    EXPECT_EQ(checks[i]["id"], check_registry()[i].id);
    EXPECT_EQ(checks[i]["class"],
              checks[i]["id"] == "veskar.check.detection-profile" ? "advisory_judgment" : "mandatory_safety");
  }
  EXPECT_EQ(check_of(*r, "veskar.check.detection-profile")["applicability"],
            (Json{{"state", "applicable"}, {"evidence_code", "report_derived_detection_profile_requested"}}));
}

}  // namespace
}  // namespace veskar
