// The fifteen release checks of a version-2 report as the report builder
// makes them: one record per check in registry order, each carrying its
// applicability, status, coverage sentence and evidence. Whether a check
// applies comes from recompute_applicability; what it finds comes from the
// check's classifier. A check whose applicability could not be established
// is never written as passed, and a check ruled absent while the inspection
// found evidence on its surface refuses the whole report rather than hide it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/release/check.hpp"
#include "veskar/release/check_facts.hpp"
#include "veskar/release/classify.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

// CheckRecord: one check of the report being built: its JSON object, its
// status (kept equal to the object's "status") and whether it is advisory.
struct CheckRecord {
  Json json;
  CheckStatus status = CheckStatus::TechnicalFail;
  bool advisory = false;
};

using CheckRecords = std::array<CheckRecord, kReleaseCheckCount>;

// set_check_status changes |record|'s status, in the record and its object.
void set_check_status(CheckRecord& record, CheckStatus status);

// The technical finding an indeterminate applicability adds, and its item.
inline constexpr std::string_view kApplicabilityNotEstablished = "applicability_not_established";

// registry_entry returns the applicability of |check_id| from |registry|, or
// "registry has no check {}".
Result<RecomputedApplicability> registry_entry(std::span<const RecomputedApplicability> registry,
                                               std::string_view check_id);

// SurfaceFindings: for the four checks whose surface may not hold evidence
// when they are ruled absent, the first finding on that surface, if any.
struct SurfaceFindings {
  std::optional<std::string> removed_byte_survivor;
  std::optional<std::string> form_values;
  std::optional<std::string> semantic_content;
  std::optional<std::string> ocr_layer;
};

// surface_findings reads the four surfaces of |evidence|.
SurfaceFindings surface_findings(const OutputEvidence& evidence);

// surface_finding_for returns the finding of |findings| that belongs to the
// check |row| (none for the checks without a surface refusal).
std::optional<std::string> surface_finding_for(const RegistryRow& row, const SurfaceFindings& findings);

// Classifier: runs a check's classifier; the builder calls it only when the
// check applies or may apply.
using Classifier = std::function<Classification()>;

// build_release_check builds the record of |row| from its registry |entry|:
// absent gives not_applicable without running |classify| (or refuses when
// |surface| holds a finding); applicable and indeterminate run it, the
// latter folded with a technical finding. Refusal: one sentence.
Result<CheckRecord> build_release_check(const RegistryRow& row, const RecomputedApplicability& entry,
                                        const Classifier& classify, const std::optional<std::string>& surface);

// classify_check runs the classifier of |row| over |facts| (the thumbnails
// check: the thumbnail finding, then the object-ambiguity finding).
Classification classify_check(const RegistryRow& row, const CheckFacts& facts, ReleaseMode mode,
                              std::span<const Entry> entries);

}  // namespace veskar
