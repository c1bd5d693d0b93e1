// Form XObjects rewritten in the page space they are drawn in, and the text
// a form removed whole takes with it from outside the regions.
#include "form_rewrite.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <set>
#include <variant>

#include "veskar/content/image.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/page_content_store.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {

namespace {

// form_numbers reads |value| (one reference away at most) as an array of
// exactly |count| numbers.
std::optional<std::vector<double>> form_numbers(const Document& doc, const Object* value, size_t count) {
  const Array* array = resolve_array(doc, value);
  // The length has to match exactly, so a /BBox of five numbers is refused rather than cut to
  // four.
  if (array == nullptr || array->size() != count) return std::nullopt;
  std::vector<double> out;
  out.reserve(count);
  for (const Object& element : *array) {
    // One element that is not a number fails the whole array, so callers never get a partly filled
    // result.
    std::optional<double> n = resolve_number(doc, &element);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// With no regions the answer is false, so every glyph then counts as lying outside.
bool touches_a_region(const Rect& box, std::span<const PageRegion> regions) {
  return std::any_of(regions.begin(), regions.end(), [&](const PageRegion& r) { return r.rect.touches(box); });
}

// NestedXObject: what a name a form draws leads to.
struct NestedXObject {
  ObjectId id;
  bool form = false;
  std::optional<FormGeometry> geometry;  // forms only; none when unreadable
};

// nested_xobject looks |name| up in the first of |resources| whose /XObject
// binds it to a reference of a stream with /Subtype /Form or /Image.
std::optional<NestedXObject> nested_xobject(const Document& doc, std::span<const Dictionary* const> resources,
                                            std::string_view name) {
  // The search ends at the first dictionary that binds the name. If that binding turns out
  // unusable the result is none, and later dictionaries are not tried, so the order of the span
  // decides which XObject is meant.
  for (const Dictionary* dict : resources) {
    const Dictionary* xobjects = resolve_dict(doc, dict->get("XObject"));
    const Object* value = xobjects != nullptr ? xobjects->get(name) : nullptr;
    if (value == nullptr) continue;
    // Only an indirect reference will do, because callers need an object id to copy the XObject or
    // to recurse into it.
    const std::optional<ObjectId> ref = value->as_reference();
    const Object* target = ref ? resolve_object(doc, value) : nullptr;
    const Stream* stream = target != nullptr ? target->as_stream() : nullptr;
    if (stream == nullptr) return std::nullopt;
    const std::optional<std::string> subtype = resolve_name(doc, stream->dict.get("Subtype"));
    if (subtype == "Image") return NestedXObject{*ref, false, std::nullopt};
    // A form with unreadable geometry still counts as resolved. The rewrite then drops its
    // placement as unbounded, while the count goes on into it and is marked incomplete when
    // read_form fails on it.
    if (subtype == "Form") return NestedXObject{*ref, true, form_geometry(doc, *stream)};
    return std::nullopt;
  }
  return std::nullopt;
}

// FormRead: a form's content, its resources and fonts as a rewrite or a
// count needs them.
struct FormRead {
  // Points into the document, so it has to be looked up again once objects have been added.
  const Stream* stream = nullptr;
  FormGeometry geometry;
  std::vector<ContentOp> ops;
  const Dictionary* resources = nullptr;  // none: the form draws from the page's resources
  std::vector<const Dictionary*> lookup;  // where the names it draws are looked up
  PageFonts fonts;
};

// read_form reads form |form| for drawing on page |page|; fails with the
// reason it cannot be read.
Result<FormRead, std::string> read_form(const Document& doc, ObjectId page, ObjectId form,
                                        const PageFonts& page_fonts) {
  auto object = doc.get(form);
  FormRead read;
  read.stream = object.ok() ? object.value()->as_stream() : nullptr;
  if (read.stream == nullptr) return fail(std::string("it is not a stream"));
  std::optional<FormGeometry> geometry = form_geometry(doc, *read.stream);
  if (!geometry) return fail(std::string("its bounding box or matrix is not a list of numbers"));
  read.geometry = *geometry;
  StreamContentRead<ContentOp> content = stream_content_ops(doc, form);
  // Content that decoded only in part is refused, since operations past the break would be missing
  // from both the rewrite and the count.
  if (const auto* undecoded = std::get_if<StreamUndecoded>(&content)) {
    return fail("its content could not be fully decompressed (" +
                std::string(decode_status_description(undecoded->status)) + ")");
  }
  auto* parsed = std::get_if<ContentParsed<ContentOp>>(&content);
  if (parsed == nullptr) return fail(std::string("its content could not be read or parsed"));
  read.ops = std::move(parsed->operations);
  const Object* resources_entry = read.stream->dict.get("Resources");
  read.resources = resolve_dict(doc, resources_entry);
  // Names and fonts come from one source only: the form's own resources when they can be read,
  // otherwise the page's. The two are never merged.
  if (read.resources != nullptr) {
    FontResources fonts = resource_fonts(doc, *read.resources);
    read.fonts = PageFonts{std::move(fonts.fonts), !fonts.unreadable};
    read.lookup.push_back(read.resources);
  } else {
    read.fonts = page_fonts;
    // Resources that are there but cannot be read leave the fonts unknown.
    if (resources_entry != nullptr && !resources_entry->is_null()) read.fonts.complete = false;
    auto chain = doc.page_resources(page);
    // If the page's resources cannot be read either, the lookup list stays empty and each name the
    // form draws comes out unresolved.
    if (chain.ok()) {
      for (const ResourceDict& r : chain.value()) read.lookup.push_back(r.dict);
    }
  }
  return read;
}

// FormRewriter: one rewrite of a placed form and the forms below it.
class FormRewriter {
 public:
  explicit FormRewriter(FormRewriteScope& scope) : s_(scope) {}

  // Works depth first: nested forms and images meeting a region get their copies before this
  // form's own content is rewritten, because that content has to draw them under new names. The
  // returned id is that of the new copy; the object behind the form argument is not edited.
  Result<ObjectId, std::string> rewrite(ObjectId form, const Matrix& ctm, const TextParams& params, uint32_t depth) {
    if (depth > kFormWalkMaxDepth) {
      return fail("it nests forms more than " + std::to_string(kFormWalkMaxDepth) + " levels deep");
    }
    // Only forms still open above this one are compared, so a form drawn twice side by side is
    // fine, while A drawing B drawing A fails on the second A.
    if (std::find(ancestors_.begin(), ancestors_.end(), form) != ancestors_.end()) {
      return fail(std::string("it draws itself"));
    }
    auto read_result = read_form(s_.doc, s_.page, form, s_.page_fonts);
    if (!read_result.ok()) return fail(read_result.take_error());
    FormRead read = std::move(read_result).value();
    const uint64_t cost = read.ops.size() + kFormReadCost;
    // The charge is made before any other work and is not given back if the rewrite fails later. A
    // form of 200 operations costs 1,200, and a cost exactly equal to what is left still passes.
    if (cost > s_.budget) return fail(std::string("the forms it draws hold more content than can be rewritten"));
    s_.budget -= cost;
    if (!read.fonts.complete) s_.fonts_incomplete = true;
    // A form's content runs under its own matrix followed by the placement's CTM, and it inherits
    // the text state at the Do operator. The same start is handed to the interpreter here and to
    // the rewriter below, so both place glyphs in the same page space.
    const ContentStart start{matrix_concat(read.geometry.matrix, ctm), params};
    const InterpretedText text = interpret_text(read.ops, read.fonts.fonts, start.ctm, start.params);

    DropSet drop;
    std::map<size_t, ObjectId> copies;
    // The form's own records go before those of the forms it places.
    const size_t own_records_at = s_.lists.form_removed.size();
    ancestors_.push_back(form);
    // Placements and text states are parallel lists matched by index; the shorter length keeps
    // both reads in range.
    const size_t count = std::min(text.forms.size(), text.form_states.size());
    for (size_t k = 0; k < count; ++k) {
      const FormPlacement& placement = text.forms[k];
      const std::optional<NestedXObject> nested = nested_xobject(s_.doc, read.lookup, placement.name);
      // An image needs no geometry of its own because its placement already carries a box; a form
      // is bounded only if its /BBox and /Matrix could be read.
      const bool bounded = nested && (!nested->form || nested->geometry);
      const Rect box = !bounded       ? Rect{}
                       : nested->form ? form_placement_box(*nested->geometry, placement.ctm)
                                      : placement.box;
      // A box with a NaN edge cannot be shown to miss the regions, so the placement is treated
      // like an unresolved name and dropped.
      if (!bounded || std::isnan(box.x0) || std::isnan(box.y0) || std::isnan(box.x1) || std::isnan(box.y1)) {
        drop.insert(placement.op_index);
        // The record is filed under the first region, so the scope must hold at least one region.
        s_.lists.form_removed.push_back(unplaced_record(s_.regions.front().region));
        s_.warnings.push_back(EngineWarning{static_cast<uint32_t>(s_.page_index),
                                            xobject_unresolvable_warning(s_.page_index, placement.name),
                                            EngineWarningKind::engine_xobject_unresolvable});
        continue;
      }
      const std::vector<PageRegion> meeting = regions_meeting_box(s_.regions, box);
      // A placement that meets no region goes on drawing the shared original. A form's content is
      // clipped to its /BBox, so nothing it shows can reach a region when the box does not.
      if (meeting.empty()) continue;
      // A form without resources of its own draws from the page's; its copy
      // has no names of its own to draw new copies under.
      if (read.resources == nullptr) {
        ancestors_.pop_back();
        return abandon(copies, "it draws XObjects from the page's resources");
      }
      if (nested->form) {
        auto child = rewrite(nested->id, placement.ctm, text.form_states[k], depth + 1);
        if (!child.ok()) {
          ancestors_.pop_back();
          return abandon(copies, child.take_error());
        }
        // Keyed by operation, not by name: the same form drawn at two places overlaps the regions
        // differently and needs two separate copies.
        copies.emplace(placement.op_index, child.value());
        continue;
      }
      // An image is blacked out in a copy, as on a page; one that cannot be
      // shows no text, so its placement goes.
      const std::optional<ObjectId> image = duplicate_object(s_.doc, nested->id);
      if (!image) {
        drop.insert(placement.op_index);
        continue;
      }
      s_.lists.candidates.push_back(nested->id);
      std::vector<ImageRegion> image_regions;
      for (const PageRegion& r : meeting) image_regions.push_back(ImageRegion{r.region, r.rect});
      if (redact_image(s_.doc, *image, placement.name, placement.ctm, image_regions).ok()) {
        copies.emplace(placement.op_index, *image);
      } else {
        drop.insert(placement.op_index);
        // With its placement dropped, nothing draws this duplicate, so it is listed for deletion,
        // once.
        if (!s_.lists.on_delete_list(*image)) s_.lists.add_to_delete_list(*image);
      }
    }
    ancestors_.pop_back();

    // Objects were added since the form was read: its dictionaries are
    // looked up again rather than trusted.
    const Object* reread = s_.doc.find(form);
    read.stream = reread != nullptr ? reread->as_stream() : nullptr;
    if (read.stream == nullptr) return abandon(copies, "it could not be read again");
    const Dictionary* xobjects = nullptr;
    if (read.resources != nullptr) {
      read.resources = resolve_dict(s_.doc, read.stream->dict.get("Resources"));
      if (read.resources == nullptr) return abandon(copies, "its resources could not be read again");
      xobjects = resolve_dict(s_.doc, read.resources->get("XObject"));
    }
    const XObjectRebinding rebinding = plan_rebinding(
        text.forms, copies, drop, [&](std::string_view name) { return xobjects != nullptr && xobjects->has(name); });
    // The first operand of Do is the XObject name. The operation indexes were taken from this same
    // list, so the renames have to be made before the rewriter consumes and changes it.
    for (const auto& [op_index, name] : rebinding.renames) read.ops[op_index].operands[0] = Object::name(name);

    // Has to be asked before the operations are moved into the rewriter on the next statement.
    if (has_inline_image(read.ops)) s_.inline_image = true;
    PageRewrite rewritten =
        rewrite_page_content(std::move(read.ops), read.fonts, s_.regions, false, drop, nullptr, &start);
    s_.uncertain_glyphs += rewritten.uncertain_glyphs;
    // Nested forms finished in the loop above have already taken their numbers, so a form's number
    // is higher than those of the forms rewritten below it, even though its records stand before
    // theirs.
    const uint32_t stream_number = ++s_.lists.form_counter;
    for (RemovedText& record : rewritten.removed) {
      if (auto* at = std::get_if<InContent>(&record.location)) at->stream = stream_number;
    }
    // If the list held 5 records on entry and the loop added 2, this form's 3 go in at index 5 and
    // the nested ones move to 8 and 9.
    s_.lists.form_removed.insert(s_.lists.form_removed.begin() + static_cast<std::ptrdiff_t>(own_records_at),
                                 std::make_move_iterator(rewritten.removed.begin()),
                                 std::make_move_iterator(rewritten.removed.end()));
    // Moving a record need not clear its source, so what remains in the vector is handed on to be
    // wiped before it goes out of scope.
    wipe_removed_texts(rewritten.removed);
    auto encoded = encode_content(rewritten.operations);
    if (!encoded.ok()) return abandon(copies, "its new content could not be encoded: " + encoded.error().text());

    Stream copy;
    copy.dict = read.stream->dict;
    // These keys describe the old encoded bytes. Left in place they could make a reader decode the
    // new data with the wrong filter or length; the entries that fit the new data are set just
    // below.
    for (const char* key : {"Filter", "DecodeParms", "Length", "DL"}) copy.dict.remove(key);
    Stream content = new_content_stream(pack_content(std::move(encoded).value()));
    for (const DictEntry& entry : content.dict.entries()) copy.dict.set(entry.key, entry.value);
    copy.data = std::move(content.data);
    if (!rebinding.entries.empty()) {
      // Both dictionaries are copied and written directly into the new form, so a resource
      // dictionary shared with other forms or pages keeps its bindings.
      Dictionary resources = *read.resources;
      Dictionary names = xobjects != nullptr ? *xobjects : Dictionary();
      for (const auto& [name, target] : rebinding.entries) names.set(name, Object(target));
      resources.set("XObject", Object(std::move(names)));
      copy.dict.set("Resources", Object(std::move(resources)));
    }
    auto added = s_.doc.add(Object(std::move(copy)));
    if (!added.ok()) return abandon(copies, "its copy could not be added: " + added.error().text());
    // The original becomes a candidate for clean-up only once its replacement is in the document.
    s_.lists.candidates.push_back(form);
    return added.value();
  }

 private:
  // abandon puts the copies made for a form that is not rewritten after all
  // on the delete list and fails with |why|.
  Result<ObjectId, std::string> abandon(const std::map<size_t, ObjectId>& copies, std::string why) {
    // The parent copy that would have drawn these was never added, so nothing refers to them.
    for (const auto& [op_index, copy] : copies) {
      if (!s_.lists.on_delete_list(copy)) s_.lists.add_to_delete_list(copy);
    }
    return fail(std::move(why));
  }

  FormRewriteScope& s_;
  // The path from the outermost form to the one being walked, not every form seen.
  std::vector<ObjectId> ancestors_;
};

// Follows the same path as the rewrite but leaves the document unchanged. The budget and result
// are shared by all levels, and once complete turns false it stays false, so the glyph count is
// then a lower bound.
void count_outside(const Document& doc, ObjectId page, ObjectId form, const Matrix& ctm, const TextParams& params,
                   std::span<const PageRegion> regions, const PageFonts& page_fonts, uint32_t depth,
                   std::vector<ObjectId>& ancestors, uint64_t& budget, OutsideText& out) {
  if (depth > kFormWalkMaxDepth || std::find(ancestors.begin(), ancestors.end(), form) != ancestors.end()) {
    out.complete = false;
    return;
  }
  auto read = read_form(doc, page, form, page_fonts);
  const uint64_t cost = read.ok() ? read.value().ops.size() + kFormReadCost : 0;
  if (!read.ok() || cost > budget) {
    out.complete = false;
    return;
  }
  budget -= cost;
  const InterpretedText text = interpret_text(read.value().ops, read.value().fonts.fonts,
                                              matrix_concat(read.value().geometry.matrix, ctm), params);
  for (const ShownText& shown : text.shown) {
    for (const ShownItem& item : shown.items) {
      const auto* glyph = std::get_if<PlacedGlyph>(&item);
      // A glyph that touches a region even partly is not counted.
      if (glyph != nullptr && !touches_a_region(glyph->box, regions)) ++out.glyphs;
    }
  }
  ancestors.push_back(form);
  const size_t count = std::min(text.forms.size(), text.form_states.size());
  for (size_t k = 0; k < count; ++k) {
    const std::optional<NestedXObject> nested = nested_xobject(doc, read.value().lookup, text.forms[k].name);
    // An unresolved name might be a form with text, so the count can no longer be called complete.
    // Images are passed over without that, as they hold no glyphs.
    if (!nested) {
      out.complete = false;
    } else if (nested->form) {
      count_outside(doc, page, nested->id, text.forms[k].ctm, text.form_states[k], regions, page_fonts, depth + 1,
                    ancestors, budget, out);
    }
  }
  ancestors.pop_back();
}

}  // namespace

std::optional<FormGeometry> form_geometry(const Document& doc, const Stream& form) {
  std::optional<std::vector<double>> bbox = form_numbers(doc, form.dict.get("BBox"), 4);
  if (!bbox) return std::nullopt;
  // The corners are kept in the order written, so x0 may be greater than x1; form_placement_box
  // puts them in order.
  FormGeometry geometry{Rect{(*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]}, Matrix::identity()};
  if (const Object* m = form.dict.get("Matrix"); m != nullptr && !m->is_null()) {
    std::optional<std::vector<double>> six = form_numbers(doc, m, 6);
    if (!six) return std::nullopt;
    geometry.matrix = Matrix{(*six)[0], (*six)[1], (*six)[2], (*six)[3], (*six)[4], (*six)[5]};
  }
  return geometry;
}

Rect form_placement_box(const FormGeometry& geometry, const Matrix& ctm) {
  const Matrix to_page = matrix_concat(geometry.matrix, ctm);
  const Rect& b = geometry.bbox;
  // All four corners are needed because a rotation or skew can make any of them the extreme one.
  const std::array<std::array<double, 2>, 4> corners = {to_page.apply(b.x0, b.y0), to_page.apply(b.x1, b.y0),
                                                        to_page.apply(b.x0, b.y1), to_page.apply(b.x1, b.y1)};
  // fmin and fmax return the other operand when one is NaN, so the first real coordinate replaces
  // the start value, and an edge stays NaN only if all four corners gave NaN for it. A /BBox of
  // 100 50 0 0 under the matrix 2 0 0 2 10 20 gives 10, 20, 210, 120.
  Rect box{NAN, NAN, NAN, NAN};
  for (const auto& p : corners) {
    box.x0 = std::fmin(box.x0, p[0]);
    box.x1 = std::fmax(box.x1, p[0]);
    box.y0 = std::fmin(box.y0, p[1]);
    box.y1 = std::fmax(box.y1, p[1]);
  }
  return box;
}

std::string xobject_unresolvable_warning(size_t page_index, std::string_view name) {
  return "page " + std::to_string(page_index + 1) + ": XObject /" + sentence_fragment(name) +
         " could not be resolved or safely bounded; its Do operator was dropped — review manually";
}

Result<ObjectId, std::string> rewrite_form_copy(FormRewriteScope& scope, ObjectId form, const Matrix& ctm,
                                                const TextParams& params) {
  // Each call starts with an empty ancestor path at depth 0, while the budget and lists live in
  // the scope and carry over from one call to the next.
  return FormRewriter(scope).rewrite(form, ctm, params, 0);
}

void count_text_outside_regions(const Document& doc, ObjectId page, ObjectId form, const Matrix& ctm,
                                const TextParams& params, std::span<const PageRegion> regions,
                                const PageFonts& page_fonts, uint64_t& budget, OutsideText& out) {
  std::vector<ObjectId> ancestors;
  count_outside(doc, page, form, ctm, params, regions, page_fonts, 0, ancestors, budget, out);
}

// If Fm1 is drawn by operations 4, 9 and 12, with copies for 4 and 9, they become Fm1_r1 and
// Fm1_r2. If 12 is dropped, Fm1 itself is bound to the copy for 4; if 12 still draws the original,
// Fm1 is left alone.
XObjectRebinding plan_rebinding(std::span<const FormPlacement> placements, const std::map<size_t, ObjectId>& copies,
                                const DropSet& drop, const std::function<bool(std::string_view)>& taken) {
  XObjectRebinding out;
  std::set<std::string, std::less<>> given;
  std::map<std::string, ObjectId, std::less<>> first_copy;
  std::set<std::string, std::less<>> still_drawn;
  for (const FormPlacement& placement : placements) {
    auto copy = copies.find(placement.op_index);
    if (copy == copies.end()) {
      if (!drop.contains(placement.op_index)) still_drawn.insert(placement.name);
      continue;
    }
    // emplace keeps an existing entry, so the earliest copied placement in the list wins.
    first_copy.emplace(placement.name, copy->second);
    std::string name;
    for (uint64_t n = 1;; ++n) {
      name = placement.name + "_r" + std::to_string(n);
      // Both tests are needed: the callback knows the names already in the resources, and the set
      // knows those handed out in this call but not yet bound.
      if (given.count(name) == 0 && !taken(name)) break;
    }
    given.insert(name);
    out.renames.emplace_back(placement.op_index, name);
    out.entries.emplace_back(std::move(name), copy->second);
  }
  for (const auto& [name, copy] : first_copy) {
    if (still_drawn.count(name) == 0) out.entries.emplace_back(name, copy);
  }
  return out;
}

}  // namespace veskar
