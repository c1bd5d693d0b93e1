/*
 * Removes bookmarks, form tooltips and export names, tag titles and annotation descriptions, and
 * words a notice of what went. remove_bookmarks_and_tooltips collects every label source first and
 * then edits the holding objects by id. Annotations written directly in a page's list have no id,
 * so a second pass over the pages handles them. The resulting tally is what
 * bookmark_tooltip_notice turns into text.
 */
#include "veskar/engine/bookmark_tooltip_strip.hpp"

#include <string_view>
#include <utility>

#include "veskar/detect/text_string.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

struct KindText {
  std::string_view key;  // the entry removed from the holding object
  std::string_view one;
  std::string_view several;
};

// The key for bookmarks belongs to the catalog; the others belong to the object that holds the
// label. annotation_description leaves the switch and takes the final return, so every path
// returns a value.
KindText kind_text(LabelKind kind) {
  switch (kind) {
    case LabelKind::bookmark_title:
      return {"Outlines", "bookmark title", "bookmark titles"};
    case LabelKind::form_tooltip:
      return {"TU", "form tooltip", "form tooltips"};
    case LabelKind::form_export_name:
      return {"TM", "form export name", "form export names"};
    case LabelKind::tag_title:
      return {"T", "tag title", "tag titles"};
    case LabelKind::annotation_description:
      break;
  }
  return {"Contents", "annotation description", "annotation descriptions"};
}

// strip_direct_annotation_descriptions removes /Contents from the direct
// annotation dictionaries of every page's direct /Annots array, comments
// and empty descriptions excepted; returns how many it removed.
uint64_t strip_direct_annotation_descriptions(Document& doc) {
  uint64_t removed = 0;
  for (const auto& [number, page] : numbered_pages(doc)) {
    Object* page_obj = doc.find_mut(page);
    Dictionary* page_dict = page_obj != nullptr ? page_obj->as_dict() : nullptr;
    if (page_dict == nullptr) continue;
    const Object* annots = page_dict->get("Annots");
    const Array* items = annots != nullptr ? annots->as_array() : nullptr;
    if (items == nullptr) continue;
    // Edits go to a copy that is set back only if something was removed, so other pages keep their
    // list untouched.
    Array copy = *items;
    uint64_t on_page = 0;
    for (Object& item : copy) {
      Dictionary* annot = item.as_dict();
      if (annot == nullptr) continue;
      auto subtype = resolve_name(doc, annot->get("Subtype"));
      // An annotation without a readable /Subtype is not taken for a comment, so its description
      // goes.
      if (subtype && is_markup_subtype(*subtype)) continue;
      if (decode_text_string(doc, annot->get("Contents")).kind == DecodedText::Kind::Absent) continue;
      if (annot->remove("Contents")) ++on_page;
    }
    if (on_page != 0) {
      page_dict->set("Annots", Object(std::move(copy)));
      removed += on_page;
    }
  }
  return removed;
}

}  // namespace

LabelTally remove_bookmarks_and_tooltips(Document& doc) {
  const LabelSources collected = collect_label_sources(doc);
  LabelTally tally;
  bool visit_direct_annotations = false;
  for (const LabelSource& source : collected.sources) {
    if (source.kind == LabelKind::bookmark_title) {
      // Titles are counted one by one but not edited singly; dropping /Outlines below removes them
      // all at once.
      ++tally[LabelKind::bookmark_title];
      continue;
    }
    if (!source.location.object) {
      // Without an object id there is nothing to look up, so the pass over direct annotations is
      // requested once, however many sources ask for it.
      if (source.kind == LabelKind::annotation_description) visit_direct_annotations = true;
      continue;
    }
    auto holder = doc.get_mut(*source.location.object);
    Dictionary* dict = holder ? holder.value()->as_dict() : nullptr;
    // Counted only when the entry was really there to remove, so two sources naming the same entry
    // add one.
    if (dict != nullptr && dict->remove(kind_text(source.kind).key)) ++tally[source.kind];
  }
  if (tally.count(LabelKind::bookmark_title) != 0) {
    if (Dictionary* catalog = catalog_mut(doc)) catalog->remove("Outlines");
  }
  if (visit_direct_annotations) {
    if (uint64_t removed = strip_direct_annotation_descriptions(doc); removed != 0) {
      // Adds to the descriptions already removed by id, so the tally covers both kinds.
      tally[LabelKind::annotation_description] += removed;
    }
  }
  return tally;
}

// Gives no notice when nothing was removed. A tally of one bookmark title and three form tooltips
// lists "1 bookmark title" and "3 form tooltips", the singular being used for a count of exactly
// one.
std::optional<std::string> bookmark_tooltip_notice(const LabelTally& tally) {
  std::string items;
  for (const auto& [kind, count] : tally) {
    if (count == 0) continue;
    const KindText text = kind_text(kind);
    if (!items.empty()) items += ", ";
    items += std::to_string(count) + " " + std::string(count == 1 ? text.one : text.several);
  }
  if (items.empty()) return std::nullopt;
  return "the option to remove all bookmarks and tooltips was used: removed " + items +
         " — the redacted copy has no bookmarks, and form fields, tags and links lost these descriptions";
}

}  // namespace veskar
