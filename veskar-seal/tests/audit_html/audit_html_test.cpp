/*
 * Checks the HTML certificate that write_audit_html_v2 renders, and the escaping beneath it. The
 * page tests start from sealed_record, adjust some fields, render through v2_html and let
 * read_html_pages parse the result; most expectations are then made on elements and their text,
 * not on raw markup. Pages read in a batch are matched to their cases by position. The record
 * holds its verdict twice, verified and shown, and the two must agree or no page is issued. The
 * expected wording is spelled out here, so a change to the certificate's text has to be made here
 * too.
 */
#include "veskar/certificate/audit_html.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "html_page_reading.hpp"
#include "veskar/outputs/written_output.hpp"

namespace veskar {
namespace {

using audit_html_testing::expect_self_contained_page;
using audit_html_testing::HtmlPage;
using audit_html_testing::read_html_pages;

// Added to the scope note when the state is anything but SafeToSend; the blocking flag has no say
// in it.
constexpr const char* kReliance =
    "Where the result above is not Safe to Send, this certificate attests only that the file is unaltered since "
    "sealing and records what Veskar found and could not check.";
constexpr const char* kScope =
    "This certificate attests that the listed redactions were applied and the data removed, and that this file is "
    "unaltered since sealing. It does not attest that the document contains no other sensitive information, or to "
    "the identity of the person who redacted it.";
constexpr const char* kNotAnchored =
    "Not anchored. The seal proves integrity, not time — without an anchor there is no independent proof of when "
    "this document was sealed.";
constexpr const char* kTsaUrl = "https://tsa.example.test/tsr";

// Pages are given in double braces: {{2, 5}} is a note for pages 2 and 5, {{3}} for page 3 alone.
// Leaving them out gives a note without a page suffix.
ResultNote note(std::string text, std::optional<std::vector<uint64_t>> pages = std::nullopt) {
  return ResultNote{std::move(text), std::move(pages), std::nullopt};
}

// A sealed delivery's record as staging makes it: the view's verdict is the
// verified one.
Sealed sealed_record(CheckState state, bool blocking) {
  Sealed record;
  // The 64 c's are the hash of the delivered file, unlike the a's and b's of the other two hashes
  // below, so a row showing the wrong one is noticed. The new view already has a line under "Could
  // not be checked"; a case that wants that section gone has to clear it.
  record.view = new_check_result_view(FileFacts{"2026-12-15T08:00:00Z", "2.4.0", std::string(64, 'c'), 2048}, state,
                                      blocking, "All 4 regions were removed and nothing of them is left.");
  record.view.pages_total = 3;
  record.view.pages_read = 3;
  record.view.checked = {note("The text under every box was removed.")};
  // Must equal the state and flag given to the view above, otherwise the writer refuses the
  // record.
  record.verified_state = state;
  record.verified_blocking = blocking;
  record.generated = "2026-12-15T08:00:00.25Z";
  record.output_file = "contract-redacted.pdf";
  record.source_file = "contract.pdf";
  record.input_sha256 = std::string(64, 'a');
  record.inspected_content_sha256 = std::string(64, 'b');
  record.signing_key = std::string(96, 'd');
  record.key_fingerprint = "3f2a-91bc-0d44";
  record.application_version = "2.4.0";
  record.engine_version = "2.4.0-engine";
  record.platform = "linux";
  record.build = "0123abcd";
  record.qpdf_version = "11.3.0";
  record.region_count = 4;
  return record;
}

// A refusal is reported as a failure, and an empty string then stands in for the page so that the
// calling test can go on.
std::string v2_html(const Sealed& record, const std::optional<AuditHtmlAnchor>& anchor) {
  Result<std::string> written = write_audit_html_v2(record, anchor);
  EXPECT_TRUE(written.ok()) << written.error();
  return written.ok() ? written.value() : std::string();
}

// Keeps the order of the page, so comparing the result checks the sequence of the rows as well as
// their presence.
std::vector<std::string> meta_labels(const HtmlPage& page) {
  std::vector<std::string> labels;
  for (const auto& [label, value] : page.meta_rows()) labels.push_back(label);
  return labels;
}

// The rows of an ordinary record, in page order. A one-time key adds a row with an empty label
// just before "Timestamp anchor", which is why that case lists its rows in full.
const std::vector<std::string> kFullRows = {"Report",
                                            "Regions",
                                            "Source file",
                                            "Output file",
                                            "Input SHA-256",
                                            "Inspected content SHA-256",
                                            "Delivered file SHA-256",
                                            "Seal (v2: hybrid ML-DSA-87 + ECDSA P-384)",
                                            "Key fingerprint",
                                            "Signing key",
                                            "Timestamp anchor"};

// The ampersand has to be handled in the same pass as the others or before them. Replaced last, it
// would also hit the references just written, and "<" would end as "&amp;lt;".
TEST(AuditHtmlEscape, ReplacesTheFourMarkupCharactersOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a & b < c > d \"e\"", "a &amp; b &lt; c &gt; d &quot;e&quot;"},
      {"&lt;", "&amp;lt;"},          // an existing reference is text, escaped again
      {"it's", "it's"},              // the single quote is kept
      {"\xE2<b>", "\xE2&lt;b&gt;"},  // a broken sequence cannot swallow the "<" after it
      {"naïve — ok", "naïve — ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;
  EXPECT_EQ(reliance_note_html(false), "");
  // The data-reliance attribute is what the page tests count to see whether the note was printed.
  EXPECT_EQ(reliance_note_html(true), std::string("<br><span data-reliance=\"not-safe\">") + kReliance + "</span>");
}

TEST(AuditHtmlV2, EdgeCasesGiveTheirVerdictSectionsAndRows) {
  struct Case {
    const char* name;
    CheckState state;
    bool blocking;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // must come from the record.
    void (*adjust)(Sealed&);
    std::optional<AuditHtmlAnchor> anchor;
    const char* verdict_class;
    // The state as a fixed word for programs; it stays needs_review whether or not the badge adds
    // "problems found".
    const char* data_verdict;
    const char* badge;
    bool reliance;
    std::vector<std::string> headings;
    std::vector<std::string> rows;
    std::string anchor_text;
  };
  // The flag matters for NeedsReview alone: blocking gives class "fail" and the longer badge,
  // otherwise "warn". SafeToSend stays "ok" with the flag set, and CannotVerify is "fail" without
  // it. The anchor has its own variants: none requested, obtained with or without a time, and
  // failed with or without an error text. The service's URL is printed just for an anchor that was
  // obtained.
  const std::vector<Case> cases = {
      {"safe, not anchored",
       CheckState::SafeToSend,
       false,
       [](Sealed&) {},
       std::nullopt,
       "ok",
       "safe_to_send",
       "Safe to Send",
       false,
       {"Document", "What was checked", "Could not be checked"},
       kFullRows,
       kNotAnchored},
      {"safe with the blocking flag, anchored",
       CheckState::SafeToSend,
       true,
       [](Sealed&) {},
       AuditHtmlAnchor{true, "2026-12-15T08:00:01Z", kTsaUrl, std::nullopt},
       "ok",
       "safe_to_send",
       "Safe to Send",
       false,
       {"Document", "What was checked", "Could not be checked"},
       kFullRows,
       "Anchored at 2026-12-15T08:00:01Z (RFC 3161, https://tsa.example.test/tsr). The proof lives in the "
       ".anchor.json file next to the output — keep it with the PDF; any verifier can check it offline."},
      {"needs review with problems, anchored without a time",
       CheckState::NeedsReview,
       true,
       [](Sealed& r) {
         // The two filled lists add the sections "Why" and "Problems found", in that order, ahead
         // of what was checked.
         r.view.reasons = {note("Words that were marked for removal are still in the file", {{2, 5}})};
         r.view.problems = {note("2 marked words survived", {{2}}), note("A form field keeps the old value")};
       },
       AuditHtmlAnchor{true, std::nullopt, kTsaUrl, std::nullopt},
       "fail",
       "needs_review",
       "Needs Review - problems found",
       true,
       {"Document", "Why", "Problems found", "What was checked", "Could not be checked"},
       kFullRows,
       "Anchored at (time not recorded) (RFC 3161, https://tsa.example.test/tsr). The proof lives in the "
       ".anchor.json file next to the output — keep it with the PDF; any verifier can check it offline."},
      {"needs review without problems, anchoring failed silently",
       CheckState::NeedsReview,
       false,
       [](Sealed& r) {
         // A section appears when its list has lines: three lists are filled here, and clearing
         // checked takes the heading "What was checked" off the page.
         r.view.review = {note("Check the signature block by eye", {{1}})};
         r.view.information = {note("The file has 2 attachments")};
         r.view.decisions = {note("The operator kept the letterhead")};
         r.view.checked.clear();
       },
       AuditHtmlAnchor{false, std::nullopt, kTsaUrl, std::nullopt},
       "warn",
       "needs_review",
       "Needs Review",
       true,
       {"Document", "Review", "Could not be checked", "Information (does not affect the result)", "Decisions recorded"},
       kFullRows,
       "Anchoring was requested but no timestamp was obtained — the document and seal above are unaffected; there "
       "is simply no independent proof of WHEN."},
      {"cannot verify, one-time key, in memory",
       CheckState::CannotVerify,
       false,
       [](Sealed& r) {
         // Three fallbacks in one case: the key warning row appears, the source file reads
         // "(in-memory document)", and the emptied list drops its section.
         r.one_time_key = true;
         r.source_file.reset();
         r.view.not_checked.clear();
       },
       AuditHtmlAnchor{false, std::nullopt, kTsaUrl, "connection refused"},
       "fail",
       "cannot_verify",
       "Cannot Verify",
       true,
       {"Document", "What was checked"},
       {"Report", "Regions", "Source file", "Output file", "Input SHA-256", "Inspected content SHA-256",
        "Delivered file SHA-256", "Seal (v2: hybrid ML-DSA-87 + ECDSA P-384)", "Key fingerprint", "Signing key", "",
        "Timestamp anchor"},
       "Anchoring was requested but no timestamp was obtained (connection refused) — the document and seal above "
       "are unaffected; there is simply no independent proof of WHEN."},
  };
  // The adjusted records are kept beside their pages, because the checks below compare against the
  // record's own summary, source file and hash.
  std::vector<Sealed> records;
  std::vector<std::string> htmls;
  for (const Case& c : cases) {
    records.push_back(sealed_record(c.state, c.blocking));
    c.adjust(records.back());
    htmls.push_back(v2_html(records.back(), c.anchor));
  }
  // Writing comes first and reading follows in a single call, so from here on index i links case,
  // record, HTML and page.
  const std::vector<HtmlPage> pages = read_html_pages(htmls);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Sealed& record = records[i];
    const HtmlPage& page = pages[i];
    SCOPED_TRACE(c.name);
    expect_self_contained_page(htmls[i], page, c.anchor ? kTsaUrl : "");

    // The verdict box is the one div on the page. ASSERT is used because the lines below index
    // into the result.
    const std::vector<size_t> boxes = page.all("div");
    ASSERT_EQ(boxes.size(), 1u);
    const auto& box = page.elements[boxes[0]];
    EXPECT_EQ(box.cls(), std::string("verdict ") + c.verdict_class);
    EXPECT_EQ(box.attr("data-verdict"), c.data_verdict);
    // Direct children only: first the badge, then the summary sentence.
    const std::vector<size_t> spans = page.children(boxes[0], "span");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(page.elements[spans[0]].cls(), "badge");
    EXPECT_EQ(page.elements[spans[0]].text, c.badge);
    EXPECT_EQ(page.elements[spans[1]].text, record.view.summary);

    // The two texts meet without a space because the <br> between them adds nothing to the text
    // that is read.
    EXPECT_EQ(page.one("p", "scope-note"), c.reliance ? std::string(kScope) + kReliance : std::string(kScope));
    // Counted over the whole page, so a reliance note in a wrong place or printed twice fails too.
    size_t reliance_spans = 0;
    for (const auto& element : page.elements) reliance_spans += element.attr("data-reliance") == "not-safe";
    EXPECT_EQ(reliance_spans, c.reliance ? 1u : 0u);

    EXPECT_EQ(page.section_headings(), c.headings);
    EXPECT_EQ(meta_labels(page), c.rows);
    EXPECT_EQ(page.meta_value("Timestamp anchor"), c.anchor_text);
    EXPECT_EQ(page.meta_value("Source file"), record.source_file.value_or("(in-memory document)"));
    EXPECT_EQ(page.meta_value("Regions"), "4 across 3 page(s)");
    EXPECT_EQ(page.meta_value("Report"), "veskar.audit/v2");
    // The key warning is looked up under its empty label; nullopt means that the row is absent, as
    // it must be for a lasting key.
    EXPECT_EQ(page.meta_value(""), record.one_time_key
                                       ? std::optional<std::string>("Sealed with a one-time key: its fingerprint "
                                                                    "identifies no other file.")
                                       : std::nullopt);
    for (const char* mono : {"Report", "Input SHA-256", "Inspected content SHA-256", "Delivered file SHA-256",
                             "Key fingerprint", "Signing key"}) {
      EXPECT_EQ(page.meta_cell_class(mono), "mono") << mono;
    }
    // The delivered hash is taken from the view and not from a field of the record itself.
    EXPECT_EQ(page.meta_value("Delivered file SHA-256"), record.view.sha256);
  }
}

TEST(AuditHtmlV2, NotesCarryTheirPagesInSectionsButNotInParagraphs) {
  // Pages are put on notes of both kinds, sections and paragraphs, so that the difference in
  // treatment shows.
  Sealed record = sealed_record(CheckState::NeedsReview, true);
  record.view.reasons = {note("Marked words survive", {{2, 5}}), note("No page here")};
  record.view.decided_by = {note("Decided at the desktop", {{1}}), note("by a person")};
  record.view.decision_channel = DecisionChannel::HumanDesktop;
  record.view.detection_profile = {note("Profile: contracts v3", {{4}})};
  record.view.ocr_layer = {note("A recognised-text layer was declared", {{7}})};
  const std::string html = v2_html(record, std::nullopt);
  // Stored by value on purpose: the vector is a temporary, and a reference to its element would
  // dangle after this line.
  const HtmlPage page = read_html_pages({html}).at(0);
  EXPECT_EQ(page.section_items("Why"), (std::vector<std::string>{"Marked words survive (page 2, 5)", "No page here"}));
  // Result sections follow each other with nothing between them.
  EXPECT_NE(html.find("<li>No page here</li></ul></section><section><h2>What was checked</h2><ul>"), std::string::npos);
  // Page 1 of the first note is not printed. The lines join without a gap since the break adds no
  // text, so the next check looks for the <br> in the raw HTML.
  EXPECT_EQ(page.one("p", "decided-by"), "Decided at the desktopby a person");
  EXPECT_NE(html.find(">Decided at the desktop<br>by a person</p>"), std::string::npos);
  EXPECT_EQ(page.one("p", "detection-profile mono"), "Profile: contracts v3");
  EXPECT_EQ(page.one("p", "ocr-layer"), "A recognised-text layer was declared");
  // The paragraphs stand between the scope note and the document table.
  const size_t scope = page.all("p", "scope-note").at(0);
  // These are positions in the page's element list, so a smaller number means earlier in the
  // document. at(0) throws when a paragraph is missing, where plain indexing would read past the
  // end.
  const size_t decided = page.all("p", "decided-by").at(0);
  const size_t profile = page.all("p", "detection-profile mono").at(0);
  const size_t layer = page.all("p", "ocr-layer").at(0);
  const size_t table = page.all("table", "meta").at(0);
  EXPECT_LT(scope, decided);
  EXPECT_LT(decided, profile);
  EXPECT_LT(profile, layer);
  EXPECT_LT(layer, table);
}

TEST(AuditHtmlV2, DecidedByNamesTheChannelOrSaysItWasNotRecorded) {
  // An absent channel and DecisionChannel::None are different answers: "not-recorded" says nothing
  // is known, "none" is a recorded value.
  const std::vector<std::pair<std::optional<DecisionChannel>, std::string>> cases = {
      {std::nullopt, "not-recorded"},           {DecisionChannel::HumanDesktop, "human-desktop"},
      {DecisionChannel::McpAgent, "mcp-agent"}, {DecisionChannel::Cli, "cli"},
      {DecisionChannel::None, "none"},
  };
  std::vector<std::string> htmls;
  for (const auto& [channel, attribute] : cases) {
    Sealed record = sealed_record(CheckState::SafeToSend, false);
    record.view.decision_channel = channel;
    // The visible line is the same in every row, so the attribute can follow only from the channel
    // and not from the text.
    record.view.decided_by = {note("Decided by: not recorded")};
    htmls.push_back(v2_html(record, std::nullopt));
  }
  // Without lines there is no paragraph, whatever the channel.
  Sealed quiet = sealed_record(CheckState::SafeToSend, false);
  quiet.view.decision_channel = DecisionChannel::Cli;
  htmls.push_back(v2_html(quiet, std::nullopt));
  const std::vector<HtmlPage> pages = read_html_pages(htmls);
  // Runs to cases.size(), not pages.size(): the last page belongs to the quiet record, which has
  // no row in the table and is checked after the loop.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    const std::vector<size_t> found = pages[i].all("p", "decided-by");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(pages[i].elements[found[0]].attr("data-decided-by"), cases[i].second);
  }
  EXPECT_TRUE(pages.back().all("p", "decided-by").empty());
}

