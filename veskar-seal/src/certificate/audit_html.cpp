/*
 * Turns a sealed audit record into one complete HTML page, returned as a string. Two public
 * writers, for the v2 record and the legacy v1 report, build their table rows and sections as
 * markup, fill an AuditHtmlPage and pass it to audit_html_render, which lays out the common
 * skeleton around them. Record text is escaped exactly once: by the writers where it goes into
 * markup fragments, by the renderer for the plain fields. The v2 writer first runs a guard on the
 * verdict and can fail, while v1 returns a page whatever the report holds. The page struct borrows
 * its plain texts, so the record must outlive the render call.
 */
#include "veskar/certificate/audit_html.hpp"

#include <charconv>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/certificate/certificate.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/outputs/written_output.hpp"

namespace veskar {
namespace {

// reliance_note_html appends this to the scope note when the result is short of Safe to Send, so
// it has to read as a continuation of that paragraph.
constexpr std::string_view kAuditHtmlRelianceSentence =
    "Where the result above is not Safe to Send, this certificate attests only that the file is unaltered since "
    "sealing and records what Veskar found and could not check.";

// Printed on v1 and v2 pages alike, passing or not. It goes into the page as markup without
// escaping, so an & or < added here must be written as an entity.
constexpr std::string_view kAuditHtmlScopeNote =
    "This certificate attests that the listed redactions were applied and the data removed, and that this file is "
    "unaltered since sealing. It does not attest that the document contains no other sensitive information, or to "
    "the identity of the person who redacted it.";

// Shared by the v2 seal row and the v1 seal row. Like the scope note it is inserted unescaped.
constexpr std::string_view kAuditHtmlSealText =
    "Tamper-evident over the full delivered PDF. This proves the document is unchanged since sealing — it is "
    "integrity, not proof of origin. Compare the fingerprint out of band.";

// Fills the "Source file" cell when the record holds no source name.
constexpr std::string_view kAuditHtmlInMemory = "(in-memory document)";

// The style sheet: the rules both pages share, then each page's own. The
// page loads nothing: no rule may name a resource.
constexpr std::string_view kAuditHtmlSharedStyle =
    ":root{color-scheme:light dark}\n"
    "body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,sans-serif;font-size:14px;"
    "line-height:1.5;margin:0 auto;padding:2rem;max-width:880px;color:#1a1a1a;background:#fff}\n"
    "h1{font-size:1.4rem}\n"
    ".sub{color:#666;margin-bottom:1.5rem}\n"
    ".verdict{display:flex;align-items:baseline;gap:.75rem;padding:1rem 1.25rem;border-radius:10px;"
    "margin-bottom:1.5rem}\n"
    ".badge{font-weight:700;font-size:1.1rem;letter-spacing:.03em}\n"
    ".verdict.ok{color:#14622e;background:#e7f6ec}\n"
    ".verdict.fail{color:#8a1c1c;background:#fdecec}\n"
    "section{margin-top:1.5rem}\n"
    "h2{font-size:1rem;text-transform:uppercase;letter-spacing:.04em;color:#888;border-bottom:1px solid #eee;"
    "padding-bottom:.35rem}\n"
    "table{width:100%;border-collapse:collapse;font-size:.9rem}\n"
    "th,td{text-align:left;vertical-align:top;padding:.4rem .6rem;border-bottom:1px solid #eee}\n"
    "table.meta th{width:34%;color:#666;font-weight:500}\n"
    ".mono{font-family:ui-monospace,SFMono-Regular,Menlo,monospace;font-size:.8rem;word-break:break-all}\n"
    ".muted{color:#999}\n"
    ".scope-note{color:#666;font-size:.82rem;padding:.75rem 1rem;margin-bottom:1.5rem;border-left:3px solid #ddd}\n"
    "footer{margin-top:2.5rem;padding-top:1rem;border-top:1px solid #eee;color:#999;font-size:.8rem}\n"
    "@media (prefers-color-scheme:dark){body{color:#e6e6e6;background:#161616}th,td{border-color:#333}"
    ".verdict.ok{color:#6ee7a0;background:#102a18}.verdict.fail{color:#f3a3a3;background:#2a1010}"
    ".scope-note{color:#999;border-left-color:#444}}\n";

// Follows the shared rules in the same style element. The warn colours exist for v2 alone, because
// audit_html_v2_verdict can return "warn" while v1 uses just "ok" and "fail". The dark rule must
// stay after the light one: both have the same specificity, so the later one wins.
constexpr std::string_view kAuditHtmlV2Style =
    ".verdict.warn{color:#7a5200;background:#fdf6e3}\n"
    ".decided-by{font-size:.9rem;margin-bottom:1.5rem}\n"
    "@media (prefers-color-scheme:dark){.verdict.warn{color:#f3d38a;background:#2a2210}}\n";

// Covers the region and reason tables and the warning and disclosure lists, which only the v1 page
// has. As in the v2 sheet, the dark rule has to come after the light rule it overrides.
constexpr std::string_view kAuditHtmlV1Style =
    ".num{text-align:right;font-variant-numeric:tabular-nums}\n"
    "td.ok{color:#1a7f3c}\n"
    "td.fail{color:#c62828;font-weight:600}\n"
    "ul.warn li{color:#9a6700}\n"
    "ul.info li{color:#1d5a8f}\n"
    "@media (prefers-color-scheme:dark){ul.info li{color:#7fb4dd}}\n";

// AuditHtmlPage: what a renderer puts into the common skeleton. Texts named
// *_html are markup already escaped where they quote a record; the others
// are escaped here.
struct AuditHtmlPage {
  // The string_view fields own nothing. They point into the record, into literals or into a local
  // of the writer, so those must stay alive until audit_html_render returns. The std::string
  // fields are fragments moved in by the writer.
  std::string_view output_file;
  std::string_view generated;
  std::string_view verdict_class;
  // Becomes the data-verdict attribute of the verdict box. v2 sets it; v1 leaves it empty, and the
  // attribute is then absent rather than blank.
  std::optional<std::string_view> data_verdict;
  std::string_view badge;
  std::string_view sentence;
  // True adds the reliance sentence below the scope note.
  bool reliance = false;
  std::string paragraphs_html;
  std::string document_rows_html;
  std::string sections_html;
  std::string_view style;
  std::string_view version;
  std::optional<std::string_view> build;
  std::string_view engine_version;
  std::optional<std::string_view> qpdf_version;
  std::string_view platform;
  // Markup placed inside the footer after the version line; both writers pass a fixed literal.
  std::string_view closing_html;
};

std::string audit_html_decimal(uint64_t value) { return std::to_string(value); }

// audit_html_coordinate: a coordinate with exactly one digit after the
// decimal point, whatever the process's locale.
std::string audit_html_coordinate(double value) {
  // Fixed notation writes out all the integer digits, so a huge value can outgrow the 64
  // characters: 1e70 needs 71 digits before the point. to_chars then reports an error and the cell
  // shows "?". Ordinary values are rounded to one digit, so 71.96 gives "72.0" and 100 gives
  // "100.0".
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (error != std::errc()) return "?";
  return std::string(buffer, end);
}

// audit_html_row: one row of the "Document" table; |value_html| is markup.
std::string audit_html_row(std::string_view label, std::string_view value_html, std::string_view cell_class = {}) {
  // The label and the class are inserted as they are, so callers pass fixed text for them. Record
  // text in the value must already have gone through escape_html. An empty class gives a plain
  // cell without a class attribute.
  std::string row = "<tr><th>";
  row += label;
  row += cell_class.empty() ? std::string("</th><td>") : "</th><td class=\"" + std::string(cell_class) + "\">";
  row += value_html;
  row += "</td></tr>\n";
  return row;
}

// Writes the page from top to bottom in one pass. The verdict class, data verdict, badge, style
// and *_html fields go in raw, so a writer must fill them with literals or finished markup. The
// other texts are escaped here, and a writer that escaped them first would show "A&amp;B" to the
// reader instead of "A&B".
std::string audit_html_render(const AuditHtmlPage& page) {
  // Escaped once and used twice, in the title and in the line under the heading.
  const std::string name = escape_html(page.output_file);
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>Veskar redaction audit — " + name + "</title>\n";
  out += "<style>\n";
  out += kAuditHtmlSharedStyle;
  out += page.style;
  out += "</style>\n</head>\n<body>\n";
  out += "<h1>Redaction audit report</h1>\n";
  out += "<p class=\"sub\">" + name + " · generated " + escape_html(page.generated) + "</p>\n";
  out += "<div class=\"verdict ";
  out += page.verdict_class;
  out += '"';
  if (page.data_verdict) out += " data-verdict=\"" + std::string(*page.data_verdict) + '"';
  out += "><span class=\"badge\">";
  out += page.badge;
  out += "</span><span>" + escape_html(page.sentence) + "</span></div>\n";
  out += "<p class=\"scope-note\">";
  out += kAuditHtmlScopeNote;
  // Stays inside the scope-note paragraph: the returned markup starts with a line break and does
  // not close the paragraph. It is empty when the flag is off.
  out += reliance_note_html(page.reliance);
  out += "</p>\n";
  out += page.paragraphs_html;
  out += "<section><h2>Document</h2><table class=\"meta\">\n";
  out += page.document_rows_html;
  out += "</table></section>\n";
  out += page.sections_html;
  out += "<footer>Produced by Veskar " + escape_html(page.version);
  if (page.build) out += " (build " + escape_html(*page.build) + ")";
  out += " · engine " + escape_html(page.engine_version);
  // A missing qpdf version is printed as "unknown", whereas a missing build above drops its
  // parenthesis altogether.
  out += " · qpdf " + (page.qpdf_version ? escape_html(*page.qpdf_version) : std::string("unknown"));
  out += " · " + escape_html(page.platform) + ".\n";
  out += page.closing_html;
  out += "</footer>\n</body>\n</html>\n";
  return out;
}

// audit_html_note_lines: the notes' texts, escaped, joined by "<br>".
std::string audit_html_note_lines(std::span<const ResultNote> notes) {
  std::string out;
  // The break goes before each note but the first, so two notes give "a<br>b" with none trailing.
  // Page numbers are left out here, unlike in audit_html_note_section.
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i != 0) out += "<br>";
    out += escape_html(notes[i].text);
  }
  return out;
}

