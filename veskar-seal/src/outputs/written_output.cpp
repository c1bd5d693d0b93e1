/*
 * Proves a delivered file from the bytes read back from disk, then supplies small helpers for
 * reporting the outcome. verify_written_output goes from byte equality to the seal and its key,
 * then to the attached report, and stops at the first failure with a kind that selects the
 * sentence. For a sealed report it calls verify_written_report, which validates the content and
 * extracts the version-2 verdict. What gets proved depends on the expectation, where key and
 * report are each optional.
 */
#include "veskar/outputs/written_output.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "veskar/base/digest.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/report/report_read.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/views/report_view.hpp"

namespace veskar {
namespace {

using WrittenKind = WrittenOutputErrorKind;

// Indexed by the numeric value of WrittenOutputErrorKind, so the order must follow the
// enumerators. The two entries ending in a colon and a space are completed with the error's
// detail.
constexpr std::array<std::string_view, 10> kWrittenOutputSentences = {
    "the file read back from disk differs from the file written",
    "the tamper-evidence seal is missing from the written file",
    "the tamper-evidence seal on the written file does not verify over the whole file",
    "the written file is sealed under a different key than the one used to seal it",
    "the audit report is missing from the written file",
    "the audit report in the written file is ambiguous: ",
    "the audit report in the written file differs from the one that was embedded",
    "the audit report in the written file does not verify: ",
    "the audit report in the written file records that Veskar could not complete every check (Cannot Verify)",
    "the written file does not carry a sealed audit report with its session record that verifies, so it is not a "
    "finished output",
};

WrittenOutputError written_refusal(WrittenKind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

std::string_view written_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string written_output_error_text(const WrittenOutputError& error) {
  std::string text(kWrittenOutputSentences[static_cast<size_t>(error.kind)]);
  // These two kinds have open-ended sentences; for the others a detail would not be shown.
  if (error.kind == WrittenKind::ReportAmbiguous || error.kind == WrittenKind::ReportInvalid) text += error.detail;
  return text;
}

// Success has two forms: a filled value for a validated version-2 report, and an empty optional
// for a version-1 report whose seal holds. A caller that needs a finished output must test for the
// value, not just for success.
Result<std::optional<WrittenReportV2>, WrittenOutputError> verify_written_report(
    std::string_view report, std::span<const uint8_t> pdf, const std::optional<SealBinding>& binding) {
  auto parsed = parse_audit_report(report);
  if (!parsed.ok()) return fail(written_refusal(WrittenKind::ReportInvalid, parsed.error()));
  const std::string_view file = written_text(pdf);
  if (parsed->v1() != nullptr) {
    // A version-1 report carries no session record: it is believed only
    // through the embedded-report verification, and proves no finished
    // output.
    auto verified = verify_embedded_report(report, file, std::nullopt, binding);
    if (!verified.ok()) return fail(written_refusal(WrittenKind::ReportInvalid, verified.error()));
    // verify_embedded_report reports a bad seal inside a successful result, so ok() alone would
    // let an untrusted version-1 report through.
    if (!verified->seal_valid) {
      return fail(written_refusal(WrittenKind::ReportInvalid, "the report's recorded key does not match the seal"));
    }
    return std::optional<WrittenReportV2>();
  }
  const std::string& schema = parsed->other()->schema;
  if (schema != kAuditSchemaV2) {
    return fail(written_refusal(WrittenKind::ReportInvalid, "unsupported audit report schema " + schema));
  }
  auto validated = validate_audit_v2(report, binding, file, ReleaseMode::Release);
  if (!validated.ok()) return fail(written_refusal(WrittenKind::ReportInvalid, validated.error()));
  const Overall overall = validated->overall;
  // A report can validate and still record TechnicalFail, which gets its own kind because the
  // report is sound but states no usable verdict.
  if (overall == Overall::TechnicalFail) return fail(written_refusal(WrittenKind::CannotVerify));
  // Reads the validated result before release_check is moved out of it.
  ReportView seen = check_view_from_report(report, file, *validated);
  WrittenReportV2 v2;
  v2.view = std::move(seen.view);
  v2.release_check = std::move(validated->release_check);
  v2.overall = overall;
  v2.unsafe = overall == Overall::Unsafe;
  // Unsafe sets both flags, ReviewRequired sets only this one, and the remaining overalls set
  // neither.
  v2.review_required_or_unsafe = overall == Overall::ReviewRequired || overall == Overall::Unsafe;
  return std::optional<WrittenReportV2>(std::move(v2));
}

// The order of the checks decides which error is given. A file that differs on disk is reported as
// ReadBackDiffers even if its seal is broken too, and the seal is judged before the report because
// the report's claims depend on it.
Result<WrittenOutputCheck, WrittenOutputError> verify_written_output(std::span<const uint8_t> read_back,
                                                                     std::span<const uint8_t> written,
                                                                     const SealedOutputExpectation& expectation) {
  if (!std::ranges::equal(read_back, written)) return fail(written_refusal(WrittenKind::ReadBackDiffers));

  const DetectedSeal seal = detect_seal(read_back);
  const bool key_expected = expectation.expected_key.has_value();
  const bool report_expected = expectation.expected_report.has_value();
  // A seal that names a report nobody expected means the file is not the delivery described, even
  // if the seal itself verifies. This is looked at before validity, so such a file is refused here
  // first.
  if (key_expected && !report_expected) {
    const auto* v2 = std::get_if<V2Seal>(&seal);
    if (v2 != nullptr && v2->outcome.report_binding.has_value()) {
      return fail(written_refusal(WrittenKind::ReportInvalid,
                                  "the seal binds an audit report this delivery was not expected to carry"));
    }
  }
  // The binding is made over the expected report rather than the attached one. The later
  // comparison of the attached bytes with the expected ones is what lets the same binding serve
  // for the attached report.
  std::optional<std::span<const uint8_t>> bound;
  if (report_expected) bound = seal_v2::as_bytes(*expectation.expected_report);
  const std::optional<SealBinding> binding = seal_binding(seal, bound);
  if (key_expected) {
    // From absent to wrong: no binding means no seal, a binding that is not seal_ok means a broken
    // one, and only a sound seal has its key compared.
    if (!binding) return fail(written_refusal(WrittenKind::SealMissing));
    if (!binding->seal_ok) return fail(written_refusal(WrittenKind::SealInvalid));
    if (binding->key != *expectation.expected_key) return fail(written_refusal(WrittenKind::KeyMismatch));
  }

  WrittenOutputCheck check;
  if (report_expected) {
    const AttachmentRead read = read_attachment(written_text(read_back), kAuditAttachmentName);
    if (std::holds_alternative<AttachmentAbsent>(read)) return fail(written_refusal(WrittenKind::ReportMissing));
    if (const auto* refused = std::get_if<AttachmentRefused>(&read)) {
      return fail(written_refusal(WrittenKind::ReportAmbiguous, refused->reason));
    }
    // Absent and refused have returned above, so the bytes alternative is the one left.
    const std::string& carried = std::get<AttachmentBytes>(read).data;
    if (carried != *expectation.expected_report) return fail(written_refusal(WrittenKind::ReportDiffers));
    if (key_expected) {
      auto verified = verify_written_report(carried, read_back, binding);
      if (!verified.ok()) return fail(verified.take_error());
      // Stays empty for a version-1 report, so its absence does not mean that verification failed.
      check.report_v2 = std::move(*verified);
    } else {
      // Unsealed, a version-2 report would state a verdict nothing proves.
      auto parsed = parse_audit_report(carried);
      // Only a report that parses as version 2 is refused here; for the rest the byte comparison
      // above is the whole check when no key is expected.
      if (parsed.ok() && parsed->other() != nullptr && parsed->other()->schema == kAuditSchemaV2) {
        return fail(written_refusal(WrittenKind::ReportInvalid, "a veskar.audit/v2 report must be sealed"));
      }
    }
  }
  check.output_sha256 = sha256_hex(read_back);
  // The flags can repeat the expectation because each unmet one has already returned an error.
  // False means that the item was not asked for, not that it failed.
  check.key_proved = key_expected;
  check.report_proved = report_expected;
  return check;
}

// Both the state and the blocking flag must agree, so a printed verdict with the right state but
// the wrong blocking flag is refused as well.
Status guard_printed_verdict(bool verified_blocking, CheckState verified_state, bool printed_blocking,
                             CheckState printed_state) {
  if (verified_state != printed_state || verified_blocking != printed_blocking) return fail(kPrintedVerdictRefusal);
  return {};
}

// Pairs regions and reason codes by position and stops at the shorter list, which keeps both
// indexes in range: three regions with two codes give two entries.
std::vector<ReportEntryInput> collect_report_entries(std::span<const RegionRecord> regions,
                                                     std::span<const std::string> reason_codes) {
  const size_t count = std::min(regions.size(), reason_codes.size());
  std::vector<ReportEntryInput> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const RegionRecord& region = regions[i];
    entries.push_back(ReportEntryInput{region.timestamp, reason_codes[i], region.page, region.x, region.y, region.width,
                                       region.height});
  }
  return entries;
}

// Changes the error type only, filing a failure under the Report kind so that delivery_error_text
// can phrase it; the text of a success is moved through.
Result<std::string, DeliveryError> json_text_or_error(Result<std::string> text) {
  if (!text.ok()) return fail(DeliveryError{DeliveryErrorKind::Report, text.error()});
  return std::move(text).value();
}

// Does the same for the overall, with a prefix that tells this failure from a JSON one under the
// same kind.
Result<Overall, DeliveryError> built_overall_or_error(Result<Overall> overall) {
  if (!overall.ok()) return fail(DeliveryError{DeliveryErrorKind::Report, "built overall: " + overall.error()});
  return *overall;
}

// The page count appears only for a readable file; three pages give "Readable { page_count: 3 }".
std::string pdf_probe_text(const PdfProbe& probe) {
  switch (probe.kind) {
    case PdfProbe::Kind::Encrypted:
      return "Encrypted";
    case PdfProbe::Kind::Unreadable:
      return "Unreadable";
    case PdfProbe::Kind::Readable:
      break;
  }
  return "Readable { page_count: " + std::to_string(probe.page_count) + " }";
}

}  // namespace veskar
