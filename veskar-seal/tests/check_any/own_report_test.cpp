// A file that carries the program's own sealed report: the Check inspects
// it like any file, allows what the file's seal vouches for, and takes the
// report's regions and recognised-text layer as the inspection's
// expectation only when the report declares such a layer. A report that
// verifies against the seal is named in a note with its key and the verdict
// it records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "readback_fixtures.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/report/report_read.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mod.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;
using readback_testing::Built;

// own_report_notes: the information notes that name a file's own report.
std::vector<std::string> own_report_notes(const CheckResultView& view) {
  std::vector<std::string> notes;
  for (const ResultNote& n : view.information) {
    if (n.text.starts_with("This file carries a Veskar report")) notes.push_back(n.text);
  }
  return notes;
}

TEST(CheckAnyOwnReport, SealedDeliveryNamesItsKeyAndRecordedVerdict) {
  const std::string key = seal_key_fingerprint(readback_testing::seal_keys());
  ASSERT_EQ(key.size(), 47u);
  struct Case {
    Built built;
    const char* recorded;
  };
  for (const Case c : {Case{Built::Pass, "Safe to Send"}, Case{Built::ReviewRequired, "Needs Review"}}) {
    SCOPED_TRACE(c.recorded);
    const readback_testing::SealedDelivery delivery =
        readback_testing::seal_delivery(readback_testing::release_args(c.built));
    ASSERT_FALSE(delivery.pdf.empty());
    const std::string pdf = readback_testing::text_of(delivery.pdf);
    const PdfCheckOutcome out = outcome_of(pdf, context());
    EXPECT_EQ(own_report_notes(out.view),
              std::vector<std::string>{"This file carries a Veskar report (veskar-audit.json) sealed with key " + key +
                                       ". The report records: " + c.recorded +
                                       ". A seal shows the file is unchanged since it was sealed, not who sealed it, "
                                       "so check that key is the sender's before relying on the report."})
        << view_text(out.view);
    // The note has no pages and is information only: the verdict is the
    // fresh inspection's, never the recorded one.
    EXPECT_FALSE(out.view.information.back().pages.has_value());
    EXPECT_EQ(out.state, CheckState::SafeToSend) << view_text(out.view);
    EXPECT_FALSE(out.blocking);
    // The file's seal vouches for the report: it is the program's own
    // attachment, allowed, not an attached file to review.
    EXPECT_TRUE(seal_attachment_intact(as_span(pdf)).report_verifies);
    EXPECT_TRUE(out.view.review.empty()) << view_text(out.view);
    // The report declares no recognised-text layer: no expectation.
    EXPECT_FALSE(own_report_expectation(pdf).has_value());
  }
  // The same file changed by one byte of its page: its seal no longer
  // vouches for the report, which then names no key and counts as an
  // attached file of the file's own.
  const readback_testing::SealedDelivery delivery =
      readback_testing::seal_delivery(readback_testing::release_args(Built::Pass));
  std::string edited = readback_testing::text_of(delivery.pdf);
  const size_t at = edited.find("Hello report");
  ASSERT_NE(at, std::string::npos);
  edited[at] = 'J';
  const PdfCheckOutcome out = outcome_of(edited, context());
  EXPECT_NE(out.state, CheckState::SafeToSend) << view_text(out.view);
  EXPECT_TRUE(own_report_notes(out.view).empty()) << view_text(out.view);
}

// The layer a sealed delivery of two scanned pages declares: page 1
// examined, page 2 not.
TextLayerDeclaration delivered_layer() {
  TextLayerDeclaration layer;
  layer.assertion = OcrAssertion{"tesseract", "5.3.0", "eng", std::string(64, 'c'), 2.0, 60};
  layer.pages = {LayerPageDeclaration{0, true, 12, std::string(64, 'd'), std::nullopt, std::nullopt},
                 LayerPageDeclaration{1, false, std::nullopt, std::nullopt, std::nullopt, "timeout"}};
  return layer;
}

