// The report builder end to end: documents Ghostscript and our fixture
// writer made, redacted by the engine, re-read by verify_candidate, and
// built into a release report that reads back strictly. A region whose only
// removal is a form's text, or an opaque removal, counts as removed text: its
// report is built (no refusal) with the removed-byte search applicable.
#include <gtest/gtest.h>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "report_fixtures.hpp"
#include "veskar/engine/candidate.hpp"
#include "veskar/release/audit_v2_build.hpp"

namespace veskar {
namespace {

using namespace veskar::testing;
using report_testing::check_of;

struct Delivery {
  WorkDir dir;
  RedactionOutcome outcome;
  Result<OutputEvidence, EngineError> evidence = fail(EngineError::verification("not run"));
  std::string output;
};

// deliver redacts |input| under |regions| and verifies the written candidate.
void deliver(const std::string& input, const std::vector<RegionSpec>& regions, Delivery& d) {
  auto outcome = redact(input, regions);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  d.outcome = std::move(*outcome);
  d.output = text_of(d.outcome.output);
  auto dir = make_work_dir("veskar-report-e2e-");
  ASSERT_TRUE(dir.ok());
  d.dir = std::move(dir).value();
  const std::string path = d.dir.file("candidate.pdf");
  ASSERT_TRUE(write_new_private_file(path, bytes_of(d.output)).ok());
  d.evidence =
      verify_candidate(path, regions, d.outcome.removed_texts, engine_qpdf(), d.outcome.labels, d.outcome.text_layer);
  ASSERT_TRUE(d.evidence.ok()) << engine_error_text(d.evidence.error());
  wipe_removed_texts(d.outcome.removed_texts);
}

Result<Json> report_of(const Delivery& d, const std::vector<RegionSpec>& regions, uint64_t pages) {
  report_testing::ReportArgs a;
  a.evidence = *d.evidence;
  a.pdf = d.output;
  a.page_count = pages;
  a.warnings = d.outcome.engine_warnings;
  a.entries.clear();
  for (const RegionSpec& r : regions) {
    a.entries.push_back({"2026-01-02T03:04:05Z", r.reason_code, r.page, r.x, r.y, r.width, r.height});
  }
  auto built = report_testing::build(a);
  if (built.ok()) {
    for (const std::string& fault : report_testing::field_table_faults(*built)) ADD_FAILURE() << fault;
    auto read = parse_audit_v2(write_report_json(*built));
    EXPECT_TRUE(read.ok()) << read.error();
  }
  return built;
}

TEST(ReportEndToEnd, RegionOverAFormsTextOnly) {
  const std::string input = make_pdf(ps_form_image_document());
  ASSERT_FALSE(input.empty());
  auto echo = word_region(input, 0, "Echo");
  ASSERT_TRUE(echo);
  const std::vector<RegionSpec> regions = {*echo};
  Delivery d;
  ASSERT_NO_FATAL_FAILURE(deliver(input, regions, d));
  ASSERT_EQ(d.evidence->region_removed_text, std::vector<bool>{true});
  // The word went from a rewritten copy of the form by its code, so the
  // region is searched for it like page text; the form's two other
  // placements, outside the region, still draw it, and the search says so.
  ASSERT_EQ(d.evidence->region_searched, std::vector<bool>{true});

  auto r = report_of(d, regions, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE((*r)["release_check"].contains("no_removed_text"));
  const Json& survivor = check_of(*r, "veskar.check.removed-byte-survivor");
  EXPECT_EQ(survivor["applicability"],
            (Json{{"state", "applicable"}, {"evidence_code", "report_derived_regions_present"}}));
  EXPECT_EQ(survivor["evidence"][0], (Json{{"code", "removed_text_recoverable"}, {"page", 0}, {"region_index", 0}}));
  EXPECT_EQ(survivor["status"], "unsafe") << warnings_of(d.outcome);
}

TEST(ReportEndToEnd, ImageOnlyRegion) {
  const std::string input = make_pdf(ps_form_image_document());
  ASSERT_FALSE(input.empty());
  const std::vector<RegionSpec> regions = {box(0, 320, 320, 40, 40)};
  Delivery d;
  ASSERT_NO_FATAL_FAILURE(deliver(input, regions, d));
  ASSERT_EQ(d.evidence->region_removed_text, std::vector<bool>{false});
  auto r = report_of(d, regions, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["release_check"]["no_removed_text"], true);
  const Json& survivor = check_of(*r, "veskar.check.removed-byte-survivor");
  EXPECT_EQ(survivor["status"], "not_applicable");
  EXPECT_EQ(survivor["applicability"]["evidence_code"], "report_derived_no_region_byte_searched");
  EXPECT_EQ(check_of(*r, "veskar.check.region-emptiness")["status"], "pass");
}

TEST(ReportEndToEnd, MissingXObjectUnderARegion) {
  const std::string input =
      report_testing::one_page_pdf("BT /F1 12 Tf 72 650 Td (Kept line) Tj ET q 50 0 0 50 72 690 cm /Missing Do Q");
  const std::vector<RegionSpec> regions = {box(0, 70, 680, 60, 70)};
  Delivery d;
  ASSERT_NO_FATAL_FAILURE(deliver(input, regions, d));
  ASSERT_TRUE(has_kind(d.outcome, EngineWarningKind::engine_xobject_unresolvable)) << warnings_of(d.outcome);
  auto r = report_of(d, regions, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(check_of(*r, "veskar.check.removed-byte-survivor")["applicability"]["state"], "applicable");
  EXPECT_FALSE((*r)["release_check"].contains("no_removed_text"));
  const Json& region = check_of(*r, "veskar.check.region-emptiness");
  EXPECT_NE(region["status"], "pass");
  EXPECT_NE((*r)["release_check"]["overall"], "pass");
  EXPECT_EQ((*r)["all_passed"], false);
}

// two_copies_document: "Alice Smith" on page 0, and a second copy drawn on
// page 1 by a form, as a hex string.
std::string two_copies_document() {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  const std::string resources = "/Resources << /Font << /F1 7 0 R >> /XObject << /Fm1 8 0 R >> >>";
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 4 0 R >>");
  pdf.stream(4, "", "BT /F1 18 Tf 72 700 Td (Alice Smith) Tj ET\nBT /F1 12 Tf 72 600 Td (Nothing else here) Tj ET\n");
  pdf.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 6 0 R >>");
  pdf.stream(6, "", "BT /F1 12 Tf 72 650 Td (A second page) Tj ET\nq 1 0 0 1 72 400 cm /Fm1 Do Q\n");
  pdf.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 400 40] /Resources << /Font << /F1 7 0 R >> >>",
             "BT /F1 14 Tf 0 10 Td <416C69636520536D697468> Tj ET\n");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

TEST(ReportEndToEnd, ACopyLeftWhereItWasNotMarkedIsKeptOrRecoverableByWhatMarkedIt) {
  const std::string input = two_copies_document();
  auto alice = word_region(input, 0, "Alice");
  auto smith = word_region(input, 0, "Smith");
  ASSERT_TRUE(alice && smith);
  RegionSpec name = *alice;
  name.width = smith->x + smith->width - alice->x;
  struct Case {
    const char* name;
    const char* reason;
    const char* status;
    Json evidence;
  };
  const Case cases[] = {
      // One occurrence replaced, or one marked by hand: the copy page 2
      // draws was kept, and the person reviews it.
      {"one occurrence replaced", "REPLACE", "review_required",
       Json::parse(R"([{"code": "removed_text_kept_elsewhere", "page": 1, "region_index": 0}])")},
      {"a hand mark", "MANUAL|PII", "review_required",
       Json::parse(R"([{"code": "removed_text_kept_elsewhere", "page": 1, "region_index": 0}])")},
      // A name list removes every copy it finds: one left is recoverable.
      {"a name list", "NAME_LIST=>Person A", "unsafe",
       Json::parse(R"([{"code": "removed_text_recoverable", "page": 0, "region_index": 0},
                       {"code": "removed_text_found_on_page", "page": 1, "region_index": 0}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    name.reason_code = c.reason;
    const std::vector<RegionSpec> regions = {name};
    Delivery d;
    ASSERT_NO_FATAL_FAILURE(deliver(input, regions, d));
    auto text = pdftotext_text(pdf_bytes(d.output));
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("Alice Smith"), std::string::npos) << *text;
    auto r = report_of(d, regions, 2);
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& survivor = check_of(*r, "veskar.check.removed-byte-survivor");
    EXPECT_EQ(survivor["status"], c.status);
    EXPECT_EQ(survivor["evidence"], c.evidence);
    EXPECT_EQ(check_of(*r, "veskar.check.region-emptiness")["status"], "pass");
    EXPECT_NE((*r)["release_check"]["overall"], "pass");
  }
}

}  // namespace
}  // namespace veskar
