/*
 * Turns a validated report into the result view and its explanatory lines. The report is parsed
 * again for its details, the file's hash and size are taken from the PDF bytes, and the verdict
 * comes from the earlier validation, so check_view_from_report must be given the same report that
 * validate_audit_v2 accepted. Lines on the OCR layer follow the status of its check: a claim is
 * stated outright only when that check passed, and is otherwise attributed to the report.
 */
#include "veskar/views/report_view.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "veskar/base/digest.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/report/session_record.hpp"

namespace veskar {

namespace {

constexpr std::string_view kReportViewOcrCheckId = "veskar.check.ocr-layer";
constexpr size_t kRecordedVersionMaxBytes = 64;

ResultNote report_view_line(std::string text) {
  ResultNote note;
  note.text = std::move(text);
  return note;
}

bool report_view_digit(char c) { return c >= '0' && c <= '9'; }

// How the report's ocr-layer check lets the layer lines speak.
enum class LayerWording { Passed, Unconfirmed, Failed };

// The first check with the OCR id decides. Any status besides Pass and TechnicalFail,
// not_applicable included, reads as Failed; with no such check the layer is Unconfirmed.
LayerWording layer_wording(std::span<const Check> checks) {
  for (const Check& check : checks) {
    if (check.id != kReportViewOcrCheckId) continue;
    if (check.status == CheckStatus::Pass) return LayerWording::Passed;
    if (check.status == CheckStatus::TechnicalFail) return LayerWording::Unconfirmed;
    return LayerWording::Failed;
  }
  return LayerWording::Unconfirmed;
}

// The recogniser the layer names; a confidence past what the assertion holds
// stays past the allowed range (and then fails the assertion rule).
OcrAssertion declared_recogniser(const OcrAssertionV2& asserted) {
  // The clamp comes before the narrowing cast. A recorded confidence of 300 becomes 255; cast
  // directly it would wrap to 44 and look like an ordinary value.
  return OcrAssertion{asserted.engine,       asserted.version,
                      asserted.lang,         asserted.candidate_sha256,
                      asserted.render_scale, static_cast<uint8_t>(std::min<uint64_t>(asserted.min_confidence, 255))};
}

// The report's own reason string is never shown: one that is not listed here gets the neutral
// sentence.
std::string_view unexamined_reason_text(std::string_view reason) {
  if (reason == "timeout") return "recognition took too long";
  if (reason == "cancelled") return "recognition was cancelled";
  if (reason == "render_failed") return "the page could not be rendered";
  if (reason == "malformed_rotate") return "the page's rotation is not valid";
  return "no reason was recorded";
}

// The sort must come first, since std::unique drops only adjacent repeats: 3, 1, 3 becomes 1, 3.
void report_view_sort_pages(std::vector<uint64_t>& pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
}

}  // namespace

// Returns the text unchanged when it is three dot-separated numbers with an optional suffix after
// a dash, and an empty string otherwise, so no free text from the report is shown as a version.
std::string recorded_version(std::string_view text) {
  if (text.empty() || text.size() > kRecordedVersionMaxBytes) return {};
  const size_t dash = text.find('-');
  // Without a dash the position is npos and the whole text is taken as numbers.
  const std::string_view numbers = text.substr(0, dash);
  size_t dots = 0;
  size_t run = 0;
  for (char c : numbers) {
    if (c == '.') {
      // |run| counts the digits since the last dot, so a dot with none before it, as in "1..2" or
      // ".1.2", is refused.
      if (run == 0) return {};
      ++dots;
      run = 0;
    } else if (report_view_digit(c)) {
      ++run;
    } else {
      return {};
    }
  }
  // "1.2.3" ends with two dots and a run of 1 and passes. "1.2" has one dot too few, and "1.2."
  // ends with an empty run.
  if (dots != 2 || run == 0) return {};
  if (dash != std::string_view::npos) {
    // The split is at the first dash, so the suffix may hold more of them: "1.2.3-rc-1" passes,
    // while "1.2.3-" has an empty suffix and is refused.
    const std::string_view suffix = text.substr(dash + 1);
    if (suffix.empty()) return {};
    for (char c : suffix) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !report_view_digit(c) && c != '.' && c != '-') return {};
    }
  }
  return std::string(text);
}

std::vector<ResultNote> detection_profile_lines(const ReleaseCheckView& release_check) {
  std::vector<ResultNote> lines;
  if (!release_check.detection_profile) return lines;
  const auto& profile = *release_check.detection_profile;
  // Without a hash there is nothing to name a revision by, so this one line stands alone.
  if (!profile.content_sha256) {
    lines.push_back(report_view_line(
        "Detection profile: its content hash was not recorded. This report was made before Veskar recorded it."));
    return lines;
  }
  if (profile.recognised) {
    lines.push_back(report_view_line("Detection profile: " + std::string(profile.recognised->name) + ", revision " +
                                     std::to_string(profile.recognised->revision) + "."));
  } else {
    lines.push_back(report_view_line(
        "Detection profile: not a revision this version of Veskar released. Its content hash is below."));
  }
  lines.push_back(report_view_line("Profile content SHA-256: " + *profile.content_sha256));
  return lines;
}

