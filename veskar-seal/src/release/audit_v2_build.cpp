/*
 * Turns the inspection evidence of a candidate PDF into the audit-v2 JSON report, or into a
 * refusal. Inputs are checked first, then entries are listed, the applicability of each registry
 * check is recomputed from the output bytes, and one record per check is built. Engine warnings
 * are folded into those records, operator decisions are applied on top, and only then is the
 * overall verdict derived. That order is fixed, because each of these steps reads statuses or
 * evidence the one before may have changed. A failure at any step returns no report at all.
 */
#include "veskar/release/audit_v2_build.hpp"

#include <cmath>
#include <map>
#include <vector>

#include "veskar/batch_manifest/manifest.hpp"
#include "veskar/release/audit_v2_engine_warnings.hpp"
#include "veskar/release/audit_v2_release_checks.hpp"
#include "veskar/release/check.hpp"
#include "veskar/release/check_facts.hpp"
#include "veskar/release/classify.hpp"

namespace veskar {
namespace {

// The limit is in bytes, not characters, and an empty string is out of bounds. Optional fields are
// tested only when they are set.
bool field_in_bounds(std::string_view s) { return !s.empty() && s.size() <= kDetectionProfileFieldMaxBytes; }

// refusal returns the first rule that forbids building the report.
std::optional<std::string> refusal(const OutputEvidence& e, size_t entry_count, uint64_t page_count, ReleaseMode mode,
                                   const std::optional<DetectionProfile>& profile) {
  // This test comes first, so a signed candidate is refused whatever else is wrong with the input.
  if (e.has_signature_dictionary) {
    return "refusing to build an audit-v2 result: the candidate already carries a PAdES signature (combined "
           "PAdES/Safe-to-Send mode is unsupported)";
  }
  // The search flags are held to the same count: a region whose flag is
  // missing would read as one that was never searched.
  if (entry_count != e.region_failures.size() || entry_count != e.region_survivors.size() ||
      entry_count != e.region_removed_text.size() || entry_count != e.region_searched.size()) {
    return "entries_meta (" + std::to_string(entry_count) + ") does not match evidence region count (emptiness " +
           std::to_string(e.region_failures.size()) + ", byte-survivor " + std::to_string(e.region_survivors.size()) +
           ")";
  }
  const bool presented = mode == ReleaseMode::Presented;
  if (!e.declared_labels.empty() && presented) return "a presented report cannot declare replacement labels";
  for (const PlacedLabel& label : e.declared_labels) {
    // Regions count from zero: with 3 entries a label may name 0, 1 or 2, and 3 is refused.
    if (label.region >= entry_count) return "a declared label names an entry the report does not have";
  }
  if (profile) {
    if (presented) return "a presented report cannot record a detection profile";
    if (!field_in_bounds(profile->id) || (profile->revision && !field_in_bounds(*profile->revision))) {
      return "the detection-profile id or revision is empty or too long";
    }
    // The hash is optional, but one that is given must be in the exact lowercase form, since it is
    // copied into the report unchanged.
    if (profile->sha256 && !batch::is_lowercase_hex_digest(*profile->sha256)) {
      return "the detection-profile content hash is not 64 lowercase hex";
    }
  }
  // A presented report skips this test because build_audit_v2 uses the declared layer in release
  // mode only. Pages count from zero, so page_count itself is already out of range.
  if (!presented && e.declared_text_layer) {
    for (const LayerPageDeclaration& page : e.declared_text_layer->pages) {
      if (page.page >= page_count) return "the declared recognised-text layer names a page the report does not have";
    }
  }
  return std::nullopt;
}

// JSON has no NaN or infinity, so a coordinate that is not finite is written as null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

// Builds the signature block from the declaration alone; nothing is signed or verified here.
// key_scope appears only for a one-time key, so a reader must take a missing field as "not
// declared one-time".
Json signature_json(const SealDeclaration& seal) {
  Json out = {{"algorithm", seal.version2 ? "veskar-seal-v2" : "ed25519"},
              {"public_key", seal.public_key},
              {"fingerprint", seal.fingerprint},
              {"covers", "whole delivered file"}};
  if (seal.one_time_key) out["key_scope"] = std::string(enum_name(kKeyScopeNames, KeyScope::OneTime));
  return out;
}

Result<Json> build_audit_v2(const OutputEvidence& output_evidence, std::string_view output_pdf,
                            std::span<const ReportEntryInput> entries, uint64_t page_count,
                            std::span<const EngineWarning> engine_warnings, std::string_view created_at,
                            const DocumentV2& document, const ReportProvenance& provenance, const SealDeclaration& seal,
                            std::string_view profile_id, ReleaseMode mode,
                            const std::optional<DetectionProfile>& detection_profile,
                            std::span<const OperatorDecisionInput> operator_decisions) {
  const OutputEvidence& e = output_evidence;
  // This has to run before anything else: the loops below index the per-region vectors of the
  // evidence by entry number, and only the count test in refusal keeps those indexes in range.
  if (auto refused = refusal(e, entries.size(), page_count, mode, detection_profile)) return fail(std::move(*refused));
  const bool release = mode == ReleaseMode::Release;

  // Entries and per-reason counts, one pass.
  Json entries_json = Json::array();
  // Counts entries per reason code in sorted key order. Entries with codes b, a, b give a: 1 and
  // b: 2.
  std::map<std::string, uint64_t> by_reason;
  std::vector<Entry> report_entries;
  report_entries.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ReportEntryInput& in = entries[i];
    entries_json.push_back(Json{{"page", in.page},
                                {"bbox",
                                 {{"x", number_or_null(in.x)},
                                  {"y", number_or_null(in.y)},
                                  {"width", number_or_null(in.width)},
                                  {"height", number_or_null(in.height)}}},
                                {"timestamp", in.timestamp},
                                {"reason_code", in.reason_code}});
    ++by_reason[in.reason_code];
    Entry entry;
    entry.page = in.page;
    // What marked a region decides whether a copy of its text left on a
    // page was kept or missed.
    entry.reason_code = in.reason_code;
    // Only the page and the reason code are filled in. The position matches the entry's position
    // in the input, which region_text_recoverable relies on when it is given an index.
    report_entries.push_back(std::move(entry));
  }