TEST(AuditHtmlV2, FooterNamesTheBuildAndFallsBackForMissingValues) {
  Sealed full = sealed_record(CheckState::SafeToSend, false);
  // Copied before the two values are removed, so the records differ in nothing else. A missing
  // build drops its whole bracket, while a missing qpdf version is printed as "unknown".
  Sealed bare = full;
  bare.build.reset();
  bare.qpdf_version.reset();
  const std::string closing = "This report is written locally; nothing about this document leaves your machine.";
  const std::vector<std::pair<Sealed, std::string>> cases = {
      {full, "Produced by Veskar 2.4.0 (build 0123abcd) · engine 2.4.0-engine · qpdf 11.3.0 · linux.\n" + closing},
      {bare, "Produced by Veskar 2.4.0 · engine 2.4.0-engine · qpdf unknown · linux.\n" + closing},
  };
  const std::vector<HtmlPage> pages =
      read_html_pages({v2_html(cases[0].first, std::nullopt), v2_html(cases[1].first, std::nullopt)});
  for (size_t i = 0; i < cases.size(); ++i) {
    const HtmlPage& page = pages[i];
    EXPECT_EQ(page.one("footer"), cases[i].second);
    EXPECT_EQ(page.one("p", "sub"), "contract-redacted.pdf · generated 2026-12-15T08:00:00.25Z");
    EXPECT_EQ(page.one("title"), "Veskar redaction audit — contract-redacted.pdf");
    EXPECT_EQ(page.one("h1"), "Redaction audit report");
  }
}

