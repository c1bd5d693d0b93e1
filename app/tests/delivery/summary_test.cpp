// The summary and the receipt as python3's json reads them: keys in table
// order, the fresh receipt's unset members, a failed region, a box number
// that is not finite, and the text layer's tally only when one was drawn.
#include "veskar/delivery/summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run_tool.hpp"

namespace veskar {
namespace {

// kReadBack prints, one line each, the receipt's keys, the summary's keys,
// then the values the tests look at, as python3's json read them.
constexpr const char* kReadBack = R"(
import json, sys
pairs = lambda p: {"__keys__": [k for k, _ in p], **dict(p)}
doc = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=pairs)
summary = doc
if "summary" in doc["__keys__"]:
    print(",".join(doc["__keys__"]), doc["delivery_id"])
    summary = doc["summary"]
print(",".join(summary["__keys__"]))
for key in ("published_sha256", "anchor_path", "anchored", "signature_public_key", "sealed", "audit_schema"):
    print(key, json.dumps(summary[key]))
view = summary["audit_v2_view"]
print("audit_v2_view", view["state"] if view is not None else "null")
for e in summary["audit"]:
    print("entry", ",".join(e["__keys__"]), ",".join(e["bbox"]["__keys__"]),
          json.dumps([e["bbox"][k] for k in ("x", "y", "width", "height")]),
          json.dumps({k: v for k, v in e["verification"].items() if k != "__keys__"}))
print("labels", json.dumps({k: v for k, v in summary["label_tally"].items() if k != "__keys__"}))
if "ocr_layer_tally" in summary["__keys__"]:
    print("layer", json.dumps({k: v for k, v in summary["ocr_layer_tally"].items() if k != "__keys__"}))
)";

// The complete key list of a summary without a text layer, in the order the writer must keep.
// ocr_layer_tally is not listed because the key is absent, not null, when there is no tally; the
// layered case appends it.
constexpr std::string_view kSummaryKeys =
    "output_path,audit_log_path,audit_html_path,input_sha256,output_sha256,published_sha256,signature_public_key,"
    "sealed,all_passed,metadata_scrubbed,metadata_preserved_by_request,warnings,disclosures,audit,anchor_path,"
    "anchored,audit_schema,audit_v2_view,label_tally";

// One region that passed, with no failure text, and one that failed, with NaN for x and infinity
// for height, so a single outcome covers both verification forms and numbers that JSON cannot
// express.
RedactionOutcome outcome_with_regions() {
  RedactionOutcome o;
  o.output = {'%', 'P', 'D', 'F'};
  o.entries = {
      RegionRecord{"2026-01-02T03:04:05Z", "PII", std::nullopt, 0, 72, 700, 100.5, 14},
      RegionRecord{"2026-01-02T03:04:05Z", "NAME_LIST", "a glyph is still drawn inside the region", 1,
                   std::numeric_limits<double>::quiet_NaN(), 10, 20, std::numeric_limits<double>::infinity()},
  };
  o.disclosures = {"a disclosure"};
  // Read back as applied 2 and unencodable 1. The overflow count is not set here and must still be
  // written, as 0.
  o.labels_placed = 2;
  o.labels_unencodable = 1;
  o.metadata_scrubbed = true;
  return o;
}

