/*
 * Finds annotations and form fields whose boxes meet redaction regions, takes them out of the
 * document and then checks that what they held can no longer be reached.
 * annotations_meeting_regions only reads and yields hits; remove_region_annotations takes those
 * hits and edits the document. The removal decides first which ids go, then detaches them from the
 * lists that name them, records what they owned, nulls them and finally walks from the trailer.
 * That order matters: ownership can be read only while the objects still have their dictionaries,
 * and the walk means something only after the edits. A hit whose field structure is irregular is
 * left in place whole rather than removed in part.
 */
#include "veskar/engine/annot_removal.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "veskar/base/work_meter.hpp"

#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

// Entries through which an annotation's or field's visible content and value
// are reached, in this order.
constexpr std::string_view kOwnedValueKeys[] = {"V", "RV", "DV", "AP", "MK", "Contents", "RC", "Opt"};

bool is_owned_value_key(std::string_view key) {
  return std::find(std::begin(kOwnedValueKeys), std::end(kOwnedValueKeys), key) != std::end(kOwnedValueKeys);
}

// catalog_id returns the id the trailer's /Root names, when it is a reference.
std::optional<ObjectId> catalog_id(const Document& doc) {
  const Object* root = doc.trailer().get("Root");
  return root ? root->as_reference() : std::nullopt;
}

// acroform_of returns the catalog's /AcroForm as a dictionary, the catalog
// being reached through a /Root reference.
const Dictionary* acroform_of(const Document& doc) {
  auto root = catalog_id(doc);
  if (!root) return nullptr;
  auto catalog = doc.get_dict(*root);
  if (!catalog) return nullptr;
  return resolve_dict(doc, (*catalog)->get("AcroForm"));
}

// A missing form or flag counts as false. annotations_meeting_regions uses the answer to decide
// whether a widget with no appearance and no value can be passed over: when the flag is true,
// viewers build appearances themselves, so such a widget is still tested against the regions.
bool need_appearances(const Document& doc) {
  const Dictionary* form = acroform_of(doc);
  if (!form) return false;
  const Object* flag = resolve_object(doc, form->get("NeedAppearances"));
  return flag && flag->as_bool() == true;
}

// field_value_found looks for a set /V or /RV on |dict| and its /Parent
// chain, at most kFieldValueSearchMax dictionaries in all.
bool field_value_found(const Document& doc, const Dictionary& dict) {
  const Dictionary* node = &dict;
  // The count is also what ends the search when /Parent entries form a loop, since visited
  // dictionaries are not remembered.
  for (size_t n = 0; node && n < kFieldValueSearchMax; ++n) {
    for (const char* key : {"V", "RV"}) {
      if (const Object* v = node->get(key); v && value_is_set(doc, *v)) return true;
    }
    const Object* parent = node->get("Parent");
    if (!parent) break;
    // A parent may be a reference or a direct dictionary. In both branches something that is not a
    // dictionary gives null, which ends the loop as if the chain stopped there.
    if (parent->as_reference()) {
      node = resolve_dict(doc, parent);
    } else {
      node = parent->as_dict();
    }
  }
  return false;
}

// annotation_rect reads /Rect as four numbers and returns its normalised box
// (a NaN coordinate is ignored by the minima and maxima), or none.
std::optional<Rect> annotation_rect(const Document& doc, const Dictionary& dict) {
  const Object* rect = one_hop(doc, dict.get("Rect"));
  const Array* array = rect ? rect->as_array() : nullptr;
  // Anything but exactly four numbers gives no box, and annotations_meeting_regions then skips the
  // annotation.
  if (!array || array->size() != 4) return std::nullopt;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    const Object* e = one_hop(doc, &(*array)[i]);
    auto n = e ? e->as_number() : std::nullopt;
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  // The corners may be stored in either order: /Rect [200 700 100 650] becomes x0 100, y0 650, x1
  // 200, y1 700. The overlap test relies on x0 <= x1 and y0 <= y1.
  return Rect{std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fmax(v[0], v[2]), std::fmax(v[1], v[3])};
}

