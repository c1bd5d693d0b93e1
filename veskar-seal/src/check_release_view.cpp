/*
 * Copies a parsed version-2 report into plain view structs for presentation. The code of each
 * evidence item is held to the vocabularies this build knows on the way, so an unfamiliar word in
 * a report file is replaced before it reaches a reader. Optional parts, the session and the
 * detection profile, stay absent in the view when the report lacks them. The view takes the
 * decision channel from the report's provenance and everything else from its release check and
 * session.
 */
#include "veskar/check_release_view.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "veskar/audit_v2_engine_warnings.hpp"
#include "veskar/detect/profile.hpp"

namespace veskar {
namespace {

// The codes the evidence presentation table gives words to.
constexpr std::array<std::string_view, 66> kReleaseViewPresentedCodes = {
    "metadata_present",
    "hyperlinks_present",
    "sensitive_text_visible",
    "detector_residual_identifier",
    "prior_revision_present",
    "unreferenced_object_text_present",
    "comments_present",
    "attachments_present",
    "alternate_text_present",
    "labels_present",
    "raster_only_page",
    "text_under_light_or_page_cover",
    "undecodable_cid_glyphs",
    "text_recoverable_under_cover",
    "semantic_text_payload_present",
    "redacted_text_in_label",
    "label_text_not_compared",
    "layer_hidden_by_default",
    "unplaced_valued_field",
    "active_content_check_failed",
    "embedded_files_check_failed",
    "annotations_check_failed",
    "incremental_revisions_check_failed",
    "thumbnails_check_failed",
    "inspection_disagreement",
    "info_or_xmp_present",
    "catalog_piece_info_present",
    "signature_identity_field_present",
    "region_content_remains_or_unverifiable",
    "declared_label_not_found",
    "declared_label_ambiguous",
    "declared_label_excluded",
    "declared_ocr_layer_consistent",
    "ocr_layer_rule1_sequence_count",
    "ocr_layer_rule2_grammar",
    "ocr_layer_rule3_assertion_mismatch",
    "ocr_layer_rule4_text_mismatch",
    "ocr_layer_rule5_glyph_placement",
    "ocr_layer_rule6_assertion_malformed",
    "ocr_layer_page_unreadable",
    "removed_text_recoverable",
    "removed_text_found_on_page",
    "removed_text_found_off_page",
    "removed_text_location_unknown",
    "removed_text_in_string_object",
    "page_content_unreadable",
    "embedded_stream_unreadable",
    "attachment_unreadable",
    "xmp_stream_unreadable",
    "acroform_tree_unscanned",
    "survivor_scan_failed",
    "unverified_type0_codespace",
    "prior_revision_unscanned",
    "unreferenced_object_unreadable",
    "optional_content_config_unreadable",
    "object_graph_ambiguous",
    "semantic_text_stream_unreadable",
    "labels_uninspectable",
    "string_sweep_incomplete",
    "label_comparison_incomplete",
    "applicability_not_established",
    "no_region_byte_searched",
    "region_not_byte_searched",
    "detection_profile_coverage_not_recorded",
    "detector_scan_incomplete",
    "inspection_completed",
};

// Passes a code through only on an exact match with a truncation marker, the table above or an
// engine warning code. "comments_present" comes back as it is, while "Comments_Present" becomes
// the fixed placeholder, so the evidence item is still listed but its own wording is not.
std::string release_view_code(std::string_view code) {
  if (code == "evidence_truncated" || code == "engine_evidence_truncated") return std::string(code);
  if (std::find(kReleaseViewPresentedCodes.begin(), kReleaseViewPresentedCodes.end(), code) !=
      kReleaseViewPresentedCodes.end()) {
    return std::string(code);
  }
  // Walks the enum by number, which needs the kinds to run from zero without gaps up to
  // kEngineWarningKindCount.
  for (size_t k = 0; k < kEngineWarningKindCount; ++k) {
    if (engine_warning_code(static_cast<EngineWarningKind>(k)) == code) return std::string(code);
  }
  return "unrecognized_evidence_code";
}

SessionOperationView release_view_operation(const SessionOperation& op) {
  return std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        // The variant index picks the name, so kSessionOperationNames has to keep the order of the
        // variant's alternatives. Reordering one without the other would mislabel operations.
        SessionOperationView v{std::string(kSessionOperationNames[op.index()]), std::nullopt};
        // OpSeal is the one alternative whose time is not taken. The compile-time branch drops the
        // access for that type, so it need not have an "at" member, and the view's time stays
        // empty.
        if constexpr (!std::is_same_v<T, OpSeal>) v.at = o.at;
        return v;
      },
      op);
}

}  // namespace

std::optional<RecognisedDetectionProfile> recognised_detection_profile(std::string_view sha256) {
  // The comparison is byte for byte on the 64 hex characters of a SHA-256 digest, so the same
  // digest in another letter case is not recognised.
  if (sha256.size() != 64 || sha256 != kReleasedDetectionProfileSha256) return std::nullopt;
  return RecognisedDetectionProfile{kBuiltinDetectionProfileId, kBuiltinDetectionProfileRevision,
                                    kBuiltinDetectionProfileName};
}

ReleaseCheckView build_release_check_view(const AuditV2& report) {
  const ReleaseCheck& rc = report.release_check;
  ReleaseCheckView view;
  view.checks.reserve(rc.checks.size());
  for (const Check& c : rc.checks) {
    CheckView cv{c.id, c.version, c.check_class, c.status, c.applicability.state, c.applicability.evidence_code, {}};
    cv.evidence.reserve(c.evidence.size());
    // Just the code is filtered here; the page and region index are copied as the report gives
    // them, and the items keep their order.
    for (const Evidence& e : c.evidence) cv.evidence.push_back({release_view_code(e.code), e.page, e.region_index});
    view.checks.push_back(std::move(cv));
  }
  for (const OperatorDecision& d : rc.operator_decisions) {
    view.operator_decisions.push_back(
        {d.check_id, d.check_version, d.actor, d.decided_at, d.overridden_status, d.evidence_count});
  }
  if (report.session) {
    SessionRecordView session;
    for (const SessionOperation& op : report.session->operations) {
      session.operations.push_back(release_view_operation(op));
    }
    session.finalisation = report.session->finalisation;
    view.session_record = std::move(session);
  }
  // The profile id decides whether there is a profile view at all, and the id itself is not shown.
  // With an id but no hash the view exists with both fields empty; with a hash that matches no
  // built-in profile it carries the hash but no name.
  if (rc.entity_profile_id) {
    DetectionProfileView profile;
    profile.content_sha256 = rc.entity_profile_sha256;
    if (rc.entity_profile_sha256) profile.recognised = recognised_detection_profile(*rc.entity_profile_sha256);
    view.detection_profile = std::move(profile);
  }
  view.profile_version = rc.profile_version;
  view.mode = rc.mode;
  view.overall = rc.overall;
  view.decision_channel = report.provenance.decision_channel;
  return view;
}

}  // namespace veskar