TEST(RedactionSummary, ReadByPythonInTableOrder) {
  const RedactionOutcome outcome = outcome_with_regions();
  RedactionSummary sealed = prepared_summary(outcome, "/home/u/out.pdf", std::string(64, 'a'));
  sealed.sealed = true;
  sealed.signature_public_key = std::string(96, 'b');
  sealed.audit_schema = std::string(kAuditSchemaV2);
  sealed.audit_v2_view = CheckResultView{.state = CheckState::NeedsReview};
  // Copied after the sealing fields are set, so it differs from the sealed summary only in its
  // tally and can share the expected sealed_lines.
  RedactionSummary layered = sealed;
  layered.ocr_layer_tally = OcrLayerTally{5, 2};
  // Neither key, seal nor view is set on this one, so those members have to be read back as null,
  // false and null.
  RedactionSummary exported = prepared_summary(outcome, "/home/u/out.pdf", std::string(64, 'a'));
  exported.audit_schema = "veskar.audit/v1";
  exported.all_passed = true;

  // The numbers that are not finite arrive as null. Whole numbers must be written with a decimal
  // point, since Python would read a bare 72 as an integer and print 72 in place of 72.0. Only the
  // failed entry has a detail.
  const std::string entries =
      "entry page,bbox,timestamp,reason_code,verification x,y,width,height [72.0, 700.0, 100.5, 14.0] "
      "{\"result\": \"pass\"}\n"
      "entry page,bbox,timestamp,reason_code,verification x,y,width,height [null, 10.0, 20.0, null] "
      "{\"result\": \"fail\", \"detail\": \"a glyph is still drawn inside the region\"}\n"
      "labels {\"applied\": 2, \"unencodable\": 1, \"overflow\": 0}\n";
  const std::string fresh = std::string("published_sha256 \"\"\nanchor_path null\nanchored null\n");
  // The lines follow the order in which kReadBack prints its fixed keys, with the view's state
  // last.
  const std::string sealed_lines = fresh + "signature_public_key \"" + std::string(96, 'b') +
                                   "\"\nsealed true\naudit_schema \"veskar.audit/v2\"\naudit_v2_view needs_review\n";
  struct Case {
    const char* name;
    // Kept as a Result, so a failed write is reported under its own case name with its error.
    Result<std::string> written;
    std::string read;
  };
  const std::string id(32, 'c');
  // kReadBack prints the delivery_id line only when the document has a summary member, so the
  // receipt's expected text starts one line earlier than those of the two bare summaries.
  for (const Case& c : std::vector<Case>{
           {"a fresh receipt", write_delivery_receipt(id, sealed),
            "delivery_id,summary " + id + "\n" + std::string(kSummaryKeys) + "\n" + sealed_lines + entries},
           {"a summary with a text layer", write_redaction_summary(layered),
            std::string(kSummaryKeys) + ",ocr_layer_tally\n" + sealed_lines + entries +
                "layer {\"drawn\": 5, \"unencodable\": 2}\n"},
           {"a password-protected export's summary", write_redaction_summary(exported),
            std::string(kSummaryKeys) + "\n" + fresh +
                "signature_public_key null\nsealed false\naudit_schema \"veskar.audit/v1\"\naudit_v2_view null\n" +
                entries},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.written.ok()) << c.written.error();
    // JSON escapes line breaks inside strings, so a raw newline could only come from indented
    // output.
    EXPECT_EQ(c.written->find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(c.written->find("\": "), std::string::npos) << "compact";
    // The whole output is compared, so an added, missing or reordered key fails just as a wrong
    // value does.
    EXPECT_EQ(testing::python_output(kReadBack, *c.written), c.read);
  }
}

// When the delivery id could not be made, its error is passed on unchanged and no receipt is
// written, although a summary was supplied.
TEST(RedactionSummary, ReceiptOfAFailedCommandIsItsSentence) {
  auto receipt = write_delivery_receipt(fail(std::string("delivery id: no entropy")), RedactionSummary{});
  ASSERT_FALSE(receipt.ok());
  EXPECT_EQ(receipt.error(), "delivery id: no entropy");
}

// Covers what the Python script does not print: the paths derived from the output path, the output
// hash and the disclosures.
TEST(RedactionSummary, PreparedFromTheOutcome) {
  const RedactionOutcome outcome = outcome_with_regions();
  const RedactionSummary s = prepared_summary(outcome, "/o/x.pdf", "in");
  EXPECT_EQ(s.audit_log_path, "/o/x.pdf.audit.json");
  EXPECT_EQ(s.audit_html_path, "/o/x.pdf.audit.html");
  // The hash of the four bytes %PDF is written out as a literal, so the test does not check the
  // program's hashing against itself.
  EXPECT_EQ(s.output_sha256, "315d429b7714cedb6ad04ac31240145257692630457f3c88253c5beceac76027");
  EXPECT_TRUE(s.metadata_scrubbed);
  EXPECT_EQ(s.disclosures, outcome.disclosures);
  EXPECT_EQ(s.published_sha256, "");
  EXPECT_FALSE(s.anchor_path);
  // anchored is written as null in a fresh receipt, so this asks whether it is set at all, not
  // whether it is false.
  EXPECT_FALSE(s.anchored);
}

}  // namespace
}  // namespace veskar
