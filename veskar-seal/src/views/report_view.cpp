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

const Json* report_view_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string report_view_text(const Json* object, std::string_view key) {
  const Json* value = object ? report_view_member(*object, key) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A non-negative integer, whichever integer kind holds it.
std::optional<uint64_t> report_view_count(const Json* value) {
  if (value && value->is_number_unsigned()) return value->get<uint64_t>();
  if (value && value->is_number_integer() && value->get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value->get<int64_t>());
  }
  return std::nullopt;
}

ResultNote report_view_line(std::string text) {
  ResultNote note;
  note.text = std::move(text);
  return note;
}

bool report_view_digit(char c) { return c >= '0' && c <= '9'; }

// How the report's ocr-layer check lets the layer lines speak.
enum class LayerWording { Passed, Unconfirmed, Failed };

LayerWording layer_wording(const Json& report) {
  const Json* release_check = report_view_member(report, "release_check");
  const Json* checks = release_check ? report_view_member(*release_check, "checks") : nullptr;
  if (checks && checks->is_array()) {
    for (const Json& check : *checks) {
      const Json* id = report_view_member(check, "id");
      if (!id || !id->is_string() || id->get_ref<const std::string&>() != kReportViewOcrCheckId) continue;
      const Json* status = report_view_member(check, "status");
      if (!status || !status->is_string()) return LayerWording::Unconfirmed;
      const std::string& s = status->get_ref<const std::string&>();
      if (s == "pass") return LayerWording::Passed;
      if (s == "technical_fail") return LayerWording::Unconfirmed;
      return LayerWording::Failed;
    }
  }
  return LayerWording::Unconfirmed;
}

// The recogniser the layer names, read leniently: what is missing or of the
// wrong kind is left empty (and then fails the assertion rule).
OcrAssertion declared_recogniser(const Json* asserted) {
  OcrAssertion a;
  a.engine = report_view_text(asserted, "engine");
  a.version = report_view_text(asserted, "version");
  a.lang = report_view_text(asserted, "lang");
  const std::optional<uint64_t> confidence =
      report_view_count(asserted ? report_view_member(*asserted, "min_confidence") : nullptr);
  a.min_confidence = confidence && *confidence < 256 ? static_cast<uint8_t>(*confidence) : uint8_t{255};
  const Json* scale = asserted ? report_view_member(*asserted, "render_scale") : nullptr;
  a.render_scale = scale && scale->is_number() ? scale->get<double>() : 0.0;
  a.candidate_sha256 = report_view_text(asserted, "candidate_sha256");
  return a;
}

std::string_view unexamined_reason_text(std::string_view reason) {
  if (reason == "timeout") return "recognition took too long";
  if (reason == "cancelled") return "recognition was cancelled";
  if (reason == "render_failed") return "the page could not be rendered";
  if (reason == "malformed_rotate") return "the page's rotation is not valid";
  return "no reason was recorded";
}

void report_view_sort_pages(std::vector<uint64_t>& pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
}

}  // namespace

std::string recorded_version(std::string_view text) {
  if (text.empty() || text.size() > kRecordedVersionMaxBytes) return {};
  const size_t dash = text.find('-');
  const std::string_view numbers = text.substr(0, dash);
  size_t dots = 0;
  size_t run = 0;
  for (char c : numbers) {
    if (c == '.') {
      if (run == 0) return {};
      ++dots;
      run = 0;
    } else if (report_view_digit(c)) {
      ++run;
    } else {
      return {};
    }
  }
  if (dots != 2 || run == 0) return {};
  if (dash != std::string_view::npos) {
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

std::vector<ResultNote> ocr_layer_lines(const Json& report) {
  std::vector<ResultNote> lines;
  const Json* layer = report_view_member(report, "declared_ocr_layer");
  const Json* pages = layer ? report_view_member(*layer, "pages") : nullptr;
  if (!pages || !pages->is_array()) return lines;
  const OcrAssertion recogniser = declared_recogniser(report_view_member(*layer, "asserted"));
  if (!valid_ocr_assertion(recogniser)) return lines;
  const LayerWording wording = layer_wording(report);
  const bool passed = wording == LayerWording::Passed;

  std::vector<uint64_t> examined;
  // Pages not examined, grouped by their reason in order of first appearance.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> unexamined;
  for (const Json& element : *pages) {
    const Json* flag = report_view_member(element, "examined");
    const std::optional<uint64_t> page = report_view_count(report_view_member(element, "page"));
    if (!flag || !flag->is_boolean() || !page) continue;
    if (flag->get<bool>()) {
      examined.push_back(*page);
      continue;
    }
    const Json* reason = report_view_member(element, "reason");
    if (!reason || !reason->is_string()) continue;
    const std::string& text = reason->get_ref<const std::string&>();
    auto group = std::find_if(unexamined.begin(), unexamined.end(), [&](const auto& g) { return g.first == text; });
    if (group == unexamined.end()) group = unexamined.insert(unexamined.end(), {text, {}});
    group->second.push_back(*page);
  }
  report_view_sort_pages(examined);

  if (!examined.empty()) {
    const std::string verb = examined.size() == 1 ? "carries" : "carry";
    const std::string claim = " " + verb + " a text layer that Veskar wrote from the page images after redaction.";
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
    lines.push_back(report_view_line("The producer reports the text was recognised by " + recogniser.engine + " " +
                                     recogniser.version + " (language " + recogniser.lang + ", confidence at least " +
                                     std::to_string(recogniser.min_confidence) +
                                     "). That is the producer's testimony, not something Veskar verified."));
    lines.push_back(
        report_view_line("Recognised text is not the original text of the document and may be incomplete or wrong."));
    if (passed) {
      lines.push_back(report_view_line(
          "No recognised word lies inside a redaction. This was checked by recomputing word positions from the "
          "delivered file."));
    }
  }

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
  Json parsed;  // null: every lookup below finds nothing
  if (auto read = parse_json(report); read.ok()) parsed = std::move(read).value();

  FileFacts facts;
  if (const Json* created = report_view_member(parsed, "created_at"); created && created->is_string()) {
    facts.checked_at = parse_canonical_rfc3339(created->get_ref<const std::string&>()).value_or("");
  }
  const Json* provenance = report_view_member(parsed, "provenance");
  facts.version = recorded_version(report_view_text(provenance, "veskar_version"));
  facts.sha256 = sha256_hex(pdf);
  facts.size_bytes = pdf.size();

  ReportFindings findings = collect_report_findings(parsed);
  const ViewVerdict verdict = view_verdict_of(validated.overall);
  const uint64_t page_count = report_view_count(report_view_member(parsed, "page_count")).value_or(0);
  const uint64_t pages_read = page_count > findings.unread_pages ? page_count - findings.unread_pages : 0;
  CheckResultView view = build_result_view(facts, verdict.state, verdict.blocking, page_count, pages_read, findings);
  apply_decided_by(view, validated.release_check.decision_channel);
  view.detection_profile = detection_profile_lines(validated.release_check);
  view.ocr_layer = ocr_layer_lines(parsed);
  return ReportView{std::move(view), std::move(findings.not_applicable)};
}

}  // namespace veskar
