// The release checks of a validated version-2 report as the rest of the
// program reads them: the checks with evidence codes only a view can
// present, the operator decisions, the session record, and the detection
// profile recognised against the one profile this program releases. Built
// only from a report that validation accepted, so it cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/report/audit_v2.hpp"

namespace veskar {

// The released built-in detection profile as a view names it.
inline constexpr std::string_view kBuiltinDetectionProfileName = "Veskar built-in detector (all regions)";
inline constexpr uint32_t kBuiltinDetectionProfileRevision = 1;

struct EvidenceView {
  std::string code;
  std::optional<uint64_t> page;
  std::optional<uint64_t> region_index;
  bool operator==(const EvidenceView&) const = default;
};

struct CheckView {
  std::string id;
  uint32_t version = 0;
  CheckClass check_class = CheckClass::MandatorySafety;
  CheckStatus status = CheckStatus::Pass;
  ApplicabilityState state = ApplicabilityState::Applicable;
  std::string evidence_code;
  std::vector<EvidenceView> evidence;
  bool operator==(const CheckView&) const = default;
};

// OperatorDecisionView: a decision without its reason code and note.
struct OperatorDecisionView {
  std::string check_id;
  uint32_t check_version = 0;
  DecisionChannel actor = DecisionChannel::None;
  std::string decided_at;
  CheckStatus overridden_status = CheckStatus::ReviewRequired;
  uint64_t evidence_count = 0;
  bool operator==(const OperatorDecisionView&) const = default;
};

// SessionOperationView: an operation's kind ("redact", ...) and its time
// (absent for "seal", which has none).
struct SessionOperationView {
  std::string kind;
  std::optional<std::string> at;
  bool operator==(const SessionOperationView&) const = default;
};

struct SessionRecordView {
  std::vector<SessionOperationView> operations;
  Finalisation finalisation;
  bool operator==(const SessionRecordView&) const = default;
};

struct RecognisedDetectionProfile {
  std::string_view id;
  uint32_t revision = 0;
  std::string_view name;
  bool operator==(const RecognisedDetectionProfile&) const = default;
};

// DetectionProfileView: the recorded profile digest, and |recognised| only
// when that digest is exactly the released built-in profile's.
struct DetectionProfileView {
  std::optional<std::string> content_sha256;
  std::optional<RecognisedDetectionProfile> recognised;
  bool operator==(const DetectionProfileView&) const = default;
};

struct ReleaseCheckView {
  std::vector<CheckView> checks;
  std::vector<OperatorDecisionView> operator_decisions;
  std::optional<SessionRecordView> session_record;
  std::optional<DetectionProfileView> detection_profile;
  uint32_t profile_version = 0;
  ReleaseMode mode = ReleaseMode::Release;
  Overall overall = Overall::Pass;
  std::optional<DecisionChannel> decision_channel;
  bool operator==(const ReleaseCheckView&) const = default;
};

// recognised_detection_profile returns the released built-in profile when
// |sha256| is byte for byte its 64-character digest, else none.
std::optional<RecognisedDetectionProfile> recognised_detection_profile(std::string_view sha256);

// build_release_check_view returns the view of |report|, which validation
// accepted. An evidence code a view cannot present becomes
// "unrecognized_evidence_code" (presentable_evidence_code).
ReleaseCheckView build_release_check_view(const AuditV2& report);

}  // namespace veskar
