/*
 * Turns an embedded audit report and the seal around it into one AuditVerification, and classifies
 * a PDF's own evidence as intact, broken or absent. verify_embedded_report parses the report and
 * sends it down the version-1 or version-2 path, each of which ties the report to the seal through
 * the SealBinding before believing its verdict. apply_seal_v2_status then lays the seal's own
 * outcome over that result. classify_own_evidence runs detection, attachment reading and report
 * verification on bare bytes and reduces them to a single answer.
 */
#include "veskar/outputs/embedded_report.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "veskar/base/digest.hpp"
#include "veskar/base/semver.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/report/report_read.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/mod.hpp"
#include "veskar/views/check_validate.hpp"
#include "veskar/views/verify_views.hpp"

namespace veskar {
namespace {

std::string_view embedded_report_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An empty fingerprint is an unknown one.
std::optional<std::string> embedded_report_fingerprint(const std::optional<SealBinding>& binding) {
  if (!binding || binding->key_fingerprint.empty()) return std::nullopt;
  return binding->key_fingerprint;
}

// Three answers: no value when no source was given, so nothing was compared, otherwise whether the
// source's SHA-256 equals the recorded text. The comparison is on exact text, so the recorded
// digest has to use the same letter case as sha256_hex.
std::optional<bool> embedded_report_source_matches(std::optional<std::string_view> source, std::string_view recorded) {
  if (!source) return std::nullopt;
  return sha256_hex(*source) == recorded;
}

// Copies the descriptive fields whatever the seal says, then lets the verdict fields through only
// when the seal holds and the report is signed with the seal's key. A caller must read seal_valid
// before giving weight to the descriptive fields.
void verify_v1_report(AuditVerification& out, const AuditReport& report, std::optional<std::string_view> source,
                      const std::optional<SealBinding>& binding) {
  out.found_report = true;
  out.schema_supported = true;
  out.report_schema = report.schema;
  out.created_at = report.created_at;
  out.region_count = report.region_count;
  out.page_count = report.page_count;
  out.summary_by_reason = report.summary_by_reason;
  out.veskar_version = report.provenance.veskar_version;
  out.engine_version = report.provenance.engine_version;
  out.source_filename = report.document.source_filename;
  out.output_filename = report.document.output_filename;
  out.input_sha256 = report.document.input_sha256;
  out.output_sha256 = report.document.output_sha256;
  if (report.signature) out.signature_public_key = report.signature->public_key;

  // The key comparison is byte for byte: a key differing only in letter case
  // is another text, and a report could choose its case.
  const bool trusted = binding && binding->seal_ok && report.signature && report.signature->public_key == binding->key;
  // Set before the trust decision, so the key behind a failed seal can still be shown.
  out.seal_fingerprint = embedded_report_fingerprint(binding);
  if (trusted) {
    out.seal_valid = true;
    out.all_passed = report.all_passed;
    out.metadata_scrubbed = report.metadata_scrubbed;
    out.metadata_preserved_by_request = report.metadata_preserved_by_request;
    out.decision_channel = report.provenance.decision_channel;
    out.input_matches_source = embedded_report_source_matches(source, report.document.input_sha256);
    // The version is believed here because the report is already tied to the seal. An older report
    // keeps its all_passed value, but this flag makes embedded_report_reliance refuse to rely on
    // it.
    out.legacy_unbound_verdict = sealed_before_sign_path_gate(report.provenance.veskar_version);
    if (out.legacy_unbound_verdict) out.warnings.emplace_back(kLegacyCautionLine);
    out.warnings.insert(out.warnings.end(), report.warnings.begin(), report.warnings.end());
    return;
  }
  // Nothing the report claims reaches the verdict; with an invalid seal the
  // recorded input digest is the report writer's choice, so it is not compared.
  out.warnings.emplace_back(kUntrustedSealLine);
  // Tells a caller who supplied a source why input_matches_source carries no answer.
  if (source) out.warnings.emplace_back(kSuppressedComparisonLine);
  // The report's own warnings go to a separate member here, so that they are not mixed with the
  // warnings this code stands behind; the trusted path appends them to warnings instead.
  out.report_warnings = report.warnings;
}

// Runs the key check and the full validation separately: validation decides whether there is a
// verdict, while the key check tells which side to blame when there is none. Without a validated
// report the state is CannotVerify and no overall is recorded.
void verify_v2_report(AuditVerification& out, std::string_view report, std::string_view pdf,
                      std::optional<std::string_view> source, const std::optional<SealBinding>& binding) {
  out.audit_v2_recognized = true;
  auto key = check_report_key_matches_seal(report, binding);
  out.audit_v2_seal_valid = key.ok();
  auto validated = validate_audit_v2(report, binding, pdf, ReleaseMode::Release);
  if (!validated.ok()) {
    out.audit_v2_validation_error = validated.error();
    out.user_verdict = CheckState::CannotVerify;
    // Blocking is kept for a proven Unsafe result; a failed validation proves nothing about the
    // content, so the CannotVerify state carries the refusal.
    out.blocking = false;
    // A report that is not tied to the seal is the seal's failure; one that is
    // tied (or whose key cannot be read) fails as a report.
    const bool seal_fault = !key.ok() && key.error().kind != ReportKeyRefusal::Unreadable;
    out.audit_v2_view = unverifiable_report_view(
        pdf, seal_fault ? UnverifiableReason::invalid_seal : UnverifiableReason::unverifiable_report);
    return;
  }
  const Overall overall = validated->overall;
  const ViewVerdict verdict = view_verdict_of(overall);
  out.audit_v2_overall = overall;
  out.user_verdict = verdict.state;
  // Taken from the overall and not from verdict.blocking, so on this path Unsafe is the one
  // overall that blocks.
  out.blocking = overall == Overall::Unsafe;
  out.input_matches_source = embedded_report_source_matches(source, validated->input_sha256);
  out.seal_fingerprint = embedded_report_fingerprint(binding);
  out.audit_v2_view = sealed_report_view(report, pdf, *validated);
  out.audit_v2_release_check = release_check_view(*validated);
}

// Returns the caution text when a report was found but cannot be relied on, and no value when it
// can be or when there is nothing to judge. Version 2 needs the SafeToSend state; version 1 needs
// a valid seal, all_passed and a version that is not legacy. A report that is merely
// ReviewRequired therefore still gets the caution.
std::optional<std::string> embedded_report_reliance(const AuditVerification& v) {
  if (v.unsupported_seal_version || !v.found_report) return std::nullopt;
  const bool relied_on = v.audit_v2_recognized ? v.user_verdict == CheckState::SafeToSend
                                               : v.seal_valid && v.all_passed && !v.legacy_unbound_verdict;
  if (relied_on) return std::nullopt;
  return std::string(kRelianceNotSafe);
}

std::string embedded_report_placeholder(std::string_view text, const std::optional<std::string>& value,
                                        std::string_view fallback) {
  return fill_placeholder(text, "{}", value ? std::string_view(*value) : fallback);
}

}  // namespace

std::string unsupported_schema_line(std::string_view schema) {
  return "unsupported audit report schema " + std::string(schema) + "; no report claims were trusted";
}

// Doubt counts as old: a blank version or one that cannot be compared gives true, as does one
// ordered before kSignPathGateVersion. A version equal to the gate compares as 0 and gives false.
bool sealed_before_sign_path_gate(std::string_view version) {
  const std::string_view trimmed = trim_white_space(version);
  if (trimmed.empty()) return true;
  auto order = compare_versions(trimmed, kSignPathGateVersion);
  return !order.ok() || *order < 0;
}

// An error is returned only when the report cannot be parsed. A bad seal, an unknown schema or a
// failed version-2 validation comes back as a successful result whose members and warnings
// describe the problem, so callers must look inside it.
Result<AuditVerification> verify_embedded_report(std::string_view report, std::string_view pdf,
                                                 std::optional<std::string_view> source,
                                                 const std::optional<SealBinding>& binding) {
  auto parsed = parse_audit_report(report);
  if (!parsed.ok()) return fail(parsed.take_error());
  AuditVerification out;
  if (const AuditReport* v1 = parsed->v1()) {
    verify_v1_report(out, *v1, source, binding);
  } else {
    const std::string& schema = parsed->other()->schema;
    out.found_report = true;
    out.report_schema = schema;
    // The line stays for a version-2 report too: its verdict is carried by
    // the version-2 members, never by the version-1 ones.
    out.warnings.push_back(unsupported_schema_line(schema));
    if (schema == kAuditSchemaV2) verify_v2_report(out, report, pdf, source, binding);
  }
  // Has to come last, because it reads the flags and the state that the version-1 or version-2
  // path has just set.
  out.reliance_not_safe = embedded_report_reliance(out);
  return out;
}

// Works on a verification that verify_embedded_report or a caller has already filled in. A
// version-1 seal adds just its era label and no seal adds nothing; the rest applies to a version-2
// seal, whose problems become warning sentences without altering the report's verdict members.
AuditVerification apply_seal_v2_status(AuditVerification verification, const DetectedSeal& seal,
                                       const AttachmentRead& report) {
  verification.seal_era_label.reset();
  if (std::holds_alternative<V1Seal>(seal)) verification.seal_era_label = std::string(kSealEraLabelV1);
  const auto* v2 = std::get_if<V2Seal>(&seal);
  if (v2 == nullptr) return verification;
  const SealV2Outcome& outcome = v2->outcome;
  verification.seal_version = "v2";
  verification.seal_verdict = outcome.verdict;
  verification.seal_legs = outcome.legs;
  verification.policy_epoch = outcome.policy_epoch;
  // A fingerprint already taken from the binding wins; the outcome's one fills the gap, for
  // instance when a report failed validation and left it unset.
  if (!verification.seal_fingerprint) verification.seal_fingerprint = outcome.key_fingerprint;

  std::vector<std::string> sentences;
  switch (outcome.verdict) {
    case SealVerdict::valid:
      break;
    case SealVerdict::policy_insufficient:
      sentences.emplace_back(
          "Seal (v2): the signatures check out, but this seal does not meet the current requirement");
      break;
    case SealVerdict::invalid:
      sentences.push_back(embedded_report_placeholder("Seal (v2) broken — this file was changed after sealing: {}",
                                                      outcome.error, "verification failed"));
      break;
    case SealVerdict::unsupported:
      sentences.push_back(embedded_report_placeholder("Seal (v2) uses features this version of Veskar cannot check: {}",
                                                      outcome.error, "unsupported"));
      break;
  }
  // Counted apart from the verdict, so unchecked signatures are mentioned even beside a valid
  // seal. With three legs of which one is not_checked, the sentence says 1.
  const auto unchecked = std::count_if(outcome.legs.begin(), outcome.legs.end(),
                                       [](const LegOutcome& leg) { return leg.result == LegResult::not_checked; });
  if (unchecked > 0) {
    sentences.push_back("Seal (v2): " + std::to_string(unchecked) +
                        " signature(s) use an algorithm this version of Veskar cannot check; they were not verified");
  }
  sentences.insert(sentences.end(), outcome.notes.begin(), outcome.notes.end());
  // Bytes and binding give four cases: bytes without a binding, bytes whose SHA-384 differs from
  // the binding, and a binding without readable bytes each add a sentence. Matching bytes, or
  // neither of the two, add none.
  if (const auto* bytes = std::get_if<AttachmentBytes>(&report)) {
    if (!outcome.report_binding) {
      sentences.emplace_back(
          "Seal (v2): the embedded audit report is not bound to this seal — no report claim is trusted");
    } else if (hex_lower(sha384(seal_v2::as_bytes(bytes->data))) != *outcome.report_binding) {
      sentences.emplace_back(
          "Seal (v2): the embedded audit report is not the one this seal was made over — no report claim is trusted");
    }
  } else if (outcome.report_binding) {
    sentences.emplace_back(
        "Seal (v2): this seal names an audit report that cannot be read (missing or ambiguous) — no report claim is "
        "trusted");
  }
  // Limited to a valid verdict, because saying what the seal covers would mislead when the seal
  // itself does not hold.
  if (outcome.verdict == SealVerdict::valid && outcome.excludes_signature_value) {
    sentences.emplace_back(
        "Seal (v2): the seal covers this document except its digital-signature value — check the digital signature "
        "separately");
  }
  // Inserted in front, so the seal's findings are read before the report's warnings, while both
  // groups keep their inner order.
  verification.warnings.insert(verification.warnings.begin(), std::make_move_iterator(sentences.begin()),
                               std::make_move_iterator(sentences.end()));
  return verification;
}

// True only when the seal is valid, the report can be read as one attachment, its key matches the
// seal and its own verification succeeds. It asks whether the evidence holds together, not whether
// the verdict is good: a validated Unsafe report passes, since any overall is enough.
bool embedded_report_verifies(const DetectedSeal& seal, std::span<const uint8_t> pdf) {
  if (!seal_is_valid(seal)) return false;
  const std::string_view text = embedded_report_text(pdf);
  const AttachmentRead read = read_attachment(text, kAuditAttachmentName);
  const auto* report = std::get_if<AttachmentBytes>(&read);
  if (report == nullptr) return false;
  // The binding is made over the report bytes just read from this PDF, so what is checked is the
  // attached report and not one a caller expected.
  const std::optional<SealBinding> binding = seal_binding(seal, seal_v2::as_bytes(report->data));
  if (!check_report_key_matches_seal(report->data, binding).ok()) return false;
  auto verified = verify_embedded_report(report->data, text, std::nullopt, binding);
  if (!verified.ok()) return false;
  if (verified->audit_v2_recognized) {
    return verified->audit_v2_seal_valid == true && !verified->audit_v2_validation_error &&
           verified->audit_v2_overall.has_value();
  }
  return verified->schema_supported && verified->seal_valid;
}

// The audit attachment is looked at first, because a file with a valid seal but a failing report
// must count as broken. Without that attachment the seal alone decides, and none means that
// neither a seal nor either attachment was found.
OwnEvidence classify_own_evidence(std::span<const uint8_t> pdf) {
  const DetectedSeal seal = detect_seal(pdf);
  const std::string_view text = embedded_report_text(pdf);
  if (has_attachment(text, kAuditAttachmentName))
    return embedded_report_verifies(seal, pdf) ? OwnEvidence::intact : OwnEvidence::broken;
  if (!std::holds_alternative<NoSeal>(seal)) return seal_is_valid(seal) ? OwnEvidence::intact : OwnEvidence::broken;
  // A seal attachment with no detectable seal is a leftover of a seal, so it counts as broken
  // rather than none.
  return has_attachment(text, kSealAttachmentName) ? OwnEvidence::broken : OwnEvidence::none;
}

}  // namespace veskar
