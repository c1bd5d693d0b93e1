// Output evidence: the one record that says what a re-read PDF still holds
// outside the region checks (metadata, attachments, annotations, actions,
// earlier revisions, unreferenced objects, hidden layers, semantic text, form
// values, replacement labels, the recognised-text layer and the text sweeps),
// and the region-level results it is built on. It decides nothing: the
// release checks judge it. Every field defaults to the value for "not
// proven" or "not run", never to clean, so a record a probe did not fill can
// never pass for a clean one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/visible_texts.hpp"
#include "veskar/evidence/drawn_text.hpp"
#include "veskar/evidence/region_record.hpp"
#include "veskar/evidence/stored_text.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/pdf/single_revision.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/verify/regions.hpp"
#include "veskar/verify/survivor_location.hpp"
#include "veskar/verify/text_layer.hpp"

namespace veskar {

// A tri-state of the evidence is an unsigned 8-bit value: 0 nothing of the
// kind, 1 the kind is present in a form the checks know, 2 anything else or
// not proven. What "the kind" is depends on the field (see OutputEvidence).
inline constexpr uint8_t kTriStateClear = 0;
inline constexpr uint8_t kTriStateKnownKind = 1;
inline constexpr uint8_t kTriStateNotProven = 2;

// The values of OutputEvidence::label_match.
inline constexpr uint8_t kLabelMatchNotRun = 0;     // no removed text to look for (the Check)
inline constexpr uint8_t kLabelMatchClean = 1;      // no label source holds removed text
inline constexpr uint8_t kLabelMatchFound = 2;      // removed text found in a label source
inline constexpr uint8_t kLabelMatchNotProven = 3;  // the match could not be completed

// Storage bounds of the record; the totals beside them are always exact.
inline constexpr size_t kMaxLabelSourceEntries = 256;
inline constexpr size_t kMaxStringSweepPages = 256;
inline constexpr size_t kMaxSemanticTextProblems = 64;

// Decoded bytes of one unreferenced stream that are classified.
inline constexpr size_t kUnreferencedStreamDecodeCap = 16'777'216;

// The program's names for the three progress steps: before the object-model
// probes, before the whole-document text sweep, before the semantic-text,
// label and string probes.
inline constexpr uint8_t kEvidenceStepObjectModel = 0;
inline constexpr uint8_t kEvidenceStepTextSweep = 1;
inline constexpr uint8_t kEvidenceStepSemanticText = 2;

// RegionEvidence: the region-level results the candidate verification
// computes before the document-wide probes; the Check passes one with only
// |regions| and |declared_text_layer| (possibly empty). Every list that is
// per region holds one entry per region, in region order.
struct RegionEvidence {
  // Per region: none when nothing renders inside it, else the failure text.
  std::vector<std::optional<std::string>> region_failures;
  std::vector<LabelFailure> label_failures;
  // Regions whose own label was seen painting inside them, ascending.
  std::vector<uint64_t> excluded_label_regions;
  // Per region: set when the region's removed bytes survive in the
  // normalised output.
  std::vector<std::optional<std::string>> region_survivors;
  // Per region: every glyph it removed had text, so no copy drawn in other
  // codes went unlooked for, and its removed bytes were at least 3 bytes, so
  // the byte search ran for it, or its text was a short mark, which the
  // reading of every page looked for as a whole word.
  std::vector<bool> region_searched;
  // Per region: its removed text is a short mark that still reads as a word
  // in the output: too short to prove gone.
  std::vector<bool> region_too_short;
  // Per region: at least one removal record of the region (glyph code, text
  // or an opaque removal).
  std::vector<bool> region_removed_text;
  std::vector<SurvivorLocation> survivor_locations;
  std::vector<PlacedLabel> declared_labels;
  std::vector<RegionSpec> regions;
  std::optional<TextLayerDeclaration> declared_text_layer;
};

// OptionalContentEvidence: what the default optional-content configuration
// hides.
struct OptionalContentEvidence {
  enum class Kind : uint8_t {
    clean = 0,     // nothing hidden and the configuration fully read
    hidden = 1,    // |text| names the hidden layers and membership dictionaries
    unproven = 2,  // |text| says why the configuration could not be read
  };
  Kind kind = Kind::unproven;
  std::string text;
  bool operator==(const OptionalContentEvidence&) const = default;
};

// SemanticTextState: whether an /ActualText, /Alt or /E payload survives.
struct SemanticTextState {
  enum class Kind : uint8_t {
    in_document = 0,  // a dictionary or an embedded content stream carries one; |text| says where
    on_page = 1,      // page |page| (0-based) carries one; |text| says so
    clean = 2,        // every place was read and none carries one
    unproven = 3,     // |text| names what could not be read
  };
  Kind kind = Kind::unproven;
  std::optional<uint64_t> page;  // on_page only
  std::string text;
  bool operator==(const SemanticTextState&) const = default;
};

// LabelSourceEntry: one label source as the evidence keeps it: its page
// (0-based), none when it belongs to no page, and its kind.
struct LabelSourceEntry {
  std::optional<uint64_t> page;
  LabelKind kind = LabelKind::bookmark_title;
  bool operator==(const LabelSourceEntry&) const = default;
};

// LabelSourceSummary: the first kMaxLabelSourceEntries sources in
// collection order, the exact number of sources, and whether any part of the
// label structure (or a page the page list missed) went uninspected.
struct LabelSourceSummary {
  std::vector<LabelSourceEntry> entries;
  uint64_t total = 0;
  bool incomplete = true;
  bool operator==(const LabelSourceSummary&) const = default;
};

// StringSweepState: the search of the document's strings for removed text.
struct StringSweepState {
  enum class Kind : uint8_t {
    not_run = 0,   // no removed text to look for
    clean = 1,     // every string examined, none holds removed text
    unproven = 2,  // the sweep could not run or finish, or removed text could not be read
    found = 3,     // |total| strings hold removed text
  };
  Kind kind = Kind::not_run;
  // found only: the page (0-based) of each of the first kMaxStringSweepPages
  // findings in sweep order, none for a finding on no page.
  std::vector<std::optional<uint64_t>> pages;
  uint64_t total = 0;
  bool operator==(const StringSweepState&) const = default;
};

// OutputEvidence: everything the release checks read of one PDF, as the
// evidence gathering returns it (a record built by hand says nothing). Page
// indices are 0-based. An optional finding (std::optional<std::string>) is
// none when the surface is clean and otherwise the probe's sentence.
// HiddenTextPage: a page holding text hidden in one way (a kind of
// veskar/detect/hidden_text.hpp).
struct HiddenTextPage {
  uint64_t page = 0;
  uint8_t kind = 0;
  auto operator<=>(const HiddenTextPage&) const = default;
};

struct OutputEvidence {
  // Region level, copied unchanged from the RegionEvidence.
  std::vector<std::optional<std::string>> region_failures;
  std::vector<std::optional<std::string>> region_survivors;
  std::vector<bool> region_searched;
  std::vector<bool> region_too_short;
  std::vector<bool> region_removed_text;
  std::vector<SurvivorLocation> survivor_locations;
  std::vector<LabelFailure> label_failures;
  std::vector<uint64_t> excluded_label_regions;
  std::vector<PlacedLabel> declared_labels;
  std::optional<TextLayerDeclaration> declared_text_layer;

