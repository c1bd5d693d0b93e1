// The audit certificate of a redacted output: the release layout for a
// version-2 report that validated against the file's seal, the legacy layout
// for a version-1 report (which states NOT VERIFIED and only quotes the
// report unless the file's seal holds and carries the report's key).
#include <optional>
#include <string>
#include <variant>

#include "seal/seal_text.hpp"
#include "veskar/certificate/certificate.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/outputs/written_output.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/report/report_read.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/views/check_validate.hpp"
#include "veskar/views/verify_views.hpp"

namespace veskar {
namespace {

// The constants fall in two groups. kAuditCertificateNotVerified and kAuditCertificateNoSealFamily
// are returned as errors, so no certificate exists when they appear. The others are printed on the
// page, and both layouts use each of them, so a change in wording shows on release and legacy
// certificates alike.
constexpr std::string_view kAuditCertificateOverflow = "More lines than fit here: the sealed report lists them all.";
constexpr std::string_view kAuditCertificateNotVerified =
    "the audit report in this PDF could not be verified; certificate not generated";
constexpr std::string_view kAuditCertificateNoSealFamily =
    "the seal family of this file could not be established; certificate not generated";
constexpr std::string_view kAuditCertificateValidSeal =
    "valid - document unchanged since sealing (integrity, not proof of origin)";
constexpr std::string_view kAuditCertificateVerifierCommand =
    "To re-check this seal without the app installed, run: veskar-seal-verify <this file>.pdf";
constexpr std::string_view kAuditCertificateVerifierScope =
    "It proves the file is unchanged since sealing (integrity only), not who sealed it.";

// The drawing function is a parameter so that both layouts share one wording: the release layout
// passes add_text_block, the legacy one add_text_line. The sentences are broken by hand over three
// calls, so an edit to one line must still read on into the next.
void add_attestation(CertificateCursor& cursor, void (*add)(CertificateCursor&, bool, std::string_view, float, float)) {
  add(cursor, false, "This certificate attests that the listed redactions were applied and the data removed, and", 9,
      18);
  add(cursor, false, "that this file is unaltered since sealing. It does not attest that the document contains no", 9,
      12);
  add(cursor, false, "other sensitive information, or to the identity of the person who redacted it.", 9, 12);
}

// heading_lead is the space before the heading, which differs by layout: 26 for release, 30 for
// legacy.
void add_verifier_lines(CertificateCursor& cursor,
                        void (*add)(CertificateCursor&, bool, std::string_view, float, float), float heading_lead) {
  add(cursor, true, "Independent verification", 12, heading_lead);
  add(cursor, false, kAuditCertificateVerifierCommand, 9, 14);
  add(cursor, false, kAuditCertificateVerifierScope, 9, 12);
}

// The first note gets a lead of 16 to set the group apart from what precedes it, later ones 12. An
// empty list adds nothing, not even the gap.
void add_lead_notes(CertificateCursor& cursor, const std::vector<ResultNote>& notes) {
  bool first = true;
  for (const ResultNote& note : notes) {
    add_text_block(cursor, false, note.text, 9, first ? 16 : 12);
    first = false;
  }
}

// The defaults are what audit_report_facts returns for a report that doesn't parse: no regions,
// and no one-time key.
struct AuditReportFacts {
  uint64_t region_count = 0;
  bool one_time_key = false;
};

// audit_report_facts reads the report with the strict reader that validated it.
AuditReportFacts audit_report_facts(std::string_view report) {
  AuditReportFacts facts;
  auto parsed = parse_audit_v2(report);
  if (!parsed.ok()) return facts;
  facts.region_count = parsed->region_count;
  facts.one_time_key = parsed->signature.key_scope == KeyScope::OneTime;
  return facts;
}

// Everything that can refuse a certificate for its content runs before the cursor exists:
// validation against the seal and the file bytes, the seal family, then the verdict guard. Drawing
// starts only once all three have passed, which is why the layout below can state a valid seal
// without a condition.
Result<std::string> release_certificate(std::string_view pdf, std::string_view report, const DetectedSeal& seal,
                                        const std::optional<SealBinding>& binding) {
  // Any validation failure gives the same fixed sentence; the validator's own error isn't passed
  // on.
  auto validated = validate_audit_v2(report, binding, pdf, ReleaseMode::Release);
  if (!validated.ok()) return fail(std::string(kAuditCertificateNotVerified));
  const CheckResultView view = sealed_report_view(report, pdf, validated.value());
  const AuditReportFacts facts = audit_report_facts(report);
  std::string_view seal_line;
  // The seal line comes from the detected seal, not from anything the report says about itself. A
  // seal that is neither alternative ends here with an error, so seal_line is never printed empty.
  if (std::holds_alternative<V1Seal>(seal)) {
    seal_line = "Seal: Ed25519 (classical-era seal v1)";
  } else if (std::holds_alternative<V2Seal>(seal)) {
    seal_line = "Seal: seal v2 - hybrid ML-DSA-87 + ECDSA P-384 signatures";
  } else {
    return fail(std::string(kAuditCertificateNoSealFamily));
  }
  // The verdict is reached twice, once from the validated overall and once in the view. The
  // "Result:" line prints the first, while the summary and result sections print from the view, so
  // the guard must pass both before anything is drawn; otherwise one page could carry two
  // different verdicts.
  const Overall overall = validated->overall;
  const ViewVerdict verdict = view_verdict_of(overall);
  if (Status guarded = guard_printed_verdict(verdict.blocking, verdict.state, view.blocking, view.state); !guarded) {
    return fail(guarded.take_error());
  }

  CertificateCursor cursor;
  add_text_block(cursor, true, "Veskar Release Check Certificate", 20, 24);
  add_text_block(cursor, false, "Report: " + std::string(kAuditSchemaV2), 10, 18);
  if (!view.checked_at.empty()) add_text_block(cursor, false, "Generated " + view.checked_at, 10, 14);
  add_text_block(cursor, true, "Result: " + std::string(verdict_text(verdict.state, verdict.blocking)), 15, 30);
  add_text_block(cursor, false, view.summary, 10, 16);
  add_text_block(cursor, false, "Tamper-evidence seal: " + std::string(kAuditCertificateValidSeal), 11, 20);
  add_text_block(cursor, false, seal_line, 10, 16);
  add_attestation(cursor, add_text_block);
  // These three outcomes add the reliance warning directly under the attestation, ahead of the
  // notes and document details. A new Overall value that should warn has to be added to this list.
  if (overall == Overall::ReviewRequired || overall == Overall::Unsafe || overall == Overall::TechnicalFail) {
    for (const std::string& line : wrap_words(kRelianceNotSafe, 92)) add_text_block(cursor, false, line, 9, 12);
  }
  add_lead_notes(cursor, view.decided_by);
  add_text_block(cursor, true, "Document", 12, 26);
  add_text_block(
      cursor, false,
      "Regions: " + std::to_string(facts.region_count) + " across " + std::to_string(view.pages_total) + " page(s)", 10,
      16);
  add_text_block(cursor, false, "Delivered file SHA-256:", 9, 16);
  add_text_block(cursor, false, view.sha256, 9, 12);
  add_text_block(cursor, false, "Key fingerprint (compare out of band):", 9, 16);
  // Without a binding the line is left blank instead of reading an empty optional.
  add_text_block(cursor, false, binding ? binding->key_fingerprint : std::string(), 9, 12);
  if (facts.one_time_key) {
    add_text_block(cursor, false, "Sealed with a one-time key: its fingerprint identifies no other file.", 9, 14);
  }
  add_lead_notes(cursor, view.detection_profile);
  add_result_sections(cursor, view);
  add_verifier_lines(cursor, add_text_block, 26);
  // Has to follow the last body line, since cursor.full tells only about lines added so far.
  if (cursor.full) add_overflow_line(cursor, kAuditCertificateOverflow);
  // The space belongs to the version, so an empty one leaves no gap: "1.2.0" gives "Produced by
  // Veskar 1.2.0. Generated locally", an empty one "Produced by Veskar. Generated locally".
  add_certificate_footer(cursor, "Produced by Veskar" + (view.veskar_version.empty() ? "" : " " + view.veskar_version) +
                                     ". Generated locally; nothing left this machine.");
  return write_certificate_pdf(cursor.ops);
}

// Known channels return literals. An unknown one is copied into other and printed as it stands, so
// the returned view may point into other, which the caller must keep alive while using it.
std::string_view decided_by_text(const std::optional<std::string>& channel, std::string& other) {
  if (!channel) return "Not recorded (report predates channel stamping)";
  if (*channel == "cli") return "Engine CLI (decision-maker not recorded)";
  if (*channel == "mcp-agent") return "AI AGENT (MCP write tool - not human-reviewed)";
  if (*channel == "human-desktop") return "Human (interactive desktop review)";
  other = *channel;
  return other;
}

// Unlike the release layout, a seal that doesn't hold is no error here: the certificate is still
// written, with its wording turned by verified.
Result<std::string> legacy_certificate(const AuditReport& report, const DetectedSeal& seal,
                                       const std::optional<SealBinding>& binding) {
  // The binding and the signature are tested before they are read, so either may be absent. The
  // key comparison ties the report to the seal: a sound seal made with another key than the report
  // names leaves verified false.
  const bool verified = binding && binding->seal_ok && report.signature && report.signature->public_key == binding->key;
  const bool caution = verified && sealed_before_sign_path_gate(report.provenance.veskar_version);
  // The word starts at the worst case and is raised only when the seal holds and the report
  // passed. A verified report with all_passed false therefore still reads NOT VERIFIED, though its
  // seal line says valid.
  std::string_view word = "NOT VERIFIED";
  if (verified && report.all_passed) word = caution ? "VERIFIED (LEGACY SEAL - CAUTION)" : "VERIFIED";

  CertificateCursor cursor;
  add_text_line(cursor, true, "Veskar Redaction Audit Certificate", 20, 24);
  add_text_line(cursor, false, "Generated " + report.created_at, 10, 18);
  add_text_line(cursor, false, "Report: veskar.audit/v1 (legacy)", 10, 14);
  add_text_line(cursor, true, "Verdict: " + std::string(word), 15, 34);
  if (std::holds_alternative<V1Seal>(seal))
    add_text_line(cursor, false, "Seal: " + std::string(kSealEraLabelV1), 11, 16);
  if (caution) {
    add_text_line(cursor, true,
                  "CAUTION: sealed by a build predating the " + std::string(kSignPathGateVersion) + " sign-path gate -",
                  9, 14);
    add_text_line(cursor, false, "a valid seal here proves integrity since sealing, not that the verdict", 9, 12);
    add_text_line(cursor, false, "describes this content.", 9, 12);
  }
  add_text_line(cursor, false,
                "Tamper-evidence seal: " + std::string(verified ? kAuditCertificateValidSeal
                                                                : "INVALID / unsigned - do not rely on this document"),
                11, 20);
  // The report's metadata flags are believed only when verified. Preservation is tested first, so
  // a report with both flags set prints "preserved (by request)".
  std::string metadata = "unknown (seal invalid - see above)";
  if (verified) {
    metadata = report.metadata_preserved_by_request ? "preserved (by request)"
               : report.metadata_scrubbed           ? "scrubbed"
                                                    : "NOT scrubbed";
  }
  add_text_line(cursor, false, "Metadata: " + metadata, 11, 16);
  add_text_line(
      cursor, false,
      "Regions: " + std::to_string(report.region_count) + " across " + std::to_string(report.page_count) + " page(s)",
      11, 16);
  std::string other_channel;
  add_text_line(cursor, false,
                "Decided by: " + std::string(decided_by_text(report.provenance.decision_channel, other_channel)), 11,
                16);
  add_attestation(cursor, add_text_line);
  // Compares the text, so the caution wording gets the reliance warning too; only a plain VERIFIED
  // goes without it.
  if (word != "VERIFIED") {
    for (const std::string& line : wrap_words(kRelianceNotSafe, 92)) add_text_line(cursor, false, line, 9, 12);
  }
  add_text_line(cursor, true, "Document", 12, 30);
  if (report.document.source_filename) {
    add_text_line(cursor, false, "Source: " + *report.document.source_filename, 10, 16);
  }
  add_text_line(cursor, false, "Output: " + report.document.output_filename, 10, 16);
  add_text_line(cursor, false, "Input SHA-256:", 9, 16);
  add_text_line(cursor, false, report.document.input_sha256, 9, 12);
  add_text_line(cursor, false, "Output SHA-256 (verified content, pre-embed):", 9, 16);
  add_text_line(cursor, false, report.document.output_sha256, 9, 12);
  add_text_line(cursor, true, "Redactions by reason", 12, 30);
  if (report.summary_by_reason.empty()) add_text_line(cursor, false, "  (none)", 10, 16);
  for (const auto& [reason, count] : report.summary_by_reason) {
    add_text_line(cursor, false, "  " + reason + ": " + std::to_string(count), 10, 16);
  }
  // The same strings are shown in two ways. Verified, a warning w prints as "- w" under Warnings;
  // otherwise it is put in quotation marks below a disclaimer, so that text from an unverified
  // report can't pass for a finding.
  if (!report.warnings.empty() && verified) {
    add_text_line(cursor, true, "Warnings", 12, 30);
    for (const std::string& w : report.warnings) add_text_line(cursor, false, "  - " + w, 9, 14);
  } else if (!report.warnings.empty()) {
    add_text_line(cursor, true, "Quoted from the unverified report", 12, 30);
    add_text_line(cursor, false, "The seal is invalid, so the lines below are copied verbatim from this", 9, 14);
    add_text_line(cursor, false, "document's own embedded report. They were NOT produced or checked by", 9, 12);
    add_text_line(cursor, false, "Veskar, and must not be read as findings.", 9, 12);
    for (const std::string& w : report.warnings) add_text_line(cursor, false, "  \"" + w + "\"", 9, 14);
  }
  // Printed whenever the report carries a signature, verified or not. The fingerprint and key are
  // the report's own values, whereas the release layout takes its fingerprint from the binding.
  if (report.signature) {
    add_text_line(cursor, true, "Signature", 12, 30);
    add_text_line(cursor, false, "Algorithm: " + report.signature->algorithm, 9, 16);
    add_text_line(cursor, false, "Key fingerprint (compare out of band):", 9, 16);
    add_text_line(cursor, false, report.signature->fingerprint, 9, 12);
    add_text_line(cursor, false, "Signing key (Ed25519 public):", 9, 16);
    add_text_line(cursor, false, report.signature->public_key, 9, 12);
    add_verifier_lines(cursor, add_text_line, 30);
  }
  if (cursor.full) add_overflow_line(cursor, kAuditCertificateOverflow);
  const Provenance& p = report.provenance;
  add_certificate_footer(cursor, "Produced by Veskar " + p.veskar_version +
                                     (p.build_sha ? " (build " + *p.build_sha + ")" : "") + " | engine " +
                                     p.engine_version + " | " + p.platform +
                                     ". Generated locally; nothing left this machine.");
  return write_certificate_pdf(cursor.ops);
}

}  // namespace

// The seal is detected and bound to the report bytes first, because both layouts need the results.
// The parsed report then picks the layout: version 1 goes to legacy_certificate, the
// kAuditSchemaV2 schema to release_certificate, and any other schema is refused by name.
Result<std::string> build_audit_certificate(std::span<const uint8_t> pdf, std::string_view report) {
  const DetectedSeal seal = detect_seal(pdf);
  const std::optional<SealBinding> binding =
      seal_binding(seal, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(report.data()), report.size()));
  auto parsed = parse_audit_report(report);
  if (!parsed.ok()) return fail(parsed.take_error());
  if (const AuditReport* v1 = parsed->v1()) return legacy_certificate(*v1, seal, binding);
  const std::string& schema = parsed->other()->schema;
  if (schema != kAuditSchemaV2) {
    return fail("unsupported audit report schema " + seal_text::debug_literal(schema) + "; certificate not generated");
  }
  // A view over the same bytes, not a copy, so validation sees exactly the file whose seal was
  // detected.
  const std::string_view pdf_text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  return release_certificate(pdf_text, report, seal, binding);
}

}  // namespace veskar
