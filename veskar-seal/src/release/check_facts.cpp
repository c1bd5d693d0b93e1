/*
 * Translates the raw evidence gathered from an output file into the CheckFacts that the
 * classifiers read. Most fields are copied unchanged; numeric states become enumerations, lists
 * whose contents do not matter become counts, and region_unsearched is derived from two other
 * lists. The small converters share one rule: a state they do not recognise, or one marked
 * unproven, becomes the incomplete or unreadable value and not the clean one. Nothing is judged
 * here and the evidence is not modified.
 */
#include "veskar/release/check_facts.hpp"

namespace veskar {
namespace {

// A state other than the two known constants becomes Other. In Presented mode, rechecked in the
// classifiers accepts only Clear or KnownKind as an explanation, so an unknown value leads to an
// unsafe result rather than passing silently.
TypedInspection typed_inspection(uint8_t state) {
  switch (state) {
    case kTriStateClear:
      return TypedInspection::Clear;
    case kTriStateKnownKind:
      return TypedInspection::KnownKind;
    default:
      return TypedInspection::Other;
  }
}

// An unknown value maps to Incomplete, which classify_semantic_content reports as a technical
// failure. NotCompared is kept separate because, in Release mode, labels that were not compared
// are a finding of their own.
LabelComparison label_comparison(uint8_t label_match) {
  switch (label_match) {
    case kLabelMatchNotRun:
      return LabelComparison::NotCompared;
    case kLabelMatchClean:
      return LabelComparison::NoneHoldsRemovedText;
    case kLabelMatchFound:
      return LabelComparison::RemovedTextFound;
    default:
      return LabelComparison::Incomplete;
  }
}

// Only the found state carries pages and a total; the other states leave those members at their
// defaults. Unproven leaves the switch and shares the final return with any value outside the
// enumeration, so neither can be taken for a clean sweep.
StringSweepFacts string_sweep(const StringSweepState& sweep) {
  switch (sweep.kind) {
    case StringSweepState::Kind::not_run:
      return {.state = StringSweepFacts::State::NotRun};
    case StringSweepState::Kind::clean:
      return {.state = StringSweepFacts::State::Clean};
    case StringSweepState::Kind::found:
      return {.state = StringSweepFacts::State::Found, .hits = sweep.pages, .object_count = sweep.total};
    case StringSweepState::Kind::unproven:
      break;
  }
  return {.state = StringSweepFacts::State::Incomplete};
}

// The empty braces for a clean file rely on the default state of HiddenLayers being None. The text
// is kept for the other two states, because classify_optional_content uses it as the outcome's
// detail.
HiddenLayers hidden_layers(const OptionalContentEvidence& oc) {
  switch (oc.kind) {
    case OptionalContentEvidence::Kind::clean:
      return {};
    case OptionalContentEvidence::Kind::hidden:
      return {HiddenLayers::State::HiddenByDefault, oc.text};
    case OptionalContentEvidence::Kind::unproven:
      break;
  }
  return {HiddenLayers::State::ConfigUnreadable, oc.text};
}

// A payload in the document and one on a page both become Present; the optional page number is
// what tells them apart later. An unproven scan is Unreadable and carries its text along as the
// description.
SemanticPayload semantic_payload(const SemanticTextState& s) {
  switch (s.kind) {
    case SemanticTextState::Kind::clean:
      return {};
    case SemanticTextState::Kind::in_document:
      return {SemanticPayload::State::Present, std::nullopt, s.text};
    case SemanticTextState::Kind::on_page:
      return {SemanticPayload::State::Present, s.page, s.text};
    case SemanticTextState::Kind::unproven:
      break;
  }
  return {SemanticPayload::State::Unreadable, std::nullopt, s.text};
}

template <class T>
std::vector<uint64_t> pages_of(const std::vector<T>& pages) {
  // Copies through iterators, so each page number is converted to uint64_t whatever integer type
  // the source uses. Order and duplicates are kept, which matters to the binary search made later
  // over ocr_layer_pages.
  return std::vector<uint64_t>(pages.begin(), pages.end());
}

}  // namespace

CheckFacts check_facts_of(const OutputEvidence& e) {
  CheckFacts f;
  f.region_failures = e.region_failures;
  f.label_mismatches = e.label_failures;
  f.excluded_labels = e.excluded_label_regions;
  f.region_survivors = e.region_survivors;
  f.region_searched = e.region_searched;
  f.region_unsearched.resize(e.region_removed_text.size());
  for (size_t i = 0; i < e.region_removed_text.size(); ++i) {
    // A region is unsearched when it removed text and no search is recorded for it. The bounds
    // test treats a shorter region_searched list as not searched: removed text yes, yes, no with
    // searched yes alone gives false, true, false. A region with text too short to search can be
    // true here as well, so the classifier tests region_too_short first.
    f.region_unsearched[i] = e.region_removed_text[i] && !(i < e.region_searched.size() && e.region_searched[i]);
  }
  f.region_too_short = e.region_too_short;
  f.survivor_locations = e.survivor_locations;
  f.string_sweep = string_sweep(e.string_sweep);

  f.metadata_absent = e.metadata_absent;
  f.piece_info_absent = e.piece_info_absent;
  f.signature_identity = e.signature_identity;
  f.xmp_unreadable = e.xmp_incomplete;
  f.private_data_unreadable = e.private_data_incomplete;
  f.hidden_layers = hidden_layers(e.optional_content);
  f.thumbnail_recheck = e.thumbnails;
  f.unplaced_valued_fields = e.unplaced_valued_field_count;
  f.acroform_depth_exceeded = e.form_tree_truncated;

  f.action_recheck = e.document_actions;
  f.action_inspection = typed_inspection(e.actions_state);
  f.open_navigation_only = e.open_navigation_only;
  f.embedded_recheck = e.embedded_files;
  f.attachment_inspection = typed_inspection(e.attachments_state);
  f.attached_file_unreadable = e.attachment_incomplete;
  f.name_tree_unreadable = e.attachment_tree_unreadable;
  f.annotation_recheck = e.comment_annotations;
  f.comment_inspection = typed_inspection(e.annotations_state);
  f.unrecognised_annotations = e.unrecognized_annotation;
  // Only the message is carried over. When revision_proof is empty, revision_recheck stays empty
  // too, and the classifier reads that as a recheck with nothing to report.
  if (e.revision_proof) f.revision_recheck = e.revision_proof->message;
  f.revision_inspection = typed_inspection(e.revisions_state);
  f.earlier_revisions_unscanned = e.unscanned_revisions.size();
  f.unreferenced_text_objects = e.unreferenced_text_objects.size();
  f.unreferenced_unreadable_objects = e.unreferenced_unreadable_objects.size();
  f.undrawn_text_streams = e.undrawn_text_streams.size();
  f.stored_text = e.stored_text;
  f.unshown_field_values = e.unshown_field_values;

  f.unreadable_pages = e.sweep_unreadable_pages;
  f.unreadable_stream_count = e.sweep_embedded_streams_unreadable;
  f.type0_codespace_unverified = e.unverified_codespace;
  f.cid_glyphs_undecodable = e.unmapped_code;
  f.image_only_pages = e.image_only_pages;
  f.objects_ambiguous = e.provenance_findings;
  f.cover_recoverable_pages = e.covered_text_pages;
  f.light_cover_pages = e.light_cover_text_pages;
  f.cover_unchecked_pages = e.cover_unproven_pages;
  f.detector_residue = e.detector_hit_pages;
  f.hidden_text = e.hidden_text;
  f.glyphs_not_read_back_pages = e.glyphs_not_read_back_pages;
  f.metadata_detector_hits = e.metadata_detector_hits;

  f.semantic_payload = semantic_payload(e.semantic_text);
  f.labels_unreadable = e.label_sources.incomplete;
  f.label_comparison = label_comparison(e.label_match);
  // The count comes from the recorded total and not from the number of entries copied below, so
  // the classifier's sentence states the total even where the list of entries is shorter.
  f.text_label_count = e.label_sources.total;
  for (const LabelSourceEntry& entry : e.label_sources.entries) f.text_labels.push_back(TextLabel{entry.page});

  f.ocr_rule_violations = e.text_layer.problems;
  f.ocr_layer_pages = pages_of(e.text_layer.layer_pages);
  f.ocr_unreadable_pages = pages_of(e.text_layer.layer_unreadable_pages);
  f.ocr_unreadable_streams = e.text_layer.unreadable_embedded_streams;
  f.page_tree_incomplete = e.text_layer.page_list_incomplete;
  f.declared_ocr_layer = e.declared_text_layer;
  return f;
}

}  // namespace veskar
