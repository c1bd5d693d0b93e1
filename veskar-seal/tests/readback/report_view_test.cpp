// The view of a validated report: file facts read from the report, the state
// from the validated verdict, the detection-profile and recognised-text layer
// lines, and bytes the strict reader refuses.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "readback_fixtures.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/detect/profile.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/views/check_validate.hpp"
#include "veskar/views/report_view.hpp"

namespace veskar {
namespace {

using readback_testing::Built;

// Reduces notes to their text so that a test can compare whole lists. It also fails if a note
// carries pages or regions, which the comparison of texts alone would let slip.
std::vector<std::string> texts(const std::vector<ResultNote>& notes) {
  std::vector<std::string> out;
  for (const ResultNote& n : notes) {
    EXPECT_FALSE(n.pages.has_value()) << n.text;
    EXPECT_FALSE(n.regions.has_value()) << n.text;
    out.push_back(n.text);
  }
  return out;
}

// A delivery sealed as staging seals it, validated as Verify validates it.
struct Validated {
  readback_testing::SealedDelivery delivery;
  // Stays default-constructed when validation fails. Tests that depend on the verdict therefore
  // assert on overall first.
  ValidatedAuditV2 validated;
};

// Seals the arguments, finds the seal again in the finished PDF, binds it to the report's bytes
// and validates in release mode. The verdict thus comes from reading the file back and not from
// the builder.
Validated validated_delivery(const report_testing::ReportArgs& args) {
  Validated out{readback_testing::seal_delivery(args), {}};
  // A view into out.delivery.pdf and not a copy, valid only while that vector is left alone.
  const std::string_view pdf(reinterpret_cast<const char*>(out.delivery.pdf.data()), out.delivery.pdf.size());
  auto binding = seal_binding(detect_seal(out.delivery.pdf), seal_v2::as_bytes(out.delivery.report));
  auto validated = validate_audit_v2(out.delivery.report, binding, pdf, ReleaseMode::Release);
  if (!validated.ok()) {
    ADD_FAILURE() << validated.error();
    return out;
  }
  out.validated = std::move(validated).value();
  return out;
}

// Cached because sealing and validating is the costly part. The tests that use it change copies of
// the report and never this object.
const Validated& passed_delivery() {
  static const Validated v = validated_delivery(readback_testing::release_args(Built::Pass));
  return v;
}

// Borrows the vector's memory without copying, so the vector must outlive the view. Passing a
// temporary is fine only within the same full expression.
std::string_view pdf_text(const std::vector<uint8_t>& pdf) {
  return {reinterpret_cast<const char*>(pdf.data()), pdf.size()};
}

// The view of the passed delivery's report with one member of its tree
// replaced: what the view reads from the report, not from the validation.
CheckResultView view_with(const std::function<void(Json&)>& change) {
  // The validated result and the PDF stay those of the unchanged delivery; only the report text
  // handed to the view is altered. Nothing is sealed or validated again, so a change that
  // validation would refuse can still be tried.
  const Validated& v = passed_delivery();
  Json tree = *parse_json(v.delivery.report);
  change(tree);
  return check_view_from_report(write_report_json(tree), pdf_text(v.delivery.pdf), v.validated).view;
}

// Pins each fact by its source: times, version and pages come from the report, while hash and size
// are those of the sealed PDF itself.
TEST(ReportView, FileFactsFromTheReport) {
  const Validated& v = passed_delivery();
  const ReportView seen = check_view_from_report(v.delivery.report, pdf_text(v.delivery.pdf), v.validated);
  EXPECT_EQ(seen.view.state, CheckState::SafeToSend);
  EXPECT_FALSE(seen.view.blocking);
  EXPECT_EQ(seen.view.checked_at, "2026-12-14T10:00:00.000Z");
  EXPECT_EQ(seen.view.veskar_version, "0.9.0");
  // The expected hash is taken over the delivered bytes, seal included. The report inside cannot
  // contain this value, since it was written before the file was sealed.
  EXPECT_EQ(seen.view.sha256, sha256_hex(v.delivery.pdf));
  EXPECT_EQ(seen.view.size_bytes, v.delivery.pdf.size());
  EXPECT_EQ(seen.view.pages_total, 1u);
  EXPECT_EQ(seen.view.pages_read, 1u);
  EXPECT_EQ(seen.view.decision_channel, DecisionChannel::HumanDesktop);
  EXPECT_EQ(texts(seen.view.decided_by),
            (std::vector<std::string>{"Decided by: a person, in the Veskar app.",
                                      "This is what the sealed report records. It does not prove who made the "
                                      "decision."}));
  // The released built-in profile, named and with its digest.
  EXPECT_EQ(texts(seen.view.detection_profile),
            (std::vector<std::string>{"Detection profile: Veskar built-in detector (all regions), revision 1.",
                                      "Profile content SHA-256: " + *builtin_detection_profile().sha256}));
  // release_args declares no text layer, so there must be no lines about one, not even a line
  // saying that it is missing.
  EXPECT_TRUE(seen.view.ocr_layer.empty());
}

// A value that breaks the rules is shown as an empty string and never as recorded, so malformed
// text in a report does not reach the reader.
TEST(ReportView, CreatedAtAndVersionRules) {
  struct Case {
    std::string created_at;
    std::string checked_at;
  };
  // Lower-case t and z are accepted and raised to capitals, and an offset such as +05:30 is kept.
  // The calendar counts as well: 29 February exists in 2024 but not in 2023, so the second date
  // gives an empty string. A space in place of the T is refused.
  for (const Case& c : std::vector<Case>{{"2024-02-29T10:00:00z", "2024-02-29T10:00:00Z"},
                                         {"2024-01-01t00:00:00+05:30", "2024-01-01T00:00:00+05:30"},
                                         {"2023-02-29T10:00:00Z", ""},
                                         {"2024-02-29 10:00:00Z", ""},
                                         {"", ""}}) {
    const CheckResultView view = view_with([&](Json& t) { t["created_at"] = c.created_at; });
    EXPECT_EQ(view.checked_at, c.checked_at) << c.created_at;
  }
  // A number where text belongs must give the same empty result and not an exception.
  EXPECT_EQ(view_with([](Json& t) { t["created_at"] = 20240229; }).checked_at, "");

  struct Version {
    std::string recorded;
    bool kept;
  };
  // Accepted are three dot-separated numbers with an optional suffix after a hyphen. The length
  // limit is 64 bytes, tested from both sides: ".2.3-a" has 6 bytes, so 58 digits before it make
  // 64 and are kept, while 59 make 65 and are dropped.
  for (const Version& c : std::vector<Version>{{"2.3.1", true},
                                               {"2.3.2-beta.2", true},
                                               {"10.20.30-rc-1", true},
                                               {std::string(58, '1') + ".2.3-a", true},  // 64 bytes
                                               {"2.3", false},
                                               {"2.3.1.4", false},
                                               {"v2.3.1", false},
                                               {"2.3.1-", false},
                                               {"2.3.1-beta_2", false},
                                               {"2..1", false},
                                               {"2.3.x", false},
                                               {std::string(59, '1') + ".2.3-a", false},  // 65 bytes
                                               {"", false}}) {
    const CheckResultView view = view_with([&](Json& t) { t["provenance"]["veskar_version"] = c.recorded; });
    EXPECT_EQ(view.veskar_version, c.kept ? c.recorded : "") << c.recorded;
    // The same table is run against recorded_version directly, so the view and the function cannot
    // drift apart.
    EXPECT_EQ(recorded_version(c.recorded), c.kept ? c.recorded : "") << c.recorded;
  }
}

// Bytes the strict reader refuses show nothing of the report: no facts,
// pages, checks or layer lines; only the validated verdict and the file's own
// facts. Validation reads the same bytes with the same reader, so this is
// never what a person sees of a report validation accepted.
TEST(ReportView, RefusedBytesLeaveTheReportOut) {
  const Validated& v = passed_delivery();
  const Json tree = *parse_json(v.delivery.report);
  // Works on a fresh copy of the tree each time, so a case holds one change and the cases do not
  // add up.
  const auto changed = [&](const std::function<void(Json&)>& change) {
    Json t = tree;
    change(t);
    return write_report_json(t);
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first four inputs are not usable records at all. The last four are the real report with a
  // single member wrong, missing, unknown or out of range, which shows that one bad member is
  // enough to drop the whole report.
  const std::vector<Case> cases = {
      {"cut short", "{\"created_at\":"},
      {"not UTF-8", "\xff\xfe"},
      {"nested deeper than the reader goes", "{\"page_count\":" + std::string(200, '[') + std::string(200, ']') + "}"},
      {"not a record", "null"},
      {"a member of the wrong type", changed([](Json& t) { t["page_count"] = "1"; })},
      {"a missing member", changed([](Json& t) { t["release_check"]["checks"][0].erase("status"); })},
      {"an unknown member", changed([](Json& t) { t["verdict"] = "safe"; })},
      {"a status outside the names", changed([](Json& t) { t["release_check"]["checks"][0]["status"] = "fine"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportView seen = check_view_from_report(c.bytes, pdf_text(v.delivery.pdf), v.validated);
    EXPECT_EQ(seen.view.checked_at, "");
    EXPECT_EQ(seen.view.veskar_version, "");
    EXPECT_EQ(seen.view.pages_total, 0u);
    EXPECT_EQ(seen.view.pages_read, 0u);
    // Hash and size survive because they are worked out from the PDF bytes, which are intact in
    // each case.
    EXPECT_EQ(seen.view.sha256, sha256_hex(v.delivery.pdf));
    EXPECT_EQ(seen.view.size_bytes, v.delivery.pdf.size());
    // The state follows the validated result passed in beside the bytes, and that still belongs to
    // the good delivery.
    EXPECT_EQ(seen.view.state, CheckState::SafeToSend);
    // The verdict sentence remains, but its page count comes from the report and so falls to 0.
    EXPECT_EQ(seen.view.summary, "Every mandatory check that applies to this file passed. 0 pages checked.");
    for (const auto* list : {&seen.view.checked, &seen.view.problems, &seen.view.review, &seen.view.information,
                             &seen.view.decisions, &seen.view.reasons, &seen.view.ocr_layer, &seen.not_applicable}) {
      EXPECT_TRUE(list->empty());
    }
    // The limitation notes are fixed text and do not depend on the report, so they are all that is
    // left in this list.
    EXPECT_EQ(seen.view.not_checked.size(), kLimitationNotes.size());
  }
}

// A technical failure leads to the state CannotVerify, which does not count as blocking. The notes
// on checks that did not apply are returned on their own and must also appear among the things not
// checked.
TEST(ReportView, TechnicalFailCannotVerifyAndItsNotApplicableLinesTwice) {
  const Validated v = validated_delivery(readback_testing::release_args(Built::TechnicalFail));
  // Stops here if the fixture did not reach the intended verdict, since the expectations below
  // would then say nothing about a technical failure.
  ASSERT_EQ(v.validated.overall, Overall::TechnicalFail);
  const ReportView seen = check_view_from_report(v.delivery.report, pdf_text(v.delivery.pdf), v.validated);
  EXPECT_EQ(seen.view.state, CheckState::CannotVerify);
  EXPECT_FALSE(seen.view.blocking);
  // Guards the loop below, which would pass without checking anything if the list were empty.
  ASSERT_FALSE(seen.not_applicable.empty());
  for (const ResultNote& note : seen.not_applicable) {
    EXPECT_NE(std::find(seen.view.not_checked.begin(), seen.view.not_checked.end(), note), seen.view.not_checked.end())
        << note.text;
  }
  // Pins one concrete line, because the loop above only compares the two lists with each other and
  // would accept the same wrong wording in both.
  EXPECT_NE(std::find_if(seen.not_applicable.begin(), seen.not_applicable.end(),
                         [](const ResultNote& n) { return n.text == "Form fields: none in this file"; }),
            seen.not_applicable.end());
}

TEST(ReportView, DetectionProfileLines) {
  using Profile = decltype(ReleaseCheckView::detection_profile)::value_type;
  using Recognised = decltype(Profile::recognised)::value_type;
  // Taken from the built-in profile and not written out, so the test keeps up when a new revision
  // changes the digest.
  const std::string released = *builtin_detection_profile().sha256;
  // 63 times e and one f make 64 hex digits, the length of a SHA-256 digest. The value is well
  // formed and merely not a released one.
  const std::string other = std::string(63, 'e') + "f";
  struct Case {
    const char* name;
    std::optional<Profile> profile;
    std::vector<std::string> lines;
  };
  // A profile that is present but has no hash. It differs from nullopt in the table below: nullopt
  // gives no lines, while this gives one line saying that the hash was not recorded.
  Profile no_hash;
  Profile known;
  known.content_sha256 = released;
  // The test fills in the recognised revision by hand, since no report is parsed here. In the
  // unknown profile it stays unset beside a hash that is present.
  known.recognised = Recognised{"veskar.detector.builtin-all-regions", 1, "Veskar built-in detector (all regions)"};
  Profile unknown;
  unknown.content_sha256 = other;
  const std::vector<Case> cases = {
      {"no detection profile", std::nullopt, {}},
      {"no content hash",
       no_hash,
       {"Detection profile: its content hash was not recorded. This report was made before Veskar recorded it."}},
      {"a released profile",
       known,
       {"Detection profile: Veskar built-in detector (all regions), revision 1.",
        "Profile content SHA-256: " + released}},
      {"another hash",
       unknown,
       {"Detection profile: not a revision this version of Veskar released. Its content hash is below.",
        "Profile content SHA-256: " + other}},
  };
  for (const Case& c : cases) {
    // A default view with just this one member set, so the lines can depend on nothing else in a
    // report.
    ReleaseCheckView view;
    view.detection_profile = c.profile;
    EXPECT_EQ(texts(detection_profile_lines(view)), c.lines) << c.name;
  }
}

// The declared layer of the recognised-text cases: pages 0 to 2 examined,
// page 4 not examined for |reason|; beside it the report's checks, with an
// ocr-layer check of |ocr_status| when there is one.
struct LayerReport {
  std::optional<DeclaredOcrLayerV2> layer;
  std::vector<Check> checks;
};

// Sets the id and the status and leaves the rest of the check at its defaults.
Check layer_check(std::string_view id, CheckStatus status) {
  Check c;
  c.id = std::string(id);
  c.status = status;
  return c;
}

// The page is a zero-based index, while the lines shown to people count from one, so index 4 is
// printed as page 5.
DeclaredOcrPageV2 unexamined_page(uint64_t page, std::optional<std::string> reason) {
  return DeclaredOcrPageV2{.page = page, .examined = false, .reason = std::move(reason)};
}

// Indexes 0 to 2 become "pages 1–3" in the expected lines and index 4 becomes "page 5". Index 3
// has no entry at all, and no line may mention page 4.
LayerReport layer_report(std::optional<CheckStatus> ocr_status, std::string reason = "timeout") {
  DeclaredOcrLayerV2 layer;
  layer.asserted = OcrAssertionV2{.engine = "tesseract",
                                  .version = "5.3.0",
                                  .lang = "eng",
                                  .min_confidence = 60,
                                  .render_scale = 2.0,
                                  .candidate_sha256 = std::string(64, 'c')};
  for (uint64_t p = 0; p < 3; ++p) {
    layer.pages.push_back(
        DeclaredOcrPageV2{.page = p, .examined = true, .words = 12, .text_sha256 = std::string(64, 'd')});
  }
  layer.pages.push_back(unexamined_page(4, std::move(reason)));
  // An unrelated passing check comes first, so the layer's check has to be found by its id and not
  // by its position. Without an ocr_status it is the only check, and its pass must not be taken
  // for the layer's.
  LayerReport report{layer, {layer_check("veskar.check.metadata", CheckStatus::Pass)}};
  if (ocr_status) report.checks.push_back(layer_check("veskar.check.ocr-layer", *ocr_status));
  return report;
}

// Engine, version, language and confidence are the values set in layer_report. The render scale
// and the candidate digest are declared as well but not shown.
constexpr const char* kProducerLine =
    "The producer reports the text was recognised by tesseract 5.3.0 (language eng, confidence at least 60). That is "
    "the producer's testimony, not something Veskar verified.";
constexpr const char* kNotOriginal =
    "Recognised text is not the original text of the document and may be incomplete or wrong.";
// Expected only where the ocr-layer check passed, because it states a result that Veskar worked
// out itself.
constexpr const char* kRecomputed =
    "No recognised word lies inside a redaction. This was checked by recomputing word positions from the delivered "
    "file.";

// The wording depends on the ocr-layer check. With a pass the layer is stated as fact. Otherwise
// each statement is put as something the report says, and the line about recomputed word positions
// is left out.
TEST(ReportView, RecognisedTextLayerLines) {
  // For a check that is absent or ended in a technical failure: nothing was established either
  // way.
  const std::string unconfirmed =
      "The report says pages 1–3 carry a text layer that Veskar wrote from the page images after redaction. It could "
      "not be checked against the delivered file, so that is not confirmed.";
  // For a check that ran and was not passed. An acknowledged result belongs here too, since a
  // person accepting it does not confirm the layer.
  const std::string failed =
      "The report says pages 1–3 carry a text layer that Veskar wrote from the page images after redaction. Checked "
      "against the delivered file, the layer did not pass, so that is not confirmed.";
  // Without a pass, even the line about the page that was not examined is worded as the report's
  // claim.
  const std::string reported_page5 =
      "The report says page 5 was not examined (recognition took too long) and carries no layer.";
  using enum CheckStatus;
  struct Case {
    const char* name;
    LayerReport report;
    std::vector<std::string> lines;
  };
  // Confidence is a percentage, so 101 is the first value above the range, and the whole layer
  // then gives no lines. 256 guards against narrowing: cut to eight bits it would become 0 and
  // look acceptable.
  LayerReport confidence_101 = layer_report(Pass);
  confidence_101.layer->asserted.min_confidence = 101;
  LayerReport confidence_256 = layer_report(Pass);
  confidence_256.layer->asserted.min_confidence = 256;
  LayerReport only_unexamined = layer_report(Pass, "render_failed");
  auto& pages = only_unexamined.layer->pages;
  // Drops the three examined pages and leaves index 4. With no page carrying a layer, the lines
  // about the producer and the original text must go too.
  pages.erase(pages.begin(), pages.begin() + 3);
  pages.push_back(unexamined_page(5, "unknown"));
  pages.push_back(unexamined_page(6, "unknown"));
  pages.push_back(unexamined_page(7, "render_failed"));
  // Reasons are matched exactly, so the capital T makes this an unknown one, printed as no reason
  // recorded. It still gets its own line, apart from the "unknown" pages with the same wording,
  // because grouping goes by the recorded reason. The groups are 4 and 7 (printed 5, 8), 5 and 6
  // (printed 6–7), and 9 (printed 10).
  pages.push_back(unexamined_page(9, "Timeout"));
  pages.push_back(unexamined_page(10, std::nullopt));  // no reason: no line
  LayerReport one_page = layer_report(Pass, "cancelled");
  auto& one_page_pages = one_page.layer->pages;
  // Removes indexes 1 and 2 and leaves page 0 examined and page 4 not, which brings out the
  // singular wording "Page 1 carries".
  one_page_pages.erase(one_page_pages.begin() + 1, one_page_pages.begin() + 3);
  // The case with no declared layer still has a passing ocr-layer check: a check alone must not
  // produce lines about a layer that the report does not declare.
  const std::vector<Case> cases = {
      {"passed",
       layer_report(Pass),
       {"Pages 1–3 carry a text layer that Veskar wrote from the page images after redaction.", kProducerLine,
        kNotOriginal, kRecomputed, "Page 5 was not examined (recognition took too long) and carries no layer."}},
      {"not passed", layer_report(ReviewRequired), {failed, kProducerLine, kNotOriginal, reported_page5}},
      {"unsafe", layer_report(Unsafe), {failed, kProducerLine, kNotOriginal, reported_page5}},
      {"acknowledged", layer_report(Acknowledged), {failed, kProducerLine, kNotOriginal, reported_page5}},
      {"no ocr-layer check", layer_report(std::nullopt), {unconfirmed, kProducerLine, kNotOriginal, reported_page5}},
      {"technical_fail", layer_report(TechnicalFail), {unconfirmed, kProducerLine, kNotOriginal, reported_page5}},
      {"one page examined",
       one_page,
       {"Page 1 carries a text layer that Veskar wrote from the page images after redaction.", kProducerLine,
        kNotOriginal, kRecomputed, "Page 5 was not examined (recognition was cancelled) and carries no layer."}},
      {"reasons grouped in order of first appearance",
       only_unexamined,
       {"Pages 5, 8 were not examined (the page could not be rendered) and carry no layer.",
        "Pages 6–7 were not examined (no reason was recorded) and carry no layer.",
        "Page 10 was not examined (no reason was recorded) and carries no layer."}},
      {"no declared layer", LayerReport{std::nullopt, layer_report(Pass).checks}, {}},
      {"min_confidence 101", confidence_101, {}},
      {"min_confidence 256", confidence_256, {}},
  };
  // Compares whole lists, so a missing, extra or reordered line fails as well as a changed word.
  for (const Case& c : cases) EXPECT_EQ(texts(ocr_layer_lines(c.report.layer, c.report.checks)), c.lines) << c.name;
}

// A real release report declaring a layer, sealed, validated and viewed: the
// lines reach the view.
TEST(ReportView, DeclaredLayerOfASealedReport) {
  report_testing::ReportArgs args = readback_testing::release_args(Built::Pass);
  // Page indexes up to 4 are declared below, so the report needs five pages for the last one to be
  // in range.
  args.page_count = 5;
  TextLayerDeclaration layer;
  // The values match those in layer_report, so the lines expected at the end are the same as in
  // the "passed" case above. The members are given by position here, with the digest ahead of the
  // scale and the confidence.
  layer.assertion = OcrAssertion{"tesseract", "5.3.0", "eng", std::string(64, 'c'), 2.0, 60};
  for (size_t p = 0; p < 3; ++p) {
    layer.pages.push_back(LayerPageDeclaration{p, true, 12, std::string(64, 'd'), std::nullopt, std::nullopt});
  }
  layer.pages.push_back(LayerPageDeclaration{4, false, std::nullopt, std::nullopt, std::nullopt, "timeout"});
  args.evidence.declared_text_layer = layer;
  const Validated v = validated_delivery(args);
  // The declared layer must leave the verdict at a pass. With another outcome the wording would
  // change, and the comparison below would fail for a less obvious reason.
  ASSERT_EQ(v.validated.overall, Overall::Pass);
  const ReportView seen = check_view_from_report(v.delivery.report, pdf_text(v.delivery.pdf), v.validated);
  EXPECT_EQ(
      texts(seen.view.ocr_layer),
      (std::vector<std::string>{"Pages 1–3 carry a text layer that Veskar wrote from the page images after redaction.",
                                kProducerLine, kNotOriginal, kRecomputed,
                                "Page 5 was not examined (recognition took too long) and carries no layer."}));
}

}  // namespace
}  // namespace veskar
