// The version-2 audit report ("veskar.audit/v2"): its records, the byte-exact
// writer, the strict reader and the small value helpers the report builders
// share. The seal binds the written bytes and every verifier reads them back
// with parse_audit_v2, which refuses anything the records do not define.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/redaction_inputs.hpp"

namespace veskar {

inline constexpr std::string_view kAuditSchemaV2 = "veskar.audit/v2";
// The platform every report of this build names in its provenance.
inline constexpr std::string_view kReportPlatform = "linux";

// Enumerations, each written as one of its names (declaration order).
enum class CheckStatus { Pass, Acknowledged, ReviewRequired, Unsafe, TechnicalFail, NotApplicable };
enum class Overall { Pass, PassWithOperatorDecisions, ReviewRequired, Unsafe, TechnicalFail };
enum class ReleaseMode { Release, Presented };
enum class CheckClass { MandatorySafety, AdvisoryJudgment };
enum class ApplicabilityState { Applicable, Absent, Indeterminate };
enum class KeyScope { OneTime };
enum class DecisionChannel { HumanDesktop, McpAgent, Cli, None };
enum class FoundState { NotFound, Found, NotEstablished };
enum class StepResult { Pass, Fail };

inline constexpr std::array<std::string_view, 6> kCheckStatusNames = {"pass",   "acknowledged",   "review_required",
                                                                      "unsafe", "technical_fail", "not_applicable"};
inline constexpr std::array<std::string_view, 5> kOverallNames = {"pass", "pass_with_operator_decisions",
                                                                  "review_required", "unsafe", "technical_fail"};
inline constexpr std::array<std::string_view, 2> kReleaseModeNames = {"release", "presented"};
inline constexpr std::array<std::string_view, 2> kCheckClassNames = {"mandatory_safety", "advisory_judgment"};
inline constexpr std::array<std::string_view, 3> kApplicabilityStateNames = {"applicable", "absent", "indeterminate"};
inline constexpr std::array<std::string_view, 1> kKeyScopeNames = {"one_time"};
inline constexpr std::array<std::string_view, 4> kDecisionChannelNames = {"human-desktop", "mcp-agent", "cli", "none"};
inline constexpr std::array<std::string_view, 3> kFoundStateNames = {"not_found", "found", "not_established"};
inline constexpr std::array<std::string_view, 2> kStepResultNames = {"pass", "fail"};

template <class E, size_t N>
constexpr std::string_view enum_name(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<size_t>(value)];
}

// BBox: a region in PDF user space.
// The two checks that prove a removal, named once for every module that
// reads or builds them.
inline constexpr std::string_view kRegionEmptinessCheck = "veskar.check.region-emptiness";
inline constexpr std::string_view kRemovedByteSurvivorCheck = "veskar.check.removed-byte-survivor";
// The details a failed entry's verification carries: the region failed the
// geometric re-check, or its removed text is still recoverable in the output.
inline constexpr std::string_view kRegionFailedDetail = "region failed the geometric re-check";
inline constexpr std::string_view kRegionTextRecoverableDetail = "removed text recoverable in the output";

// BBox: a region in PDF user space.
struct BBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const BBox&) const = default;
};

// Verification: a region's re-check; |detail| is the failure text of a fail.
struct Verification {
  StepResult result = StepResult::Pass;
  std::string detail;
  bool operator==(const Verification&) const = default;
};

struct Entry {
  uint64_t page = 0;
  BBox bbox;
  std::string timestamp;
  std::string reason_code;
  Verification verification;
  bool operator==(const Entry&) const = default;
};

struct Signature {
  std::string algorithm;
  std::string public_key;
  std::string fingerprint;
  std::string covers;
  std::optional<KeyScope> key_scope;
  bool operator==(const Signature&) const = default;
};

struct ReportApplicability {
  ApplicabilityState state = ApplicabilityState::Applicable;
  std::string evidence_code;
  std::optional<std::string> detail;
  bool operator==(const ReportApplicability&) const = default;
};

struct Evidence {
  std::string code;
  std::optional<uint64_t> page;
  std::optional<uint64_t> region_index;
  bool operator==(const Evidence&) const = default;
};

struct Check {
  std::string id;
  uint32_t version = 0;
  CheckClass check_class = CheckClass::MandatorySafety;
  CheckStatus status = CheckStatus::Pass;
  ReportApplicability applicability;
  std::string coverage;
  std::vector<Evidence> evidence;
  std::optional<std::string> reason_code;
  std::optional<std::string> detail;
  bool operator==(const Check&) const = default;
};

struct OperatorDecision {
  std::string check_id;
  uint32_t check_version = 0;
  std::string reason_code;
  std::optional<std::string> note;
  DecisionChannel actor = DecisionChannel::None;
  std::string decided_at;
  CheckStatus overridden_status = CheckStatus::Pass;
  uint64_t evidence_count = 0;
  bool operator==(const OperatorDecision&) const = default;
};

struct ReleaseCheck {
  std::string profile_id;
  uint32_t profile_version = 0;
  ReleaseMode mode = ReleaseMode::Release;
  Overall overall = Overall::Pass;
  std::vector<Check> checks;
  std::vector<OperatorDecision> operator_decisions;
  std::optional<std::string> entity_profile_id;
  std::optional<std::string> entity_profile_revision;
  std::optional<std::string> entity_profile_sha256;
  bool no_removed_text = false;
  bool operator==(const ReleaseCheck&) const = default;
};

