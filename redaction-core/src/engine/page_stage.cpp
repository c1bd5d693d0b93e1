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
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "form_rewrite.hpp"
#include "veskar/content/image.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/page_content_store.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/engine/annot_removal.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {

namespace {

std::string page_text(size_t page_index) { return "page " + std::to_string(page_index + 1); }

void warn(std::vector<EngineWarning>& warnings, size_t page_index, EngineWarningKind kind, std::string text) {
  warnings.push_back(EngineWarning{static_cast<uint32_t>(page_index), std::move(text), kind});
}

std::string fonts_unresolved_warning(size_t page_index) {
  return page_text(page_index) +
         ": font resources could not be resolved; glyph widths and multi-byte font detection fall back to "
         "defaults on this page — verify redaction coverage manually";
}

std::string inline_image_warning(size_t page_index) {
  return page_text(page_index) +
         ": contains an inline image (BI/ID/EI) not covered by automatic redaction — verify manually";
}

std::string form_not_removed_warning(size_t page_index, std::string_view name) {
  return page_text(page_index) + ": Form XObject /" + sentence_fragment(name) +
         " intersects a redaction region but its resource path could not be safely cloned; the invocation was "
         "dropped but its content stream was NOT removed — review manually";
}

bool has_nan(const Rect& r) { return std::isnan(r.x0) || std::isnan(r.y0) || std::isnan(r.x1) || std::isnan(r.y1); }

enum class XObjectKind { Form, Image };

struct ResolvedPlacement {
  XObjectKind kind = XObjectKind::Image;
  ObjectId id;
  Rect box;
};

// resolve_placement finds the stream the page's resources bind |placement|'s
// name to and the box it paints; none when it cannot be resolved or bounded.
std::optional<ResolvedPlacement> resolve_placement(const Document& doc, ObjectId page, const FormPlacement& placement) {
  auto chain = doc.page_resources(page);
  if (!chain.ok()) return std::nullopt;
  const Stream* stream = nullptr;
  ObjectId id;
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
    id = *ref;
    break;
  }
  if (stream == nullptr) return std::nullopt;
  const std::optional<std::string> subtype = resolve_name(doc, stream->dict.get("Subtype"));
  if (subtype == "Image") {
    // A box that is not a number anywhere cannot be tested against the
    // regions; such a placement cannot be bounded, so it is not kept.
    if (has_nan(placement.box)) return std::nullopt;
    return ResolvedPlacement{XObjectKind::Image, id, placement.box};
  }
  if (subtype != "Form") return std::nullopt;
  const std::optional<FormGeometry> geometry = form_geometry(doc, *stream);
  if (!geometry) return std::nullopt;
  const Rect box = form_placement_box(*geometry, placement.ctm);
  if (has_nan(box)) return std::nullopt;
  return ResolvedPlacement{XObjectKind::Form, id, box};
}