std::string audit_html_note_section(std::string_view heading, std::span<const ResultNote> notes) {
  // No notes means no heading either. The v2 writer relies on the empty string to tell whether it
  // has any section at all.
  if (notes.empty()) return "";
  std::string out = "<section><h2>";
  out += heading;
  out += "</h2><ul>";
  for (const ResultNote& note : notes)
    out += "<li>" + escape_html(note.text) + escape_html(page_suffix(note)) + "</li>";
  out += "</ul></section>";
  return out;
}

// Three views of string literals, which is why the box can be returned by value and its members
// handed on to the page.
struct AuditHtmlVerdictBox {
  std::string_view verdict_class;
  std::string_view data_verdict;
  std::string_view badge;
};

// The blocking flag matters only for NeedsReview, where it picks red "problems found" over amber.
// The data verdict is "needs_review" in both cases, so a reader of that attribute can't tell them
// apart. CannotVerify, and a value outside the enum, falls through to the last return. The badge
// texts match verdict_text in certificate.cpp and must change together with it.
AuditHtmlVerdictBox audit_html_v2_verdict(CheckState state, bool blocking) {
  switch (state) {
    case CheckState::SafeToSend:
      return {"ok", "safe_to_send", "Safe to Send"};
    case CheckState::NeedsReview:
      return blocking ? AuditHtmlVerdictBox{"fail", "needs_review", "Needs Review - problems found"}
                      : AuditHtmlVerdictBox{"warn", "needs_review", "Needs Review"};
    case CheckState::CannotVerify:
      break;
  }
  return {"fail", "cannot_verify", "Cannot Verify"};
}