  // Document level, in the order the probes produce them.
  bool metadata_absent = false;
  // No catalog /PieceInfo (an unreadable catalog counts as none: the
  // metadata probe already covers what it could hold).
  bool piece_info_absent = false;
  std::optional<std::string> signature_identity;
  OptionalContentEvidence optional_content;
  std::optional<std::string> embedded_files;
  // 0 no attachment beyond the allowed reserved ones, 1 a foreign
  // attachment, 2 not proven.
  uint8_t attachments_state = kTriStateNotProven;
  std::optional<std::string> comment_annotations;
  // 0 no comment (markup) annotation, 1 comment annotations, 2 not proven.
  uint8_t annotations_state = kTriStateNotProven;
  std::optional<std::string> unrecognized_annotation;
  std::optional<std::string> document_actions;
  // 0 no action, 1 plain link actions only, 2 other active content or not
  // proven.
  uint8_t actions_state = kTriStateNotProven;
  // The only action is the catalog's /OpenAction, and it opens the file at
  // a place in it: navigation, not a link.
  bool open_navigation_only = false;
  std::optional<RevisionProofFailure> revision_proof;
  // 0 one revision proven, 1 a earlier revision survives, 2 not proven.
  uint8_t revisions_state = kTriStateNotProven;
  std::optional<std::string> thumbnails;
  // Objects no reference from the trailer reaches, ascending.
  std::vector<ObjectId> unreferenced_text_objects;
  std::vector<ObjectId> unreferenced_unreadable_objects;
  // Streams the file reaches that show text (or could not be decoded) and
  // that no page draws (find_undrawn_text), ascending.
  std::vector<ObjectId> undrawn_text_streams;
  // Words stored where no page shows them, by place (find_stored_text and
  // find_unseen_pictures), ascending.
  std::vector<StoredText> stored_text;
  // Fields on a page whose text value no visible widget shows
  // (count_unshown_field_values).
  uint64_t unshown_field_values = 0;
  // The note counting form-field values no page annotation carries (empty
  // when there are none), and that count beside it.
  std::vector<std::string> unplaced_valued_fields;
  uint64_t unplaced_valued_field_count = 0;
  bool has_signature_dictionary = false;
  TextLayerEvidence text_layer;

