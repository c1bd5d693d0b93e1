/*
 * Builds the report record for a single release check. Applicability decides the path: an absent
 * check gets an empty not-applicable record, unless the inspection found something on its surface,
 * while an applicable one is judged by the classifier that classify_check picks by id. If
 * applicability is indeterminate, the classifier runs as well and a technical failure is folded
 * into its outcome. Each record holds its status both as a value and inside its JSON, so later
 * changes have to go through set_check_status.
 */
#include "veskar/release/audit_v2_release_checks.hpp"

#include <utility>

namespace veskar {
namespace {

std::string status_name(CheckStatus status) { return std::string(enum_name(kCheckStatusNames, status)); }

Json applicability_json(std::string_view state, std::string_view code) {
  return Json{{"state", std::string(state)}, {"evidence_code", std::string(code)}};
}

Json check_object(const RegistryRow& row, CheckStatus status, Json applicability, Json evidence,
                  const std::optional<std::string>& detail) {
  Json out = {{"id", std::string(row.id)},
              {"version", row.version},
              {"class", std::string(enum_name(kCheckClassNames, row.check_class))},
              {"status", status_name(status)},
              {"applicability", std::move(applicability)},
              {"coverage", std::string(row.coverage)},
              {"evidence", std::move(evidence)}};
  // The detail key is left out when there is none, and fold_engine_warnings relies on that to
  // choose between appending and setting.
  if (detail) out["detail"] = *detail;
  return out;
}

// Derives the status once from the outcome and uses it for both the JSON and the record. The
// advisory flag comes from the check's class and later decides whether an acknowledgement can
// count as a pass.
CheckRecord record_of(const RegistryRow& row, const Classification& c, Json applicability) {
  const CheckStatus status = outcome_status(c.outcome.kind);
  return CheckRecord{
      check_object(row, status, std::move(applicability), evidence_json(c.evidence), outcome_detail(c.outcome)), status,
      row.check_class == CheckClass::AdvisoryJudgment};
}

constexpr std::string_view kFormValues = "veskar.check.form-values";
constexpr std::string_view kSemanticContent = "veskar.check.semantic-content";
constexpr std::string_view kOcrLayer = "veskar.check.ocr-layer";

// Returns the first sign of semantic text or labels, or nothing if there is none. The
// semantic-text state is tested before the labels, and only the first reason found is reported.
std::optional<std::string> semantic_surface(const OutputEvidence& e) {
  switch (e.semantic_text.kind) {
    case SemanticTextState::Kind::in_document:
    case SemanticTextState::Kind::on_page:
      return "a semantic-text payload was found";
    case SemanticTextState::Kind::clean:
      break;
    // Anything else (unproven, or a value outside the range) is unread.
    default:
      return "the semantic-text inspection could not read a stream";
  }
  if (e.label_sources.total > 0) return "a text-bearing label was found";
  if (e.label_sources.incomplete) return "the label inspection could not read part of the document";
  if (e.label_match == kLabelMatchFound) return "the label comparison found removed text";
  // Any value other than not run, clean or found counts as unfinished, so a new state would be
  // reported and not passed over.
  if (e.label_match != kLabelMatchNotRun && e.label_match != kLabelMatchClean) {
    return "the label comparison could not finish";
  }
  return std::nullopt;
}

}  // namespace

// The only place here that changes a finished record. The verdict reads the enum while readers see
// the JSON, so both are written together.
void set_check_status(CheckRecord& record, CheckStatus status) {
  record.status = status;
  record.json["status"] = status_name(status);
}

// Looks the check up by id, not by position, so the recomputed list need not follow the registry
// order. A missing id is an error and ends the build.
Result<RecomputedApplicability> registry_entry(std::span<const RecomputedApplicability> registry,
                                               std::string_view check_id) {
  for (const RecomputedApplicability& entry : registry) {
    if (entry.check_id == check_id) return entry;
  }
  return fail("registry has no check " + std::string(check_id));
}

// Gathers findings that would contradict a check being absent. They are collected for every
// report, whatever its applicability, and their wording assumes absence because
// build_release_check consults them only in that case.
SurfaceFindings surface_findings(const OutputEvidence& e) {
  SurfaceFindings out;
  if (e.string_sweep.kind != StringSweepState::Kind::not_run) {
    out.removed_byte_survivor = "a string sweep for removed text ran on a report with no regions";
  }
  // Either sign is enough: a non-zero count matters even when no field is listed.
  if (!e.unplaced_valued_fields.empty() || e.unplaced_valued_field_count > 0) {
    out.form_values = "valued form fields were found in a document with no form surface";
  }
  out.semantic_content = semantic_surface(e);
  if (!e.text_layer.layer_pages.empty()) {
    out.ocr_layer = "a recognised-text sequence was found in a document with none";
  }
  return out;
}

std::optional<std::string> surface_finding_for(const RegistryRow& row, const SurfaceFindings& findings) {
  if (row.id == kRemovedByteSurvivorCheck) return findings.removed_byte_survivor;
  if (row.id == kFormValues) return findings.form_values;
  if (row.id == kSemanticContent) return findings.semantic_content;
  if (row.id == kOcrLayer) return findings.ocr_layer;
  // For the remaining checks no contradiction is looked for here, so their absence is accepted as
  // recomputed.
  return std::nullopt;
}

Result<CheckRecord> build_release_check(const RegistryRow& row, const RecomputedApplicability& entry,
                                        const Classifier& classify, const std::optional<std::string>& surface) {
  switch (entry.state) {
    case ApplicabilityState::Absent:
      // The applicability result and the inspection disagree, so neither is written down and the
      // build is refused. An empty surface lets the not-applicable record through without calling
      // the classifier.
      if (surface) {
        return fail("refusing to build an audit-v2 result: " + std::string(row.id) +
                    " is not applicable to this PDF, but the inspection found evidence on its surface (" + *surface +
                    ")");
      }
      return CheckRecord{check_object(row, CheckStatus::NotApplicable,
                                      applicability_json("absent", entry.evidence_code), Json::array(), std::nullopt),
                         CheckStatus::NotApplicable, row.check_class == CheckClass::AdvisoryJudgment};
    case ApplicabilityState::Applicable:
      // The classifier runs only on this path and the indeterminate one, so its cost and side
      // effects do not arise for an absent check.
      return record_of(row, classify(), applicability_json("applicable", entry.evidence_code));
    case ApplicabilityState::Indeterminate:
      break;
  }
  // Indeterminate, or a state this build does not know: the check may apply,
  // so it runs, and it cannot pass.
  Classification c = classify();
  // The classifier's own outcome is folded with the technical failure, not replaced by it, so both
  // can take part in the result.
  c.outcome = fold_check_findings(std::array<CheckOutcome, 2>{
      std::move(c.outcome),
      technical_fail("whether this check applies could not be established (" + entry.evidence_code + ")")});
  // When the evidence list is full the item is left out. The same code still reaches the reader
  // through the applicability block written below.
  if (c.evidence.size() < EVIDENCE_LIMIT)
    c.evidence.push_back(Evidence{.code = std::string(kApplicabilityNotEstablished)});
  // The state is written as applicable, since the check was run; the evidence code is what shows
  // that this was not established.
  return record_of(row, c, applicability_json("applicable", kApplicabilityNotEstablished));
}

// Matches the check id against the known classifiers. A check added to the registry needs a branch
// here as well, or every report in which it applies ends in a technical failure. The mode goes
// only to classifiers that take it, and the entries only to the two checks about regions.
Classification classify_check(const RegistryRow& row, const CheckFacts& facts, ReleaseMode mode,
                              std::span<const Entry> entries) {
  const std::string_view id = row.id;
  if (id == kRegionEmptinessCheck) return classify_region_emptiness(facts, entries);
  if (id == kRemovedByteSurvivorCheck) return classify_removed_byte_survivor(facts, entries);
  if (id == "veskar.check.metadata") return classify_metadata(facts, mode);
  if (id == "veskar.check.optional-content") return classify_optional_content(facts);
  if (id == "veskar.check.embedded-files") return classify_embedded_files(facts, mode);
  if (id == "veskar.check.active-content") return classify_active_content(facts, mode);
  if (id == "veskar.check.incremental-revisions") return classify_incremental_revisions(facts, mode);
  if (id == "veskar.check.thumbnails") {
    // Thumbnails have no classifier of their own: the re-check result is wrapped with the flag for
    // an ambiguous object graph.
    return object_graph_ambiguity_finding(thumbnail_finding(facts.thumbnail_recheck), facts.objects_ambiguous);
  }
  if (id == "veskar.check.annotations") return classify_annotations(facts, mode);
  if (id == kFormValues) return classify_form_values(facts);
  if (id == "veskar.check.page-text-coverage") return classify_page_text_coverage(facts);
  if (id == kSemanticContent) return classify_semantic_content(facts, mode);
  if (id == "veskar.check.detection-profile") return classify_detection_profile(facts);
  if (id == "veskar.check.cover-without-removal") return classify_cover_without_removal(facts, mode);
  if (id == kOcrLayer) return classify_ocr_layer(facts);
  // A check this build has no classifier for has not been judged.
  return Classification{.outcome = technical_fail("no classifier judges " + std::string(id))};
}

}  // namespace veskar
