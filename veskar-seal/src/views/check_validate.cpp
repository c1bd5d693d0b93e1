/*
 * Decides whether an audit report may be believed for the delivered PDF, and refuses with one
 * sentence when it may not. The report's recorded key is compared with the seal before the full
 * parse; then a fixed list of rules runs, and the first refusal ends it. Later rules lean on
 * earlier ones: the entries rule fills ValidateEntryFacts for the verdict rule, and the checks
 * rule proves that the registry checks are present once each before decisions, verdict and
 * applicability look them up. The PDF comes last, to recompute applicability and compare it with
 * the claims. Success yields the release check view, the input digest and the recomputed verdict.
 */
#include "veskar/views/check_validate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/release/audit_v2_verdict.hpp"
#include "veskar/release/check.hpp"
#include "veskar/report/session_record.hpp"

namespace veskar {
namespace {

// These caps are applied after parsing. The size of the raw report is bounded separately, by
// kAuditReportMaxBytes.
constexpr size_t kValidateMaxEntries = 100'000;
constexpr size_t kValidateMaxWarnings = 10'000;
constexpr size_t kValidateMaxChecks = 256;
constexpr size_t kValidateMaxDecisions = 10'000;
constexpr uint64_t kValidateMaxPageCount = 100'000;
constexpr size_t kValidateMaxSummaryKeys = 10'000;
// This is a total over the evidence of all checks together, not a cap for each check.
constexpr size_t kValidateMaxEvidence = 1024;
// The one detection profile format this build judges by.
constexpr uint32_t kValidateProfileVersion = 1;

constexpr std::string_view kValidateMetadataId = "veskar.check.metadata";
// An operator decision may cover a check only when every evidence item on it carries this code;
// see validate_decisions.
constexpr std::string_view kValidateAcknowledgeableFinding = "detector_residual_identifier";

// Evidence codes that say something was found or could not be checked: none
// may stand on a check that passed or does not apply.
constexpr std::array<std::string_view, 102> kValidateFindingCodes = {
    "acroform_tree_unscanned",
    "active_content_check_failed",
    "alternate_text_present",
    "annotations_check_failed",
    "applicability_not_established",
    "attachment_unreadable",
    "attachments_present",
    "catalog_piece_info_present",
    "comments_present",
    "declared_label_ambiguous",
    "declared_label_not_found",
    "detection_profile_coverage_not_recorded",
    "detector_residual_identifier",
    "detector_scan_incomplete",
    "embedded_files_check_failed",
    "embedded_stream_unreadable",
    "form_xobject_never_drawn",
    "incremental_revisions_check_failed",
    "info_or_xmp_present",
    "inspection_disagreement",
    "label_comparison_incomplete",
    "label_text_not_compared",
    "labels_present",
    "labels_uninspectable",
    "layer_hidden_by_default",
    "metadata_sensitive_text",
    "object_graph_ambiguous",
    "ocr_layer_page_unreadable",
    "ocr_layer_rule1_sequence_count",
    "ocr_layer_rule2_grammar",
    "ocr_layer_rule3_assertion_mismatch",
    "ocr_layer_rule4_text_mismatch",
    "ocr_layer_rule5_glyph_placement",
    "ocr_layer_rule6_assertion_malformed",
    "ocr_text_layer_present",
    "optional_content_config_unreadable",
    "page_content_unreadable",
    "pictures_nobody_can_see",
    "prior_revision_present",
    "prior_revision_unscanned",
    "private_data_unreadable",
    "raster_only_page",
    "redacted_text_in_label",
    "region_content_remains_or_unverifiable",
    "removed_text_found_off_page",
    "removed_text_found_on_page",
    "removed_text_in_string_object",
    "removed_text_kept_elsewhere",
    "removed_text_location_unknown",
    "removed_text_recoverable",
    "removed_text_too_short",
    "semantic_text_payload_present",
    "semantic_text_stream_unreadable",
    "signature_identity_field_present",
    "stored_text_annotation_name",
    "stored_text_content_comment",
    "stored_text_custom_key",
    "stored_text_embedded_data",
    "stored_text_field_name",
    "stored_text_file_bytes",
    "stored_text_glyph_procedure",
    "stored_text_image_tail",
    "stored_text_link_target",
    "stored_text_named_destination",
    "stored_text_page_label",
    "stored_text_page_xmp",
    "stored_text_pattern_cell",
    "stored_text_piece_info",
    "stored_text_structure_value",
    "stored_text_thread_title",
    "stored_text_unshown_appearance",
    "stored_text_xfa_data",
    "string_sweep_incomplete",
    "survivor_scan_failed",
    "text_below_readable_size",
    "text_clipped_away",
    "text_colour_unproven",
    "text_drawing_unchecked",
    "text_draws_nothing",
    "text_draws_other_letters",
    "text_draws_solid_blocks",
    "text_glyph_claims_more",
    "text_glyphs_stacked",
    "text_ground_unproven",
    "text_hidden_under_image",
    "text_invisible_render_mode",
    "text_off_page",
    "text_place_unproven",
    "text_recoverable_under_cover",
    "text_same_colour_as_background",
    "text_transparency_unproven",
    "text_under_later_paint",
    "text_under_light_or_page_cover",
    "text_under_page_image",
    "text_under_translucent_image",
    "thumbnails_check_failed",
    "undecodable_cid_glyphs",
    "unplaced_valued_field",
    "unreferenced_object_text_present",
    "unreferenced_object_unreadable",
    "unverified_type0_codespace",
    "xmp_stream_unreadable",
};

// binary_search below needs the list in order; a code added out of place
// would silently never match, so the build refuses it.
constexpr bool validate_codes_sorted() {
  // Comparing neighbours is enough because the ordering is transitive. The strict comparison also
  // fails on two equal neighbours, which is how repeats are caught.
  for (size_t i = 1; i < kValidateFindingCodes.size(); ++i)
    if (!(kValidateFindingCodes[i - 1] < kValidateFindingCodes[i])) return false;
  return true;
}
static_assert(validate_codes_sorted(), "kValidateFindingCodes must stay sorted and free of repeats");

// Matches whole codes only. Codes that begin with "engine_" are not in the table; validate_checks
// refuses them on passing checks by prefix.
bool validate_is_finding_code(std::string_view code) {
  return std::binary_search(kValidateFindingCodes.begin(), kValidateFindingCodes.end(), code);
}

// The length counts characters, so a SHA-256 digest needs 64. Upper-case digits are refused, which
// leaves each digest a single accepted spelling and lets digests and keys be compared as plain
// strings.
bool validate_is_lower_hex(std::string_view s, size_t length) {
  return s.size() == length &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string validate_mode_label(ReleaseMode mode) { return mode == ReleaseMode::Release ? "Release" : "Presented"; }

std::string validate_channel_name(DecisionChannel channel) {
  return std::string(enum_name(kDecisionChannelNames, channel));
}

// ValidateRefusal: one sentence, or none when the rule holds.
using ValidateRefusal = std::optional<std::string>;

// Limits count bytes, not characters, and are inclusive: with a maximum of 4096, a value of 4096
// bytes passes and one of 4097 is refused. The sentence names the label and never quotes the
// oversized value.
ValidateRefusal validate_limit(std::string_view label, std::string_view value, size_t max) {
  if (value.size() <= max) return std::nullopt;
  return std::string(label) + " exceeds " + std::to_string(max) + "-byte limit";
}

// An absent value satisfies any limit, so a rule that needs the value to be there must say so
// itself.
ValidateRefusal validate_optional_limit(std::string_view label, const std::optional<std::string>& value, size_t max) {
  return value ? validate_limit(label, *value, max) : std::nullopt;
}

// --- the rules between the report's members ---------------------------------

// ValidateCheckKey is the (id, version) pair a check or decision names.
using ValidateCheckKey = std::pair<std::string_view, uint32_t>;

// Stands first in the rule list, so the later loops over entries, warnings, checks and decisions
// run on collections of bounded size.
ValidateRefusal validate_numeric_bounds(const AuditV2& r) {
  const ReleaseCheck& rc = r.release_check;
  if (r.entries.size() > kValidateMaxEntries || r.warnings.size() > kValidateMaxWarnings ||
      rc.checks.size() > kValidateMaxChecks || rc.operator_decisions.size() > kValidateMaxDecisions) {
    return "audit v2 collection bound exceeded";
  }
  // A profile version other than the one this build knows would be judged by
  // rules it was not written for.
  if (r.page_count > kValidateMaxPageCount || rc.profile_version != kValidateProfileVersion) {
    return "audit v2 numeric bound exceeded";
  }
  return std::nullopt;
}

// Makes the no_removed_text flag and the removed-byte-survivor check agree in both directions.
// With the flag set there must be entries, and the check must be not_applicable with no evidence.
// With the flag clear and entries present, the check must not be not_applicable. With the flag
// clear and no entries, nothing is asked here; the applicability rule settles that case.
ValidateRefusal validate_removed_text_claim(const AuditV2& r) {
  const ReleaseCheck& rc = r.release_check;
  if (rc.no_removed_text && r.entries.empty()) return "release_check.no_removed_text on a report without regions";
  const auto survivor = std::find_if(rc.checks.begin(), rc.checks.end(),
                                     [](const Check& c) { return c.id == kRemovedByteSurvivorCheck; });
  // This rule runs before validate_checks, so the check may still be missing here. That rule
  // refuses an incomplete registry set, so the absence needs no sentence of its own.
  if (survivor == rc.checks.end()) return std::nullopt;
  if (rc.no_removed_text) {
    if (survivor->status != CheckStatus::NotApplicable || !survivor->evidence.empty()) {
      return "release_check.no_removed_text contradicts removed-byte-survivor, which records removed text or does not "
             "claim not_applicable";
    }
  } else if (!r.entries.empty() && survivor->status == CheckStatus::NotApplicable) {
    return "removed-byte-survivor claims not_applicable on a report with regions, but release_check.no_removed_text "
           "is not set";
  }
  return std::nullopt;
}

ValidateRefusal validate_document_and_provenance(const AuditV2& r) {
  const ReleaseCheck& rc = r.release_check;
  const ProvenanceV2& p = r.provenance;
  if (!validate_is_lower_hex(r.document.input_sha256, 64) ||
      !validate_is_lower_hex(r.document.inspected_content_sha256, 64)) {
    return "invalid document digest";
  }
  // Of these strings only the output filename must be non-empty; created_at, platform and
  // profile_id have just an upper bound here.
  if (r.document.output_filename.empty() || r.document.output_filename.size() > 1024 || r.created_at.size() > 4096 ||
      p.platform.size() > 256 || rc.profile_id.size() > 256) {
    return "audit v2 string bound exceeded";
  }
  // A profile hash needs a profile id beside it, but an id without a hash is accepted.
  if (rc.entity_profile_sha256) {
    if (!validate_is_lower_hex(*rc.entity_profile_sha256, 64)) return "invalid release_check.entity_profile_sha256";
    if (!rc.entity_profile_id) return "release_check.entity_profile_sha256 without entity_profile_id";
  }
  if (auto e = validate_limit("veskar_version", p.veskar_version, 4096)) return e;
  if (auto e = validate_limit("engine_version", p.engine_version, 4096)) return e;
  if (auto e = validate_optional_limit("qpdf_version", p.qpdf_version, 4096)) return e;
  // An absent value passes, as does the literal word "unknown"; anything else must be 40
  // lower-case hex digits.
  if (p.build_sha && *p.build_sha != "unknown" && !validate_is_lower_hex(*p.build_sha, 40)) {
    return "invalid provenance.build_sha";
  }
  // Two yes/no answers must be equal: "the channel is None" and "the mode is Presented". None on a
  // Release report gives true against false and is refused, as is a real channel on a Presented
  // report. An unrecorded channel skips the rule.
  if (p.decision_channel && (*p.decision_channel == DecisionChannel::None) != (rc.mode == ReleaseMode::Presented)) {
    return "provenance.decision_channel " + validate_channel_name(*p.decision_channel) + " does not fit a " +
           validate_mode_label(rc.mode) + " report";
  }
  if (auto e = validate_optional_limit("source_filename", r.document.source_filename, 1024)) return e;
  if (auto e = validate_limit("signature fingerprint", r.signature.fingerprint, 256)) return e;
  if (auto e = validate_limit("signature covers", r.signature.covers, 4096)) return e;
  for (const std::string& w : r.warnings) {
    if (auto e = validate_limit("warning", w, 16384)) return e;
  }
  return std::nullopt;
}

// ValidateEntryFacts: what the entries establish for the later rules.
struct ValidateEntryFacts {
  bool any_failed = false;            // an entry failed its geometric re-check
  bool any_text_recoverable = false;  // an entry's removed text is still recoverable
};

// Proves that the entries are well formed and that region_count and summary_by_reason are true
// recounts of them. Along the way it sorts failed entries into the two facts that validate_verdict
// later holds against the named checks, so it must run before that rule.
ValidateRefusal validate_entries(const AuditV2& r, ValidateEntryFacts& facts) {
  if (r.summary_by_reason.size() > kValidateMaxSummaryKeys) return "summary_by_reason bound exceeded";
  for (const auto& [reason, count] : r.summary_by_reason) {
    if (auto e = validate_limit("summary reason", reason, 4096)) return e;
  }
  if (r.region_count != r.entries.size()) return "region_count does not match entries";
  // The keys are views into the entries' own reason strings, which outlive this map.
  std::map<std::string_view, uint64_t> counts;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const Entry& e = r.entries[i];
    if (auto f = validate_limit("entry timestamp", e.timestamp, 4096)) return f;
    if (auto f = validate_limit("entry reason", e.reason_code, 16384)) return f;
    // Page numbers are zero-based: with a page_count of 3, pages 0 to 2 pass and 3 is refused.
    // With a page_count of 0 no entry can pass.
    if (e.page >= r.page_count) return "entry " + std::to_string(i) + " page is out of range";
    const BBox& b = e.bbox;
    // Infinities and NaN are refused in all four numbers, and a box must have a positive width and
    // height. Only x and y may be zero or negative.
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height) ||
        !(b.width > 0) || !(b.height > 0)) {
      return "entry " + std::to_string(i) + " has invalid bbox";
    }
    ++counts[e.reason_code];
    // The detail text decides which check has to answer for a failure: the recoverable-text detail
    // points to removed-byte-survivor, any other detail to region-emptiness. Results other than
    // Fail set neither fact.
    if (e.verification.result == StepResult::Fail) {
      if (e.verification.detail == kRegionTextRecoverableDetail) {
        facts.any_text_recoverable = true;
      } else {
        facts.any_failed = true;
      }
    }
  }
  // The sizes are compared first because std::equal reads as many items from the summary as counts
  // holds. The walk then pairs items by position, so both maps must iterate in the same key order.
  // Entries with reasons a, b, a count as a=2, b=1; a summary with b=2 is refused, and so is one
  // that lists an extra reason with a count of 0.
  const bool same = counts.size() == r.summary_by_reason.size() &&
                    std::equal(counts.begin(), counts.end(), r.summary_by_reason.begin(),
                               [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
  if (!same) return "summary_by_reason does not match entries";
  return std::nullopt;
}

// Checks only the form of the declaration for the two known algorithms. The recorded key itself is
// compared with the seal in check_report_key_matches_seal.
ValidateRefusal validate_signature_declaration(const Signature& s) {
  constexpr std::string_view kBad = "invalid v2 report signature declaration";
  if (s.algorithm == "veskar-seal-v2") {
    if (!validate_is_lower_hex(s.public_key, 96)) return std::string(kBad);
    std::string fingerprint;
    // The fingerprint is the first 32 hex digits of the key, taken in pairs and joined by colons.
    // A key that starts with a1b2c3 gives a1:b2:c3 and so on, 47 characters in all, and the
    // recorded fingerprint must equal it exactly.
    for (size_t i = 0; i < 32; i += 2) {
      if (i > 0) fingerprint += ':';
      fingerprint.append(s.public_key, i, 2);
    }
    if (s.fingerprint != fingerprint) return std::string(kBad);
    return std::nullopt;
  }
  // An Ed25519 public key is 32 bytes, hence 64 hex digits. Any other algorithm name falls through
  // to the refusal below.
  if (s.algorithm == "ed25519" && validate_is_lower_hex(s.public_key, 64)) return std::nullopt;
  return std::string(kBad);
}

// Called first for each check, so the later refusals that quote the id build their sentence from
// at most 256 bytes of it.
ValidateRefusal validate_check_fields(const Check& c) {
  if (auto e = validate_limit("check id", c.id, 256)) return e;
  if (auto e = validate_limit("check coverage", c.coverage, 16384)) return e;
  if (auto e = validate_limit("applicability evidence code", c.applicability.evidence_code, 256)) return e;
  if (auto e = validate_optional_limit("applicability detail", c.applicability.detail, 4096)) return e;
  if (auto e = validate_optional_limit("check reason", c.reason_code, 256)) return e;
  if (auto e = validate_optional_limit("check detail", c.detail, 16384)) return e;
  return std::nullopt;
}

// Establishes what the later rules take for granted: the checks are exactly the registry's, each
// present once at version 1, with a class, status, applicability and evidence that fit together.
ValidateRefusal validate_checks(const AuditV2& r) {
  const std::vector<Check>& checks = r.release_check.checks;
  if (checks.empty()) return "missing required registry check";
  // The set holds views of the ids inside the report, which stays alive and unchanged while the
  // rule runs.
  std::set<ValidateCheckKey> seen;
  size_t evidence_total = 0;
  for (const Check& c : checks) {
    if (auto e = validate_check_fields(c)) return e;
    const std::string v = std::to_string(c.version);
    if (!seen.insert({c.id, c.version}).second) return "duplicate check " + c.id + " v" + v;
    // Past this point the row can be dereferenced. Holding the version to 1 is also what lets
    // later rules look up a named check with a literal 1.
    const RegistryRow* row = registry_row(c.id, c.version);
    if (row == nullptr || c.version != 1) return "unknown check " + c.id + " v" + v;
    if (c.check_class != row->check_class) return "wrong class for " + c.id;
    // The running total grows across checks: two checks with 600 items each reach 1200 and are
    // refused, though neither exceeds 1024 alone.
    evidence_total += c.evidence.size();
    if (evidence_total > kValidateMaxEvidence) return "aggregate evidence bound exceeded";
    if (c.applicability.evidence_code.empty()) return "missing applicability evidence for " + c.id;
    const ApplicabilityState state = c.applicability.state;
    // Status and applicability must say the same thing. not_applicable needs the Absent state and
    // a registry row whose rule is not Always, while any other status needs a state that is
    // neither Absent nor Indeterminate. Indeterminate is therefore refused whatever the status is.
    if (c.status == CheckStatus::NotApplicable) {
      if (state != ApplicabilityState::Absent || row->rule == ApplicabilityRule::Always) {
        return "invalid not_applicable for " + c.id;
      }
    } else if (state == ApplicabilityState::Absent) {
      return "absent applicability must be not_applicable for " + c.id;
    } else if (state == ApplicabilityState::Indeterminate) {
      return "indeterminate applicability for " + c.id;
    }
    // Whether a check can be acknowledged is decided by its registry row, not by anything the
    // report says.
    if (c.status == CheckStatus::Acknowledged && !row->acknowledgeable) return c.id + " cannot be acknowledged";
    // not_applicable counts as passing here, because evidence of a finding would contradict it
    // just as it contradicts a pass.
    const bool passing = c.status == CheckStatus::Pass || c.status == CheckStatus::NotApplicable;
    for (const Evidence& item : c.evidence) {
      if (auto e = validate_limit("evidence code", item.code, 256)) return e;
      if (item.code.empty()) return "empty evidence code for " + c.id;
      if (passing && item.code.starts_with("engine_")) return "engine finding on a passing check " + c.id;
      if (passing && validate_is_finding_code(item.code)) {
        return "finding evidence on a passing or not-applicable check " + c.id;
      }
      // Both references are optional and zero-based. The region index points into the report's
      // entries, so a report without entries cannot carry one.
      if (item.page && *item.page >= r.page_count) return "evidence page out of range for " + c.id;
      if (item.region_index && *item.region_index >= r.entries.size()) {
        return "evidence region out of range for " + c.id;
      }
    }
  }
  // Every registry check, each once: the set holds only registry pairs.
  if (seen.size() != kReleaseCheckCount) return "missing required registry check";
  return std::nullopt;
}

// Returns a pointer into the given vector, valid only while that vector is unchanged, or null when
// no check has both this id and this version.
const Check* validate_find_check(const std::vector<Check>& checks, std::string_view id, uint32_t version) {
  const auto it =
      std::find_if(checks.begin(), checks.end(), [&](const Check& c) { return c.id == id && c.version == version; });
  return it == checks.end() ? nullptr : &*it;
}

// Binds operator decisions and acknowledged checks one to one. The first loop proves that each
// decision names a check that may carry it; the second catches an acknowledged check that no
// decision names.
ValidateRefusal validate_decisions(const AuditV2& r) {
  const ReleaseCheck& rc = r.release_check;
  std::set<ValidateCheckKey> decided;
  for (const OperatorDecision& d : rc.operator_decisions) {
    const std::string& id = d.check_id;
    if (auto e = validate_limit("decision check id", id, 256)) return e;
    if (auto e = validate_limit("decision reason", d.reason_code, 256)) return e;
    if (auto e = validate_optional_limit("decision note", d.note, 16384)) return e;
    if (!decided.insert({id, d.check_version}).second) return "duplicate operator decision for " + id;
    if (d.reason_code.empty()) return "empty operator decision reason for " + id;
    // The actor must be a real channel, and the recorded one if the report records any. Since a
    // Presented report can only record None, such a report with a recorded channel cannot hold
    // decisions.
    if (d.actor == DecisionChannel::None ||
        (r.provenance.decision_channel && d.actor != *r.provenance.decision_channel)) {
      return "operator decision actor " + validate_channel_name(d.actor) +
             " does not fit the report's decision channel";
    }
    // The length is tested before parsing. The parsed form must then equal the recorded text, so a
    // valid time in another spelling is refused.
    const std::optional<std::string> canonical =
        d.decided_at.size() <= kDecisionTimeMaxBytes ? parse_canonical_rfc3339(d.decided_at) : std::nullopt;
    if (!canonical || *canonical != d.decided_at) {
      return "operator decision decided_at is not canonical RFC 3339 for " + id;
    }
    if (d.overridden_status != CheckStatus::ReviewRequired) {
      return "an operator decision can only override review_required: " + id;
    }
    // The version is part of the match, so a decision with the right id but another version is an
    // orphan.
    const Check* check = validate_find_check(rc.checks, id, d.check_version);
    if (check == nullptr) return "orphan operator decision for " + id;
    if (check->status != CheckStatus::Acknowledged || check->check_class != CheckClass::AdvisoryJudgment) {
      return "operator decision does not bind an acknowledged advisory check: " + id;
    }
    // The count ties a decision to the evidence it was made on: a decision that records 3 items is
    // refused when the check lists 4. A check without evidence leaves nothing to acknowledge and
    // is refused too.
    if (check->evidence.empty() || d.evidence_count != check->evidence.size()) {
      return "operator decision evidence_count does not match " + id;
    }
    // A single item with another code refuses the whole decision, however many acknowledgeable
    // ones stand beside it.
    for (const Evidence& item : check->evidence) {
      if (item.code != kValidateAcknowledgeableFinding) {
        return "operator decision acknowledges evidence that is not an acknowledgeable finding: " + id;
      }
    }
  }
  // Decisions without an acknowledged check were already refused above, so what this comparison
  // catches is a check marked acknowledged without a decision.
  for (const Check& c : rc.checks) {
    if ((c.status == CheckStatus::Acknowledged) != decided.contains({c.id, c.version})) {
      return "operator decision mismatch for " + c.id;
    }
  }
  return std::nullopt;
}

// named_status returns the status of registry check |id|; every registry
// check is present once by the time the rules that name one run.
CheckStatus validate_named_status(const AuditV2& r, std::string_view id) {
  const Check* c = validate_find_check(r.release_check.checks, id, 1);
  return c != nullptr ? c->status : CheckStatus::TechnicalFail;
}

// Recomputes the overall verdict from the check statuses, then holds the report's own claims
// against it. The result is stored in |overall| before the comparisons, so the caller may use it
// only when no refusal comes back.
ValidateRefusal validate_verdict(const AuditV2& r, const ValidateEntryFacts& facts, Overall& overall) {
  const ReleaseCheck& rc = r.release_check;
  // The verdict does not depend on the order the checks stand in; fold them
  // in registry order, which the read-back recomputation expects.
  std::vector<Check> ordered;
  ordered.reserve(kReleaseCheckCount);
  for (const RegistryRow& row : check_registry()) {
    if (const Check* c = validate_find_check(rc.checks, row.id, row.version)) ordered.push_back(*c);
  }
  overall = recompute_overall(ordered);
  if (overall != rc.overall) return "release_check.overall disagrees with recomputation";
  // all_passed must be true exactly when the recomputed verdict is Pass, so any other verdict
  // needs it to be false.
  if (r.all_passed != (overall == Overall::Pass)) return "all_passed disagrees with recomputation";
  // The rule runs one way: a failed entry demands an Unsafe or TechnicalFail check, but such a
  // check without a failed entry is accepted.
  if (facts.any_failed) {
    const CheckStatus s = validate_named_status(r, kRegionEmptinessCheck);
    if (s != CheckStatus::Unsafe && s != CheckStatus::TechnicalFail) {
      return "failed entry contradicts region-emptiness check";
    }
  }
  if (facts.any_text_recoverable) {
    const CheckStatus s = validate_named_status(r, kRemovedByteSurvivorCheck);
    if (s != CheckStatus::Unsafe && s != CheckStatus::TechnicalFail) {
      return "failed entry contradicts removed-byte-survivor check";
    }
  }
  // Only an unscrubbed report is questioned. In Release mode the metadata check must then be
  // Unsafe or TechnicalFail. A Presented report may also have Pass or ReviewRequired, provided the
  // evidence includes metadata_present; that code is not in the finding list, so a passing check
  // may carry it.
  if (!r.metadata_scrubbed) {
    const Check* metadata = validate_find_check(rc.checks, kValidateMetadataId, 1);
    const CheckStatus s = metadata != nullptr ? metadata->status : CheckStatus::TechnicalFail;
    // A presented file keeps its metadata: the check passes, or asks for a
    // review when the metadata holds possible identifiers.
    const bool presented_pass = rc.mode == ReleaseMode::Presented &&
                                (s == CheckStatus::Pass || s == CheckStatus::ReviewRequired) && metadata != nullptr &&
                                std::any_of(metadata->evidence.begin(), metadata->evidence.end(),
                                            [](const Evidence& e) { return e.code == "metadata_present"; });
    if (s != CheckStatus::Unsafe && s != CheckStatus::TechnicalFail && !presented_pass) {
      return "metadata_scrubbed=false contradicts metadata check";
    }
  }
  return std::nullopt;
}

// Recomputes from the PDF which checks apply and compares the result with each check's claim. The
// report supplies only the facts passed in beside the PDF.
ValidateRefusal validate_applicability(const AuditV2& r, std::string_view pdf) {
  const ReleaseCheck& rc = r.release_check;
  // The removed-text search counts as done only when there are regions and the report does not say
  // that no text was removed, the same condition validate_removed_text_claim holds against the
  // survivor check.
  const ApplicabilityFacts facts{
      .has_regions = !r.entries.empty(),
      .removed_text_searched = !r.entries.empty() && !rc.no_removed_text,
      .detection_profile_recorded = rc.entity_profile_id.has_value(),
      .ocr_layer_declared = r.declared_ocr_layer.has_value(),
  };
  const std::vector<RecomputedApplicability> recomputed = recompute_applicability(pdf, facts);
  auto established = collect_established_applicability(recomputed);
  if (!established) return established.take_error();
  for (const Check& c : rc.checks) {
    // The id alone is enough for this match, because validate_checks has already refused repeats
    // and versions other than 1.
    const auto it = std::find_if(established->begin(), established->end(),
                                 [&](const EstablishedApplicability& a) { return a.check_id == c.id; });
    if (it == established->end()) return "no recomputed applicability for " + c.id;
    // State and evidence code must both agree: the right state reached for another stated reason
    // is still refused.
    if (it->state != c.applicability.state || it->evidence_code != c.applicability.evidence_code) {
      return "applicability disagrees for " + c.id + ": the report claims " +
             std::string(applicability_state_label(c.applicability.state)) + "/" + c.applicability.evidence_code +
             ", recomputation from the delivered PDF gives " + std::string(applicability_state_label(it->state)) + "/" +
             it->evidence_code;
    }
  }
  // The loop proves that each check has a recomputed partner but would not notice a surplus on the
  // recomputed side; comparing both sizes with the registry count does.
  if (established->size() != kReleaseCheckCount || rc.checks.size() != kReleaseCheckCount) {
    return "recomputed applicability set does not match registry";
  }
  return std::nullopt;
}

}  // namespace

// Ties the report to the seal by key. The refusals come in a fixed order, and the binding's key is
// used only after the seal is known to verify. The refusal kind lets a caller tell a missing seal,
// an invalid seal, an unreadable report and a key mismatch apart without reading the message.
Result<void, ReportKeyFailure> check_report_key_matches_seal(std::string_view report,
                                                             const std::optional<SealBinding>& binding) {
  using K = ReportKeyRefusal;
  if (!binding) return fail(ReportKeyFailure{K::NoSeal, "audit v2 untrusted: the delivered file carries no seal"});
  if (!binding->seal_ok) {
    return fail(ReportKeyFailure{K::SealInvalid, "audit v2 untrusted: the whole-file seal does not verify"});
  }
  // Tested before the key is read, so an oversized report is never parsed.
  if (report.size() > kAuditReportMaxBytes) {
    return fail(ReportKeyFailure{K::Unreadable,
                                 "audit report exceeds " + std::to_string(kAuditReportMaxBytes) + "-byte limit"});
  }
  auto key = read_recorded_key(report);
  if (!key) {
    return fail(ReportKeyFailure{K::Unreadable, "parse v2 audit report signature: " + json_error_text(key.error())});
  }
  if (*key != binding->key) {
    return fail(
        ReportKeyFailure{K::KeyMismatch, "audit v2 untrusted: the report's recorded key does not match the seal"});
  }
  return {};
}

// Only the message of a key refusal is passed on; its kind is dropped. The caller states the mode
// it expects, and a report in the other mode is refused before any rule runs.
Result<ValidatedAuditV2> validate_audit_v2(std::string_view report, const std::optional<SealBinding>& binding,
                                           std::string_view pdf, ReleaseMode mode) {
  if (auto gate = check_report_key_matches_seal(report, binding); !gate) return fail(gate.take_error().message);
  if (report.size() > kAuditReportMaxBytes) {
    return fail("audit report exceeds " + std::to_string(kAuditReportMaxBytes) + "-byte limit");
  }
  auto parsed = parse_audit_v2(report);
  if (!parsed) return fail("parse v2 audit report: " + parsed.error());
  const AuditV2& r = *parsed;
  if (r.schema != kAuditSchemaV2) return fail("not an audit v2 report");
  if (r.release_check.mode != mode) {
    return fail("audit v2 mode " + validate_mode_label(r.release_check.mode) +
                " does not match the mode this verifier expects (" + validate_mode_label(mode) + ")");
  }
  // The rules below write to these two through references: validate_entries fills the facts and
  // validate_verdict reads them and sets the verdict. Moving the verdict rule ahead of the entries
  // rule would make it judge empty facts.
  ValidateEntryFacts entries;
  Overall overall = Overall::TechnicalFail;
  for (const auto& rule : std::initializer_list<std::function<ValidateRefusal()>>{
           [&] { return validate_numeric_bounds(r); },
           [&] { return check_declared_labels(r); },
           [&] { return check_declared_ocr_layer(r); },
           [&] { return validate_removed_text_claim(r); },
           [&] { return validate_document_and_provenance(r); },
           [&] { return validate_entries(r, entries); },
           [&] { return validate_signature_declaration(r.signature); },
           [&] { return validate_checks(r); },
           [&] { return validate_decisions(r); },
           [&] { return validate_verdict(r, entries, overall); },
           [&] { return check_session_consistency(r); },
           // The delivered PDF is loaded only once everything the report says
           // of itself holds.
           [&] { return validate_applicability(r, pdf); },
       }) {
    // Stops at the first refusal, so a rule may count on everything the rules above it have
    // established.
    if (ValidateRefusal refused = rule()) return fail(std::move(*refused));
  }
  // The verdict handed on is the recomputed one, which validate_verdict has shown to equal the
  // report's own.
  return ValidatedAuditV2{build_release_check_view(r), r.document.input_sha256, overall};
}

}  // namespace veskar
