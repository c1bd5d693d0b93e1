// Whole-document text sweep: every place of a PDF where text that may carry
// personal data survives (page text, text under painted covers, earlier
// revisions, the information dictionary and XMP, form values, attachments,
// Form XObjects and annotation appearances), and, as flags, counts, page
// lists and fixed notes, everything it could not read, so that an unread
// part is never taken for a clean one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/dual_pass.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/detect/hidden_text.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// Sweep bounds.
inline constexpr size_t kSweepStreamCap = 16'777'216;      // XMP, Form XObject and appearance streams
inline constexpr size_t kSweepAttachmentCap = 67'108'864;  // each attachment stream
inline constexpr size_t kMaxFormXObjectDepth = 5;
inline constexpr size_t kMaxAppearanceDepth = 32;
inline constexpr size_t kMaxFieldDepth = 16;
inline constexpr size_t kImageOnlyUnits = 100;

// TextSweep: what the sweep found and what it could not read.
struct TextSweep {
  std::vector<PageHit> page_hits;
  std::vector<PageHit> covered_hits;
  // Text hidden otherwise than under a painted box (covered-text pass).
  std::vector<HiddenText> hidden_hits;
  // The glyphs a renderer is to confirm (covered-text pass).
  std::vector<DrawnGlyph> drawn_glyphs;
  // Their distinct glyphs, to be read back (covered-text pass).
  std::vector<GlyphFace> glyph_faces;
  std::vector<DrawnSource> drawn_sources;  // the content that shows them
  // Earlier revisions, then information dictionary, XMP, form values and
  // attachments, then Form XObjects and appearance streams.
  std::vector<LocatedHit> located_hits;
  // The page of every detector hit in a Form XObject's text, in hit order.
  std::vector<size_t> form_hit_pages;
  std::vector<size_t> unreadable_pages;
  std::vector<size_t> cover_unproven_pages;
  // Pages, unreadable or cover-unproven for it, that show more text than
  // over_page_text_bound allows (ascending).
  std::vector<size_t> text_bound_pages;
  std::vector<size_t> unscanned_revisions;
  std::vector<std::string> notes;
  std::vector<size_t> raster_pages;
  std::vector<size_t> image_only_pages;
  size_t page_count = 0;
  size_t pages_read = 0;
  size_t form_xobjects_swept = 0;
  size_t appearance_streams_swept = 0;
  size_t embedded_streams_unreadable = 0;
  size_t page_font_forms = 0;
  bool earlier_revisions_scanned = false;
  bool has_metadata = false;
  bool has_acroform = false;
  bool has_embedded_files = false;
  bool form_tree_truncated = false;
  bool xmp_incomplete = false;
  // A stream under a key no viewer shows (a program's private data) that
  // could not be decoded in full: text past what was read is not searched.
  bool private_data_incomplete = false;
  bool attachment_incomplete = false;
  bool attachment_tree_unreadable = false;
  bool complete = false;
  bool unmapped_code = false;
  bool unverified_codespace = false;
  bool provenance_findings = false;
};

// EmbeddedSweep: the working state of the Form XObject and appearance sweep.
struct EmbeddedSweep {
  EmbeddedSweep(const Document& doc, std::span<const Detector> detectors, DecodeBudget& budget,
                const RegexLimits& limits)
      : document(&doc), detectors(detectors), budget(&budget), limits(&limits) {}
  const Document* document;
  std::span<const Detector> detectors;
  DecodeBudget* budget;
  const RegexLimits* limits;

  std::vector<LocatedHit> hits;
  std::vector<size_t> form_hit_pages;  // the page of each hit in a Form XObject's text
  std::map<size_t, size_t> units_by_page;
  size_t forms_swept = 0;
  size_t appearances_swept = 0;
  size_t unreadable = 0;
  size_t page_font_forms = 0;
  std::set<std::string> misdrawn_fonts;
  bool unmapped_code = false;
  bool unverified_codespace = false;
  SeenValues seen;
  std::set<ObjectId> visited;
};

// sweep_document_text sweeps |bytes|; fails when the provenance load fails,
// with its error, or when shared content passes the bound on its drawings
// (measure_shared_content).
Result<TextSweep, EngineError> sweep_document_text(std::string_view bytes, const RegexLimits& limits = {});

// This form draws its decoded bytes from |budget|, which a caller that
// decodes more of the same file around the sweep shares with it.
Result<TextSweep, EngineError> sweep_document_text(std::string_view bytes, DecodeBudget& budget,
                                                   const RegexLimits& limits = {});

// sweep_form_stream sweeps one Form XObject (|enclosing| given) or
// appearance stream (none).
void sweep_form_stream(EmbeddedSweep& state, const Stream& stream, std::string_view location, size_t page, size_t depth,
                       const Dictionary* enclosing);

// scan_form_xobjects sweeps the Form XObjects of |resources|.
void scan_form_xobjects(EmbeddedSweep& state, const Dictionary& resources, size_t page, size_t depth);

// scan_appearance sweeps the streams of one value of an appearance
// dictionary; |depth| counts nested appearance dictionaries.
void scan_appearance(EmbeddedSweep& state, const Object& value, size_t page, size_t depth = 0);

// FieldSweep: the state the form-value sweep shares.
struct FieldSweep {
  const Document* document;
  std::span<const Detector> detectors;
  const RegexLimits* limits;
  SeenValues* seen;
  std::vector<LocatedHit>* hits;
  std::vector<std::string>* phase_notes;
  std::set<ObjectId> visited;
  bool limited = false;
};

// sweep_field_values sweeps the /V of |field| and its kids down to depth 16.
void sweep_field_values(FieldSweep& state, const Dictionary& field, size_t depth);

// embedded_file_entries returns the (name, file specification) pairs of the
// catalog's /EmbeddedFiles name tree; fails when /Root is not a reference or
// the tree cannot be read.
Result<std::vector<std::pair<Object, Object>>, EngineError> embedded_file_entries(const Document& doc);

}  // namespace veskar
