// The redaction engine's page-level stages: the refusal of pages drawn with
// Type 3 fonts before anything changes, the rewrite of one page that carries
// regions (fonts, content, XObject decisions, the content rewrite, storing),
// the expansion of full-page regions to the page's media box, and the
// clean-up that nulls the shared originals no page uses any more.
//
// A redacted page gets its own copy of every image or form it had to change,
// so other pages keep drawing the unchanged object. The source objects left
// behind would still carry the unredacted pixels or text; the clean-up walks
// the resource graph from every page and nulls those it proves unused. Where
// the proof cannot be completed it keeps them and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/geometry.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/page_content_store.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/engine/annot_removal.hpp"
#include "veskar/evidence/warning.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

// ---- Pre-check of fonts that cannot be located ----------------------------------

// UnlocatableFont: a font whose glyphs the engine cannot place: a Type 3
// font (drawn by its own procedures) or a vertical-writing font. |font| is
// the resource name, without the slash, made fit for a sentence.
struct UnlocatableFont {
  enum class Kind { Type3, Vertical };
  Kind kind = Kind::Type3;
  std::string font;
  bool operator==(const UnlocatableFont&) const = default;
};

// precheck_page returns the first such font that the page's content
// selects, as page geometry verification reports it; none for every other
// outcome of that verification.
std::optional<UnlocatableFont> precheck_page(const Document& doc, ObjectId page);

// unlocatable_font_refusal returns the sentence that refuses a document
// because page |page_index| (0-based) uses |font|.
std::string unlocatable_font_refusal(size_t page_index, const UnlocatableFont& font);

// ---- Per-page stage ------------------------------------------------------------

// Bounds of the Form XObject text walk of a dropped form.
inline constexpr uint32_t kFormWalkMaxDepth = 8;
inline constexpr size_t kFormContentCap = 33'554'432;  // 32 MiB decoded

// AnnotationFinding: a page whose annotations or form fields meet a region:
// its 0-based index, its id, its regions and the hits, for the annotation
// stage and its re-check.
struct AnnotationFinding {
  size_t page_index = 0;
  ObjectId page;
  std::vector<PageRegion> regions;
  std::vector<AnnotationHit> hits;
};

// PageStageLists: what the per-page stage hands to the rest of the call.
//   delete_list: copies whose every use was dropped; nulled unconditionally
//     by the orphan clean-up (use add_to_delete_list).
//   candidates: the shared source objects that were copied, in copy order
//     (an id may repeat); the clean-up nulls those it proves unused.
//   form_removed: removed-text records of Form XObject content and of
//     dropped invocations; they go after the page records.
//   form_counter: Form XObject contents scanned so far; numbers the
//     |stream| of their InContent records (1, 2, ...).
//   annotation_findings: in page order.
//   placement_notices: disclosures about XObjects removed whole.
//   content_users: which pages list each content stream, read at the first
//     store and kept current by the stores after it.
struct PageStageLists {
  std::vector<ObjectId> delete_list;
  std::vector<ObjectId> candidates;
  std::vector<RemovedText> form_removed;
  uint32_t form_counter = 0;
  std::vector<AnnotationFinding> annotation_findings;
  std::vector<std::string> placement_notices;
  std::optional<ContentStreamUsers> content_users;

  void add_to_delete_list(ObjectId id);
  bool on_delete_list(ObjectId id) const { return deleted_.count(id) != 0; }

 private:
  ObjectIdSet deleted_;
};

// rewrite_page runs the per-page stage on page |page| (0-based index
// |page_index|) with its regions |regions| (region order, normalised):
// fonts, content, inline images, annotation hits, XObject placements (kept,
// redacted in a page-own copy, or dropped), the content rewrite with
// |draw_box|, and storing the new content. Warnings go to |warnings|, the
// rewriter's removed texts onto |removed|, everything else to |lists|.
// A page whose content cannot be read is left exactly as it was (a warning
// says so). Fails only when the new content cannot be encoded ("encode
// content: ...") or stored (the object model's text), both kind Pdf.
Result<void, EngineError> rewrite_page(Document& doc, size_t page_index, ObjectId page,
                                       std::span<const PageRegion> regions, bool draw_box, PageStageLists& lists,
                                       RemovedTexts& removed, std::vector<EngineWarning>& warnings);