  // From the whole-document text sweep.
  std::vector<uint64_t> sweep_unreadable_pages;
  std::vector<uint64_t> cover_unproven_pages;
  // Pages, among those above, that show more text than the sweep reads on
  // one page.
  std::vector<uint64_t> text_bound_pages;
  std::vector<uint64_t> unscanned_revisions;
  std::vector<uint64_t> image_only_pages;
  uint64_t sweep_embedded_streams_unreadable = 0;
  bool form_tree_truncated = false;
  bool xmp_incomplete = false;
  bool private_data_incomplete = false;
  bool attachment_incomplete = false;
  bool attachment_tree_unreadable = false;
  bool unmapped_code = false;
  bool unverified_codespace = false;
  bool provenance_findings = false;
  // Covered text under a dark or other painted mark, ascending, no repeats.
  std::vector<uint64_t> covered_text_pages;
  // Covered text under a page-sized or light fill, ascending, no repeats.
  std::vector<uint64_t> light_cover_text_pages;
  // The page of every detector hit in visible page text, in hit order,
  // repeats kept, then of every hit in Form XObject text.
  std::vector<uint64_t> detector_hit_pages;
  // Text a reader extracts that is hidden otherwise than under a painted
  // box: one entry per page and kind, ascending.
  std::vector<HiddenTextPage> hidden_text;
  // Pages showing glyphs whose drawing could not be read back (letters of a
  // script the recogniser has no data for, symbols), ascending, no repeats.
  std::vector<uint64_t> glyphs_not_read_back_pages;
  // The page of every detector hit in page text that no hidden text holds,
  // in hit order, repeats kept: what a person looking at the pages sees.
  std::vector<uint64_t> visible_detector_hit_pages;
  // Detector hits in the information dictionary, XMP, and catalog or page
  // keys no viewer shows.
  uint64_t metadata_detector_hits = 0;

  SemanticTextState semantic_text;
  LabelSourceSummary label_sources;
  uint8_t label_match = kLabelMatchNotRun;
  StringSweepState string_sweep;
};

// EvidenceProgress: called with the step (0, 1 or 2) before each stage;
// answering false stops the gathering.
using EvidenceProgress = std::function<bool(uint8_t step)>;

// EvidenceStopped: the progress callback answered stop; no evidence.
struct EvidenceStopped {
  bool operator==(const EvidenceStopped&) const = default;
};

// EvidenceGathering: the evidence, or that it was stopped, or why the text
// sweep could not run.
using EvidenceGathering = std::variant<OutputEvidence, EvidenceStopped, EngineError>;

// gather_output_evidence runs every probe over |pdf_bytes| and |document|
// (the same bytes, loaded), in a fixed order, and copies |region_evidence|'s
// results in. A probe that cannot read what it needs records that absence is
// not proven and the work goes on; only the text sweep's failure (its own
// load of the bytes) and the progress callback end the call early. The
// reserved attachment names are allowed when |sealed| (the seal) and
// |report_embedded| (the report). With no |removed_texts| (the Check) the
// label match and the string sweep do not run. The text the rules find
// visible is drawn under |renderer| (judge_drawn_text), and what each of its
// distinct glyphs draws is read back (read_back_glyphs): what the drawing
// does not confirm is hidden text of its kind.
EvidenceGathering gather_output_evidence(std::string_view pdf_bytes, const Document& document,
                                         const RegionEvidence& region_evidence, const RemovedTexts& removed_texts,
                                         bool sealed, bool report_embedded, const EvidenceProgress& progress,
                                         const QpdfConfig& renderer = renderer_config());

// covered_hit_pages returns, in hit order, the page of every covered-text
// hit whose cover class is 2 or more (a dark or other painted cover) when
// |select_dark|, or below 2 (a page-sized or light fill) otherwise.
std::vector<uint64_t> covered_hit_pages(std::span<const PageHit> hits, bool select_dark);

}  // namespace veskar
