// Operator decisions and the overall verdict of a version-2 report. Only the
// advisory detection-profile check can be acknowledged, only while it needs
// review, only for identifier findings, only by the report's own decision
// channel at a canonical time, and only for exactly the findings it lists;
// everything else refuses the report. The verdict is the most severe status
// present, and is "pass" only when every check passed or does not apply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/release/audit_v2_release_checks.hpp"
#include "veskar/release/check.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

inline constexpr size_t kDecisionTimeMaxBytes = 64;
inline constexpr size_t kDecisionReasonMaxBytes = 256;
inline constexpr size_t kDecisionNoteMaxBytes = 16384;

// AcceptedFinding: one finding an operator accepted, as the check lists it.
struct AcceptedFinding {
  std::string code;
  std::optional<uint64_t> page;
  bool operator==(const AcceptedFinding&) const = default;
};

// OperatorDecisionInput: an operator's acknowledgement of one check.
struct OperatorDecisionInput {
  std::string check_id;
  std::string decided_at;                 // canonical RFC 3339
  std::string reason_code;                // 1 to 256 bytes
  std::vector<AcceptedFinding> accepted;  // in the check's evidence order
  std::optional<std::string> note;        // at most 16384 bytes
  DecisionChannel actor = DecisionChannel::None;
};

// apply_operator_decisions acknowledges the checks |decisions| name in
// |checks| and returns the "operator_decisions" array, or refuses the whole
// report with one sentence.
Result<Json> apply_operator_decisions(std::span<CheckRecord> checks, std::span<const OperatorDecisionInput> decisions,
                                      ReleaseMode mode, DecisionChannel channel);

// derive_overall returns the verdict of the fifteen check records.
Overall derive_overall(std::span<const CheckRecord> checks);

// recompute_overall returns the verdict of checks read back from a report,
// a check being advisory when its class says so. A list that is not the
// fifteen release checks in registry order is technical_fail: a check that
// is not there was not run.
Overall recompute_overall(std::span<const Check> checks);

// EstablishedApplicability: one check's applicability as a report may
// record it (applicable or absent).
struct EstablishedApplicability {
  std::string check_id;
  ApplicabilityState state = ApplicabilityState::Applicable;
  std::string evidence_code;
  bool operator==(const EstablishedApplicability&) const = default;
};

// collect_established_applicability returns |registry| in order, or refuses
// at its first indeterminate check.
Result<std::vector<EstablishedApplicability>> collect_established_applicability(
    std::span<const RecomputedApplicability> registry);

}  // namespace veskar