// PreparedPage: what the per-page stage reads of one page before it changes
// the document: the warnings about fonts, content and inline images, the
// fonts, the content, the annotation hits and the XObject placements; for a
// page that places no XObject also its rewritten content, encoded and packed
// for storing, which then depends on nothing the stage could change.
// |left_alone|: the page has no regions or its content cannot be read, so it
// stays exactly as it is.
// |reads|: the objects read, sorted, when they were traced.
struct PreparedPage {
  size_t page_index = 0;
  ObjectId page;
  std::vector<EngineWarning> warnings;
  bool left_alone = false;
  PageFonts fonts;
  std::vector<ContentOp> ops;
  std::vector<AnnotationHit> hits;
  std::vector<FormPlacement> placements;
  std::vector<TextParams> placement_states;  // one per placement: the text state a form inherits there
  std::optional<PageRewrite> rewrite;
  std::optional<Result<ContentBytes, PdfError>> encoded;
  std::vector<ObjectId> reads;
  // The removed texts of a rewrite made here, packed: a page prepared ahead
  // of its turn waits with them, and a record held whole takes many times
  // its packed room.
  RemovedTexts removed;

  // The removed texts of a page that is dropped unfinished are wiped: they
  // hold the very text the user wanted gone.
  PreparedPage() = default;
  PreparedPage(PreparedPage&&) = default;
  PreparedPage& operator=(PreparedPage&& other) {
    if (this != &other) {
      wipe_rewrite();
      fonts = std::move(other.fonts);
      page_index = other.page_index;
      page = other.page;
      warnings = std::move(other.warnings);
      left_alone = other.left_alone;
      ops = std::move(other.ops);
      hits = std::move(other.hits);
      placements = std::move(other.placements);
      placement_states = std::move(other.placement_states);
      rewrite = std::move(other.rewrite);
      other.rewrite.reset();
      encoded = std::move(other.encoded);
      reads = std::move(other.reads);
      removed = std::move(other.removed);
    }
    return *this;
  }
  PreparedPage(const PreparedPage&) = delete;
  PreparedPage& operator=(const PreparedPage&) = delete;
  ~PreparedPage() { wipe_rewrite(); }

 private:
  void wipe_rewrite() {
    if (rewrite) wipe_removed_texts(rewrite->removed);
  }
};

// prepare_page reads page |page| for the per-page stage without changing
// anything, so that pages can be prepared side by side; with |trace_reads|
// it lists the objects it read. The removed texts of a rewrite made here go
// onto |removed_into| when given, else to the page's own list.
PreparedPage prepare_page(const Document& doc, size_t page_index, ObjectId page, std::span<const PageRegion> regions,
                          bool draw_box, bool trace_reads, RemovedTexts* removed_into = nullptr);
// finish_page completes the per-page stage from |prepared|, which must have
// been read from the document as it is now: warnings, annotation hits,
// XObject placements, the rewrite and storing, the page's removed texts
// onto |removed|; the failures of rewrite_page.
Result<void, EngineError> finish_page(Document& doc, PreparedPage prepared, std::span<const PageRegion> regions,
                                      bool draw_box, PageStageLists& lists, RemovedTexts& removed,
                                      std::vector<EngineWarning>& warnings);

// XObjectCopy: a page's own copy of an XObject and the object it copies.
struct XObjectCopy {
  ObjectId copy;
  ObjectId source;
};