  bool removed_text = false;
  for (bool r : e.region_removed_text) removed_text = removed_text || r;
  // A warning routed to the byte-survivor check also counts as removed text. fold_engine_warnings
  // refuses a warning whose check is not applicable, so this must be known before applicability is
  // computed.
  if (!removed_text) removed_text = any_warning_routes_to_byte_survivor(engine_warnings);

  const bool has_regions = !entries.empty();
  // The same flag feeds the applicability facts and decides whether declared_ocr_layer is written
  // at the end, so the two cannot disagree.
  const bool layer_declared = release && e.declared_text_layer.has_value();
  const std::vector<RecomputedApplicability> registry = recompute_applicability(
      output_pdf, ApplicabilityFacts{.has_regions = has_regions,
                                     .removed_text_searched = has_regions && removed_text,
                                     .detection_profile_recorded = detection_profile.has_value(),
                                     .ocr_layer_declared = layer_declared});

  const CheckFacts facts = check_facts_of(e);
  // A region's row says what the checks say of it: one whose removed text
  // is still recoverable failed, as one that failed its re-check did.
  for (size_t i = 0; i < entries.size(); ++i) {
    // A failed re-check takes precedence over recoverable text, so a region with both problems
    // carries only the re-check detail.
    const std::optional<std::string_view> failure = e.region_failures[i]
                                                        ? std::optional<std::string_view>(kRegionFailedDetail)
                                                    : region_text_recoverable(facts, report_entries, i)
                                                        ? std::optional<std::string_view>(kRegionTextRecoverableDetail)
                                                        : std::nullopt;
    entries_json[i]["verification"] =
        failure ? Json{{"result", "fail"}, {"detail", *failure}} : Json{{"result", "pass"}};
  }
  const SurfaceFindings surfaces = surface_findings(e);
  CheckRecords checks;
  // Records are stored in registry order, and recompute_overall later compares ids position by
  // position, so this order is part of the report. The classifier is passed as a callback because
  // build_release_check does not run it for a check that is absent.
  for (size_t i = 0; i < kReleaseCheckCount; ++i) {
    const RegistryRow& row = check_registry()[i];
    auto entry = registry_entry(registry, row.id);
    if (!entry) return fail(entry.take_error());
    auto record = build_release_check(
        row, *entry, [&] { return classify_check(row, facts, mode, report_entries); },
        surface_finding_for(row, surfaces));
    if (!record) return fail(record.take_error());
    checks[i] = std::move(*record);
  }

