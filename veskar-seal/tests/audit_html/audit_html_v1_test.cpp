/*
 * Builds audit reports by hand, renders them through write_audit_html_v1, parses the HTML back and
 * compares the text a reader would see with literal wording. The tests start from one shared
 * report fixture and change only the fields under test, so edits to the fixture reach several
 * expectations. Rendered strings go to read_html_pages in batches, and results are matched to
 * inputs by index. The rendered pages also go through a self-containment check, told which
 * address, if one, the page may carry. Cases cover verdict wording, the full table layout, missing
 * values, and markup-like text in the fields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "html_page_reading.hpp"
#include "veskar/certificate/audit_html.hpp"

namespace veskar {
namespace {

using audit_html_testing::expect_self_contained_page;
using audit_html_testing::HtmlPage;
using audit_html_testing::read_html_pages;

// The expected sentences are spelled out here instead of being taken from the writer, so a change
// of wording on the page fails until it is repeated here.
constexpr const char* kV1Passed =
    "Every redacted region was independently re-checked and the removed content is not recoverable from the output.";
// Starts with a space because it is appended directly to kV1Passed. It is expected only when the
// report passed, was scrubbed, and did not keep its metadata by request.
constexpr const char* kV1Scrubbed = " Metadata was scrubbed.";
// Stands alone: the failed case also has scrubbed metadata, yet expects no scrubbing sentence
// after this one.
constexpr const char* kV1Failed =
    "One or more checks did not pass. Review the warnings and failed regions below — this output may not be safe to "
    "share.";
constexpr const char* kV1TsaUrl = "https://tsa.example.test/v1";

// The page is zero-based here and one-based in the rendered table, so 0 reads back as "1" and 2 as
// "3". The box holds the origin first, then the size, in points.
AuditEntry v1_entry(uint64_t page, BBox box, std::string code, std::optional<std::string> failure) {
  AuditEntry entry;
  entry.page = page;
  entry.bbox = box;
  entry.timestamp = "2026-12-15T08:00:00Z";
  entry.reason_code = std::move(code);
  // Without a failure the entry keeps its default verification, which the page is expected to show
  // as "pass" with an empty detail cell.
  if (failure) entry.verification = Verification{StepResult::Fail, *failure};
  return entry;
}

// A password-protected export's report: two regions, one failed.
AuditReport v1_report() {
  AuditReport report;
  report.schema = "veskar.audit/v1";
  report.created_at = "2026-12-15T08:00:00Z";
  // Set by hand and independent of the entries: the second region below has failed, yet the page
  // must still say VERIFIED while this flag is true. The verdict therefore follows the flag and
  // not a recount of the regions.
  report.all_passed = true;
  report.metadata_scrubbed = true;
  // Positional values, in the order application version, engine, qpdf, platform, build, decision
  // channel. The footer prints them in another order, so a swapped pair shows up there.
  report.provenance = Provenance{"2.4.0", "2.4.0-engine", "11.3.0", "linux", "0123abcd", "human-desktop"};
  // Each digest repeats its own letter, so a value printed in the wrong row cannot match by
  // accident.
  report.document = DocumentIdentity{"contract.pdf", "contract-redacted.pdf", std::string(64, 'a'),
                                     std::string(64, 'b'), "SHA-256 of the encrypted file as written"};
  // The summary heading quotes these two counts. They are not derived from the entries: the
  // heading still says 2 regions across 2 pages after a test clears the list.
  report.region_count = 2;
  report.page_count = 2;
  // Given with pii.email first, while the rendered table must list account first.
  report.summary_by_reason = {{"pii.email", 1}, {"account", 1}};
  // The second box exercises rounding to one decimal: 0.04 becomes 0.0 and 3.14159 becomes 3.1,
  // while 20.5 in the first stays as it is.
  report.entries = {v1_entry(0, BBox{10, 20.5, 100, 5}, "pii.email", std::nullopt),
                    v1_entry(2, BBox{0.04, 700, 3.14159, 72}, "account", "2 characters of the region survive")};
  report.signature = SignatureBlock{"ed25519", std::string(64, 'e'), "ab12-cd34", "the PDF bytes"};
  return report;
}

// v1_page renders one page and reads it back; it must be self-contained.
HtmlPage v1_page(const AuditReport& report, const std::optional<AuditHtmlAnchor>& anchor,
                 std::string_view allowed_address = "") {
  const std::string html = write_audit_html_v1(report, anchor);
  HtmlPage page = read_html_pages({html}).at(0);
  expect_self_contained_page(html, page, allowed_address);
  return page;
}

TEST(AuditHtmlV1, VerdictMetadataRelianceAndDecidedBy) {
  struct Case {
    const char* name;
    bool all_passed;
    bool scrubbed;
    bool preserved;
    const char* version;
    // An absent channel and an unfamiliar one differ: the first yields a "Not recorded" text, the
    // second, such as batch-robot, is printed as it stands.
    std::optional<std::string> channel;
    const char* verdict_class;
    const char* badge;
    std::string sentence;
    // Whether the page must carry exactly one not-safe reliance mark.
    bool reliance;
    const char* metadata;
    const char* decided_by;
  };
  // The reliance mark has two triggers: a failed verdict, even at version 2.4.0, or a version
  // below the gate. The two neighbouring versions pin the boundary: 2.3.1 is marked, while
  // 2.3.2-beta.2 is not, so a pre-release of the gate's version already counts as having it.
  const std::vector<Case> cases = {
      {"passed and scrubbed", true, true, false, "2.4.0", "human-desktop", "ok", "VERIFIED",
       std::string(kV1Passed) + kV1Scrubbed, false, "scrubbed", "Human (interactive desktop review)"},
      // Kept by request: the verdict must not say the metadata was scrubbed.
      {"passed, metadata preserved by request", true, true, true, "2.4.0", "cli", "ok", "VERIFIED", kV1Passed, false,
       "preserved (by request)", "Engine CLI (decision-maker not recorded)"},
      {"passed, metadata not scrubbed", true, false, false, "2.4.0", "mcp-agent", "ok", "VERIFIED", kV1Passed, false,
       "NOT scrubbed", "AI AGENT (MCP write tool — not human-reviewed)"},
      {"passed before the sign-path gate", true, true, false, "2.3.1", std::nullopt, "ok", "VERIFIED",
       std::string(kV1Passed) + kV1Scrubbed, true, "scrubbed", "Not recorded (report predates channel stamping)"},
      {"passed at the sign-path gate's version", true, true, false, "2.3.2-beta.2", "batch-robot", "ok", "VERIFIED",
       std::string(kV1Passed) + kV1Scrubbed, false, "scrubbed", "batch-robot"},
      {"failed", false, true, false, "2.4.0", "human-desktop", "fail", "NOT VERIFIED", kV1Failed, true, "scrubbed",
       "Human (interactive desktop review)"},
  };
  std::vector<std::string> htmls;
  for (const Case& c : cases) {
    AuditReport report = v1_report();
    report.all_passed = c.all_passed;
    report.metadata_scrubbed = c.scrubbed;
    // Takes precedence over the scrubbed flag: with both true, the row reads "preserved (by
    // request)" and the verdict drops its scrubbing sentence.
    report.metadata_preserved_by_request = c.preserved;
    report.provenance.veskar_version = c.version;
    report.provenance.decision_channel = c.channel;
    htmls.push_back(write_audit_html_v1(report, std::nullopt));
  }
  // Pages come back in the order of the strings passed in, which lets the loop below pair pages[i]
  // with cases[i].
  const std::vector<HtmlPage> pages = read_html_pages(htmls);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const HtmlPage& page = pages[i];
    SCOPED_TRACE(c.name);
    expect_self_contained_page(htmls[i], page, "");

    const std::vector<size_t> boxes = page.all("div");
    // Fatal, because boxes[0] is read next. A failure here ends the whole test, so the remaining
    // cases are not checked; the trace names the case that stopped it.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(page.elements[boxes[0]].cls(), std::string("verdict ") + c.verdict_class);
    // The v1 verdict box must not carry this attribute; its outcome shows in the class and the
    // badge.
    EXPECT_FALSE(page.elements[boxes[0]].attr("data-verdict"));
    const std::vector<size_t> spans = page.children(boxes[0], "span");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(page.elements[spans[0]].text, c.badge);
    EXPECT_EQ(page.elements[spans[1]].text, c.sentence);
    size_t reliance_spans = 0;
    // Each comparison adds 0 or 1, and an element without the attribute adds 0. The count covers
    // the whole page, so a second mark outside the verdict box would also fail.
    for (const auto& element : page.elements) reliance_spans += element.attr("data-reliance") == "not-safe";
    EXPECT_EQ(reliance_spans, c.reliance ? 1u : 0u);
    EXPECT_EQ(page.meta_value("Metadata"), c.metadata);
    EXPECT_EQ(page.meta_value("Decided by"), c.decided_by);
  }
}

TEST(AuditHtmlV1, DocumentTableSummaryAndRegions) {
  AuditReport report = v1_report();
  // Both lists are empty in the base fixture, and their sections appear only when filled, so they
  // are set here to get the full set of headings.
  report.warnings = {"The output could not be re-opened with its password", "Fonts were substituted"};
  report.disclosures = {"The file carries 1 attachment"};
  const HtmlPage page =
      v1_page(report, AuditHtmlAnchor{true, "2026-12-15T08:00:02Z", kV1TsaUrl, std::nullopt}, kV1TsaUrl);

  std::vector<std::string> labels;
  for (const auto& [label, value] : page.meta_rows()) labels.push_back(label);
  // Checks the order as well as the presence of the rows. The empty label belongs to the digest
  // note, which sits directly under the output digest it explains.
  EXPECT_EQ(labels, (std::vector<std::string>{"Report", "Source file", "Output file", "Input SHA-256", "Output SHA-256",
                                              "", "Metadata", "Decided by", "Seal (ed25519)", "Key fingerprint",
                                              "Signing key", "Timestamp anchor"}));
  EXPECT_EQ(page.meta_value("Report"), "veskar.audit/v1 (legacy)");
  EXPECT_EQ(page.meta_cell_class("Report"), "mono");
  EXPECT_EQ(page.meta_value(""), "SHA-256 of the encrypted file as written");
  EXPECT_EQ(page.meta_cell_class(""), "muted");
  EXPECT_EQ(page.meta_value("Key fingerprint"), "ab12-cd34");
  EXPECT_EQ(page.meta_value("Signing key"), std::string(64, 'e'));
  EXPECT_EQ(page.meta_value("Output SHA-256"), std::string(64, 'b'));
  EXPECT_EQ(page.meta_value("Seal (ed25519)"),
            "Tamper-evident over the full delivered PDF. This proves the document is unchanged since sealing — it is "
            "integrity, not proof of origin. Compare the fingerprint out of band.");

  // A protected output's report also names the digest of the file as its
  // password opens it, under the digest of the encrypted bytes.
  report.document.decrypted_output_sha256 = std::string(64, 'd');
  std::vector<std::string> protected_labels;
  const HtmlPage protected_page = v1_page(report, std::nullopt);
  for (const auto& [label, value] : protected_page.meta_rows()) protected_labels.push_back(label);
  // Takes rows 4 to 7, counted from zero. The new row goes in after the note, moving Metadata from
  // index 6 to index 7.
  EXPECT_EQ(std::vector<std::string>(protected_labels.begin() + 4, protected_labels.begin() + 8),
            (std::vector<std::string>{"Output SHA-256", "", "Opened with its password, SHA-256", "Metadata"}));
  EXPECT_EQ(protected_page.meta_value("Opened with its password, SHA-256"), std::string(64, 'd'));
  EXPECT_EQ(protected_page.meta_cell_class("Opened with its password, SHA-256"), "mono");

  EXPECT_EQ(page.section_headings(), (std::vector<std::string>{"Document", "Summary — 2 region(s) across 2 page(s)",
                                                               "Warnings", "Disclosures", "Regions"}));
  // Codes ascending, counts right-aligned.
  EXPECT_EQ(page.section_rows("Summary — 2 region(s) across 2 page(s)"),
            (std::vector<std::vector<std::string>>{{"Reason code", "Count"}, {"account", "1"}, {"pii.email", "1"}}));
  EXPECT_EQ(page.section_items("Warnings"), report.warnings);
  EXPECT_EQ(page.section_items("Disclosures"), report.disclosures);
  EXPECT_EQ(page.section_rows("Regions"),
            (std::vector<std::vector<std::string>>{
                {"Page", "Reason", "Origin (pt)", "Size (pt)", "Verified", "Detail"},
                {"1", "pii.email", "10.0, 20.5", "100.0 × 5.0", "pass", ""},
                {"3", "account", "0.0, 700.0", "3.1 × 72.0", "FAIL", "2 characters of the region survive"}}));
  // The verified cell is coloured by its outcome.
  std::vector<std::string> outcome_classes;
  // Scans the cells of every table but keeps only those whose whole text is an outcome. The result
  // follows region order, so the passing region's class comes first.
  for (size_t cell : page.all("td")) {
    const std::string text = page.elements[cell].text;
    if (text == "pass" || text == "FAIL") outcome_classes.push_back(page.elements[cell].cls());
  }
  EXPECT_EQ(outcome_classes, (std::vector<std::string>{"ok", "fail"}));
  // Line breaks inside the footer survive the read-back and are part of the expected text.
  EXPECT_EQ(page.one("footer"),
            "Produced by Veskar 2.4.0 (build 0123abcd) · engine 2.4.0-engine · qpdf 11.3.0 · linux.\nCoordinates are "
            "PDF user-space points (origin bottom-left). This report is\nwritten locally; nothing about this document "
            "leaves your machine.");
  EXPECT_EQ(page.one("title"), "Veskar redaction audit — contract-redacted.pdf");
  EXPECT_EQ(page.one("p", "sub"), "contract-redacted.pdf · generated 2026-12-15T08:00:00Z");
}

TEST(AuditHtmlV1, EmptyListsAndAbsentValues) {
  AuditReport report = v1_report();
  // Clears lists and optional values together, so one page shows each fallback: a dash, a
  // placeholder, the word unknown, or no row at all.
  report.summary_by_reason.clear();
  report.entries.clear();
  report.signature.reset();
  report.document.source_filename.reset();
  report.provenance.build_sha.reset();
  report.provenance.qpdf_version.reset();
  const std::string html = write_audit_html_v1(report, std::nullopt);
  const HtmlPage page = read_html_pages({html}).at(0);
  expect_self_contained_page(html, page, "");

  EXPECT_EQ(page.section_headings(),
            (std::vector<std::string>{"Document", "Summary — 2 region(s) across 2 page(s)", "Regions"}));
  // The placeholder row has a single cell because it spans both columns.
  EXPECT_EQ(page.section_rows("Summary — 2 region(s) across 2 page(s)"),
            (std::vector<std::vector<std::string>>{{"Reason code", "Count"}, {"—"}}));
  // Looks at the raw HTML since the rows read back hold only cell text, without the column span or
  // the class.
  EXPECT_NE(html.find("<tr><td colspan=\"2\" class=\"muted\">—</td></tr>"), std::string::npos);
  // Just the header row remains; unlike the summary, an empty region list gets no placeholder row.
  EXPECT_EQ(page.section_rows("Regions").size(), 1u);
  EXPECT_EQ(page.meta_value("Source file"), "(in-memory document)");
  // Without a signature these rows are left out instead of shown blank, whereas the timestamp row
  // stays and explains that there is no anchor.
  EXPECT_FALSE(page.meta_value("Key fingerprint"));
  EXPECT_FALSE(page.meta_value("Signing key"));
  EXPECT_EQ(page.meta_value("Timestamp anchor"),
            "Not anchored. The seal proves integrity, not time — without an anchor there is no independent proof of "
            "when this document was sealed.");
  const std::string footer = page.one("footer");
  // A missing build drops its whole parenthesis, while a missing qpdf version is printed as
  // "unknown".
  EXPECT_EQ(footer.substr(0, footer.find('\n')),
            "Produced by Veskar 2.4.0 · engine 2.4.0-engine · qpdf unknown · linux.");
}

// The texts try a closing tag with a script, a quote that ends an attribute, a ready-made entity
// and an apostrophe. The entity catches an unescaped ampersand: "&lt;" must read back as those
// four characters, not as "<".
const std::vector<std::string> kV1Hostile = {"</title><script>x</script>", "\"><img src=x onerror=y>", "&lt;",
                                             "O'Brien's"};

// v1_hostile_report: every text of the report holds |h|.
AuditReport v1_hostile_report(const std::string& h) {
  AuditReport report = v1_report();
  report.all_passed = false;
  // Each field puts its own word before the hostile text, so a value that lands in the wrong place
  // fails even though the hostile part is the same everywhere.
  report.schema = "schema " + h;
  report.created_at = "created " + h;
  report.provenance = Provenance{"app " + h, "engine " + h, "qpdf " + h, "platform " + h, "build " + h, "channel " + h};
  report.document = DocumentIdentity{"source " + h, "out " + h, "input " + h, "output " + h, "note " + h};
  report.summary_by_reason = {{"code " + h, 7}};
  report.warnings = {"warning " + h};
  report.disclosures = {"disclosure " + h};
  report.entries = {v1_entry(4, BBox{1, 2, 3, 4}, "reason " + h, "detail " + h)};
  report.signature = SignatureBlock{"algorithm " + h, "key " + h, "fingerprint " + h, "covers"};
  return report;
}

TEST(AuditHtmlV1, HostileTextsReadBackAsTheTextsThemselves) {
  // Per hostile text: the page with an anchor, then the page whose anchoring failed.
  std::vector<std::string> htmls;
  for (const std::string& h : kV1Hostile) {
    // The hostile text goes into the URL too, after the "#", so the address itself has to survive
    // escaping.
    const std::string url = std::string(kV1TsaUrl) + "#" + h;
    htmls.push_back(write_audit_html_v1(v1_hostile_report(h), AuditHtmlAnchor{true, "at " + h, url, std::nullopt}));
    htmls.push_back(write_audit_html_v1(v1_hostile_report(h), AuditHtmlAnchor{false, std::nullopt, url, "error " + h}));
  }
  const std::vector<HtmlPage> pages = read_html_pages(htmls);
  for (size_t i = 0; i < kV1Hostile.size(); ++i) {
    const std::string& h = kV1Hostile[i];
    SCOPED_TRACE(h);
    const std::string url = std::string(kV1TsaUrl) + "#" + h;
    // Two pages were pushed per text, so text i has its anchored page at 2i and its failed one at
    // 2i + 1; the last text, i = 3, uses pages 6 and 7.
    const HtmlPage& page = pages[2 * i];
    expect_self_contained_page(htmls[2 * i], page, url);
    EXPECT_EQ(page.one("title"), "Veskar redaction audit — out " + h);
    EXPECT_EQ(page.one("p", "sub"), "out " + h + " · generated created " + h);
    EXPECT_EQ(page.meta_value("Report"), "schema " + h + " (legacy)");
    EXPECT_EQ(page.meta_value("Source file"), "source " + h);
    EXPECT_EQ(page.meta_value("Output file"), "out " + h);
    EXPECT_EQ(page.meta_value("Input SHA-256"), "input " + h);
    EXPECT_EQ(page.meta_value("Output SHA-256"), "output " + h);
    EXPECT_EQ(page.meta_value(""), "note " + h);
    EXPECT_EQ(page.meta_value("Decided by"), "channel " + h);
    // Here the hostile text is part of the row's label, so finding the row at all proves that the
    // label reads back intact.
    EXPECT_TRUE(page.meta_value("Seal (algorithm " + h + ")"));
    EXPECT_EQ(page.meta_value("Key fingerprint"), "fingerprint " + h);
    EXPECT_EQ(page.meta_value("Signing key"), "key " + h);
    // The doubled "at" is intended: the first belongs to the page's sentence, the second to the
    // fixture's time value. The footer's "build build" and "engine engine" arise the same way.
    EXPECT_EQ(page.meta_value("Timestamp anchor"),
              "Anchored at at " + h + " (RFC 3161, " + url +
                  "). The proof lives in the .anchor.json file next to the output — keep it with the PDF; any "
                  "verifier can check it offline.");
    EXPECT_EQ(page.section_rows("Summary — 2 region(s) across 2 page(s)").at(1),
              (std::vector<std::string>{"code " + h, "7"}));
    EXPECT_EQ(page.section_items("Warnings"), std::vector<std::string>{"warning " + h});
    EXPECT_EQ(page.section_items("Disclosures"), std::vector<std::string>{"disclosure " + h});
    EXPECT_EQ(page.section_rows("Regions").at(1),
              (std::vector<std::string>{"5", "reason " + h, "1.0, 2.0", "3.0 × 4.0", "FAIL", "detail " + h}));
    // Cutting at the first line break works only while the hostile texts contain none themselves.
    EXPECT_EQ(page.one("footer").substr(0, page.one("footer").find('\n')),
              "Produced by Veskar app " + h + " (build build " + h + ") · engine engine " + h + " · qpdf qpdf " + h +
                  " · platform " + h + ".");

    const HtmlPage& failed = pages[2 * i + 1];
    // No address is allowed on this page: a failed anchoring reports the error text but not the
    // URL it was given.
    expect_self_contained_page(htmls[2 * i + 1], failed, "");
    EXPECT_EQ(failed.meta_value("Timestamp anchor"),
              "Anchoring was requested but no timestamp was obtained (error " + h +
                  ") — the document and seal above are unaffected; there is simply no independent proof of WHEN.");
  }
}

}  // namespace
}  // namespace veskar