// is_annotation_or_field_node: /Type is none of the structural types, and the
// dictionary looks like an annotation or a field.
bool is_annotation_or_field_node(const Document& doc, const Dictionary& dict) {
  // The structural types must be ruled out first, because the test below is loose: a page has
  // /Parent, a page tree node has /Kids and a font has /Subtype, so each would otherwise pass as a
  // field.
  auto type = resolve_name(doc, dict.get("Type"));
  if (type && (*type == "Page" || *type == "Pages" || *type == "Catalog" || *type == "Font" || *type == "XObject")) {
    return false;
  }
  return (type && *type == "Annot") || is_widget_or_field(doc, dict) || dict.has("T") || dict.has("Kids") ||
         dict.has("Parent") || dict.has("Subtype");
}

// dict_by_id returns the dictionary (not a stream's) object |id| leads to.
const Dictionary* dict_by_id(const Document& doc, ObjectId id) {
  auto d = doc.get_dict(id);
  return d ? *d : nullptr;
}

// Collects the catalog, every listed page and the page tree nodes above them, which must never be
// nulled. remove_region_annotations refuses a hit that is in this set and a field subtree that
// overlaps it, so a malformed /Kids pointing at a page cannot take the page away.
ObjectIdSet protected_ids(const Document& doc, const PageList& pages) {
  ObjectIdSet set;
  if (auto root = catalog_id(doc)) set.insert(*root);
  for (ObjectId page : pages.pages) {
    set.insert(page);
    ObjectId cur = page;
    for (size_t n = 0; n < kProtectedAncestorsMax; ++n) {
      auto obj = doc.get(cur);
      const Dictionary* dict = obj ? (*obj)->dict_of() : nullptr;
      if (!dict) break;
      const Object* parent = dict->get("Parent");
      auto parent_id = parent ? parent->as_reference() : std::nullopt;
      // Stopping at an id already in the set ends a looping chain, and it spares later pages the
      // climb through ancestors they share with earlier ones.
      if (!parent_id || set.count(*parent_id)) break;
      set.insert(*parent_id);
      cur = *parent_id;
    }
  }
  return set;
}

// field_chain returns the ids from |widget| up through /Parent references, or
// none when the chain loops, exceeds kFieldChainMax ids, has a /Parent that
// is not a reference, or meets an object that is not a dictionary.
std::optional<std::vector<ObjectId>> field_chain(const Document& doc, ObjectId widget) {
  // The widget is at the front and the topmost ancestor at the back; field_root depends on this
  // order when it compares positions.
  std::vector<ObjectId> chain{widget};
  for (;;) {
    const Dictionary* dict = dict_by_id(doc, chain.back());
    if (!dict) return std::nullopt;
    const Object* parent = dict->get("Parent");
    if (!parent) return chain;
    auto id = parent->as_reference();
    if (!id || std::find(chain.begin(), chain.end(), *id) != chain.end()) return std::nullopt;
    // Tested before the push and after the check for a missing /Parent, so a chain of exactly
    // kFieldChainMax ids is still returned when its last member is the top.
    if (chain.size() == kFieldChainMax) return std::nullopt;
    chain.push_back(*id);
  }
}

// field_root returns the chain member whose subtree holds the widget's value:
// the first member with /T, or, higher up, the topmost member that carries a
// value.
ObjectId field_root(const Document& doc, const std::vector<ObjectId>& chain) {
  // Stays 0, the widget itself, when no member has /T.
  size_t i_t = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    const Dictionary* d = dict_by_id(doc, chain[i]);
    if (d && d->has("T")) {
      i_t = i;
      break;
    }
  }
  size_t root = i_t;
  // Scans from the top down, so the first value met is the topmost. With /T at position 1 and /V
  // at position 3 the root is 3, and the siblings that share that value go too. With /V only at
  // position 0, the maximum keeps the root at 1, so the root never falls below the named field.
  for (size_t i = chain.size(); i-- > 0;) {
    const Dictionary* d = dict_by_id(doc, chain[i]);
    if (d && (d->has("V") || d->has("RV") || d->has("DV"))) {
      root = std::max(i_t, i);
      break;
    }
  }
  return chain[root];
}