std::string audit_html_v1_decided_by(const std::optional<std::string>& channel) {
  // The result is used as markup. The fixed sentences need no escaping, but a channel name not
  // listed here is shown as recorded and so is escaped. A missing channel gets its own sentence,
  // distinct from an unknown one.
  if (!channel) return "Not recorded (report predates channel stamping)";
  if (*channel == "cli") return "Engine CLI (decision-maker not recorded)";
  if (*channel == "mcp-agent") return "AI AGENT (MCP write tool — not human-reviewed)";
  if (*channel == "human-desktop") return "Human (interactive desktop review)";
  return escape_html(*channel);
}

}  // namespace

std::string escape_html(std::string_view text) {
  // The ampersand must go first, since each later pass reads the output of the one before. With
  // "<" first, "a<b" would become "a&lt;b" and then "a&amp;lt;b", which shows as "a&lt;b". The
  // result fits element text and attributes in double quotes; an apostrophe stays as it is, and so
  // do bytes that aren't valid UTF-8.
  std::string out = replace_char(text, U'&', "&amp;");
  out = replace_char(out, U'<', "&lt;");
  out = replace_char(out, U'>', "&gt;");
  return replace_char(out, U'"', "&quot;");
}

std::string reliance_note_html(bool not_safe) {
  // The flag is the negative: true means the result is short of Safe to Send and the sentence is
  // printed.
  if (!not_safe) return "";
  return "<br><span data-reliance=\"not-safe\">" + escape_html(kAuditHtmlRelianceSentence) + "</span>";
}