// Both the state and the blocking flag must agree. The third and fourth rows share NeedsReview and
// differ in the flag alone, which would change the badge and the class; the others differ in the
// state.
TEST(AuditHtmlV2, RefusesARecordWhoseVerdictIsNotTheViews) {
  struct Case {
    CheckState verified;
    bool verified_blocking;
    CheckState shown;
    bool shown_blocking;
  } cases[] = {
      {CheckState::SafeToSend, false, CheckState::NeedsReview, false},
      {CheckState::NeedsReview, true, CheckState::SafeToSend, true},
      {CheckState::NeedsReview, false, CheckState::NeedsReview, true},
      {CheckState::NeedsReview, true, CheckState::NeedsReview, false},
      {CheckState::CannotVerify, false, CheckState::SafeToSend, false},
  };
  for (const Case& c : cases) {
    // The record starts out consistent for the shown verdict; overwriting the verified pair is the
    // single thing that breaks it.
    Sealed record = sealed_record(c.shown, c.shown_blocking);
    record.verified_state = c.verified;
    record.verified_blocking = c.verified_blocking;
    const Result<std::string> written =
        write_audit_html_v2(record, AuditHtmlAnchor{true, "2026-12-15T08:00:01Z", kTsaUrl, std::nullopt});
    ASSERT_FALSE(written.ok());
    // The first comparison ties the error to the constant, the second to its exact words, so
    // editing the constant is noticed as well.
    EXPECT_EQ(written.error(), kPrintedVerdictRefusal);
    EXPECT_EQ(written.error(), "refusing to issue: the result to print does not state the verified verdict");
  }
}