// field_subtree returns every id below |root| through /Kids, or none when a
// bound is reached or a node is not an annotation-or-field dictionary.
std::optional<ObjectIdSet> field_subtree(const Document& doc, ObjectId root) {
  // The set includes |root| itself. The caller needs that: a widget that is its own root must be
  // found in its own subtree.
  ObjectIdSet subtree;
  std::vector<std::pair<ObjectId, size_t>> stack{{root, 0}};
  // Counts the root and every /Kids entry, repeats included, before any is pushed. This bounds the
  // stack as well as the set: a root with kFieldSubtreeMaxNodes kids already reaches the limit and
  // is refused.
  size_t count = 1;
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    if (depth > kFieldSubtreeMaxDepth || subtree.size() > kFieldSubtreeMaxNodes) return std::nullopt;
    // A node listed twice, or one that leads back to an ancestor, is taken once, so a loop in
    // /Kids ends here.
    if (subtree.count(id)) continue;
    const Dictionary* dict = dict_by_id(doc, id);
    if (!dict || !is_annotation_or_field_node(doc, *dict)) return std::nullopt;
    subtree.insert(id);
    const Object* kids_entry = dict->get("Kids");
    if (!kids_entry) continue;
    const Array* kids = resolve_array(doc, kids_entry);
    if (!kids) return std::nullopt;
    count += kids->size();
    if (count >= kFieldSubtreeMaxNodes + 1) return std::nullopt;
    for (const Object& kid : *kids) {
      auto kid_id = kid.as_reference();
      // A direct kid has no id that could be nulled or filtered out of the lists, so the whole
      // field is given up.
      if (!kid_id) return std::nullopt;
      stack.push_back({*kid_id, depth + 1});
    }
  }
  return subtree;
}

// without_ids returns |array| less the references whose ids are in |ids|.
Array without_ids(const Array& array, const ObjectIdSet& ids, size_t* dropped = nullptr) {
  Array out;
  for (const Object& e : array) {
    // Direct elements have no id and are kept, as are references outside |ids|, in their old
    // order.
    auto id = e.as_reference();
    if (id && ids.count(*id)) {
      if (dropped) ++*dropped;
      continue;
    }
    out.push_back(e);
  }
  return out;
}

// filter_array_entry drops the references in |ids| from the array under
// |key| of |dict|: a direct array is replaced in |dict| (even when nothing
// was dropped), a referenced array object is replaced in the document, any
// other value is left alone.
void filter_array_entry(Document& doc, Dictionary& dict, std::string_view key, const ObjectIdSet& ids) {
  Object* entry = dict.get(key);
  if (!entry) return;
  if (const Array* direct = entry->as_array()) {
    // The filtered array is built in full before it is set, because |direct| points into the very
    // entry that set replaces.
    Array filtered = without_ids(*direct, ids);
    dict.set(key, Object(std::move(filtered)));
    return;
  }
  if (auto ref = entry->as_reference()) {
    auto target = doc.get_mut(*ref);
    if (!target) return;
    // The array object keeps its id, so every other holder of that reference sees the filtered
    // list too.
    if (Array* array = (*target)->as_array()) *array = without_ids(*array, ids);
  }
}

// mutable_dict returns the dictionary object |id| leads to, for editing.
Dictionary* mutable_dict(Document& doc, ObjectId id) {
  auto obj = doc.get_mut(id);
  return obj ? (*obj)->as_dict() : nullptr;
}

// owned holds the ids reached from the removed dictionaries' value entries, less the removed ids
// themselves. direct_refs holds the ids those values name at their outermost levels; it serves to
// tell a stream the annotation pointed at from a font program that merely lay further down.
struct OwnedContent {
  ObjectIdSet owned;
  ObjectIdSet direct_refs;
};

