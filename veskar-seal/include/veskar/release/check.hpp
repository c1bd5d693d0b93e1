// Which release checks apply to a delivered file, and the declared labels and
// recognised-text layer a report may carry. Applicability is never taken on
// a report's word: the builder records and the validator recomputes it with
// recompute_applicability, which reads four facts of the report and the
// delivered PDF itself; whatever the file does not let it establish is
// indeterminate, never absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/content/ocr_layer.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

// ApplicabilityRule: how a check's applicability is decided (stored 0 to 6).
enum class ApplicabilityRule : uint8_t {
  Always = 0,
  Regions = 1,
  RemovedTextSearched = 2,
  DetectionProfile = 3,
  FormSurface = 4,
  SemanticSurface = 5,
  RecognisedTextLayer = 6,
};

// RegistryRow: one release check: id, version, class, applicability rule,
// whether an operator decision may acknowledge it, and the sentence saying
// what it covers.
struct RegistryRow {
  std::string_view id;
  uint32_t version = 1;
  CheckClass check_class = CheckClass::MandatorySafety;
  ApplicabilityRule rule = ApplicabilityRule::Always;
  bool acknowledgeable = false;
  std::string_view coverage;
};

inline constexpr size_t kReleaseCheckCount = 15;

// check_registry returns the fifteen release checks in report order: the one
// table the report builder, the validator and the view read.
const std::array<RegistryRow, kReleaseCheckCount>& check_registry();

// registry_row returns the row of |id| at |version|, or nullptr.
const RegistryRow* registry_row(std::string_view id, uint32_t version);

// ApplicabilityFacts: what the caller takes from the report.
struct ApplicabilityFacts {
  bool has_regions = false;
  bool removed_text_searched = false;
  bool detection_profile_recorded = false;
  bool ocr_layer_declared = false;
};

// RecomputedApplicability: one check's applicability; |evidence_code| is a
// reason code for an indeterminate state.
struct RecomputedApplicability {
  std::string check_id;
  ApplicabilityState state = ApplicabilityState::Indeterminate;
  std::string evidence_code;
  bool operator==(const RecomputedApplicability&) const = default;
};

// applicability_state_label returns "Applicable", "Absent" or "Indeterminate".
std::string_view applicability_state_label(ApplicabilityState state);

// recompute_applicability returns fifteen items in registry order for the
// PDF |pdf| and |facts|. Never fails.
std::vector<RecomputedApplicability> recompute_applicability(std::string_view pdf, const ApplicabilityFacts& facts);

// check_declared_labels returns none when the report's declared labels (if
// any) are in form, else one sentence.
std::optional<std::string> check_declared_labels(const AuditV2& report);

// check_declared_ocr_layer returns none when the report's declared
// recognised-text layer (if any) is in form, else one sentence.
std::optional<std::string> check_declared_ocr_layer(const AuditV2& report);

// The five reasons a page may not have been examined.
inline constexpr std::array<std::string_view, 5> kOcrPageReasons = {"render_failed", "malformed_rotate", "cancelled",
                                                                    "timeout", "unknown"};

// declared_text_layer: the report's declared recognised-text layer as the
// engine declares one, only when the report declares a layer and it is in
// form (check_declared_ocr_layer); none otherwise.
std::optional<TextLayerDeclaration> declared_text_layer(const AuditV2& report);

}  // namespace veskar
