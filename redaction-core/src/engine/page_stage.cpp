// The per-page stage of the redaction engine: for one page that carries
// regions it reads the fonts and the content, reports what it cannot handle,
// finds the annotations over the regions, decides for every XObject the page
// draws whether it stays, is redacted in a copy of the page's own, or is
// dropped, then has the content rewritten and stores it.
//
// Every invocation dropped without its glyphs being known leaves an unplaced
// removed-text record of a region, so that a region's removed texts never
// silently omit something that was taken away.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "veskar/engine/annot_removal.hpp"
#include "veskar/content/model.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/font/font.hpp"
#include "veskar/content/image.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/content/page_content_store.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {

namespace {

std::string page_text(size_t page_index) { return "page " + std::to_string(page_index + 1); }

void warn(std::vector<EngineWarning>& warnings, size_t page_index, EngineWarningKind kind, std::string text) {
  warnings.push_back(EngineWarning{static_cast<uint32_t>(page_index), std::move(text), kind});
}

// numbers_of reads |value| (one reference away at most, as the object
// helpers resolve) as an array of exactly |count| numbers.
std::optional<std::vector<double>> numbers_of(const Document& doc, const Object* value, size_t count) {
  const Array* array = resolve_array(doc, value);
  if (array == nullptr || array->size() != count) return std::nullopt;
  std::vector<double> out;
  out.reserve(count);
  for (const Object& element : *array) {
    std::optional<double> n = resolve_number(doc, &element);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// bounding_box returns the smallest rectangle holding |points|, a NaN
// coordinate ignored in favour of the others.
Rect bounding_box(std::span<const std::array<double, 2>> points) {
  Rect box{NAN, NAN, NAN, NAN};
  for (const auto& p : points) {
    box.x0 = std::fmin(box.x0, p[0]);
    box.x1 = std::fmax(box.x1, p[0]);
    box.y0 = std::fmin(box.y0, p[1]);
    box.y1 = std::fmax(box.y1, p[1]);
  }
  return box;
}

bool has_nan(const Rect& r) { return std::isnan(r.x0) || std::isnan(r.y0) || std::isnan(r.x1) || std::isnan(r.y1); }

enum class XObjectKind { Form, Image };

struct ResolvedPlacement {
  XObjectKind kind = XObjectKind::Image;
  Rect box;
};

// resolve_placement finds the stream the page's resources bind |placement|'s
// name to and the box it paints; none when it cannot be resolved or bounded.
std::optional<ResolvedPlacement> resolve_placement(const Document& doc, ObjectId page,
                                                   const FormPlacement& placement) {
  auto chain = doc.page_resources(page);
  if (!chain.ok()) return std::nullopt;
  const Stream* stream = nullptr;
  for (const ResourceDict& resources : chain.value()) {
    const Dictionary* xobjects = resolve_dict(doc, resources.dict->get("XObject"));
    if (xobjects == nullptr) continue;
    const Object* value = xobjects->get(placement.name);
    std::optional<ObjectId> ref = value != nullptr ? value->as_reference() : std::nullopt;
    if (!ref) continue;  // a direct value is passed over
    auto target = doc.get(*ref);
    if (!target.ok()) return std::nullopt;
    stream = target.value()->as_stream();
    if (stream == nullptr) return std::nullopt;
    break;
  }
  if (stream == nullptr) return std::nullopt;
  const std::optional<std::string> subtype = resolve_name(doc, stream->dict.get("Subtype"));
  if (subtype == "Image") {
    // A box that is not a number anywhere cannot be tested against the
    // regions; such a placement cannot be bounded, so it is not kept.
    if (has_nan(placement.box)) return std::nullopt;
    return ResolvedPlacement{XObjectKind::Image, placement.box};
  }
  if (subtype != "Form") return std::nullopt;
  std::optional<std::vector<double>> bbox = numbers_of(doc, stream->dict.get("BBox"), 4);
  if (!bbox) return std::nullopt;
  Matrix form_matrix;
  if (const Object* m = stream->dict.get("Matrix"); m != nullptr && !m->is_null()) {
    std::optional<std::vector<double>> six = numbers_of(doc, m, 6);
    if (!six) return std::nullopt;
    form_matrix = Matrix{(*six)[0], (*six)[1], (*six)[2], (*six)[3], (*six)[4], (*six)[5]};
  }
  const Matrix to_page = matrix_concat(form_matrix, placement.ctm);
  const std::array<std::array<double, 2>, 4> corners = {
      to_page.apply((*bbox)[0], (*bbox)[1]), to_page.apply((*bbox)[2], (*bbox)[1]),
      to_page.apply((*bbox)[0], (*bbox)[3]), to_page.apply((*bbox)[2], (*bbox)[3])};
  const Rect box = bounding_box(corners);
  if (has_nan(box)) return std::nullopt;
  return ResolvedPlacement{XObjectKind::Form, box};
}

// PageXObjects: the per-page state of the placement decisions.
struct PageXObjects {
  DropSet drop;
  std::map<std::string, XObjectCopy, std::less<>> copies;
  std::set<std::string, std::less<>> whole_removal;
};

// page_copy returns this page's copy of the XObject |name|, making one (and
// recording its source as a clean-up candidate) when there is none yet.
std::optional<XObjectCopy> page_copy(Document& doc, ObjectId page, const std::string& name, PageXObjects& state,
                                     PageStageLists& lists) {
  if (auto it = state.copies.find(name); it != state.copies.end()) return it->second;
  std::optional<XObjectCopy> copy = copy_xobject_for_page(doc, page, name);
  if (!copy) return std::nullopt;
  state.copies.emplace(name, *copy);
  lists.candidates.push_back(copy->source);
  return copy;
}

void handle_placement(Document& doc, size_t page_index, ObjectId page, std::span<const PageRegion> regions,
                      const FormPlacement& placement, PageXObjects& state, PageStageLists& lists,
                      std::vector<EngineWarning>& warnings) {
  const std::optional<ResolvedPlacement> resolved = resolve_placement(doc, page, placement);
  if (!resolved) {
    state.drop.insert(placement.op_index);
    lists.form_removed.push_back(unplaced_record(regions.front().region));
    warn(warnings, page_index, EngineWarningKind::engine_xobject_unresolvable,
         page_text(page_index) + ": XObject /" + sentence_fragment(placement.name) +
             " could not be resolved or safely bounded; its Do operator was dropped — review manually");
    return;
  }
  const std::vector<PageRegion> meeting = regions_meeting_box(regions, resolved->box);
  if (meeting.empty()) return;

  if (resolved->kind == XObjectKind::Form) {
    state.drop.insert(placement.op_index);
    std::optional<XObjectCopy> copy = page_copy(doc, page, placement.name, state, lists);
    if (!copy) {
      lists.form_removed.push_back(unplaced_record(meeting.front().region));
      warn(warnings, page_index, EngineWarningKind::engine_form_xobject_not_removed,
           page_text(page_index) + ": Form XObject /" + sentence_fragment(placement.name) +
               " intersects a redaction region but its resource path could not be safely cloned; the "
               "invocation was dropped but its content stream was NOT removed — review manually");
      return;
    }
    if (!lists.on_delete_list(copy->copy)) {
      // The copy still names the shared original wherever the form draws
      // itself; the original counts as already walked, so a form drawing
      // itself is read once.
      ObjectIdSet visited{copy->source};
      collect_form_removed_texts(doc, copy->copy, meeting.front().region, 0, lists.form_counter, visited,
                                 lists.form_removed);
      lists.add_to_delete_list(copy->copy);
    }
    state.whole_removal.insert(placement.name);
    return;
  }

  std::optional<XObjectCopy> copy = page_copy(doc, page, placement.name, state, lists);
  if (!copy) {
    // Images carry no text; dropping the placement loses nothing a region
    // could have recorded.
    state.drop.insert(placement.op_index);
    return;
  }
  std::vector<ImageRegion> image_regions;
  image_regions.reserve(meeting.size());
  for (const PageRegion& r : meeting) image_regions.push_back(ImageRegion{r.region, r.rect});
  if (!redact_image(doc, copy->copy, placement.name, placement.ctm, image_regions).ok()) {
    state.drop.insert(placement.op_index);
    if (!lists.on_delete_list(copy->copy)) lists.add_to_delete_list(copy->copy);
    state.whole_removal.insert(placement.name);
  }
}

// remove_whole drops every placement of the names removed whole and writes
// one notice per name that had placements outside every region.
void remove_whole(size_t page_index, const std::vector<FormPlacement>& placements, PageXObjects& state,
                  PageStageLists& lists) {
  if (state.whole_removal.empty()) return;
  struct Counts {
    uint64_t placements = 0;
    uint64_t outside = 0;
  };
  std::map<std::string, Counts, std::less<>> counts;
  for (const FormPlacement& placement : placements) {
    if (state.whole_removal.count(placement.name) == 0) continue;
    Counts& c = counts[placement.name];
    ++c.placements;
    if (state.drop.insert(placement.op_index).second) ++c.outside;
  }
  for (const auto& [name, c] : counts) {
    if (c.outside == 0) continue;
    const uint64_t met = c.placements - c.outside;
    const bool one_outside = c.outside == 1;
    lists.placement_notices.push_back(
        page_text(page_index) + ": XObject /" + sentence_fragment(name) + " is placed " + std::to_string(c.placements) +
        " times on this page and " + std::to_string(met) + " " + (met == 1 ? "placement" : "placements") +
        " met a redaction region; the object had to be removed whole, so all " + std::to_string(c.placements) +
        " placements were removed — " + std::to_string(c.outside) + " of them " + (one_outside ? "was" : "were") +
        " never inside a requested region (over-redaction, never a leak). Re-place the image as a separate "
        "object if the " +
        (one_outside ? "other placement" : "other placements") + " must survive.");
  }
}

// page_stage_encode encodes the rewritten operations of |prepared| and packs
// them for storing. The operations go as soon as they are encoded and the
// encoding as soon as it is packed, so that the page's new content is held
// in one form at a time.
void page_stage_encode(PreparedPage& prepared) {
  auto decoded = encode_content(prepared.rewrite->operations);
  prepared.rewrite->operations = std::vector<ContentOp>();
  if (!decoded) {
    prepared.encoded = fail(decoded.take_error());
    return;
  }
  prepared.encoded = pack_content(std::move(decoded).value());
}

}  // namespace

std::vector<PageRegion> regions_meeting_box(std::span<const PageRegion> regions, const Rect& box) {
  std::vector<PageRegion> out;
  for (const PageRegion& r : regions) {
    if (r.rect.x0 <= box.x1 && box.x0 <= r.rect.x1 && r.rect.y0 <= box.y1 && box.y0 <= r.rect.y1) out.push_back(r);
  }
  return out;
}

bool has_inline_image(std::span<const ContentOp> ops) {
  for (const ContentOp& op : ops) {
    if (op.op == "BI" || op.op == "ID" || op.op == "EI") return true;
  }
  return false;
}

PreparedPage prepare_page(const Document& doc, size_t page_index, ObjectId page,
                          std::span<const PageRegion> regions, bool draw_box, bool trace_reads,
                          RemovedTexts* removed_into) {
  PreparedPage prepared;
  prepared.page_index = page_index;
  prepared.page = page;
  if (regions.empty()) {
    prepared.left_alone = true;
    return prepared;
  }
  std::optional<Document::ReadTrace> trace;
  if (trace_reads) trace.emplace(doc);
  const std::string page_no = page_text(page_index);

  prepared.fonts = page_font_map(doc, page);
  if (!prepared.fonts.complete) {
    warn(prepared.warnings, page_index, EngineWarningKind::engine_font_resources_unresolved,
         page_no +
             ": font resources could not be resolved; glyph widths and multi-byte font detection fall back to "
             "defaults on this page — verify redaction coverage manually");
  }

  // An unreadable page object reads as no content here; storing the new
  // content then fails and ends the redaction.
  auto content_ids = doc.page_contents(page);
  const std::vector<ObjectId> ids = content_ids.ok() ? std::move(content_ids).value() : std::vector<ObjectId>{};
  ContentRead<ContentOp> read = page_content_ops(doc, ids);
  if (const auto* undecoded = std::get_if<ContentUndecoded>(&read)) {
    warn(prepared.warnings, page_index, EngineWarningKind::engine_content_decode_incomplete,
         page_no + ": content stream decode was incomplete (" + std::string(decode_status_description(undecoded->status)) +
             "); NOT redacted — review manually");
    prepared.left_alone = true;
  } else if (const auto* unparsable = std::get_if<ContentUnparsable>(&read)) {
    warn(prepared.warnings, page_index, EngineWarningKind::engine_content_unparseable,
         page_no + ": content could not be parsed (" + unparsable->error + "); NOT redacted — review manually");
    prepared.left_alone = true;
  }
  if (prepared.left_alone) {
    if (trace) prepared.reads = trace->take();
    return prepared;
  }
  prepared.ops = std::move(std::get<ContentParsed<ContentOp>>(read).operations);

  if (has_inline_image(prepared.ops)) {
    warn(prepared.warnings, page_index, EngineWarningKind::engine_inline_image_on_region_page,
         page_no + ": contains an inline image (BI/ID/EI) not covered by automatic redaction — verify manually");
  }

  std::vector<Rect> rects;
  rects.reserve(regions.size());
  for (const PageRegion& r : regions) rects.push_back(r.rect);
  prepared.hits = annotations_meeting_regions(doc, page, rects);

  // Placements come only from Do operations; a page without one is not
  // interpreted a second time for them.
  const bool places_xobjects =
      std::any_of(prepared.ops.begin(), prepared.ops.end(), [](const ContentOp& op) { return op.op == "Do"; });
  if (places_xobjects) prepared.placements = extract_page_text(prepared.ops, prepared.fonts.fonts).forms;
  if (prepared.placements.empty()) {
    // Nothing is dropped on a page that places no XObject, so its rewrite
    // depends on nothing the document could still change.
    prepared.rewrite = rewrite_page_content(std::move(prepared.ops), prepared.fonts, regions, draw_box, DropSet{},
                                            removed_into != nullptr ? removed_into : &prepared.removed);
    prepared.ops = std::vector<ContentOp>();
    page_stage_encode(prepared);
  }
  if (trace) prepared.reads = trace->take();
  return prepared;
}

Result<void, EngineError> finish_page(Document& doc, PreparedPage prepared, std::span<const PageRegion> regions,
                                      bool draw_box, PageStageLists& lists, RemovedTexts& removed,
                                      std::vector<EngineWarning>& warnings) {
  const size_t page_index = prepared.page_index;
  const ObjectId page = prepared.page;
  for (EngineWarning& w : prepared.warnings) warnings.push_back(std::move(w));
  if (prepared.left_alone) return {};
  const std::string page_no = page_text(page_index);

  if (!prepared.hits.empty()) {
    lists.annotation_findings.push_back(AnnotationFinding{
        page_index, page, std::vector<PageRegion>(regions.begin(), regions.end()), std::move(prepared.hits)});
  }

  if (!prepared.rewrite) {
    PageXObjects state;
    for (const FormPlacement& placement : prepared.placements) {
      handle_placement(doc, page_index, page, regions, placement, state, lists, warnings);
    }
    remove_whole(page_index, prepared.placements, state, lists);
    prepared.rewrite =
        rewrite_page_content(std::move(prepared.ops), prepared.fonts, regions, draw_box, state.drop, &removed);
    prepared.ops = std::vector<ContentOp>();
    page_stage_encode(prepared);
  }
  PageRewrite& rewrite = *prepared.rewrite;
  if (rewrite.uncertain_glyphs > 0) {
    warn(warnings, page_index, EngineWarningKind::engine_glyph_position_estimated,
         page_no + ": " + std::to_string(rewrite.uncertain_glyphs) +
             " glyph(s) sit at a position this build had to estimate, because the font gives no widths for "
             "earlier glyphs on their line — whether they fall inside a redaction region could not be "
             "determined, so they may have been missed (or neighbouring text removed instead). Embed the "
             "font's /Widths, or verify this page visually.");
  }
  auto& encoded = *prepared.encoded;
  if (!encoded.ok()) return fail(EngineError::pdf("encode content: " + encoded.error().text()));
  if (!lists.content_users) lists.content_users.emplace(doc);
  if (auto stored = store_page_content(doc, page, std::move(encoded).value(), &*lists.content_users); !stored.ok()) {
    return fail(EngineError::pdf(stored.error().text()));
  }
  removed.append(std::move(prepared.removed));
  return {};
}

Result<void, EngineError> rewrite_page(Document& doc, size_t page_index, ObjectId page,
                                       std::span<const PageRegion> regions, bool draw_box, PageStageLists& lists,
                                       RemovedTexts& removed, std::vector<EngineWarning>& warnings) {
  // Finished at once, the page's records go straight onto the list.
  return finish_page(doc, prepare_page(doc, page_index, page, regions, draw_box, false, &removed), regions, draw_box,
                     lists, removed, warnings);
}

}  // namespace veskar