// Looks two dictionary levels deep, enough for an appearance with states: /AP << /N << /Yes 12 0 R
// /Off 13 0 R >> >> gives 12 and 13. Arrays are not looked into here.
void note_direct_refs(const Object& value, ObjectIdSet& out) {
  if (auto id = value.as_reference()) {
    out.insert(*id);
    return;
  }
  const Dictionary* d = value.as_dict();
  if (!d) return;
  for (const DictEntry& e : d->entries()) {
    if (auto id = e.value.as_reference()) out.insert(*id);
    if (const Dictionary* inner = e.value.as_dict()) {
      for (const DictEntry& ie : inner->entries()) {
        if (auto id = ie.value.as_reference()) out.insert(*id);
      }
    }
  }
}

OwnedContent owned_content(const Document& doc, const std::vector<Dictionary>& removed_dicts,
                           const ObjectIdSet& removal, const ObjectIdSet& protect) {
  OwnedContent out;
  for (const Dictionary& dict : removed_dicts) {
    for (const DictEntry& e : dict.entries()) {
      if (!is_owned_value_key(e.key)) continue;
      note_direct_refs(e.value, out.direct_refs);
      // The walk starts from the value, not from the dictionary that holds it, so links such as
      // /Parent or /P do not draw the rest of the document into the owned set. The set is shared
      // by all the walks and grows from one to the next.
      walk_reachable(doc, {&e.value}, out.owned, &protect, [](const Dictionary&) {});
    }
  }
  // The removed objects are nulled by the caller and hold nothing afterwards, so they need no
  // check of their own.
  for (ObjectId id : removal) out.owned.erase(id);
  return out;
}

// Uses its own stack instead of recursion, so deeply nested arrays cannot exhaust the call stack.
// References are not followed; the caller judges each owned object under its own id.
bool array_holds_string(const Array& array) {
  std::vector<const Array*> stack{&array};
  while (!stack.empty()) {
    const Array* a = stack.back();
    stack.pop_back();
    for (const Object& e : *a) {
      if (e.as_string()) return true;
      if (const Array* inner = e.as_array()) stack.push_back(inner);
    }
  }
  return false;
}

// carries_content: whether object |obj| of the owned set would leak what the
// removed annotation showed or held, were it still reachable.
bool carries_content(const Document& doc, const Object& obj, ObjectId id, const ObjectIdSet& shared_fonts) {
  if (obj.as_string()) return true;
  if (const Array* a = obj.as_array()) return array_holds_string(*a);
  if (const Dictionary* d = obj.as_dict()) {
    auto type = resolve_name(doc, d->get("Type"));
    // Font and graphics state dictionaries can hold strings of their own, such as a descriptor's
    // /CharSet, which describe the resource and not what the annotation said.
    if (type && (*type == "Font" || *type == "FontDescriptor" || *type == "Encoding" || *type == "ExtGState")) {
      return false;
    }
    for (const DictEntry& e : d->entries()) {
      if (e.value.as_string()) return true;
      if (const Array* a = e.value.as_array(); a && array_holds_string(*a)) return true;
    }
    return false;
  }
  if (const Stream* s = obj.as_stream()) {
    auto subtype = resolve_name(doc, s->dict.get("Subtype"));
    // Images and forms can be drawn, so they count whatever else uses them. Other streams count
    // too, unless shared_fonts lists them as font programs.
    if (subtype && (*subtype == "Image" || *subtype == "Form")) return true;
    return !shared_fonts.count(id);
  }
  return false;
}

}  // namespace

// Walks the smaller set and looks up in the larger. Both choices use the same comparison, so sets
// of equal size still give two different references. An empty set is disjoint from any other.
bool id_sets_disjoint(const ObjectIdSet& a, const ObjectIdSet& b) {
  const ObjectIdSet& small = a.size() <= b.size() ? a : b;
  const ObjectIdSet& large = a.size() <= b.size() ? b : a;
  for (ObjectId id : small) {
    if (large.count(id)) return false;
  }
  return true;
}