// copy_xobject_for_page gives page |page| its own copy of the XObject its
// resources bind to |name|, rewiring only this page's resources so that no
// other page sees the change; none when no resource location holds the name
// as a reference or an edit fails.
std::optional<XObjectCopy> copy_xobject_for_page(Document& doc, ObjectId page, std::string_view name);

// duplicate_object adds a deep copy of object |id| (as stored, a reference
// not followed) under a fresh id; none when there is no such object or no
// id is left.
std::optional<ObjectId> duplicate_object(Document& doc, ObjectId id);

// unplaced_record returns the record of text removed under region |region|
// without a position (it went with a whole object).
inline RemovedText unplaced_record(size_t region) {
  return RemovedText{std::string(), std::nullopt, Unplaced{}, region};
}

// collect_form_removed_texts records, as removed text of region |region|,
// every glyph of Form XObject |form| and of the forms it places, to depth
// kFormWalkMaxDepth; whatever cannot be read or is met again in |visited|
// becomes one unplaced record. |form_counter| numbers each scanned content.
void collect_form_removed_texts(const Document& doc, ObjectId form, size_t region, uint32_t depth,
                                uint32_t& form_counter, ObjectIdSet& visited, std::vector<RemovedText>& out);

// regions_meeting_box returns the regions of |regions| whose rectangle meets
// |box| (closed: touching counts; NaN never meets), in list order.
std::vector<PageRegion> regions_meeting_box(std::span<const PageRegion> regions, const Rect& box);

// has_inline_image returns true when some operation is "BI", "ID" or "EI".
bool has_inline_image(std::span<const ContentOp> ops);

// ---- Full-page regions -----------------------------------------------------------

// kFullPageReason: the reason code that asks for a whole page.
inline constexpr std::string_view kFullPageReason = "FULL_PAGE";

// expand_full_page_regions returns |regions| with every "FULL_PAGE" region on
// a page of |pages| set to that page's /MediaBox (inherited through at most
// 63 ancestors); when the box cannot be read the region keeps its box and a
// warning is added. Other regions are copied unchanged.
std::vector<RegionSpec> expand_full_page_regions(std::span<const RegionSpec> regions, const PageList& pages,
                                                 const Document& doc, std::vector<EngineWarning>& warnings);

// ---- Orphan clean-up --------------------------------------------------------------

// Bounds of the resource reachability walk.
inline constexpr uint32_t kReachMaxDepth = 32;
inline constexpr uint64_t kReachBudget = 1'000'000;

// clean_up_orphans nulls every copy on |lists|.delete_list and every
// candidate that no page's resources reach any more; a candidate is kept
// when the page resources cannot all be read (a warning when
// |region_count| > 0) or the walk could not finish (one warning).
void clean_up_orphans(Document& doc, const PageList& pages, size_t region_count, const PageStageLists& lists,
                      std::vector<EngineWarning>& warnings);

// page_resources_unresolvable returns true when the resource dictionaries
// of some page of |pages| cannot be collected.
bool page_resources_unresolvable(const Document& doc, const PageList& pages);

// page_resource_refs returns the ids that page |page|'s |category| entries
// ("XObject", "Font", ...) refer to, the page's own resources first and the
// first definition of a name winning; empty for an unreadable page.
ObjectIdSet page_resource_refs(const Document& doc, ObjectId page, std::string_view category);

// ReachableResources: the resources reached below page level, and whether
// the walk was cut short by its depth or budget bound.
struct ReachableResources {
  ObjectIdSet reached;
  bool incomplete = false;
};

// reachable_resource_ids walks every page's resources (forms, patterns,
// soft masks, Type 3 fonts, annotation appearances) within kReachMaxDepth
// levels and kReachBudget expansions.
ReachableResources reachable_resource_ids(const Document& doc, const PageList& pages);

// page_xobject_ids returns the union of page_resource_refs "XObject" over
// every page of |pages|.
ObjectIdSet page_xobject_ids(const Document& doc, const PageList& pages);

}  // namespace veskar