// PageXObjects: the per-page state of the placement decisions. |rewritten|
// holds, by operation index, the rewritten copy each form placement draws.
struct PageXObjects {
  DropSet drop;
  std::map<std::string, XObjectCopy, std::less<>> copies;
  std::set<std::string, std::less<>> whole_removal;
  std::map<size_t, ObjectId> rewritten;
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

// form_removed_whole_warning says that form |name| could not be rewritten
// for |why| and how much text outside the regions went with its placements
// on the page.
std::string form_removed_whole_warning(FormRewriteScope& scope, const PreparedPage& prepared, const std::string& name,
                                       ObjectId form, const std::string& why) {
  OutsideText outside;
  const size_t count = std::min(prepared.placements.size(), prepared.placement_states.size());
  for (size_t k = 0; k < count; ++k) {
    const FormPlacement& placement = prepared.placements[k];
    if (placement.name != name) continue;
    count_text_outside_regions(scope.doc, scope.page, form, placement.ctm, prepared.placement_states[k], scope.regions,
                               scope.page_fonts, scope.budget, outside);
  }
  const std::string went = outside.complete     ? std::to_string(outside.glyphs) + " glyph(s) of text"
                           : outside.glyphs > 0 ? "at least " + std::to_string(outside.glyphs) + " glyph(s) of text"
                                                : "text that could not be counted";
  return page_text(scope.page_index) + ": Form XObject /" + sentence_fragment(name) +
         " meets a redaction region but could not be rewritten (" + why +
         "), so every placement of it on this page was removed whole, and with it " + went +
         " outside every redaction region — review manually";
}

void handle_placement(FormRewriteScope& scope, const PreparedPage& prepared, size_t placement_index,
                      PageXObjects& state) {
  Document& doc = scope.doc;
  const size_t page_index = scope.page_index;
  const ObjectId page = scope.page;
  const std::span<const PageRegion> regions = scope.regions;
  PageStageLists& lists = scope.lists;
  std::vector<EngineWarning>& warnings = scope.warnings;
  const FormPlacement& placement = prepared.placements[placement_index];
  const std::optional<ResolvedPlacement> resolved = resolve_placement(doc, page, placement);
  if (!resolved) {
    state.drop.insert(placement.op_index);
    lists.form_removed.push_back(unplaced_record(regions.front().region));
    warn(warnings, page_index, EngineWarningKind::engine_xobject_unresolvable,
         xobject_unresolvable_warning(page_index, placement.name));
    return;
  }
  const std::vector<PageRegion> meeting = regions_meeting_box(regions, resolved->box);
  if (meeting.empty()) return;

  if (resolved->kind == XObjectKind::Form) {
    if (state.whole_removal.count(placement.name) == 0) {
      const TextParams params = placement_index < prepared.placement_states.size()
                                    ? prepared.placement_states[placement_index]
                                    : new_text_extractor();
      const size_t records_before = lists.form_removed.size();
      const uint32_t counter_before = lists.form_counter;
      const size_t warnings_before = warnings.size();
      const FormRewriteScope said_before = scope;
      auto rewritten = rewrite_form_copy(scope, resolved->id, placement.ctm, params);
      if (rewritten.ok()) {
        state.rewritten.emplace(placement.op_index, rewritten.value());
        return;
      }
      // The form goes whole instead: what the attempt recorded and said
      // gives way to the walk of the whole form below.
      std::vector<RemovedText> attempt(
          std::make_move_iterator(lists.form_removed.begin() + static_cast<std::ptrdiff_t>(records_before)),
          std::make_move_iterator(lists.form_removed.end()));
      wipe_removed_texts(attempt);
      lists.form_removed.erase(lists.form_removed.begin() + static_cast<std::ptrdiff_t>(records_before),
                               lists.form_removed.end());
      lists.form_counter = counter_before;
      warnings.erase(warnings.begin() + static_cast<std::ptrdiff_t>(warnings_before), warnings.end());
      scope.uncertain_glyphs = said_before.uncertain_glyphs;
      scope.inline_image = said_before.inline_image;
      scope.fonts_incomplete = said_before.fonts_incomplete;
      warn(warnings, page_index, EngineWarningKind::engine_xobject_unresolvable,
           form_removed_whole_warning(scope, prepared, placement.name, resolved->id, rewritten.error()));
    }
    state.drop.insert(placement.op_index);
    std::optional<XObjectCopy> copy = page_copy(doc, page, placement.name, state, lists);
    if (!copy) {
      lists.form_removed.push_back(unplaced_record(meeting.front().region));
      warn(warnings, page_index, EngineWarningKind::engine_form_xobject_not_removed,
           form_not_removed_warning(page_index, placement.name));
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

// bind_rewritten has the page draw each rewritten form placement's copy
// under a name of its own. Copies of forms that had to go whole after all
// are never drawn; a name whose resources cannot be rewired loses its
// placements, as a form that cannot be copied does.
void bind_rewritten(FormRewriteScope& scope, const PreparedPage& prepared, std::vector<ContentOp>& ops,
                    PageXObjects& state) {
  std::map<std::string, std::map<size_t, ObjectId>, std::less<>> by_name;
  for (const FormPlacement& placement : prepared.placements) {
    auto copy = state.rewritten.find(placement.op_index);
    if (copy == state.rewritten.end()) continue;
    if (state.whole_removal.count(placement.name) != 0) {
      if (!scope.lists.on_delete_list(copy->second)) scope.lists.add_to_delete_list(copy->second);
      continue;
    }
    by_name[placement.name].emplace(copy->first, copy->second);
  }
  for (const auto& [name, copies] : by_name) {
    const XObjectRebinding plan = plan_rebinding(prepared.placements, copies, state.drop, [&](std::string_view n) {
      return page_xobject_name_taken(scope.doc, scope.page, n);
    });
    if (rebind_page_xobjects(scope.doc, scope.page, name, plan.entries)) {
      for (const auto& [op_index, new_name] : plan.renames) ops[op_index].operands[0] = Object::name(new_name);
      continue;
    }
    for (const auto& [op_index, copy] : copies) {
      state.drop.insert(op_index);
      if (!scope.lists.on_delete_list(copy)) scope.lists.add_to_delete_list(copy);
    }
    scope.lists.form_removed.push_back(unplaced_record(scope.regions.front().region));
    warn(scope.warnings, scope.page_index, EngineWarningKind::engine_form_xobject_not_removed,
         form_not_removed_warning(scope.page_index, name));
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
    // A placement rewritten before its form had to go whole met a region.
    const bool met = state.rewritten.count(placement.op_index) != 0;
    if (state.drop.insert(placement.op_index).second && !met) ++c.outside;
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

PreparedPage prepare_page(const Document& doc, size_t page_index, ObjectId page, std::span<const PageRegion> regions,
                          bool draw_box, bool trace_reads, RemovedTexts* removed_into) {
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
         fonts_unresolved_warning(page_index));
  }

  // An unreadable page object reads as no content here; storing the new
  // content then fails and ends the redaction.
  auto content_ids = doc.page_contents(page);
  const std::vector<ObjectId> ids = content_ids.ok() ? std::move(content_ids).value() : std::vector<ObjectId>{};
  ContentRead<ContentOp> read = page_content_ops(doc, ids);
  if (const auto* undecoded = std::get_if<ContentUndecoded>(&read)) {
    warn(prepared.warnings, page_index, EngineWarningKind::engine_content_decode_incomplete,
         page_no + ": content stream decode was incomplete (" +
             std::string(decode_status_description(undecoded->status)) + "); NOT redacted — review manually");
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
         inline_image_warning(page_index));
  }

  std::vector<Rect> rects;
  rects.reserve(regions.size());
  for (const PageRegion& r : regions) rects.push_back(r.rect);
  prepared.hits = annotations_meeting_regions(doc, page, rects);

  // Placements come only from Do operations; a page without one is not
  // interpreted a second time for them.
  const bool places_xobjects =
      std::any_of(prepared.ops.begin(), prepared.ops.end(), [](const ContentOp& op) { return op.op == "Do"; });
  if (places_xobjects) {
    InterpretedText text = interpret_text(prepared.ops, prepared.fonts.fonts, Matrix::identity(), new_text_extractor());
    prepared.placements = std::move(text.forms);
    prepared.placement_states = std::move(text.form_states);
  }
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
    FormRewriteScope scope{doc, page_index, page, regions, prepared.fonts, lists, warnings};
    for (size_t k = 0; k < prepared.placements.size(); ++k) handle_placement(scope, prepared, k, state);
    bind_rewritten(scope, prepared, prepared.ops, state);
    remove_whole(page_index, prepared.placements, state, lists);
    // What the forms' rewrites met is said as the page's own would be.
    if (scope.fonts_incomplete && prepared.fonts.complete) {
      warn(warnings, page_index, EngineWarningKind::engine_font_resources_unresolved,
           fonts_unresolved_warning(page_index));
    }
    if (scope.inline_image && !has_inline_image(prepared.ops)) {
      warn(warnings, page_index, EngineWarningKind::engine_inline_image_on_region_page,
           inline_image_warning(page_index));
    }
    prepared.rewrite =
        rewrite_page_content(std::move(prepared.ops), prepared.fonts, regions, draw_box, state.drop, &removed);
    prepared.rewrite->uncertain_glyphs += scope.uncertain_glyphs;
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