// Returns no lines when no layer is declared. Otherwise it speaks first of the examined pages,
// then of the unexamined ones with one line for each recorded reason.
std::vector<ResultNote> ocr_layer_lines(const std::optional<DeclaredOcrLayerV2>& layer, std::span<const Check> checks) {
  std::vector<ResultNote> lines;
  if (!layer) return lines;
  const OcrAssertion recogniser = declared_recogniser(layer->asserted);
  // The engine, version and language go into a sentence below, so an assertion that breaks the
  // rules silences the whole section.
  if (!valid_ocr_assertion(recogniser)) return lines;
  const LayerWording wording = layer_wording(checks);
  const bool passed = wording == LayerWording::Passed;

  std::vector<uint64_t> examined;
  // Pages not examined, grouped by their reason in order of first appearance.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> unexamined;
  for (const DeclaredOcrPageV2& page : layer->pages) {
    if (page.examined) {
      examined.push_back(page.page);
      continue;
    }
    if (!page.reason) continue;
    const std::string& text = *page.reason;
    auto group = std::find_if(unexamined.begin(), unexamined.end(), [&](const auto& g) { return g.first == text; });
    // insert returns an iterator to the new group; the old one may be invalid once the vector
    // grows.
    if (group == unexamined.end()) group = unexamined.insert(unexamined.end(), {text, {}});
    group->second.push_back(page.page);
  }
  report_view_sort_pages(examined);

  if (!examined.empty()) {
    const std::string verb = examined.size() == 1 ? "carries" : "carry";
    const std::string claim = " " + verb + " a text layer that Veskar wrote from the page images after redaction.";
    // The flag to describe_page_runs is true where the page list opens the sentence and false
    // where it follows other words.
    switch (wording) {
      case LayerWording::Passed:
        lines.push_back(report_view_line(describe_page_runs(examined, true) + claim));
        break;
      case LayerWording::Unconfirmed:
        lines.push_back(report_view_line("The report says " + describe_page_runs(examined, false) + claim +
                                         " It could not be checked against the delivered file, so that is not "
                                         "confirmed."));
        break;
      case LayerWording::Failed:
        lines.push_back(report_view_line("The report says " + describe_page_runs(examined, false) + claim +
                                         " Checked against the delivered file, the layer did not pass, so that is "
                                         "not confirmed."));
        break;
    }
    // Shown under all three wordings, because a passed layer check does not prove which recogniser
    // was used.
    lines.push_back(report_view_line("The producer reports the text was recognised by " + recogniser.engine + " " +
                                     recogniser.version + " (language " + recogniser.lang + ", confidence at least " +
                                     std::to_string(recogniser.min_confidence) +
                                     "). That is the producer's testimony, not something Veskar verified."));
    lines.push_back(
        report_view_line("Recognised text is not the original text of the document and may be incomplete or wrong."));
    // This rests on the delivered file having been checked, so it is left out unless the check
    // passed.
    if (passed) {
      lines.push_back(report_view_line(
          "No recognised word lies inside a redaction. This was checked by recomputing word positions from the "
          "delivered file."));
    }
  }

  // Groups are keyed by the recorded reason, so two different unlisted reasons give two lines with
  // the same explanation.
  for (auto& [reason, group_pages] : unexamined) {
    report_view_sort_pages(group_pages);
    const bool one = group_pages.size() == 1;
    const std::string rest = std::string(one ? " was" : " were") + " not examined (" +
                             std::string(unexamined_reason_text(reason)) + ") and " + (one ? "carries" : "carry") +
                             " no layer.";
    lines.push_back(report_view_line(passed ? describe_page_runs(group_pages, true) + rest
                                            : "The report says " + describe_page_runs(group_pages, false) + rest));
  }
  return lines;
}

ReportView check_view_from_report(std::string_view report, std::string_view pdf, const ValidatedAuditV2& validated) {
  // |validated| was read from these bytes by the same strict reader. Should it
  // refuse them here all the same, the view reads an empty report: no facts,
  // checks or pages, and its verdict still only the validated one.
  AuditV2 read;
  if (auto parsed = parse_audit_v2(report); parsed.ok()) read = std::move(parsed).value();

  FileFacts facts;
  // Validation bounds only the length of created_at, so it may not parse as a time; the field is
  // then left empty.
  facts.checked_at = parse_canonical_rfc3339(read.created_at).value_or("");
  facts.version = recorded_version(read.provenance.veskar_version);
  facts.sha256 = sha256_hex(pdf);
  facts.size_bytes = pdf.size();

  const std::span<const Check> checks = read.release_check.checks;
  ReportFindings findings = collect_report_findings(checks, read.page_count);
  const ViewVerdict verdict = view_verdict_of(validated.overall);
  const uint64_t page_count = read.page_count;
  // The counts are unsigned: with 3 pages and 5 unread ones a plain subtraction would wrap to a
  // huge number, so the result stops at 0.
  const uint64_t pages_read = page_count > findings.unread_pages ? page_count - findings.unread_pages : 0;
  CheckResultView view = build_result_view(facts, verdict.state, verdict.blocking, page_count, pages_read, findings);
  apply_decided_by(view, validated.release_check.decision_channel);
  view.detection_profile = detection_profile_lines(validated.release_check);
  view.ocr_layer = ocr_layer_lines(read.declared_ocr_layer, checks);
  // The not-applicable list is moved out last, after build_result_view has used the findings.
  return ReportView{std::move(view), std::move(findings.not_applicable)};
}

}  // namespace veskar