// Texts a report, a view or an anchor may carry that would be markup if
// placed unescaped.
const std::vector<std::string> kHostile = {"</title><script>x</script>", "\"><img src=x onerror=y>", "&lt;",
                                           "O'Brien's"};

// hostile_record: every text of the record and its view holds |h|.
Sealed hostile_record(const std::string& h) {
  // Each field gets a prefix of its own, so a value printed in the wrong place fails even though
  // the hostile part is the same everywhere. Hashes, keys and times are not well formed here, and
  // the writer is still expected to print them as given.
  Sealed record = sealed_record(CheckState::NeedsReview, true);
  record.output_file = "out " + h;
  record.source_file = "source " + h;
  record.generated = "time " + h;
  record.view.summary = "summary " + h;
  record.view.sha256 = "delivered " + h;
  record.input_sha256 = "input " + h;
  record.inspected_content_sha256 = "inspected " + h;
  record.signing_key = "key " + h;
  record.key_fingerprint = "fingerprint " + h;
  record.application_version = "app " + h;
  record.engine_version = "engine " + h;
  record.platform = "platform " + h;
  record.build = "build " + h;
  record.qpdf_version = "qpdf " + h;
  record.view.decided_by = {note("decided " + h)};
  record.view.decision_channel = DecisionChannel::McpAgent;
  record.view.detection_profile = {note("profile " + h)};
  record.view.ocr_layer = {note("layer " + h)};
  // The one note here with a page, to show that the suffix follows the hostile text and does not
  // disturb it.
  record.view.reasons = {note("reason " + h, {{3}})};
  record.view.problems = {note("problem " + h)};
  record.view.review = {note("review " + h)};
  record.view.checked = {note("checked " + h)};
  record.view.not_checked = {note("unchecked " + h)};
  record.view.information = {note("information " + h)};
  record.view.decisions = {note("decision " + h)};
  return record;
}