struct ProvenanceV2 {
  std::string veskar_version;
  std::string engine_version;
  std::optional<std::string> qpdf_version;
  std::string platform;
  std::optional<DecisionChannel> decision_channel;
  std::optional<std::string> build_sha;
  bool operator==(const ProvenanceV2&) const = default;
};

struct DocumentV2 {
  std::optional<std::string> source_filename;
  std::string output_filename;
  std::string input_sha256;
  std::string inspected_content_sha256;
  bool operator==(const DocumentV2&) const = default;
};

struct DeclaredLabelV2 {
  uint64_t entry = 0;
  std::string text;
  double font_size = 0;
  bool operator==(const DeclaredLabelV2&) const = default;
};

struct OcrAssertionV2 {
  std::string engine;
  std::string version;
  std::string lang;
  uint64_t min_confidence = 0;
  double render_scale = 0;
  std::string candidate_sha256;
  bool operator==(const OcrAssertionV2&) const = default;
};

struct DeclaredOcrPageV2 {
  uint64_t page = 0;
  bool examined = false;
  std::optional<uint64_t> words;
  std::optional<std::string> text_sha256;
  std::optional<bool> low_coverage;
  std::optional<std::string> reason;
  bool operator==(const DeclaredOcrPageV2&) const = default;
};

struct DeclaredOcrLayerV2 {
  OcrAssertionV2 asserted;
  std::vector<DeclaredOcrPageV2> pages;
  bool operator==(const DeclaredOcrLayerV2&) const = default;
};

// The session record a delivery adds under "session": its steps, each
// tagged by "op", and what the removal checks concluded.
struct OpRedact {
  std::string at;
  uint64_t region_count = 0;
  uint64_t label_count = 0;
  bool operator==(const OpRedact&) const = default;
};
struct OpVerifyRegions {
  std::string at;
  StepResult result = StepResult::Pass;
  bool operator==(const OpVerifyRegions&) const = default;
};
struct OpInspect {
  std::string at;
  std::string content_sha256;
  bool operator==(const OpInspect&) const = default;
};
struct OpDetectorRescan {
  std::string at;
  bool operator==(const OpDetectorRescan&) const = default;
};
struct OpBuildReport {
  std::string at;
  bool operator==(const OpBuildReport&) const = default;
};
struct OpSeal {
  std::string algorithm;
  bool operator==(const OpSeal&) const = default;
};
using SessionOperation = std::variant<OpRedact, OpVerifyRegions, OpInspect, OpDetectorRescan, OpBuildReport, OpSeal>;
inline constexpr std::array<std::string_view, 6> kSessionOperationNames = {
    "redact", "verify_regions", "inspect", "detector_rescan", "build_report", "seal"};

struct Finalisation {
  CheckStatus region_emptiness = CheckStatus::Pass;
  CheckStatus removed_byte_survivor = CheckStatus::Pass;
  FoundState removed_content = FoundState::NotFound;
  std::optional<std::string> detection_profile_sha256;
  bool operator==(const Finalisation&) const = default;
};

struct SessionRecord {
  std::vector<SessionOperation> operations;
  Finalisation finalisation;
  bool operator==(const SessionRecord&) const = default;
};

struct AuditV2 {
  std::string schema;
  bool all_passed = false;
  bool metadata_scrubbed = false;
  uint64_t region_count = 0;
  uint64_t page_count = 0;
  std::map<std::string, uint64_t> summary_by_reason;
  std::vector<std::string> warnings;
  std::vector<Entry> entries;
  Signature signature;
  ReleaseCheck release_check;
  std::string created_at;
  ProvenanceV2 provenance;
  DocumentV2 document;
  std::optional<std::vector<DeclaredLabelV2>> declared_labels;
  std::optional<SessionRecord> session;
  std::optional<DeclaredOcrLayerV2> declared_ocr_layer;
  bool operator==(const AuditV2&) const = default;
};

// write_report_json writes a report tree as the delivery embeds and seals it:
// keys in ascending byte order at every depth, two-space indent, nothing
// after the last "}". Non-finite numbers are written as null; it never fails.
std::string write_report_json(const Json& report);

// write_report_json_compact writes the same tree without whitespace, as the
// Check of any PDF keeps its presented report.
std::string write_report_json_compact(const Json& report);

// parse_audit_v2 reads report bytes strictly into the records, or answers
// one sentence ending in " at line L column C".
Result<AuditV2> parse_audit_v2(std::string_view bytes);

// read_recorded_key reads only "signature"."public_key" of report bytes, in
// object or array form, skipping every other member unread: the key a seal
// is matched against before the report is trusted enough to read whole.
Result<std::string, JsonError> read_recorded_key(std::string_view bytes);

// cap_detail keeps a detail of at most 4096 bytes; a longer one is cut at the
// last character start at or before byte 4096 and followed by
// " … (truncated)".
inline constexpr size_t kDetailCap = 4096;
std::optional<std::string> cap_detail(std::optional<std::string> detail);

// labels_present_evidence appends at most |n| "labels_present" items, one per
// page of |pages| in order (no page member when the page is not known).
Json labels_present_evidence(Json evidence, std::span<const std::optional<uint64_t>> pages, size_t n);

Json decision_channel_to_json(DecisionChannel channel);
Json found_state_to_json(FoundState state);

// verification_json writes an entry's verification.
Json verification_json(const Verification& verification);

// declared_labels_json: one {entry, text, font_size} per placed label, in
// placement order.
Json declared_labels_json(std::span<const PlacedLabel> labels);

// declared_ocr_layer_json: the declared recognised-text layer.
Json declared_ocr_layer_json(const TextLayerDeclaration& layer);

}  // namespace veskar
