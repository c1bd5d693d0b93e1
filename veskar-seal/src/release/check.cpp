/*
 * Holds the fixed table of release checks, decides for each row whether it applies to a given PDF
 * and report, and validates the labels and the recognised-text layer that a report declares.
 * recompute_applicability walks the table in order and answers each row from its rule: a constant,
 * the caller's facts about the report, or the surfaces that pdf_surfaces reads from the file in
 * one pass. The two check functions return a problem text, or nullopt when nothing is wrong or
 * nothing was declared. declared_text_layer converts a declaration only after
 * check_declared_ocr_layer has accepted it. No state is kept between calls.
 */
#include "veskar/release/check.hpp"

#include <algorithm>
#include <cmath>

#include "veskar/content/replacement_label.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/verify/applicability.hpp"

namespace veskar {

namespace {

using R = ApplicabilityRule;
using Row = RegistryRow;

// The row order is also the order of recompute_applicability's result, and id and version together
// form the key that registry_row looks up. The rule field selects the branch that decides
// applicability, so changing it here changes the outcome with no other edit. A row beyond
// kReleaseCheckCount does not compile. The detection-profile row is the one with the advisory
// class and with true in the fifth place.
constexpr std::array<RegistryRow, kReleaseCheckCount> kRegistry = {
    Row{"veskar.check.region-emptiness", 1, CheckClass::MandatorySafety, R::Regions, false,
        "each applied region re-checked on the reloaded output: glyphs, image samples, vector paths, annotation "
        "appearances and form-field values that render into it, recursing into Form XObjects; a region whose page "
        "content cannot be modelled fails"},
    Row{"veskar.check.removed-byte-survivor", 1, CheckClass::MandatorySafety, R::RemovedTextSearched, false,
        "for each region whose removed text reached the minimum needle length (3 bytes), the qpdf-decompressed output "
        "bytes are searched for that exact removed byte sequence. A region whose removed text is shorter is not "
        "searched (a 1-2 byte sequence matches by coincidence) and is listed as not searched, without failing the "
        "check; a region that removed no text (an image or vector-only region) has nothing to search for and is "
        "covered by the region and image checks. The decoded removed text is also searched for in every string object "
        "of the output (catalog and page dictionaries, annotations, metadata, name trees) and in the destination names "
        "a reader can show; a search that could not finish is reported"},
    Row{"veskar.check.metadata", 1, CheckClass::MandatorySafety, R::Always, false,
        "trailer /Info; XMP /Metadata streams at any depth; catalog /PieceInfo; plaintext identity fields (/Name, "
        "/ContactInfo, /Reason, /Location, /M) of signature dictionaries. Not inspected: page-level /PieceInfo"},
    Row{"veskar.check.optional-content", 1, CheckClass::MandatorySafety, R::Always, false,
        "the default optional-content configuration (/OCProperties /D): any layer hidden by default"},
    Row{"veskar.check.embedded-files", 1, CheckClass::MandatorySafety, R::Always, false,
        "/Names /EmbeddedFiles name tree (and /RF related files) and /AF associated files, excluding Veskar's own "
        "reserved attachment names"},
    Row{"veskar.check.active-content", 1, CheckClass::MandatorySafety, R::Always, false,
        "catalog /OpenAction, /Names /JavaScript, document-wide /AA additional actions and action-shaped /A entries "
        "(including link actions)"},
    Row{"veskar.check.incremental-revisions", 1, CheckClass::MandatorySafety, R::Always, false,
        "the delivered bytes hold exactly one revision (a single cross-reference section and end-of-file marker), and "
        "any prior revision the document scan found was fully scanned"},
    Row{"veskar.check.thumbnails", 1, CheckClass::MandatorySafety, R::Always, false,
        "/Thumb page thumbnail images on every page"},
    Row{"veskar.check.annotations", 1, CheckClass::MandatorySafety, R::Always, false,
        "markup annotations (including FileAttachment) anywhere in the object graph, and any /Annots-reachable "
        "annotation subtype other than Link and Widget"},
    Row{"veskar.check.form-values", 1, CheckClass::MandatorySafety, R::FormSurface, false,
        "AcroForm fields carrying /V, /DV or /RV with no placed widget (document-wide); valued fields under a region "
        "fail region-emptiness instead"},
    Row{"veskar.check.page-text-coverage", 1, CheckClass::MandatorySafety, R::Always, false,
        "every page's content stream is read for extractable text; pages that could not be read, effectively "
        "image-only pages (no OCR) and glyphs without a Unicode mapping are reported per page; form objects and "
        "annotation appearances that could not be read are reported as a count. Text under a painted mark is "
        "veskar.check.cover-without-removal's finding, not this check's"},
    Row{"veskar.check.semantic-content", 1, CheckClass::MandatorySafety, R::SemanticSurface, false,
        "string-shaped /ActualText, /Alt and /E in document dictionaries, Form XObject/pattern/Type3 streams and "
        "inline BDC/DP operands on every page; text-bearing labels: outline (bookmark) titles, form-field /TU and /TM, "
        "structure-element /T and /Contents on non-markup annotations, and in Veskar's output whether any of those "
        "labels holds text the redaction removed. A stream or label structure that could not be read is reported, "
        "never read as empty. Removed text in any other string object is searched under "
        "veskar.check.removed-byte-survivor. NOT inspected: a form field's partial name (/T), and structure-element "
        "content other than its /T"},
    Row{"veskar.check.detection-profile", 1, CheckClass::AdvisoryJudgment, R::DetectionProfile, true,
        "Veskar's built-in detector (every regional pack) is run over the redacted output's page content, the same "
        "scan that `find` runs; a value it still recognises as an identifier in visible page text, or a page it could "
        "not read, needs a person's review. Text under a painted mark is reported by "
        "veskar.check.cover-without-removal, not here. Absence of findings is not proof that nothing sensitive "
        "remains: the detector recognises only the identifier shapes it knows. NOT inspected: text inside images (no "
        "OCR) and off-page surfaces (metadata, attachments, form values and earlier revisions have their own checks)"},
    Row{"veskar.check.cover-without-removal", 1, CheckClass::MandatorySafety, R::Always, false,
        "every page's content stream is walked for filled rectangles painted after text that are near-black, "
        "near-white or of a colour that could not be established (a mid-tone device colour is a highlight, not a "
        "cover); extractable text at least half covered by one is text recoverable under a cover, whichever tool "
        "painted it. A text-sized dark cover, or one whose colour could not be established, is a problem found; a "
        "near-white cover or a cover of a quarter of the page or more needs review. Covers drawn inside form objects "
        "are followed (to a bounded depth and amount of work) and covers with curved edges are measured by their "
        "outline; a page where a form or a curved cover could not be followed, and pages the under-mark pass could not "
        "read, are reported per page. NOT inspected: a form's own clip (a cover clipped away still counts); image "
        "content under a cover (a box over a scanned image); and images painted over text as covers"},
    Row{"veskar.check.ocr-layer", 1, CheckClass::MandatorySafety, R::RecognisedTextLayer, false,
        "every page's content elements re-parsed for the /VeskarOCR marked-content sequence: exactly one on each page "
        "the report declares examined and none elsewhere, the exact text-layer grammar with the asserted recogniser "
        "strings and the page's own base-14 font, the word count and canonical text hash recomputed from the drawn "
        "strings, and every glyph box recomputed from the stream's own text state inside the page and clear of every "
        "region"},
};

// Both limits are inclusive, because they are tested with a greater-than: 100'000 pages or words
// are accepted and 100'001 are refused.
constexpr size_t kMaxDeclaredOcrPages = 100'000;
constexpr uint64_t kMaxDeclaredWords = 100'000;

// The row's id is copied into an owned string, so a result stays valid whatever the caller does
// with the registry row.
RecomputedApplicability item(const RegistryRow& row, ApplicabilityState state, std::string code) {
  return RecomputedApplicability{std::string(row.id), state, std::move(code)};
}

// Surfaces: what the PDF shows for the three file-derived rules, each as a
// state and code.
struct Surface {
  // The default is Indeterminate with an empty code, so a surface that no branch fills in reads as
  // unknown and not as absent. That is what the layer surface holds when pdf_surfaces is told it
  // is not needed.
  ApplicabilityState state = ApplicabilityState::Indeterminate;
  std::string code;
};
struct PdfSurfaces {
  Surface form, semantic, layer;
};

// Used when the file cannot be loaded or has no readable catalog. Nothing can then be said about
// any of the three surfaces, so each gets the same state and reason rather than an Absent that was
// not established.
PdfSurfaces all_indeterminate(const std::string& reason) {
  const Surface s{ApplicabilityState::Indeterminate, reason};
  return {s, s, s};
}

// Turns one content scan into a surface. A hit settles the matter even if other objects were
// unreadable, while absence needs both a complete scan and no unresolvable object. A NotFound scan
// with unresolvable set therefore gives Indeterminate with object_unreadable, and the absent code
// is returned only when both are clear.
Surface from_scan(ContentScan scan, bool unresolvable, std::string_view found, std::string_view absent) {
  using S = ApplicabilityState;
  switch (scan) {
    case ContentScan::Found:
      return {S::Applicable, std::string(found)};
    case ContentScan::NotFoundUnreadable:
      return {S::Indeterminate, "content_stream_unreadable"};
    case ContentScan::PageTreeUnreadable:
      return {S::Indeterminate, "page_tree_unreadable"};
    case ContentScan::NotFound:
      break;
  }
  // This is tested after the switch because only a NotFound scan falls through to here. Testing it
  // first would hide a real Found, or replace the more exact unreadable-stream and page-tree
  // codes.
  if (unresolvable) return {S::Indeterminate, "object_unreadable"};
  return {S::Absent, std::string(absent)};
}

// Reads the three file-derived surfaces. Cheap evidence comes first, from the object features and
// the catalog keys; the content streams are scanned only for questions still open afterwards. The
// form surface has to be settled before the semantic one, which reads its state.
PdfSurfaces pdf_surfaces(std::string_view pdf, bool layer_needed) {
  using S = ApplicabilityState;
  auto loaded = Document::load(pdf);
  if (!loaded.ok()) return all_indeterminate("pdf_unreadable");
  const Document& doc = *loaded;
  auto catalog = doc.catalog();
  if (!catalog.ok()) return all_indeterminate("catalog_unreadable");

  // The field returned here is excluded from the form surface in two places: its three objects are
  // skipped in the loop below, and the catalog's AcroForm key does not count by itself. Any other
  // widget or field is still scanned and can still make the form surface Applicable.
  const std::optional<OwnSignatureField> own = own_signature_field(doc);
  DocumentFeatures f;
  for (const auto& [id, obj] : doc.objects()) {
    if (own && (id == own->acroform || id == own->widget || id == own->signature)) continue;
    scan_object_features(doc, obj, f);
  }
  // The loop above covers only the numbered objects, so the trailer dictionary needs a scan of its
  // own to add its features to the same DocumentFeatures.
  scan_dictionary_features(doc, doc.trailer(), f);
  // An object the file lists but that could not be read may hold any
  // surface: absence is not proven.
  if (doc.unreadable_count() != 0) f.unresolvable_reference = true;

  PdfSurfaces out;
  const Dictionary& cat = *catalog.value();
  // The chain runs from positive evidence to doubt to absence. A widget or field that was seen
  // makes the surface Applicable even when some other object is unreadable; only with no such
  // evidence does an unresolvable reference turn the answer into Indeterminate.
  if (has_non_null_key(doc, cat, "AcroForm") && !own) {
    out.form = {S::Applicable, "acroform_present"};
  } else if (f.widget) {
    out.form = {S::Applicable, "widget_annotation_present"};
  } else if (f.form_field) {
    out.form = {S::Applicable, "form_field_present"};
  } else if (f.unresolvable_reference) {
    out.form = {S::Indeterminate, "object_unreadable"};
  } else {
    out.form = {S::Absent, "no_form_surface"};
  }

  // Stays false as soon as the catalog or the object features prove a semantic surface. The
  // streams then need no search for marked content, as it could only confirm an Applicable that is
  // already set with a more specific code.
  bool semantic_scanned = false;
  if (has_non_null_key(doc, cat, "StructTreeRoot")) {
    out.semantic = {S::Applicable, "structure_tree_present"};
  } else if (has_non_null_key(doc, cat, "MarkInfo")) {
    out.semantic = {S::Applicable, "tagged_pdf_marker_present"};
  } else if (has_non_null_key(doc, cat, "Outlines")) {
    out.semantic = {S::Applicable, "outline_present"};
  } else if (out.form.state == S::Applicable || f.form_label) {
    // A form surface implies form labels, so this branch reads out.form as filled in above. Moving
    // the form chain below this point would leave the default Indeterminate here and lose the
    // case.
    out.semantic = {S::Applicable, "form_labels_present"};
  } else if (f.alternate_text) {
    out.semantic = {S::Applicable, "alternate_text_present"};
  } else if (f.expansion_text) {
    out.semantic = {S::Applicable, "expansion_text_present"};
  } else if (f.structure_reference) {
    out.semantic = {S::Applicable, "structure_reference_present"};
  } else if (f.accessible_name) {
    out.semantic = {S::Applicable, "accessible_name_present"};
  } else {
    semantic_scanned = true;
  }
  // The content scans share one reading of the streams.
  std::vector<ContentBytesTest> tests;
  // The order of these two pushes matters to the reads below: the marked-content test is put in
  // first and the layer test last. With both present the scans are taken from front and back; with
  // one present, front and back are the same element.
  if (semantic_scanned) tests.emplace_back(has_marked_content_operator);
  if (layer_needed) tests.emplace_back(has_text_layer_tag);
  // With no test to run the streams are not read at all. This happens when the semantic surface is
  // already proven and the report declares a layer, so that layer_needed is false.
  if (tests.empty()) return out;
  const std::vector<ContentScan> scans = scan_content_streams(doc, tests);
  if (semantic_scanned) {
    out.semantic = from_scan(scans.front(), f.unresolvable_reference, "marked_content_present", "no_semantic_surface");
  }
  if (layer_needed) {
    out.layer =
        from_scan(scans.back(), f.unresolvable_reference, "ocr_layer_sequence_present", "no_ocr_layer_sequence");
  }
  return out;
}

// declared_assertion: a report's recogniser assertion as the engine holds
// it; a confidence above 255 is held as 255, which is out of form too.
OcrAssertion declared_assertion(const OcrAssertionV2& a) {
  // The clamp has to come before the cast. A plain conversion of 300 to eight bits would give 44,
  // which looks like an ordinary confidence, while the clamped 255 stays above the limit of 100
  // that check_declared_ocr_layer applies.
  return OcrAssertion{a.engine,       a.version,
                      a.lang,         a.candidate_sha256,
                      a.render_scale, static_cast<uint8_t>(std::min<uint64_t>(a.min_confidence, 255))};
}

// Accepts exactly 64 lower-case hexadecimal digits, the length of a SHA-256 digest in text.
// Upper-case digits are refused, so that a digest has one spelling and can be compared as a
// string.
bool is_lower_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

const std::array<RegistryRow, kReleaseCheckCount>& check_registry() { return kRegistry; }

// Both id and version must match, so a known id with another version gives nullptr just as an
// unknown id does. The pointer refers to the static table and stays valid for the life of the
// program; callers do not own it.
const RegistryRow* registry_row(std::string_view id, uint32_t version) {
  for (const RegistryRow& row : kRegistry) {
    if (row.id == id && row.version == version) return &row;
  }
  return nullptr;
}

// Indeterminate leaves the switch and is returned after it, so a value outside the enumeration is
// also reported as unknown. With no default branch, a compiler that warns about unhandled
// enumerators can point here when one is added.
std::string_view applicability_state_label(ApplicabilityState state) {
  switch (state) {
    case ApplicabilityState::Applicable:
      return "Applicable";
    case ApplicabilityState::Absent:
      return "Absent";
    case ApplicabilityState::Indeterminate:
      break;
  }
  return "Indeterminate";
}

// Gives exactly one result per registry row, in registry order. Codes that begin with
// report_derived rest on the caller's facts, while the surface codes rest on the PDF bytes, so a
// reader can tell which source decided a row.
std::vector<RecomputedApplicability> recompute_applicability(std::string_view pdf, const ApplicabilityFacts& facts) {
  using S = ApplicabilityState;
  // The layer scan is skipped when the report declares a layer, because the RecognisedTextLayer
  // branch then answers from the declaration and does not look at surfaces.layer. Without a
  // declaration the file itself is asked whether it holds such a sequence.
  const PdfSurfaces surfaces = pdf_surfaces(pdf, !facts.ocr_layer_declared);
  std::vector<RecomputedApplicability> out;
  for (const RegistryRow& row : kRegistry) {
    switch (row.rule) {
      case R::Always:
        out.push_back(item(row, S::Applicable, "registry_always_applicable"));
        break;
      case R::Regions:
        out.push_back(facts.has_regions ? item(row, S::Applicable, "report_derived_regions_present")
                                        : item(row, S::Absent, "report_derived_no_regions"));
        break;
      case R::RemovedTextSearched:
        // Two different absences are kept apart: no region at all, and regions of which none had
        // its removed text searched. The regions test comes first, so removed_text_searched has no
        // effect when has_regions is false.
        if (!facts.has_regions) {
          out.push_back(item(row, S::Absent, "report_derived_no_regions"));
        } else if (!facts.removed_text_searched) {
          out.push_back(item(row, S::Absent, "report_derived_no_region_byte_searched"));
        } else {
          out.push_back(item(row, S::Applicable, "report_derived_regions_present"));
        }
        break;
      case R::DetectionProfile:
        out.push_back(facts.detection_profile_recorded
                          ? item(row, S::Applicable, "report_derived_detection_profile_requested")
                          : item(row, S::Absent, "report_derived_no_detection_profile"));
        break;
      case R::FormSurface:
        out.push_back(item(row, surfaces.form.state, surfaces.form.code));
        break;
      case R::SemanticSurface:
        out.push_back(item(row, surfaces.semantic.state, surfaces.semantic.code));
        break;
      case R::RecognisedTextLayer:
        out.push_back(facts.ocr_layer_declared ? item(row, S::Applicable, "report_derived_ocr_layer_declared")
                                               : item(row, surfaces.layer.state, surfaces.layer.code));
        break;
    }
  }
  return out;
}

// Returns the first problem found as text, or nullopt for a report that declares no labels or only
// well-formed ones. A presented report may not declare labels at all, not even an empty list,
// since this is tested before the list's contents.
std::optional<std::string> check_declared_labels(const AuditV2& report) {
  if (!report.declared_labels) return std::nullopt;
  const auto& labels = *report.declared_labels;
  if (report.release_check.mode == ReleaseMode::Presented) return "declared_labels in a presented report";
  if (labels.size() > report.entries.size()) return "more declared labels than entries";
  for (size_t k = 0; k < labels.size(); ++k) {
    const DeclaredLabelV2& label = labels[k];
    if (label.entry >= report.entries.size()) return "a declared label names an entry out of range";
    // Entry numbers must rise strictly, which rules out duplicates and disorder in one comparison
    // with the previous label. Entries 0, 2, 5 pass; 0, 2, 2 and 2, 0 are both refused at the
    // second of the offending pair.
    if (k > 0 && label.entry <= labels[k - 1].entry) return "declared labels are repeated or out of entry order";
    // The length limit applies to the WinAnsi bytes and not to the text as the report stores it. A
    // character outside that encoding makes the result empty and refuses the label.
    const auto bytes = encode_winansi(label.text);
    if (!bytes || bytes->empty() || bytes->size() > kMaxLabelBytes) {
      return "a declared label's text is empty, too long or not encodable";
    }
    // The finiteness test is needed because a NaN compares false with both limits and would
    // otherwise pass. Sizes of exactly 4 and 1000 are accepted.
    if (!std::isfinite(label.font_size) || label.font_size < 4 || label.font_size > 1000) {
      return "a declared label's font_size is out of range";
    }
  }
  return std::nullopt;
}

// Follows the same convention as check_declared_labels: text for the first problem, nullopt for
// none. declared_text_layer relies on it to guard its conversions, so a rule relaxed here also
// widens what is converted there.
std::optional<std::string> check_declared_ocr_layer(const AuditV2& report) {
  if (!report.declared_ocr_layer) return std::nullopt;
  const DeclaredOcrLayerV2& layer = *report.declared_ocr_layer;
  if (report.release_check.mode == ReleaseMode::Presented) return "declared_ocr_layer in a presented report";
  // The confidence is compared in its full width before declared_assertion narrows it to eight
  // bits. The short circuit means valid_ocr_assertion sees only assertions whose confidence is
  // already at most 100.
  if (layer.asserted.min_confidence > 100 || !valid_ocr_assertion(declared_assertion(layer.asserted))) {
    return "the declared recogniser assertion is not in the allowed form";
  }
  if (layer.pages.size() > kMaxDeclaredOcrPages) return "declared recognised-text pages exceed the bound";
  for (size_t k = 0; k < layer.pages.size(); ++k) {
    const DeclaredOcrPageV2& p = layer.pages[k];
    if (p.page >= report.page_count) return "a declared recognised-text page is out of range";
    // Pages are numbered from zero and must rise strictly, so each page is declared at most once.
    // For a document of 3 pages the list 0, 2 passes, 0, 0 fails here and 3 fails the range test
    // before it.
    if (k > 0 && p.page <= layer.pages[k - 1].page)
      return "declared recognised-text pages are repeated or out of order";
    // An examined page carries results and no reason; an unexamined one carries a listed reason
    // and no results. A page that mixes the two is refused, so later code can tell from examined
    // alone which of the optional fields are set. A word count of 0 is a valid result.
    if (p.examined) {
      if (p.reason || !p.words || *p.words > kMaxDeclaredWords || !p.text_sha256 || !is_lower_hex64(*p.text_sha256)) {
        return "an examined recognised-text page is malformed";
      }
    } else {
      const bool reason_ok =
          p.reason && std::find(kOcrPageReasons.begin(), kOcrPageReasons.end(), *p.reason) != kOcrPageReasons.end();
      if (p.words || p.text_sha256 || p.low_coverage || !reason_ok) {
        return "an unexamined recognised-text page is malformed";
      }
    }
  }
  return std::nullopt;
}

std::optional<TextLayerDeclaration> declared_text_layer(const AuditV2& report) {
  // A missing declaration and a malformed one both give nullopt; a caller that needs to tell them
  // apart has to call check_declared_ocr_layer itself. A value returned from that call means a
  // problem, hence the plain truth test.
  if (!report.declared_ocr_layer || check_declared_ocr_layer(report)) return std::nullopt;
  const DeclaredOcrLayerV2& layer = *report.declared_ocr_layer;
  TextLayerDeclaration out;
  out.assertion = declared_assertion(layer.asserted);
  for (const DeclaredOcrPageV2& p : layer.pages) {
    out.pages.push_back(LayerPageDeclaration{.page = static_cast<size_t>(p.page),
                                             .examined = p.examined,
                                             .words = p.words,
                                             .text_sha256 = p.text_sha256,
                                             .low_coverage = p.low_coverage,
                                             .reason = p.reason});
  }
  return out;
}

}  // namespace veskar