  // Warnings go in before decisions, since they can raise a status and add evidence. A check
  // lifted from review required to technical fail here can no longer be acknowledged, and the
  // findings an operator accepted must match the list as it stands after folding.
  if (auto refused = fold_engine_warnings(checks, engine_warnings)) return fail(std::move(*refused));
  auto decisions = apply_operator_decisions(checks, operator_decisions, mode, provenance.decision_channel);
  if (!decisions) return fail(decisions.take_error());
  // The verdict must see the final statuses, so it comes after both steps that change them.
  const Overall overall = derive_overall(checks);

  Json checks_json = Json::array();
  // The JSON is moved out of each record, so checks must not be read for its JSON after this loop.
  for (CheckRecord& c : checks) checks_json.push_back(std::move(c.json));
  Json release_check = {{"profile_id", std::string(profile_id)},
                        {"profile_version", 1},
                        {"mode", std::string(enum_name(kReleaseModeNames, mode))},
                        {"overall", std::string(enum_name(kOverallNames, overall))},
                        {"checks", std::move(checks_json)},
                        {"operator_decisions", std::move(*decisions)}};
  if (detection_profile) {
    release_check["entity_profile_id"] = detection_profile->id;
    if (detection_profile->revision) release_check["entity_profile_revision"] = *detection_profile->revision;
    if (detection_profile->sha256) release_check["entity_profile_sha256"] = *detection_profile->sha256;
  }
  // Written only when there are regions but neither the evidence nor a warning points to removed
  // text. It is left out otherwise, never written as false.
  if (has_regions && !removed_text) release_check["no_removed_text"] = true;

  Json summary = Json::object();
  for (const auto& [reason, count] : by_reason) summary[reason] = count;
  Json warnings = Json::array();
  for (std::string& code : engine_warning_codes(engine_warnings)) warnings.push_back(std::move(code));

  // all_passed is true for a plain pass only: a pass that needed operator decisions yields false
  // here and is told apart by release_check.overall. Both metadata facts must hold before
  // metadata_scrubbed is true.
  Json report = {{"schema", std::string(kAuditSchemaV2)},
                 {"created_at", std::string(created_at)},
                 {"all_passed", overall == Overall::Pass},
                 {"metadata_scrubbed", e.metadata_absent && e.piece_info_absent},
                 {"provenance",
                  {{"veskar_version", provenance.veskar_version},
                   {"engine_version", provenance.engine_version},
                   {"qpdf_version", provenance.qpdf_version ? Json(*provenance.qpdf_version) : Json(nullptr)},
                   {"platform", provenance.platform},
                   {"decision_channel", decision_channel_to_json(provenance.decision_channel)},
                   {"build_sha", provenance.build_sha}}},
                 {"document",
                  {{"source_filename", document.source_filename ? Json(*document.source_filename) : Json(nullptr)},
                   {"output_filename", document.output_filename},
                   {"input_sha256", document.input_sha256},
                   {"inspected_content_sha256", document.inspected_content_sha256}}},
                 {"region_count", uint64_t(entries.size())},
                 {"page_count", page_count},
                 {"summary_by_reason", std::move(summary)},
                 {"warnings", std::move(warnings)},
                 {"entries", std::move(entries_json)},
                 {"signature", signature_json(seal)},
                 {"release_check", std::move(release_check)}};
  // In a presented report this list is empty by now, because refusal has turned away any that
  // declared labels.
  if (!e.declared_labels.empty()) report["declared_labels"] = declared_labels_json(e.declared_labels);
  if (layer_declared) report["declared_ocr_layer"] = declared_ocr_layer_json(*e.declared_text_layer);
  return report;
}

}  // namespace veskar
