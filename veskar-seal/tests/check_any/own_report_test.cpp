// A file that carries the program's own sealed report: the Check inspects
// it like any file, allows what the file's seal vouches for, and takes the
// report's regions and recognised-text layer as the inspection's
// expectation only when the report declares such a layer. A report that
// verifies against the seal is named in a note with its key and the verdict
// it records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "readback_fixtures.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/seal/keys.hpp"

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

TEST(CheckAnyOwnReport, ExpectationOnlyWithADeclaredLayer) {
  const std::string entries =
      "\"entries\":[{\"page\":0,\"bbox\":{\"x\":72,\"y\":700,\"width\":40,\"height\":14.5},\"reason_code\":\"PII\"}]";
  const std::string layer =
      "\"declared_ocr_layer\":{\"asserted\":{\"engine\":\"tesseract.js\",\"version\":\"5.1.0\",\"lang\":\"eng\","
      "\"min_confidence\":60,\"render_scale\":2,\"candidate_sha256\":\"" +
      std::string(64, 'a') + "\"},\"pages\":[{\"page\":0,\"examined\":true,\"words\":3,\"text_sha256\":\"" +
      std::string(64, 'b') + "\"}]}";
  struct Case {
    const char* name;
    std::string report;
    bool expected;
  };
  const Case cases[] = {
      {"entries and a layer", "{" + entries + "," + layer + "}", true},
      {"no layer member", "{" + entries + "}", false},
      {"a null layer", "{" + entries + ",\"declared_ocr_layer\":null}", false},
      {"an entry without a reason",
       "{\"entries\":[{\"page\":0,\"bbox\":{\"x\":1,\"y\":1,\"width\":1,\"height\":1}}]," + layer + "}", false},
      {"not JSON", "{\"entries\":", false},
  };
  const std::string plain = text_pdf({"BT /F1 12 Tf 72 700 Td (Statement) Tj ET"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto attached = attach_to_pdf(plain, "veskar-audit.json", "application/json", "report", c.report);
    ASSERT_TRUE(attached.ok());
    const std::optional<RegionEvidence> expectation = own_report_expectation(attached->bytes);
    ASSERT_EQ(expectation.has_value(), c.expected);
    if (!c.expected) continue;
    ASSERT_EQ(expectation->regions.size(), 1u);
    EXPECT_EQ(expectation->regions[0].reason_code, "PII");
    EXPECT_EQ(expectation->regions[0].height, 14.5);
    ASSERT_TRUE(expectation->declared_text_layer.has_value());
    EXPECT_EQ(expectation->declared_text_layer->assertion.engine, "tesseract.js");
    ASSERT_EQ(expectation->declared_text_layer->pages.size(), 1u);
    EXPECT_EQ(expectation->declared_text_layer->pages[0].words, 3u);
  }
}

}  // namespace
}  // namespace veskar
