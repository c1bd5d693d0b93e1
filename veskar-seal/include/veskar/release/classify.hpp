// How each release check judges the facts of a verified output: the outcome
// of a classifier with its severity order, the bounded evidence list, the
// fold of several findings into one outcome, the amendments for a surface
// that could not be read, and the fifteen classifiers in report order.
//
// A classifier never fails and never passes what it cannot prove: whatever
// a fact leaves unproven becomes a technical failure or a review, never
// silence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/release/check_facts.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {

// OutcomeKind: the four verdicts in severity order. The report builder's
// names (info, review, technical, unsafe) are the same kinds.
enum class OutcomeKind : uint8_t {
  Pass = 0,
  ReviewRequired = 1,
  TechnicalFail = 2,
  Unsafe = 3,
  Info = Pass,
  Review = ReviewRequired,
  Technical = TechnicalFail,
};

// outcome_severity returns the rank of |kind|: 0 for Pass up to 3 for Unsafe.
uint8_t outcome_severity(OutcomeKind kind);

// CheckOutcome: the verdict of a classifier or of one finding inside it;
// |detail| is empty for Pass and otherwise the sentence saying why.
struct CheckOutcome {
  OutcomeKind kind = OutcomeKind::Pass;
  std::string detail;
  bool operator==(const CheckOutcome&) const = default;
};

CheckOutcome pass_outcome();
CheckOutcome review_required(std::string detail);
CheckOutcome technical_fail(std::string detail);
CheckOutcome unsafe_outcome(std::string detail);

// outcome_status returns the status a check is written with.
CheckStatus outcome_status(OutcomeKind kind);

// outcome_detail returns what a check writes as its detail: none for Pass,
// otherwise the detail through cap_detail.
std::optional<std::string> outcome_detail(const CheckOutcome& outcome);

// kClassifierEvidenceCodes: every evidence code the classifiers write (the
// truncation marker aside), the one list the result view's words are held
// to. The classifiers name each code through classifier_code, which refuses
// at compile time a code missing from this list.
inline constexpr std::array<std::string_view, 108> kClassifierEvidenceCodes = {
    "ocr_layer_rule1_sequence_count",
    "ocr_layer_rule2_grammar",
    "ocr_layer_rule3_assertion_mismatch",
    "ocr_layer_rule4_text_mismatch",
    "ocr_layer_rule5_glyph_placement",
    "ocr_layer_rule6_assertion_malformed",
    "inspection_disagreement",
    "declared_label_ambiguous",
    "declared_label_not_found",
    "region_content_remains_or_unverifiable",
    "declared_label_excluded",
    "removed_text_recoverable",
    "removed_text_found_on_page",
    "removed_text_found_off_page",
    "removed_text_location_unknown",
    "removed_text_kept_elsewhere",
    "removed_text_too_short",
    "region_not_byte_searched",
    "no_region_byte_searched",
    "removed_text_in_string_object",
    "string_sweep_incomplete",
    "metadata_present",
    "metadata_sensitive_text",
    "info_or_xmp_present",
    "catalog_piece_info_present",
    "signature_identity_field_present",
    "xmp_stream_unreadable",
    "private_data_unreadable",
    "layer_hidden_by_default",
    "optional_content_config_unreadable",
    "attachments_present",
    "embedded_files_check_failed",
    "attachment_unreadable",
    "hyperlinks_present",
    "active_content_check_failed",
    "incremental_revisions_check_failed",
    "prior_revision_present",
    "prior_revision_unscanned",
    "unreferenced_object_text_present",
    "stored_text_unshown_appearance",
    "stored_text_content_comment",
    "stored_text_pattern_cell",
    "stored_text_glyph_procedure",
    "stored_text_xfa_data",
    "stored_text_image_tail",
    "pictures_nobody_can_see",
    "stored_text_custom_key",
    "stored_text_piece_info",
    "stored_text_thread_title",
    "stored_text_field_name",
    "stored_text_annotation_name",
    "stored_text_named_destination",
    "stored_text_page_label",
    "stored_text_page_xmp",
    "stored_text_file_bytes",
    "stored_text_embedded_data",
    "stored_text_structure_value",
    "stored_text_link_target",
    "unreferenced_object_unreadable",
    "annotations_check_failed",
    "comments_present",
    "unplaced_valued_field",
    "acroform_tree_unscanned",
    "page_content_unreadable",
    "embedded_stream_unreadable",
    "unverified_type0_codespace",
    "raster_only_page",
    "undecodable_cid_glyphs",
    "text_recoverable_under_cover",
    "text_under_light_or_page_cover",
    "text_hidden_under_image",
    "text_same_colour_as_background",
    "text_invisible_render_mode",
    "text_clipped_away",
    "text_off_page",
    "text_below_readable_size",
    "text_under_translucent_image",
    "text_under_page_image",
    "ocr_text_layer_present",
    "form_xobject_never_drawn",
    "text_colour_unproven",
    "text_transparency_unproven",
    "text_ground_unproven",
    "text_under_later_paint",
    "text_place_unproven",
    "text_draws_nothing",
    "text_draws_solid_blocks",
    "text_glyphs_stacked",
    "text_glyph_claims_more",
    "text_drawing_unchecked",
    "text_draws_other_letters",
    "glyphs_not_read_back",
    "survivor_scan_failed",
    "inspection_completed",
    "detector_scan_incomplete",
    "detector_residual_identifier",
    "alternate_text_present",
    "semantic_text_payload_present",
    "semantic_text_stream_unreadable",
    "labels_uninspectable",
    "redacted_text_in_label",
    "label_comparison_incomplete",
    "labels_present",
    "label_text_not_compared",
    "ocr_layer_page_unreadable",
    "declared_ocr_layer_consistent",
    "object_graph_ambiguous",
    "thumbnails_check_failed",
};

