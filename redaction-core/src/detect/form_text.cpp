/*
 * Gathers the text that forms show, following forms placed inside forms. For each placement it
 * finds the form by name, loads its operations, chooses its resources and fonts, interprets its
 * text and then recurses into the forms that text run placed. The FormTextWalk carries what all
 * levels share: the results, the caches, the stack of enclosing forms and the running totals. Its
 * incomplete flag is raised when something could not be followed or mapped, and is not cleared
 * here, so one failure deep down marks the whole walk.
 */
#include "veskar/detect/form_text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "veskar/base/work_meter.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

namespace {

// FoundXObject: where a placement's name led.
struct FoundXObject {
  const Object* entry = nullptr;  // as stored; nullptr when no dictionary holds the name
  bool passed_over = false;       // an /XObject entry that is not a dictionary was skipped
};

// When no entry is found, passed_over tells a name that is simply absent from one that a skipped
// /XObject value might have held.
FoundXObject find_xobject(const Document& doc, std::span<const Dictionary* const> resources, std::string_view name) {
  FoundXObject found;
  for (const Dictionary* dict : resources) {
    const Object* category = dict->get("XObject");
    if (category == nullptr) continue;
    const Dictionary* xobjects = resolve_dict(doc, category);
    if (xobjects == nullptr) {
      found.passed_over = true;
      continue;
    }
    if ((found.entry = xobjects->get(name)) != nullptr) return found;
  }
  return found;
}

PageFonts fonts_of(const Document& doc, const Dictionary& resources) {
  FontResources read = resource_fonts(doc, resources);
  return PageFonts{std::move(read.fonts), !read.unreadable};
}

}  // namespace

// Every font in the resources is tested, used or not, so one unverified cmap fails text that never
// selects that font. The glyphs are then checked one by one.
bool text_fully_mapped(const PageFonts& fonts, std::span<const ShownText> shown) {
  if (!fonts.complete) return false;
  for (const auto& [name, font] : fonts.fonts) {
    if (font->cmap_unverified) return false;
  }
  for (const ShownText& text : shown) {
    for (const ShownItem& item : text.items) {
      const auto* glyph = std::get_if<PlacedGlyph>(&item);
      if (glyph != nullptr && glyph->unmappable) return false;
    }
  }
  return true;
}

