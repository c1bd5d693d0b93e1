// The redaction run's engine warnings in a version-2 report: each kind's
// stable code name and the release check it concerns with the status it
// imposes, and the fold that raises those checks, lists the codes as
// evidence and counts them in a detail. Some of these warnings cannot be
// seen again in the output alone, so a report is never built without them:
// a warning that concerns a check the report rules not applicable, or one
// it does not carry, refuses the report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/evidence/warning.hpp"
#include "veskar/release/audit_v2_release_checks.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

inline constexpr size_t kEngineWarningKindCount = 24;
// The most evidence items one check takes from engine warnings besides the
// truncation marker.
inline constexpr size_t kEngineEvidenceLimit = 7;
// The marker that ends a check's engine evidence when more kinds were folded
// in than it lists.
inline constexpr std::string_view kEngineEvidenceTruncatedCode = "engine_evidence_truncated";

// EngineWarningRoute: the check a warning kind is folded into and the status
// it imposes.
struct EngineWarningRoute {
  std::string_view check_id;
  CheckStatus status = CheckStatus::TechnicalFail;
};

// engine_warning_code returns the code name of |kind| ("engine_warning_unknown"
// for a value outside the 24 kinds).
std::string_view engine_warning_code(EngineWarningKind kind);

// engine_warning_route returns the route of |kind|, none for a value outside
// the 24 kinds.
std::optional<EngineWarningRoute> engine_warning_route(EngineWarningKind kind);

// check_status_rank ranks a status for the fold: pass and not_applicable 0,
// acknowledged and review_required 1, technical_fail 2, unsafe 3.
uint8_t check_status_rank(CheckStatus status);

// engine_warning_codes returns the code names of |warnings|, sorted by bytes,
// each once.
std::vector<std::string> engine_warning_codes(std::span<const EngineWarning> warnings);

// any_warning_routes_to_byte_survivor returns true when a warning of
// |warnings| is routed to the removed-byte-survivor check.
bool any_warning_routes_to_byte_survivor(std::span<const EngineWarning> warnings);

// fold_engine_warnings folds |warnings| into |checks| in place; none, or the
// refusal sentence.
std::optional<std::string> fold_engine_warnings(std::span<CheckRecord> checks, std::span<const EngineWarning> warnings);

}  // namespace veskar
