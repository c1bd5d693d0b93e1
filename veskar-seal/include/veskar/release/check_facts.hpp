// What the release-check classifiers read of a verified output: one fact per
// thing the output verification established or could not establish. Every
// surface the verification could not read has a fact of its own, so that a
// classifier reports it instead of passing it. A default record is a clean
// output without regions; the verification's record is turned into one by
// a single mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veskar/content/ocr_layer.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/verify/regions.hpp"
#include "veskar/verify/survivor_location.hpp"
#include "veskar/verify/text_layer.hpp"

namespace veskar {

// TypedInspection: what the typed inspection of one surface found: nothing of
// the kind, only the ordinary feature of that surface, or anything else
// (including a surface it could not classify).
enum class TypedInspection : uint8_t { Clear, KnownKind, Other };

// StringSweepFacts: the search of the output's string objects for removed text,
// as the classifiers read it. Its own name: the sweep's record (StringSweep)
// lives in the same namespace, and a program links both.
// |hits| (one optional page per hit) and |object_count| belong to Found.
struct StringSweepFacts {
  enum class State : uint8_t { NotRun, Clean, Found, Incomplete };
  State state = State::NotRun;
  std::vector<std::optional<uint64_t>> hits;
  uint64_t object_count = 0;
  bool operator==(const StringSweepFacts&) const = default;
};

// HiddenLayers: optional content hidden by default, or a configuration that
// could not be parsed; |description| is the inspection's own sentence.
struct HiddenLayers {
  enum class State : uint8_t { None, HiddenByDefault, ConfigUnreadable };
  State state = State::None;
  std::string description;
  bool operator==(const HiddenLayers&) const = default;
};

// SemanticPayload: an inline /ActualText, /Alt or /E payload that survives
// (on |page| when known), or why its absence is not proven.
struct SemanticPayload {
  enum class State : uint8_t { None, Present, Unreadable };
  State state = State::None;
  std::optional<uint64_t> page;
  std::string description;
  bool operator==(const SemanticPayload&) const = default;
};

// LabelComparison: the text-bearing labels compared with the removed text.
enum class LabelComparison : uint8_t { NotCompared, NoneHoldsRemovedText, RemovedTextFound, Incomplete };

// TextLabel: one text-bearing label (bookmark, tooltip, form-field label,
// structure tag, annotation description) and its page when it has one.
struct TextLabel {
  std::optional<uint64_t> page;
  bool operator==(const TextLabel&) const = default;
};

// CheckFacts: the facts of one output. Lists "per region" hold one item per
// region of the report in report order; page indices are 0-based; an
// optional finding is present when the surface is not clean (only its
// presence is read).
struct CheckFacts {
  // Regions.
  std::vector<std::optional<std::string>> region_failures;   // the geometric re-check's failure
  std::vector<LabelFailure> label_mismatches;                // declared labels not found or ambiguous
  std::vector<uint64_t> excluded_labels;                     // regions whose labels were not compared
  std::vector<std::optional<std::string>> region_survivors;  // removed text found in the output bytes
  std::vector<bool> region_searched;                         // removed text searched for
  std::vector<bool> region_unsearched;                       // removed text too short to search
  std::vector<bool> region_too_short;                        // a short mark still read as a word
  std::vector<SurvivorLocation> survivor_locations;
  StringSweepFacts string_sweep;

  // Metadata, layers, thumbnails, forms.
  bool metadata_absent = true;
  bool piece_info_absent = true;
  std::optional<std::string> signature_identity;
  bool xmp_unreadable = false;
  bool private_data_unreadable = false;
  HiddenLayers hidden_layers;
  std::optional<std::string> thumbnail_recheck;
  uint64_t unplaced_valued_fields = 0;
  bool acroform_depth_exceeded = false;

  // Actions, attachments, annotations, revisions.
  std::optional<std::string> action_recheck;
  TypedInspection action_inspection = TypedInspection::Clear;  // KnownKind: hyperlinks only
  bool open_navigation_only = false;                           // the only action opens the file at a place in it
  std::optional<std::string> embedded_recheck;
  TypedInspection attachment_inspection = TypedInspection::Clear;  // KnownKind: attached files
  bool attached_file_unreadable = false;
  bool name_tree_unreadable = false;
  std::optional<std::string> annotation_recheck;
  TypedInspection comment_inspection = TypedInspection::Clear;  // KnownKind: comments
  std::optional<std::string> unrecognised_annotations;
  std::optional<std::string> revision_recheck;
  TypedInspection revision_inspection = TypedInspection::Clear;  // KnownKind: a earlier revision survives
  uint64_t earlier_revisions_unscanned = 0;
  uint64_t unreferenced_text_objects = 0;
  uint64_t unreferenced_unreadable_objects = 0;
  uint64_t undrawn_text_streams = 0;
  // Words stored where no page shows them, by place, ascending.
  std::vector<StoredText> stored_text;
  uint64_t unshown_field_values =
      0;  // on a page, but shown by no visible widget  // reached, showing text or unreadable, never drawn

  // Page text, covered text, detector.
  std::vector<uint64_t> unreadable_pages;
  uint64_t unreadable_stream_count = 0;
  bool type0_codespace_unverified = false;
  bool cid_glyphs_undecodable = false;
  std::vector<uint64_t> image_only_pages;
  bool objects_ambiguous = false;
  std::vector<uint64_t> cover_recoverable_pages;
  std::vector<uint64_t> light_cover_pages;
  std::vector<uint64_t> cover_unchecked_pages;
  std::vector<uint64_t> detector_residue;  // the page of each possible identifier
  // Text hidden otherwise than under a painted box, by page and kind.
  std::vector<HiddenTextPage> hidden_text;
  // Pages showing glyphs whose drawing was not read back.
  std::vector<uint64_t> glyphs_not_read_back_pages;
  // Possible identifiers in document properties, XMP, or catalog and page
  // keys no viewer shows.
  uint64_t metadata_detector_hits = 0;

  // Semantic text and labels.
  SemanticPayload semantic_payload;
  bool labels_unreadable = false;
  LabelComparison label_comparison = LabelComparison::NotCompared;
  uint64_t text_label_count = 0;
  std::vector<TextLabel> text_labels;

  // The recognised-text layer.
  std::vector<TextLayerProblem> ocr_rule_violations;  // in the order found
  std::vector<uint64_t> ocr_layer_pages;              // pages holding a layer sequence, ascending
  std::vector<uint64_t> ocr_unreadable_pages;
  uint64_t ocr_unreadable_streams = 0;
  bool page_tree_incomplete = false;
  std::optional<TextLayerDeclaration> declared_ocr_layer;

  bool operator==(const CheckFacts&) const = default;
};

// check_facts_of returns the facts of |evidence|. A region's removed text
// that was not byte-searched is region_unsearched; counts are the lengths of
// the evidence's lists; a tri-state or label-match value outside its range,
// and a string sweep that could not be completed, read as not proven.
CheckFacts check_facts_of(const OutputEvidence& evidence);

}  // namespace veskar