std::string anchor_row_html(const std::optional<AuditHtmlAnchor>& anchor) {
  // Three outcomes are told apart: no anchor at all, an anchor that was obtained, and one that was
  // requested but failed. The returned row has no newline at its end; both writers add it.
  if (!anchor) {
    return "<tr><th>Timestamp anchor</th><td class=\"muted\">Not anchored. The seal proves integrity, not time — "
           "without an anchor there is no independent proof of when this document was sealed.</td></tr>";
  }
  if (anchor->anchored) {
    // The time is escaped or replaced here, so the row below can insert it unescaped.
    const std::string time = anchor->tst_gen_time ? escape_html(*anchor->tst_gen_time) : "(time not recorded)";
    return "<tr><th>Timestamp anchor</th><td>Anchored at <b>" + time + "</b> (RFC 3161, " +
           escape_html(anchor->tsa_url) +
           "). The proof lives in the <span class=\"mono\">.anchor.json</span> file next to the output — keep it "
           "with the PDF; any verifier can check it offline.</td></tr>";
  }
  // The optional error lands in parentheses after "obtained". Without one the sentence runs on
  // unbroken.
  const std::string error = anchor->error ? " (" + escape_html(*anchor->error) + ")" : "";
  return "<tr><th>Timestamp anchor</th><td class=\"muted\">Anchoring was requested but no timestamp was obtained" +
         error +
         " — the document and seal above are unaffected; there is simply no independent proof of WHEN.</td></tr>";
}