// The text goes into the query unencoded, so the writer has to escape the URL like any other
// value.
std::string hostile_url(const std::string& h) { return std::string(kTsaUrl) + "?" + h; }

TEST(AuditHtmlV2, HostileTextsReadBackAsTheTextsThemselves) {
  // Per hostile text: the page with an anchor, then the page whose anchoring failed.
  std::vector<std::string> htmls;
  for (const std::string& h : kHostile) {
    htmls.push_back(v2_html(hostile_record(h), AuditHtmlAnchor{true, "anchored " + h, hostile_url(h), std::nullopt}));
    htmls.push_back(v2_html(hostile_record(h), AuditHtmlAnchor{false, std::nullopt, hostile_url(h), "error " + h}));
  }
  const std::vector<HtmlPage> pages = read_html_pages(htmls);
  for (size_t i = 0; i < kHostile.size(); ++i) {
    const std::string& h = kHostile[i];
    SCOPED_TRACE(h);
    const std::string url = hostile_url(h);
    // Two pages per text: for i = 1 the anchored page is at index 2 and the failed one at index 3.
    const HtmlPage& page = pages[2 * i];
    expect_self_contained_page(htmls[2 * i], page, url);
    // The reader gives back decoded text, so equality with the raw string shows that it was
    // escaped exactly once; unescaped or doubly escaped text would read differently.
    EXPECT_EQ(page.one("title"), "Veskar redaction audit — out " + h);
    EXPECT_EQ(page.one("p", "sub"), "out " + h + " · generated time " + h);
    // The second span of the verdict box is the summary. The at() calls throw if hostile markup
    // has changed the structure.
    EXPECT_EQ(page.elements[page.children(page.all("div").at(0), "span").at(1)].text, "summary " + h);
    EXPECT_EQ(page.one("p", "decided-by"), "decided " + h);
    EXPECT_EQ(page.one("p", "detection-profile mono"), "profile " + h);
    EXPECT_EQ(page.one("p", "ocr-layer"), "layer " + h);
    EXPECT_EQ(page.meta_value("Source file"), "source " + h);
    EXPECT_EQ(page.meta_value("Output file"), "out " + h);
    EXPECT_EQ(page.meta_value("Input SHA-256"), "input " + h);
    EXPECT_EQ(page.meta_value("Inspected content SHA-256"), "inspected " + h);
    EXPECT_EQ(page.meta_value("Delivered file SHA-256"), "delivered " + h);
    EXPECT_EQ(page.meta_value("Key fingerprint"), "fingerprint " + h);
    EXPECT_EQ(page.meta_value("Signing key"), "key " + h);
    // Two supplied values share this cell, the time and the URL, and both must come back whole.
    EXPECT_EQ(page.meta_value("Timestamp anchor"),
              "Anchored at anchored " + h + " (RFC 3161, " + url +
                  "). The proof lives in the .anchor.json file next to the output — keep it with the PDF; any "
                  "verifier can check it offline.");
    EXPECT_EQ(page.section_items("Why"), std::vector<std::string>{"reason " + h + " (page 3)"});
    EXPECT_EQ(page.section_items("Problems found"), std::vector<std::string>{"problem " + h});
    EXPECT_EQ(page.section_items("Review"), std::vector<std::string>{"review " + h});
    EXPECT_EQ(page.section_items("What was checked"), std::vector<std::string>{"checked " + h});
    EXPECT_EQ(page.section_items("Could not be checked"), std::vector<std::string>{"unchecked " + h});
    EXPECT_EQ(page.section_items("Information (does not affect the result)"),
              std::vector<std::string>{"information " + h});
    EXPECT_EQ(page.section_items("Decisions recorded"), std::vector<std::string>{"decision " + h});
    // The doubled words are intended: the footer prints its own label, and the test values begin
    // with the same word. The platform has no label, so its word appears once.
    EXPECT_EQ(page.one("footer"), "Produced by Veskar app " + h + " (build build " + h + ") · engine engine " + h +
                                      " · qpdf qpdf " + h + " · platform " + h +
                                      ".\nThis report is written locally; nothing about this document leaves your "
                                      "machine.");

    // A failed anchor's error is placed the same way.
    const HtmlPage& failed_page = pages[2 * i + 1];
    expect_self_contained_page(htmls[2 * i + 1], failed_page, "");
    // The error text is printed inside the brackets, while the hostile URL does not appear in this
    // cell, since a failed anchor names no service.
    EXPECT_EQ(failed_page.meta_value("Timestamp anchor"),
              "Anchoring was requested but no timestamp was obtained (error " + h +
                  ") — the document and seal above are unaffected; there is simply no independent proof of WHEN.");
  }
}

}  // namespace
}  // namespace veskar