// Returns the annotations of one page that can show something and whose box meets a region, in the
// order of /Annots. A page or list that cannot be read gives no hits. The entry is kept as it
// stood in the list, reference or direct dictionary, because remove_region_annotations handles the
// two differently.
std::vector<AnnotationHit> annotations_meeting_regions(const Document& doc, ObjectId page,
                                                       std::span<const Rect> regions) {
  std::vector<AnnotationHit> hits;
  const bool appearances_built = need_appearances(doc);
  auto page_obj = doc.get(page);
  const Dictionary* page_dict = page_obj ? (*page_obj)->dict_of() : nullptr;
  if (!page_dict) return hits;
  const Object* annots_obj = one_hop(doc, page_dict->get("Annots"));
  const Array* annots = annots_obj ? annots_obj->as_array() : nullptr;
  if (!annots) return hits;
  // An annotation the list names more than once is one object, judged once;
  // each entry looked at is charged to the job's work meter.
  std::set<ObjectId> listed;
  WorkCharge entries(WorkKind::Objects);
  for (const Object& entry : *annots) {
    // When the meter refuses the charge the loop stops, and the hits found so far are returned.
    if (!entries.add()) break;
    // Direct dictionaries have no id to compare, so each of them is judged on its own.
    if (auto ref = entry.as_reference(); ref && !listed.insert(*ref).second) continue;
    const Dictionary* dict = nullptr;
    if (entry.as_reference()) {
      dict = resolve_dict(doc, &entry);
    } else {
      dict = entry.as_dict();
    }
    if (!dict) continue;
    const bool has_ap = dict->has("AP");
    const bool wf = is_widget_or_field(doc, *dict);
    if (!has_ap && !wf) continue;
    // A field with no appearance and no value draws nothing unless viewers build appearances. An
    // empty text box without /AP is skipped here, while the same box with a /V on its parent goes
    // on to the region test.
    if (wf && !appearances_built && !has_ap && !field_value_found(doc, *dict)) continue;
    auto box = annotation_rect(doc, *dict);
    if (!box) continue;
    for (const Rect& r : regions) {
      // The comparisons include equality, so touching edges count as meeting: a box ending at x
      // 200 meets a region starting at x 200.
      if (box->x0 <= r.x1 && box->x1 >= r.x0 && box->y0 <= r.y1 && box->y1 >= r.y0) {
        hits.push_back({page, entry});
        break;
      }
    }
  }
  return hits;
}