void collect_form_texts(FormTextWalk& walk, std::span<const Dictionary* const> resources, const PageFonts& fonts,
                        std::span<const FormPlacement> placements, std::span<const TextParams> states,
                        const PaintKey& key_path, size_t depth) {
  const Document& doc = *walk.document;
  // placements[p] and states[p] describe the same drawing; entries beyond the shorter list are
  // left out.
  const size_t count = std::min(placements.size(), states.size());
  for (size_t p = 0; p < count; ++p) {
    if (work_stopped()) {
      walk.incomplete = true;
      return;
    }
    const FormPlacement& placement = placements[p];
    const FoundXObject found = find_xobject(doc, resources, placement.name);
    if (found.entry == nullptr) {
      if (found.passed_over) walk.incomplete = true;
      continue;
    }
    const std::optional<ObjectId> ref = found.entry->as_reference();
    const Object* value = resolve_object(doc, found.entry);
    if (value == nullptr) {
      walk.incomplete = true;
      continue;
    }
    const Stream* stream = value->as_stream();
    if (stream == nullptr) continue;
    const std::optional<std::string> subtype = resolve_name(doc, stream->dict.get("Subtype"));
    if (!subtype) {
      walk.incomplete = true;
      continue;
    }
    if (*subtype != "Form") continue;  // an image shows no text
    // Tested after the subtype, so an image at this level does not mark the walk incomplete. A
    // form exactly at the maximum depth is still read.
    if (depth > kFormTextMaxDepth) {
      walk.incomplete = true;
      continue;
    }

    std::shared_ptr<const FormContent> form;
    // A direct form has no id to cache it by or to look for among the ancestors; it is loaded anew
    // at each drawing, and the depth limit bounds its nesting.
    if (!ref) {
      if (std::optional<FormContent> direct = load_form_content(doc, *stream, *walk.form_cache))
        form = std::make_shared<const FormContent>(std::move(*direct));
    } else if (std::find(walk.ancestors.begin(), walk.ancestors.end(), *ref) != walk.ancestors.end()) {
      walk.incomplete = true;  // a form that draws itself
      continue;
    } else {
      form = cached_form_content(doc, *ref, *stream, *walk.form_cache);
    }
    if (!form) {
      walk.incomplete = true;
      continue;
    }
    if (form->partial) walk.incomplete = true;

    const uint64_t operations = form->operations->size();
    // Repeated drawings count each time, because each is interpreted again. The walk goes on after
    // a refusal: with a limit of 100 and 90 read, a form of 20 is skipped but a later one of 5
    // still fits.
    if (walk.operations_read + operations > kFormTextMaxOperations) {
      walk.incomplete = true;
      continue;
    }
    walk.operations_read += operations;

    std::vector<const Dictionary*> own_resources;
    std::shared_ptr<const PageFonts> own_fonts;
    if (const Dictionary* own = resolve_dict(doc, stream->dict.get("Resources"))) {
      own_resources.push_back(own);
      if (ref) {
        auto cached = walk.font_cache.find(*ref);
        if (cached == walk.font_cache.end())
          cached = walk.font_cache.emplace(*ref, std::make_shared<const PageFonts>(fonts_of(doc, *own))).first;
        own_fonts = cached->second;
      } else {
        own_fonts = std::make_shared<const PageFonts>(fonts_of(doc, *own));
      }
    }
    // Resources and fonts switch together: own_fonts is set exactly when the form has its own
    // dictionary. Without one, the form uses those of the content that placed it.
    const std::span<const Dictionary* const> form_resources =
        own_fonts ? std::span<const Dictionary* const>(own_resources) : resources;
    const PageFonts& form_fonts = own_fonts ? *own_fonts : fonts;

    // The form's own matrix applies first, then the placement's: with a scale of 2 and a shift of
    // 100, x = 10 becomes 120, not 220.
    const Matrix ctm = matrix_concat(form->matrix, placement.ctm);
    InterpretedText text = interpret_text(*form->operations, form_fonts.fonts, ctm, states[p]);
    if (!text.shown.empty() && !text_fully_mapped(form_fonts, text.shown)) walk.incomplete = true;

    // Each drawing of a form places its glyphs anew, each a record of its
    // own in every reading of the page: one small form drawn a hundred
    // thousand times is millions of glyphs. The glyphs forms place on one
    // page are bounded as one show's are, and past the bound the job's work
    // meter is spent, so the job ends saying what there was too much of.
    for (const ShownText& shown : text.shown) walk.items_placed += shown.items.size();
    if (walk.items_placed > kMaxShowItems) {
      charge_work(WorkKind::Glyphs, UINT64_MAX);
      walk.incomplete = true;
      return;
    }

    // Keys are paths of operation indexes. From an empty key_path, a form placed by operation 7
    // that shows text at its operation 3 gives the key {7, 3}.
    PaintKey form_key = key_path;
    form_key.push_back(placement.op_index);
    // Only a form that was read whole and has an id is named as the source.
    const std::optional<ObjectId> source = ref && !form->partial ? ref : std::nullopt;
    for (ShownText& shown : text.shown) {
      PaintKey key = form_key;
      key.push_back(shown.op_index);
      walk.texts.push_back(FormText{std::move(key), std::move(shown), source});
    }

    // Popped again after the descent, so the list holds just the forms now being drawn. A form
    // placed twice side by side is therefore not taken for one that draws itself.
    if (ref) walk.ancestors.push_back(*ref);
    collect_form_texts(walk, form_resources, form_fonts, text.forms, text.form_states, form_key, depth + 1);
    if (ref) walk.ancestors.pop_back();
  }
}

}  // namespace veskar