Result<std::string> write_audit_html_v2(const Sealed& record, const std::optional<AuditHtmlAnchor>& anchor) {
  const CheckResultView& view = record.view;
  // Runs before any markup is built, on the verified pair and the pair held by the view. If it
  // fails, its error is passed on and no page exists that could print the verdict.
  if (Status guard = guard_printed_verdict(record.verified_blocking, record.verified_state, view.blocking, view.state);
      !guard.ok()) {
    return fail(guard.error());
  }
  // The box, like the reliance flag further down, is taken from the verified values and not from
  // the view.
  const AuditHtmlVerdictBox box = audit_html_v2_verdict(record.verified_state, record.verified_blocking);

  std::string paragraphs;
  // The paragraph depends on the notes, not on the channel: a recorded channel without decided-by
  // notes prints nothing. The attribute holds a name from the channel table or "not-recorded", not
  // free text from the record.
  if (!view.decided_by.empty()) {
    const std::string_view channel =
        view.decision_channel ? enum_name(kDecisionChannelNames, *view.decision_channel) : "not-recorded";
    paragraphs += "<p class=\"decided-by\" data-decided-by=\"" + std::string(channel) + "\">" +
                  audit_html_note_lines(view.decided_by) + "</p>\n";
  }
  if (!view.detection_profile.empty()) {
    paragraphs += "<p class=\"detection-profile mono\">" + audit_html_note_lines(view.detection_profile) + "</p>\n";
  }
  if (!view.ocr_layer.empty()) {
    paragraphs += "<p class=\"ocr-layer\">" + audit_html_note_lines(view.ocr_layer) + "</p>\n";
  }

  // The cells from here on are finished markup, so each record string is escaped at the point
  // where it is added.
  std::string rows;
  rows += audit_html_row("Report", kAuditSchemaV2, "mono");
  rows += audit_html_row("Regions", audit_html_decimal(record.region_count) + " across " +
                                        audit_html_decimal(view.pages_total) + " page(s)");
  rows += audit_html_row("Source file",
                         record.source_file ? escape_html(*record.source_file) : std::string(kAuditHtmlInMemory));
  rows += audit_html_row("Output file", escape_html(record.output_file));
  rows += audit_html_row("Input SHA-256", escape_html(record.input_sha256), "mono");
  rows += audit_html_row("Inspected content SHA-256", escape_html(record.inspected_content_sha256), "mono");
  rows += audit_html_row("Delivered file SHA-256", escape_html(view.sha256), "mono");
  // The algorithms are named in fixed text here, while the v1 page takes them from its report.
  rows += audit_html_row("Seal (v2: hybrid ML-DSA-87 + ECDSA P-384)", kAuditHtmlSealText);
  rows += audit_html_row("Key fingerprint", escape_html(record.key_fingerprint), "mono");
  rows += audit_html_row("Signing key", escape_html(record.signing_key), "mono");
  // The empty header cell makes this read as a remark on the signing key row directly above.
  if (record.one_time_key) {
    rows += "<tr><th></th><td>Sealed with a one-time key: its fingerprint identifies no other file.</td></tr>\n";
  }
  rows += anchor_row_html(anchor) + "\n";

  // The order of these calls is the order on the page, and it matches add_result_sections in
  // certificate.cpp, headings included. An empty list adds nothing.
  std::string sections;
  sections += audit_html_note_section("Why", view.reasons);
  sections += audit_html_note_section("Problems found", view.problems);
  sections += audit_html_note_section("Review", view.review);
  sections += audit_html_note_section("What was checked", view.checked);
  sections += audit_html_note_section("Could not be checked", view.not_checked);
  sections += audit_html_note_section("Information (does not affect the result)", view.information);
  sections += audit_html_note_section("Decisions recorded", view.decisions);
  // The sections carry no newline of their own, so one is added after the last, and none when
  // there are no sections.
  if (!sections.empty()) sections += '\n';

  // From here the plain fields are views into the record or literals and are passed unescaped,
  // because the renderer escapes them.
  AuditHtmlPage page;
  page.output_file = record.output_file;
  page.generated = record.generated;
  page.verdict_class = box.verdict_class;
  page.data_verdict = box.data_verdict;
  page.badge = box.badge;
  page.sentence = view.summary;
  // NeedsReview without blocking problems also gets the reliance sentence, although its box is
  // amber and not red.
  page.reliance = record.verified_state != CheckState::SafeToSend;
  page.paragraphs_html = std::move(paragraphs);
  page.document_rows_html = std::move(rows);
  page.sections_html = std::move(sections);
  page.style = kAuditHtmlV2Style;
  page.version = record.application_version;
  if (record.build) page.build = *record.build;
  page.engine_version = record.engine_version;
  if (record.qpdf_version) page.qpdf_version = *record.qpdf_version;
  page.platform = record.platform;
  page.closing_html = "This report is written locally; nothing about this document leaves your machine.";
  return audit_html_render(page);
}