// Removes the hits, with a whole field subtree for each widget, and reports how many list entries
// and fields went and whether anything of them can still be reached. The page list and protected
// ids are taken once at the start, before any edit.
AnnotationRemoval remove_region_annotations(Document& doc, std::span<const AnnotationHit> hits) {
  AnnotationRemoval result;
  if (hits.empty()) return result;

  const Dictionary* form = acroform_of(doc);
  // An XFA form describes its fields a second time in its own XML, so with one present widgets and
  // fields are left in place; plain annotations are still removed.
  const bool xfa = form && form->has("XFA");
  const PageList pages = page_list(doc);
  const ObjectIdSet protect = protected_ids(doc, pages);

  ObjectIdSet removal;
  std::vector<ObjectId> field_roots;
  // Direct dictionaries have no id, so they are kept as copies with their page and later matched
  // by equality.
  std::vector<std::pair<ObjectId, Dictionary>> direct_hits;

  for (const AnnotationHit& hit : hits) {
    if (const Dictionary* direct = hit.entry.as_dict()) {
      if (!is_widget_or_field(doc, *direct)) direct_hits.emplace_back(hit.page, *direct);
      continue;
    }
    auto id = hit.entry.as_reference();
    if (!id) continue;
    const Dictionary* dict = dict_by_id(doc, *id);
    if (!dict || protect.count(*id) || !is_annotation_or_field_node(doc, *dict)) continue;
    if (!is_widget_or_field(doc, *dict)) {
      removal.insert(*id);
      continue;
    }
    if (xfa) continue;
    auto chain = field_chain(doc, *id);
    if (!chain) continue;
    const ObjectId root = field_root(doc, *chain);
    auto subtree = field_subtree(doc, root);
    // The field goes only if its subtree was read in full, contains this widget and touches
    // nothing protected. If widget 7 names field 5 as /Parent but the /Kids of 5 list only 6, the
    // subtree is 5 and 6, lacks 7, and all three stay.
    if (!subtree || !subtree->count(*id) || !id_sets_disjoint(*subtree, protect)) continue;
    // Several hits can lead to one root, as with two buttons of a group; it is recorded once.
    if (std::find(field_roots.begin(), field_roots.end(), root) == field_roots.end()) field_roots.push_back(root);
    removal.insert(subtree->begin(), subtree->end());
  }

  // Must run before the nulling, as it reads the dictionaries. Nodes without /T are not counted:
  // one named radio field with three unnamed widgets is one field here, though up to three
  // annotations.
  for (ObjectId id : removal) {
    auto obj = doc.get(id);
    const Dictionary* d = obj ? (*obj)->dict_of() : nullptr;
    if (d && d->has("T") && (d->has("FT") || is_widget_or_field(doc, *d))) ++result.fields_removed;
  }

  // Detach: parents' /Kids, the form's /Fields and /CO, the pages' /Annots.
  for (ObjectId root : field_roots) {
    // Only the root has a parent that stays in the document; everything below it is removed
    // together with it.
    const Dictionary* d = dict_by_id(doc, root);
    const Object* parent = d ? d->get("Parent") : nullptr;
    auto parent_id = parent ? parent->as_reference() : std::nullopt;
    if (!parent_id) continue;
    if (Dictionary* parent_dict = mutable_dict(doc, *parent_id)) {
      filter_array_entry(doc, *parent_dict, "Kids", removal);
    }
  }
  if (auto root = catalog_id(doc)) {
    if (Dictionary* catalog = mutable_dict(doc, *root)) {
      Object* acroform = catalog->get("AcroForm");
      if (acroform && acroform->as_reference()) {
        if (Dictionary* form_dict = mutable_dict(doc, *acroform->as_reference())) {
          filter_array_entry(doc, *form_dict, "Fields", removal);
          filter_array_entry(doc, *form_dict, "CO", removal);
        }
      } else if (acroform && acroform->as_dict()) {
        // A direct form dictionary lies inside the catalog, so it is edited as a copy and set
        // back. Where /Fields or /CO is itself a reference, filter_array_entry changes that array
        // object and the copy keeps the reference.
        Dictionary copy = *acroform->as_dict();
        filter_array_entry(doc, copy, "Fields", removal);
        filter_array_entry(doc, copy, "CO", removal);
        catalog->set("AcroForm", Object(std::move(copy)));
      }
    }
  }
  // Goes through every page, not just those with hits, because a removed field may have widgets on
  // other pages.
  for (ObjectId page : pages.pages) {
    Dictionary* page_dict = mutable_dict(doc, page);
    if (!page_dict) continue;
    Object* annots = page_dict->get("Annots");
    if (!annots) continue;
    const Array* array = nullptr;
    auto annots_ref = annots->as_reference();
    if (annots_ref) {
      // When two pages share one array object, the first pass replaces it and the second finds
      // nothing left to drop by id, so those entries are counted once.
      const Object* target = doc.find(*annots_ref);
      array = target ? target->as_array() : nullptr;
    } else {
      array = annots->as_array();
    }
    if (!array) continue;
    Array kept;
    size_t dropped = 0;
    for (const Object& e : *array) {
      auto id = e.as_reference();
      bool drop = id && removal.count(*id);
      if (const Dictionary* d = e.as_dict()) {
        for (const auto& [hit_page, hit_dict] : direct_hits) {
          // The page must match as well, so an equal dictionary on another page stays. Equal
          // copies on the same page all go.
          if (hit_page == page && hit_dict == *d) {
            drop = true;
            break;
          }
        }
      }
      if (drop) {
        ++dropped;
      } else {
        kept.push_back(e);
      }
    }
    if (dropped == 0) continue;
    result.annotations_removed += dropped;
    if (annots_ref) {
      // A referenced list is replaced under its own id, even by an empty array, since the page
      // still points at it. An empty direct list is dropped from the page instead.
      doc.set(*annots_ref, Object(std::move(kept)));
    } else if (kept.empty()) {
      page_dict->remove("Annots");
    } else {
      page_dict->set("Annots", Object(std::move(kept)));
    }
  }

  // What the removed objects owned, taken before they are nulled.
  std::vector<Dictionary> removed_dicts;
  for (ObjectId id : removal) {
    if (auto d = dict_copy_of(doc, id)) removed_dicts.push_back(std::move(*d));
  }
  for (const auto& [page, dict] : direct_hits) removed_dicts.push_back(dict);
  const OwnedContent owned = owned_content(doc, removed_dicts, removal, protect);

  // Nulling comes on top of detaching: a reference that no list above covered now leads to null
  // instead of the old content.
  for (ObjectId id : removal) doc.set(id, Object::null());

  // No hit was accepted, so the walk through the whole document is spared.
  if (removal.empty() && direct_hits.empty()) return result;

  // Proof: nothing that still leads to a removed field, and no owned content
  // left reachable from the trailer.
  ObjectIdSet reachable;
  bool parent_points_at_removed = false;
  std::vector<const Object*> roots;
  for (const DictEntry& e : doc.trailer().entries()) roots.push_back(&e.value);
  walk_reachable(doc, std::move(roots), reachable, nullptr, [&](const Dictionary& d) {
    const Object* parent = d.get("Parent");
    auto id = parent ? parent->as_reference() : std::nullopt;
    // Catches a dictionary still in use that names a removed object as its parent, for example a
    // widget that the field's /Kids never listed.
    if (id && removal.count(*id)) parent_points_at_removed = true;
  });
  if (parent_points_at_removed) {
    result.still_reachable = true;
    return result;
  }
  // Font programs that some font descriptor names. An owned stream found here is normally a font
  // the rest of the document uses too, so its being reachable gives nothing away.
  ObjectIdSet shared_fonts;
  for (const auto& [id, obj] : doc.objects()) {
    const Dictionary* d = obj.dict_of();
    if (!d || resolve_name(doc, d->get("Type")) != std::optional<std::string>("FontDescriptor")) continue;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
      const Object* f = d->get(key);
      auto ref = f ? f->as_reference() : std::nullopt;
      // A stream that a removed value names directly is not excused, even if a descriptor also
      // calls it a font program.
      if (ref && !owned.direct_refs.count(*ref)) shared_fonts.insert(*ref);
    }
  }
  for (ObjectId id : owned.owned) {
    // Owned objects that nothing leads to any more are passed over. One still reached, such as an
    // appearance form another annotation also uses, is judged by carries_content, and the first
    // that counts settles the result.
    if (!reachable.count(id)) continue;
    const Object* obj = doc.find(id);
    if (obj && carries_content(doc, *obj, id, shared_fonts)) {
      result.still_reachable = true;
      break;
    }
  }
  return result;
}

