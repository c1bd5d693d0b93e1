// Believing a sealed file's embedded audit report ("veskar-audit.json") only
// through its seal: the report's recorded key must be the seal's key, the
// seal must verify over the whole file, and a version-2 report must pass full
// validation against the very PDF that carries it. When the seal does not
// bind the report, no claim of the report is trusted: a version-1 report's
// claims are only quoted, and a version-2 report gets the card saying why it
// cannot be shown.
//
// On top of that sit the two questions the rest of the program asks of a
// PDF's own evidence: does its embedded report verify against its seal
// (embedded_report_verifies), and is its evidence absent, intact or broken
// (classify_own_evidence).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/views/check_release_view.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {

// Reports recorded by a version before this one were sealed before the
// verdict was bound to the content it describes.
inline constexpr std::string_view kSignPathGateVersion = "2.3.2-beta.2";

inline constexpr std::string_view kRelianceNotSafe =
    "Where the result above is not Safe to Send, this certificate attests only that the file is unaltered since "
    "sealing and records what Veskar found and could not check.";
inline constexpr std::string_view kUntrustedSealLine =
    "UNVERIFIED: the tamper-evidence seal is invalid — the reported verdict cannot be trusted";
inline constexpr std::string_view kSuppressedComparisonLine =
    "UNVERIFIED: source comparison suppressed — with an invalid seal the recorded input hash is "
    "attacker-controllable, so a match would prove nothing";
inline constexpr std::string_view kLegacyCautionLine =
    "CAUTION: this file was sealed by a build predating the sign-path gate — a valid seal here proves integrity "
    "since sealing, not that the verdict describes this content";
inline constexpr std::string_view kSealEraLabelV1 = "classical-era seal (v1)";

// unsupported_schema_line: "unsupported audit report schema {schema}; no
// report claims were trusted".
std::string unsupported_schema_line(std::string_view schema);

// AuditVerification: what the verification of a file's embedded report
// found, its members in the order in which the verify answer writes them.
// An absent optional member is written as null or left out.
struct AuditVerification {
  bool found_report = false;
  std::optional<std::string> report_schema;
  bool schema_supported = false;
  bool seal_valid = false;
  std::optional<std::string> seal_fingerprint;
  bool all_passed = false;
  bool metadata_scrubbed = false;
  bool metadata_preserved_by_request = false;
  std::optional<std::string> decision_channel;
  uint64_t region_count = 0;
  uint64_t page_count = 0;
  // The verifier's sentences, the seal's first.
  std::vector<std::string> warnings;
  // The report's own warnings, quoted when it is not trusted.
  std::vector<std::string> report_warnings;
  std::map<std::string, uint64_t> summary_by_reason;
  std::string created_at;
  std::optional<std::string> source_filename;
  std::string output_filename;
  std::string input_sha256;
  std::string output_sha256;
  std::optional<std::string> signature_public_key;
  std::string veskar_version;
  std::string engine_version;
  // Absent without a source, and whenever the comparison would prove nothing.
  std::optional<bool> input_matches_source;
  // Set by the verify command for a seal it cannot check.
  std::optional<std::string> unsupported_seal_version;
  bool legacy_unbound_verdict = false;
  bool audit_v2_recognized = false;
  std::optional<std::string> audit_v2_validation_error;
  std::optional<Overall> audit_v2_overall;
  std::optional<bool> audit_v2_seal_valid;
  std::optional<CheckState> user_verdict;
  std::optional<bool> blocking;
  std::optional<ReleaseCheckView> audit_v2_release_check;
  std::optional<CheckResultView> audit_v2_view;
  std::optional<std::string> reliance_not_safe;
  // What the file's version-2 seal says (apply_seal_v2_status).
  std::optional<std::string> seal_version;
  std::optional<SealVerdict> seal_verdict;
  std::optional<std::vector<LegOutcome>> seal_legs;
  std::optional<uint32_t> policy_epoch;
  // Set by the verify command when a sealed report's seal was removed.
  bool seal_removed = false;
  std::optional<std::string> seal_era_label;
  bool operator==(const AuditVerification&) const = default;
};

// OwnEvidence: the class of a PDF's own evidence.
enum class OwnEvidence : uint8_t { none = 0, intact = 1, broken = 2 };

// sealed_before_sign_path_gate answers whether |version| (trimmed of white
// space) was recorded by a build before the sign-path gate: true for an
// empty or unparseable version, and for one that orders before
// "2.3.2-beta.2".
bool sealed_before_sign_path_gate(std::string_view version);

// verify_embedded_report verifies |report| (the bytes of the file's
// "veskar-audit.json") carried by |pdf| against the file's seal |binding|,
// comparing the recorded input with |source| when given and the seal binds
// the report. Fails only with parse_audit_report's sentence; every other
// defect is recorded in the answer.
Result<AuditVerification> verify_embedded_report(std::string_view report, std::string_view pdf,
                                                 std::optional<std::string_view> source,
                                                 const std::optional<SealBinding>& binding);

// apply_seal_v2_status records what the file's seal |seal| says in
// |verification|: the seal era of a version-1 seal; for a version-2 seal its
// version, verdict, legs, policy epoch and fingerprint, and the "Seal (v2)"
// sentences, put in front of the warnings. |report| is how the file's
// "veskar-audit.json" read.
AuditVerification apply_seal_v2_status(AuditVerification verification, const DetectedSeal& seal,
                                       const AttachmentRead& report);

// embedded_report_verifies answers whether |seal| (detected in |pdf|) is
// valid and the report embedded in |pdf| carries its key and verifies
// against it.
bool embedded_report_verifies(const DetectedSeal& seal, std::span<const uint8_t> pdf);

// classify_own_evidence answers none for a PDF without a seal, an embedded
// report or a seal attachment; intact when its report verifies against its
// seal (or, without a report, its seal is valid); broken otherwise.
OwnEvidence classify_own_evidence(std::span<const uint8_t> pdf);

}  // namespace veskar