consteval std::string_view classifier_code(std::string_view code) {
  for (std::string_view known : kClassifierEvidenceCodes) {
    if (known == code) return code;
  }
  throw "evidence code missing from kClassifierEvidenceCodes";
}

// The marker evidence_json ends a cut-off evidence list with.
inline constexpr std::string_view kEvidenceTruncatedCode = "evidence_truncated";

// Classification: a classifier's outcome and its evidence, at most
// EVIDENCE_LIMIT items in the order appended.
struct Classification {
  CheckOutcome outcome;
  std::vector<Evidence> evidence;
  bool operator==(const Classification&) const = default;
};

// EVIDENCE_LIMIT: the most evidence items a check keeps; its JSON shows one
// fewer and then the truncation marker.
inline constexpr size_t EVIDENCE_LIMIT = 60;

// push_evidence appends |item| while |list| holds fewer than EVIDENCE_LIMIT
// items; otherwise does nothing.
void push_evidence(std::vector<Evidence>& list, Evidence item);

// fold_outcomes returns one outcome for |outcomes| in order: the kind of the
// most severe (Pass for none), and the details of the non-passing ones, each
// through cap_detail, joined with "; ".
CheckOutcome fold_outcomes(std::span<const CheckOutcome> outcomes);
CheckOutcome fold_outcomes(std::initializer_list<CheckOutcome> outcomes);

// apply_unproven_flag returns |c| unchanged when |flag| is false; otherwise
// appends the item |code| (within the bound) and folds the outcome with a
// technical failure saying |message|.
Classification apply_unproven_flag(Classification c, bool flag, std::string_view message, std::string_view code);

// The object-ambiguity amendment: a surface whose objects did not decode the
// same way twice is not proven clean, whatever else was found on it.
inline constexpr std::string_view kObjectAmbiguityMessage =
    "the file's objects could not all be read unambiguously: the PDF library's view of them may differ from "
    "another reader's, so absence on this surface is not proven";
inline constexpr std::string_view kObjectAmbiguityCode = classifier_code("object_graph_ambiguous");
Classification apply_object_ambiguity(Classification c, bool objects_ambiguous);

// classify_single_probe: an absent |probe| passes with no evidence; a present
// one is unsafe with |message| and the one item |code|. The probe's own text
// is not used.
Classification classify_single_probe(const std::optional<std::string>& probe, std::string_view code,
                                     std::string_view message);

// evidence_json returns a check's "evidence" array: the first 59 items, each
// {"code", "page" when known, "region_index" when known}, and then
// {"code": "evidence_truncated"} when the list holds 60 or more.
Json evidence_json(std::span<const Evidence> evidence);

// The thumbnails check: a surviving page thumbnail, or a page its inspection
// could not re-read, with this code and sentence; its builder applies the
// object-ambiguity amendment after it.
inline constexpr std::string_view kThumbnailsCode = classifier_code("thumbnails_check_failed");
inline constexpr std::string_view kThumbnailsSentence =
    "a page thumbnail survives or a page could not be re-read (cause not classified)";

// The classifiers, in the report's check order. |entries| are the report's
// region entries (only their page is read); |mode| tells the program's own
// output (Release) from a file shown to the Check (Presented).
Classification classify_region_emptiness(const CheckFacts& facts, std::span<const Entry> entries);
// region_text_recoverable: whether region |region|'s removed text is still
// recoverable in the output as the removed-byte survivor check counts it: a
// copy survives that the region's marking did not leave standing on purpose.
bool region_text_recoverable(const CheckFacts& facts, std::span<const Entry> entries, size_t region);

Classification classify_removed_byte_survivors(const CheckFacts& facts, std::span<const Entry> entries);
Classification classify_metadata(const CheckFacts& facts, ReleaseMode mode);
Classification classify_optional_content(const CheckFacts& facts);
Classification classify_embedded_files(const CheckFacts& facts, ReleaseMode mode);
Classification classify_active_content(const CheckFacts& facts, ReleaseMode mode);
Classification classify_incremental_revisions(const CheckFacts& facts, ReleaseMode mode);
// (thumbnails: classify_single_probe with kThumbnailsCode and kThumbnailsSentence)
Classification classify_annotations(const CheckFacts& facts, ReleaseMode mode);
Classification classify_form_values(const CheckFacts& facts);
Classification classify_page_text_coverage(const CheckFacts& facts);
Classification classify_semantic_content(const CheckFacts& facts, ReleaseMode mode);
Classification classify_detection_profile(const CheckFacts& facts);
Classification classify_cover_without_removal(const CheckFacts& facts, ReleaseMode mode = ReleaseMode::Release);
Classification classify_ocr_layer(const CheckFacts& facts);

// label_pages returns the page of each label record, in record order.
std::vector<std::optional<uint64_t>> label_pages(std::span<const TextLabel> labels);

// The report builder's names for the helpers above.
inline CheckOutcome fold_check_findings(std::span<const CheckOutcome> findings) { return fold_outcomes(findings); }
inline void push_capped_evidence(std::vector<Evidence>& list, Evidence item) { push_evidence(list, std::move(item)); }
inline Classification object_graph_ambiguity_finding(Classification c, bool objects_ambiguous) {
  return apply_object_ambiguity(std::move(c), objects_ambiguous);
}
inline Classification thumbnail_finding(const std::optional<std::string>& thumbnails) {
  return classify_single_probe(thumbnails, kThumbnailsCode, kThumbnailsSentence);
}
inline Classification classify_removed_byte_survivor(const CheckFacts& facts, std::span<const Entry> entries) {
  return classify_removed_byte_survivors(facts, entries);
}

}  // namespace veskar