// |page_index| counts from zero and the text from one, so index 0 reads as page 1.
std::string annotation_recheck_warning(size_t page_index, size_t count) {
  return "page " + std::to_string(page_index + 1) + ": " + std::to_string(count) +
         " annotation/form-field value(s) intersect a redaction region and were NOT redacted (content lives in "
         "the annotation or field /V, not the page) \xE2\x80\x94 flatten or remove these fields and re-verify";
}

std::string annotation_still_reachable_warning() {
  return "annotation/form-field content under a redaction region was removed, but part of it is still reachable "
         "from elsewhere in the document (a shared value or appearance, or a field that still points at it) "
         "\xE2\x80\x94 this output is not proven clean; flatten or remove these fields in the source and re-verify";
}

std::optional<std::string> annotation_removal_disclosure(const AnnotationRemoval& removal) {
  // Either count alone is enough for a disclosure, since the two are gathered separately: one from
  // the page lists, the other from the removed objects.
  if (removal.annotations_removed == 0 && removal.fields_removed == 0) return std::nullopt;
  std::string text = "removed " + std::to_string(removal.annotations_removed) +
                     " annotation(s) that met a redaction region (their content is drawn from the annotation, "
                     "not the page)";
  if (removal.fields_removed != 0) {
    text += ", including " + std::to_string(removal.fields_removed) +
            " form field(s): a removed field is removed everywhere it appears, with its value, and so are fields "
            "grouped under a parent that holds the value";
  }
  return text;
}

}  // namespace veskar
