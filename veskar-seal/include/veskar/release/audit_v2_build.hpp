// The report builder: the verification evidence of one PDF becomes its
// version-2 audit report (every top-level key but "session"), or one
// sentence saying why no report may be built. A delivery builds it in
// release mode just before the report is embedded and sealed; the Check of
// any PDF builds it in presented mode. The builder never drops an engine
// warning, never passes what a classifier could not prove, and refuses
// rather than write a report that contradicts its evidence.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/detect/profile.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/evidence/warning.hpp"
#include "veskar/release/audit_v2_verdict.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

inline constexpr std::string_view kDeliveryProfileId = "default";
inline constexpr std::string_view kCheckProfileId = "check-any-pdf";
inline constexpr size_t kDetectionProfileFieldMaxBytes = 256;

// ReportEntryInput: one region of the report, in region order; |page| is
// 0-based and the box is in PDF user space.
struct ReportEntryInput {
  std::string timestamp;
  std::string reason_code;
  uint64_t page = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

// ReportProvenance: which software produced the report, and the channel
// through which the redaction was decided.
struct ReportProvenance {
  std::string veskar_version;
  std::string engine_version;
  std::optional<std::string> qpdf_version;
  std::string platform;
  std::string build_sha;
  DecisionChannel decision_channel = DecisionChannel::None;
};

// SealDeclaration: the seal that will cover the delivered file.
struct SealDeclaration {
  std::string public_key;
  std::string fingerprint;
  bool version2 = true;
  bool one_time_key = false;
};

// signature_json returns the report's "signature" object for |seal|.
Json signature_json(const SealDeclaration& seal);

// build_audit_v2 returns the report of |output_pdf| (its evidence
// |output_evidence|), or one refusal sentence.
Result<Json> build_audit_v2(const OutputEvidence& output_evidence, std::string_view output_pdf,
                            std::span<const ReportEntryInput> entries, uint64_t page_count,
                            std::span<const EngineWarning> engine_warnings, std::string_view created_at,
                            const DocumentV2& document, const ReportProvenance& provenance, const SealDeclaration& seal,
                            std::string_view profile_id, ReleaseMode mode,
                            const std::optional<DetectionProfile>& detection_profile,
                            std::span<const OperatorDecisionInput> operator_decisions);

}  // namespace veskar