// The expectation is read from the report as Verify reads it: a delivery's
// own report grants its regions and layer, and any report Verify would
// refuse grants nothing, even where a lenient reading took it.
TEST(CheckAnyOwnReport, ExpectationOnlyFromAReportVerifyReads) {
  report_testing::ReportArgs args = readback_testing::release_args(Built::Pass);
  args.page_count = 2;
  args.evidence.declared_text_layer = delivered_layer();
  const readback_testing::SealedDelivery delivery = readback_testing::seal_delivery(args);
  ASSERT_FALSE(delivery.pdf.empty());
  auto written = parse_audit_v2(delivery.report);
  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_EQ(written->entries.size(), 1u);
  const Entry& entry = written->entries[0];

  const std::optional<RegionEvidence> delivered = own_report_expectation(readback_testing::text_of(delivery.pdf));
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(delivered->regions, (std::vector<RegionSpec>{{entry.page, entry.bbox.x, entry.bbox.y, entry.bbox.width,
                                                          entry.bbox.height, entry.reason_code}}));
  EXPECT_EQ(delivered->declared_text_layer, delivered_layer());

  auto tree = parse_json(delivery.report);
  ASSERT_TRUE(tree.ok());
  const auto changed = [&](const std::function<void(Json&)>& change) {
    Json t = *tree;
    change(t);
    return write_report_json(t);
  };
  const std::string& report = delivery.report;
  struct Case {
    const char* name;
    std::string report;
    bool expected;
  };
  const Case cases[] = {
      {"as delivered", report, true},
      {"filled with white space up to the size bound", report + std::string(kAuditReportMaxBytes - report.size(), ' '),
       true},
      {"over the size bound", report + std::string(kAuditReportMaxBytes + 1 - report.size(), ' '), false},
      {"no layer member", changed([](Json& t) { t.erase("declared_ocr_layer"); }), false},
      {"a null layer", changed([](Json& t) { t["declared_ocr_layer"] = nullptr; }), false},
      {"an entry without a reason", changed([](Json& t) { t["entries"][0].erase("reason_code"); }), false},
      {"not JSON", "{\"entries\":", false},
      // What a lenient reading of the layer and entries took.
      {"a member the layer does not have", changed([](Json& t) { t["declared_ocr_layer"]["pages"][0]["note"] = 1; }),
       false},
      {"a member the report does not have", changed([](Json& t) { t["z"] = 1; }), false},
      {"an upper-case text digest",
       changed([](Json& t) { t["declared_ocr_layer"]["pages"][0]["text_sha256"] = std::string(64, 'D'); }), false},
      {"a confidence above 100", changed([](Json& t) { t["declared_ocr_layer"]["asserted"]["min_confidence"] = 200; }),
       false},
      {"a page the report does not have", changed([](Json& t) { t["declared_ocr_layer"]["pages"][1]["page"] = 2; }),
       false},
      {"an examined page without its word count",
       changed([](Json& t) { t["declared_ocr_layer"]["pages"][0].erase("words"); }), false},
      {"a presented report", changed([](Json& t) { t["release_check"]["mode"] = "presented"; }), false},
      {"a version-1 schema", changed([](Json& t) { t["schema"] = "veskar.audit/v1"; }), false},
  };
  const std::string plain =
      text_pdf({"BT /F1 12 Tf 72 700 Td (Statement) Tj ET", "BT /F1 12 Tf 72 700 Td (Two) Tj ET"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto attached = attach_to_pdf(plain, "veskar-audit.json", "application/json", "report", c.report);
    ASSERT_TRUE(attached.ok());
    const std::optional<RegionEvidence> expectation = own_report_expectation(attached->bytes);
    EXPECT_EQ(expectation.has_value(), c.expected);
    if (!c.expected || !expectation) continue;
    EXPECT_EQ(expectation->regions, delivered->regions);
    EXPECT_EQ(expectation->declared_text_layer, delivered->declared_text_layer);
  }
}

// The one region of the reports on the layered scan, clear of its words.
const RegionSpec kScanRegion{0, 72, 700, 40, 14.5, "PII"};

// LayeredScan: a scanned page carrying a recognised-text layer drawn as the
// engine draws it, and the layer as the engine declares it.
struct LayeredScan {
  std::string pdf;
  TextLayerDeclaration declared;
};

LayeredScan layered_scan() {
  auto scan = testing::ps_to_scan(
      "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 18 scalefont setfont\n"
      "72 600 moveto (Name Walrus) show\nshowpage\n",
      100);
  EXPECT_TRUE(scan.ok()) << (scan.ok() ? "" : scan.error());
  if (!scan.ok()) return {};
  auto doc = Document::load(*scan);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return {};
  const PageList pages = page_list(*doc);
  const std::vector<std::optional<PageGeometry>> geometry{page_box_and_rotation(*doc, pages.pages.at(0))};
  const TextLayerSpec spec{
      OcrAssertion{"tesseract", "5.3.0", "eng", std::string(64, 'c'), 2, 60},
      {OcrPageSpec{0, std::vector<OcrWord>{{72, 600, 54, 18, "Name"}, {132, 600, 70, 18, "Walrus"}}, false,
                   std::nullopt}}};
  const std::vector<RegionSpec> regions{kScanRegion};
  auto plan = plan_text_layer(spec, regions, geometry, 1);
  EXPECT_TRUE(plan.ok());
  if (!plan.ok()) return {};
  auto drawn = draw_labels_and_layer(*doc, pages.pages, regions, {}, &*plan);
  EXPECT_TRUE(drawn.ok());
  auto saved = save_document(*doc);
  EXPECT_TRUE(saved.ok());
  if (!drawn.ok() || !saved.ok()) return {};
  return LayeredScan{*saved, plan->declaration};
}

// with_v1_report: |scan| under a version-1 report sealed with its version-1
// key, the report carrying the layer's declaration when |declared|. Verify
// reads a version-1 report leniently, so the seal vouches for such a report
// and the Check reads it; a version-1 report has no declared layer.
std::string with_v1_report(const LayeredScan& scan, bool declared) {
  const Ed25519SigningKey key = readback_testing::v1_key();
  Provenance provenance;
  provenance.veskar_version = "2.3.2";
  provenance.engine_version = "0.1.0";
  provenance.platform = "linux";
  const RegionSpec& r = kScanRegion;
  AuditReport report = build_v1_report(
      "2026-12-14T10:00:00Z", true, true, {},
      {Entry{r.page, BBox{r.x, r.y, r.width, r.height}, "2026-12-14T10:00:00Z", r.reason_code, {}}}, provenance,
      DocumentIdentity{"scan.pdf", "scan-redacted.pdf", std::string(64, 'a'), std::string(64, 'b'), "note"});
  report.signature = SignatureBlock{"ed25519", hex_lower(key.public_key()), "fingerprint", "whole delivered file"};
  auto tree = parse_json(write_audit_v1(report));
  EXPECT_TRUE(tree.ok());
  if (!tree.ok()) return {};
  if (declared) (*tree)["declared_ocr_layer"] = declared_ocr_layer_json(scan.declared);
  auto attached = attach_to_pdf(scan.pdf, "veskar-audit.json", "application/json", "", write_report_json(*tree));
  EXPECT_TRUE(attached.ok());
  if (!attached.ok()) return {};
  return readback_testing::text_of(append_v1_seal(seal_v2::as_bytes(attached->bytes), key));
}

// A layered scan delivered by the program: its version-2 report declares the
// layer, the Check takes it and finds the layer where the report says it is.
// The same declaration in a report Verify reads but that is no version-2
// report grants nothing: the Check answers as for the same file whose report
// declares no layer. Neither answer is Safe to Send (the layer is invisible
// text never compared with the image).
TEST(CheckAnyOwnReport, ADeclaredLayerIsTakenOnlyFromAVersion2Report) {
  const LayeredScan scan = layered_scan();
  ASSERT_FALSE(scan.pdf.empty());
  const std::string misplaced =
      "Searchable text on scanned pages on page 1 is not where the report says it is, so it could not be checked.";

  report_testing::ReportArgs args = readback_testing::release_args(Built::Pass);
  args.pdf = scan.pdf;
  args.evidence.declared_text_layer = scan.declared;
  const readback_testing::SealedDelivery delivery = readback_testing::seal_delivery(args);
  const std::string delivered = readback_testing::text_of(delivery.pdf);
  ASSERT_TRUE(seal_attachment_intact(as_span(delivered)).report_verifies);
  const std::optional<RegionEvidence> taken = own_report_expectation(delivered);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->regions, std::vector<RegionSpec>{kScanRegion});
  EXPECT_EQ(taken->declared_text_layer, scan.declared);
  const PdfCheckOutcome ours = outcome_of(delivered, context());
  EXPECT_EQ(ours.state, CheckState::NeedsReview) << view_text(ours.view);
  for (const std::string& line : all_lines(ours.view)) EXPECT_NE(line, misplaced);

  const std::string declaring = with_v1_report(scan, true);
  const std::string silent = with_v1_report(scan, false);
  ASSERT_FALSE(declaring.empty());
  ASSERT_FALSE(silent.empty());
  // The seal vouches for the report, so the Check reads it.
  ASSERT_TRUE(seal_attachment_intact(as_span(declaring)).report_verifies);
  EXPECT_FALSE(own_report_expectation(declaring).has_value());
  const PdfCheckOutcome with_layer = outcome_of(declaring, context());
  const PdfCheckOutcome without = outcome_of(silent, context());
  EXPECT_EQ(with_layer.state, CheckState::CannotVerify) << view_text(with_layer.view);
  EXPECT_EQ(with_layer.state, without.state) << view_text(with_layer.view);
  EXPECT_EQ(all_lines(with_layer.view), all_lines(without.view));
}

}  // namespace
}  // namespace veskar