std::string write_audit_html_v1(const AuditReport& report, const std::optional<AuditHtmlAnchor>& anchor) {
  const DocumentIdentity& document = report.document;
  const Provenance& provenance = report.provenance;

  // An export that kept its metadata by request must not claim it was
  // scrubbed above the row that says it was preserved.
  const bool scrubbed = report.metadata_scrubbed && !report.metadata_preserved_by_request;
  // Kept in a local for the whole function because page.sentence points into it during rendering.
  std::string passed_sentence =
      "Every redacted region was independently re-checked and the removed content is not recoverable from the "
      "output.";
  if (scrubbed) passed_sentence += " Metadata was scrubbed.";

  std::string rows;
  rows += audit_html_row("Report", escape_html(report.schema) + " (legacy)", "mono");
  rows += audit_html_row("Source file", document.source_filename ? escape_html(*document.source_filename)
                                                                 : std::string(kAuditHtmlInMemory));
  rows += audit_html_row("Output file", escape_html(document.output_filename));
  rows += audit_html_row("Input SHA-256", escape_html(document.input_sha256), "mono");
  rows += audit_html_row("Output SHA-256", escape_html(document.output_sha256), "mono");
  // With an empty label this row reads as a note on the output digest above it.
  rows += audit_html_row("", escape_html(document.output_sha256_note), "muted");
  // A protected output's digest covers its encrypted bytes; the digest of the
  // file as its password opens it is what Verify compares.
  if (document.decrypted_output_sha256) {
    rows += audit_html_row("Opened with its password, SHA-256", escape_html(*document.decrypted_output_sha256), "mono");
  }
  // Preserved by request is tested first and wins over the scrubbed flag. With both flags set the
  // row says "preserved (by request)" and the sentence above leaves out the scrubbing.
  rows += audit_html_row("Metadata", report.metadata_preserved_by_request ? "preserved (by request)"
                                     : report.metadata_scrubbed           ? "scrubbed"
                                                                          : "NOT scrubbed");
  rows += audit_html_row("Decided by", audit_html_v1_decided_by(provenance.decision_channel));
  // An unsigned report simply has no seal rows. The algorithm name comes from the report and is
  // escaped even in the header cell.
  if (report.signature) {
    rows += "<tr><th>Seal (" + escape_html(report.signature->algorithm) + ")</th><td>" +
            std::string(kAuditHtmlSealText) + "</td></tr><tr><th>Key fingerprint</th><td class=\"mono\">" +
            escape_html(report.signature->fingerprint) + "</td></tr><tr><th>Signing key</th><td class=\"mono\">" +
            escape_html(report.signature->public_key) + "</td></tr>\n";
  }
  rows += anchor_row_html(anchor) + "\n";

  std::string sections = "<section><h2>Summary — " + audit_html_decimal(report.region_count) + " region(s) across " +
                         audit_html_decimal(report.page_count) +
                         " page(s)</h2><table><thead><tr><th>Reason code</th><th class=\"num\">Count</th></tr>"
                         "</thead><tbody>\n";
  // Keeps the table from having an empty body: a single dash spans both columns.
  if (report.summary_by_reason.empty()) sections += "<tr><td colspan=\"2\" class=\"muted\">—</td></tr>\n";
  // The map orders its codes ascending, byte by byte.
  for (const auto& [code, count] : report.summary_by_reason) {
    sections += "<tr><td>" + escape_html(code) + "</td><td class=\"num\">" + audit_html_decimal(count) + "</td></tr>\n";
  }
  sections += "</tbody></table></section>\n";
  if (!report.warnings.empty()) {
    sections += "<section><h2>Warnings</h2><ul class=\"warn\">";
    for (const std::string& warning : report.warnings) sections += "<li>" + escape_html(warning) + "</li>";
    sections += "</ul></section>\n";
  }
  if (!report.disclosures.empty()) {
    sections +=
        "<section><h2>Disclosures</h2><p class=\"muted\">Informational notes about this document — not failures, and "
        "not part of the verification verdict.</p><ul class=\"info\">";
    for (const std::string& disclosure : report.disclosures) sections += "<li>" + escape_html(disclosure) + "</li>";
    sections += "</ul></section>\n";
  }
  sections +=
      "<section><h2>Regions</h2><table><thead><tr><th class=\"num\">Page</th><th>Reason</th><th>Origin (pt)</th>"
      "<th>Size (pt)</th><th>Verified</th><th>Detail</th></tr></thead><tbody>\n";
  for (const AuditEntry& entry : report.entries) {
    // A result other than Pass is shown as FAIL, and only then is the detail printed. Stored pages
    // count from zero, so page 0 appears as 1. A box at x 72, y 71.96 with width 100 and height
    // 12.5 prints as "72.0, 72.0" and "100.0 × 12.5".
    const bool passed = entry.verification.result == StepResult::Pass;
    sections += "<tr><td class=\"num\">" + audit_html_decimal(entry.page + 1) + "</td><td>" +
                escape_html(entry.reason_code) + "</td><td>" + audit_html_coordinate(entry.bbox.x) + ", " +
                audit_html_coordinate(entry.bbox.y) + "</td><td>" + audit_html_coordinate(entry.bbox.width) + " × " +
                audit_html_coordinate(entry.bbox.height) + "</td><td class=\"" + (passed ? "ok" : "fail") + "\">" +
                (passed ? "pass" : "FAIL") + "</td><td>" + (passed ? "" : escape_html(entry.verification.detail)) +
                "</td></tr>\n";
  }
  sections += "</tbody></table></section>\n";

  AuditHtmlPage page;
  page.output_file = document.output_filename;
  page.generated = report.created_at;
  // The headline follows the report's own all_passed flag and is not recomputed from the region
  // rows.
  page.verdict_class = report.all_passed ? "ok" : "fail";
  page.badge = report.all_passed ? "VERIFIED" : "NOT VERIFIED";
  // The explicit string_view matters. With a plain std::string in one arm and a literal in the
  // other, the expression would yield a temporary string, and page.sentence would dangle after
  // this statement.
  page.sentence = report.all_passed ? std::string_view(passed_sentence)
                                    : "One or more checks did not pass. Review the warnings and failed regions below "
                                      "— this output may not be safe to share.";
  // A passing report can still carry the reliance sentence, namely when the version check on the
  // Veskar that produced it returns true.
  page.reliance = !report.all_passed || sealed_before_sign_path_gate(provenance.veskar_version);
  page.document_rows_html = std::move(rows);
  page.sections_html = std::move(sections);
  page.style = kAuditHtmlV1Style;
  page.version = provenance.veskar_version;
  if (provenance.build_sha) page.build = *provenance.build_sha;
  page.engine_version = provenance.engine_version;
  if (provenance.qpdf_version) page.qpdf_version = *provenance.qpdf_version;
  page.platform = provenance.platform;
  page.closing_html =
      "Coordinates are PDF user-space points (origin bottom-left). This report is\n"
      "written locally; nothing about this document leaves your machine.";
  return audit_html_render(page);
}

}  // namespace veskar
