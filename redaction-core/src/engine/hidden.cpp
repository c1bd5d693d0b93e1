/*
 * Strips the parts of a document that can carry text without being drawn as page content:
 * metadata, markup annotations, signer details, thumbnails, actions, dead links and embedded
 * files. Each strip edits the Document in place, and most first collect ids or copies and change
 * objects afterwards, so that no walk runs over data being replaced. An object that something
 * still references is emptied or set to null where a deletion would leave a dangling reference.
 * Dead links must be stripped after document actions, because a link only becomes dead once its /A
 * is gone.
 */
#include "veskar/engine/hidden.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "hidden_walks.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

using hidden_walks::for_each_dict_in;
using hidden_walks::for_each_document_dict;

// ---- walks ---------------------------------------------------------------------

// blank_in_place empties a string, array, dictionary or stream, keeping its
// kind so that references to it stay valid.
void blank_in_place(Object& obj) {
  // Other kinds, such as numbers and names, are left as they are.
  switch (obj.kind()) {
    case ObjectKind::String:
      obj = Object::string("");
      break;
    case ObjectKind::Array:
      obj = Object(Array{});
      break;
    case ObjectKind::Dictionary:
      obj = Object(Dictionary{});
      break;
    case ObjectKind::Stream: {
      Stream empty;
      // The new stream has no data, so its /Length has to say 0.
      empty.dict.set("Length", Object::integer(0));
      obj = Object(std::move(empty));
      break;
    }
    default:
      break;
  }
}

// catalog_names_mut returns the catalog's /Names dictionary for editing,
// written in the catalog or as a reference to a dictionary object.
Dictionary* catalog_names_mut(Document& doc) {
  // Null covers a lost catalog, an absent /Names, a reference that does not resolve and a value
  // that is not a dictionary. The pointer leads into the document, so callers use it at once.
  Dictionary* catalog = catalog_mut(doc);
  if (catalog == nullptr) return nullptr;
  Object* names = catalog->get("Names");
  if (names == nullptr) return nullptr;
  if (auto ref = names->as_reference()) {
    auto target = doc.get_mut(*ref);
    return target ? target.value()->as_dict() : nullptr;
  }
  return names->as_dict();
}

Dictionary* page_dict_mut(Document& doc, ObjectId page) {
  Object* obj = doc.find_mut(page);
  return obj != nullptr ? obj->as_dict() : nullptr;
}

// AnnotsEdit: what filter_page_annots dropped: how many elements, and the
// ids of the dropped references.
struct AnnotsEdit {
  uint64_t dropped = 0;
  std::vector<ObjectId> dropped_refs;
};

// filter_page_annots drops the elements of page |page|'s /Annots (a direct
// array or a reference to an array object) that |drop| accepts and stores
// the rest back: a referenced array object is replaced, a direct /Annots
// set, or removed when nothing is left. Other /Annots are left alone.
template <class Drop>
AnnotsEdit filter_page_annots(Document& doc, ObjectId page, Drop&& drop) {
  AnnotsEdit edit;
  // The pointers taken from here on lead into the document, so nothing may be edited until the
  // loop below has copied the surviving elements into its own array.
  const Dictionary* dict = doc.get_dict(page).ok() ? doc.get_dict(page).value() : nullptr;
  if (dict == nullptr) return edit;
  const Object* annots = dict->get("Annots");
  if (annots == nullptr) return edit;
  std::optional<ObjectId> array_id = annots->as_reference();
  const Array* items = nullptr;
  if (array_id) {
    const Object* target = doc.find(*array_id);
    items = target != nullptr ? target->as_array() : nullptr;
  } else {
    items = annots->as_array();
  }
  if (items == nullptr) return edit;

  Array kept;
  for (const Object& item : *items) {
    if (drop(item)) {
      // A directly written annotation counts as dropped but has no id to report. Dropping one
      // reference to object 6 and one direct dictionary gives dropped = 2 and dropped_refs = {6}.
      ++edit.dropped;
      if (auto ref = item.as_reference()) edit.dropped_refs.push_back(*ref);
    } else {
      kept.push_back(item);
    }
  }
  if (edit.dropped == 0) return edit;
  // A referenced array is replaced under its own id even when nothing is left, because /Annots,
  // and perhaps other objects, still point at it.
  if (array_id) {
    doc.set(*array_id, Object(std::move(kept)));
  } else if (Dictionary* page_dict = page_dict_mut(doc, page)) {
    if (kept.empty()) {
      page_dict->remove("Annots");
    } else {
      page_dict->set("Annots", Object(std::move(kept)));
    }
  }
  return edit;
}

constexpr std::array<std::string_view, 5> kSignerEntries = {"Name", "ContactInfo", "Reason", "Location", "M"};
// Trailer entries that strip_signature_identity passes over. The others are searched because a
// value written directly in the trailer is not among the document's numbered objects.
constexpr std::array<std::string_view, 6> kUntouchedTrailerKeys = {"Root", "Size", "ID", "Encrypt", "Info", "Prev"};

// without_signer_identity returns a copy of |obj| whose signature
// dictionaries have lost the signer entries.
Object without_signer_identity(const Document& doc, const Object& obj) {
  // The edit is made on a copy, so the caller decides when the stored object is replaced.
  Object copy = obj;
  for_each_dict_in(copy, [&](Dictionary& dict) {
    if (!is_signature_dict(doc, dict)) return;
    for (std::string_view key : kSignerEntries) dict.remove(key);
  });
  return copy;
}

// collect_embedded_streams adds the embedded file streams of file
// specification |spec| to |out| (see strip_embedded_files).
void collect_embedded_streams(const Document& doc, const Object& spec, size_t depth, std::set<ObjectId>& out) {
  // Related files can lead back to the specification they came from, and this bound is what ends
  // such a loop. Depth starts at 0, so a specification at exactly the limit is still read.
  if (depth > kEmbeddedFilesMaxDepth) return;
  const Dictionary* dict = resolve_dict(doc, &spec);
  if (dict == nullptr) return;
  // Yields the id of the reference rather than the stream, since the caller later overwrites the
  // object by id. Anything that is not a reference to a stream yields none.
  auto is_stream_ref = [&](const Object& value) -> std::optional<ObjectId> {
    auto ref = value.as_reference();
    if (!ref) return std::nullopt;
    auto target = doc.get(*ref);
    if (!target || target.value()->as_stream() == nullptr) return std::nullopt;
    return ref;
  };
  if (const Dictionary* ef = resolve_dict(doc, dict->get("EF"))) {
    for (const auto& entry : ef->entries()) {
      if (auto id = is_stream_ref(entry.value)) out.insert(*id);
    }
  }
  if (const Dictionary* rf = resolve_dict(doc, dict->get("RF"))) {
    for (const auto& entry : rf->entries()) {
      // Strings and other plain values in a related-files array match neither branch below and are
      // skipped. A reference that is not to a stream is tried as a nested file specification.
      const Array* related = resolve_array(doc, &entry.value);
      if (related == nullptr) continue;
      for (const Object& item : *related) {
        if (item.as_dict() != nullptr) {
          collect_embedded_streams(doc, item, depth + 1, out);
        } else if (item.as_reference()) {
          if (auto id = is_stream_ref(item)) {
            out.insert(*id);
          } else {
            collect_embedded_streams(doc, item, depth + 1, out);
          }
        }
      }
    }
  }
}

}  // namespace

// ---- the seven strips -------------------------------------------------------------

void strip_metadata(Document& doc) {
  Dictionary& trailer = doc.trailer_mut();
  if (const Object* info = trailer.get("Info")) {
    // The id is copied out first, because info points into the trailer entry that the next line
    // removes.
    const std::optional<ObjectId> info_id = info->as_reference();
    trailer.remove("Info");
    if (info_id) doc.remove(*info_id);
  }
  if (Dictionary* catalog = catalog_mut(doc)) catalog->remove("PieceInfo");

  std::vector<ObjectId> doomed;
  for_each_document_dict(doc, [&](Dictionary& dict) {
    const Object* metadata = dict.get("Metadata");
    if (metadata == nullptr) return;
    // References are gathered before the key is removed, since metadata points into the value that
    // goes with it.
    for_each_direct(*metadata, [&](const Object& obj) {
      if (auto ref = obj.as_reference()) doomed.push_back(*ref);
    });
    dict.remove("Metadata");
  });
  // Catches metadata streams that no /Metadata key led to.
  for (const auto& [id, obj] : doc.objects()) {
    if (is_metadata_stream(doc, obj)) doomed.push_back(id);
  }
  // Taken after the keys are gone, so a stream that only /Metadata pointed at now counts as
  // unreferenced and is deleted, while one used elsewhere is blanked.
  const IdSet referenced = referenced_object_ids(doc);
  std::sort(doomed.begin(), doomed.end());
  // Both passes can find the same stream: ids 7, 4, 7 sort to 4, 7, 7 and shrink to 4, 7.
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  for (ObjectId id : doomed) {
    if (referenced.count(id) != 0) {
      if (Object* obj = doc.find_mut(id)) blank_in_place(*obj);
    } else {
      doc.remove(id);
    }
  }
}

void strip_comment_annotations(Document& doc) {
  // Pages let go of their markup annotations first, which makes the reference count taken below
  // meaningful.
  for (ObjectId page : page_list(doc).pages) {
    AnnotsEdit edit = filter_page_annots(doc, page, [&](const Object& item) {
      auto subtype = annotation_subtype(doc, item);
      return subtype && is_markup_subtype(*subtype);
    });
    for (ObjectId id : edit.dropped_refs) doc.remove(id);
  }
  // Markup annotations missing from the page lists are handled here. One that is still referenced
  // becomes an empty dictionary, so the reference keeps a dictionary to land on.
  const IdSet referenced = referenced_object_ids(doc);
  for (ObjectId id : markup_annotation_ids(doc)) {
    if (referenced.count(id) != 0) {
      doc.set(id, Object(Dictionary{}));
    } else {
      doc.remove(id);
    }
  }
}

void strip_signature_identity(Document& doc) {
  auto holds_signature = [&](const Object& obj) {
    return any_dict_in_object(doc, obj, [&](const Dictionary& d) { return is_signature_dict(doc, d); });
  };
  // Ids are collected before anything is written, because setting an object while iterating over
  // the object table would disturb the loop.
  std::vector<ObjectId> holders;
  for (const auto& [id, obj] : doc.objects()) {
    if (holds_signature(obj)) holders.push_back(id);
  }
  for (ObjectId id : holders) {
    Object cleaned = without_signer_identity(doc, *doc.find(id));
    doc.set(id, std::move(cleaned));
  }
  // The same two steps for the trailer: cleaned copies are gathered while its entries are read and
  // stored once the loop is over.
  std::vector<std::pair<std::string, Object>> cleaned_entries;
  for (const auto& entry : doc.trailer().entries()) {
    if (std::find(kUntouchedTrailerKeys.begin(), kUntouchedTrailerKeys.end(), entry.key) !=
        kUntouchedTrailerKeys.end()) {
      continue;
    }
    if (holds_signature(entry.value))
      cleaned_entries.emplace_back(entry.key, without_signer_identity(doc, entry.value));
  }
  for (auto& [key, value] : cleaned_entries) doc.trailer_mut().set(key, std::move(value));
}

void strip_thumbnails(Document& doc) {
  for (ObjectId page : page_list(doc).pages) {
    // A page entry that does not lead to a dictionary is passed over.
    if (Dictionary* dict = page_dict_mut(doc, page)) dict->remove("Thumb");
  }
}

uint64_t strip_document_actions(Document& doc) {
  if (Dictionary* catalog = catalog_mut(doc)) catalog->remove("OpenAction");
  if (Dictionary* names = catalog_names_mut(doc)) names->remove("JavaScript");
  // Both id sets are built before the walk, so that an /A holding a reference can be judged by its
  // id while dictionaries are being edited.
  const IdSet actions = action_object_ids(doc);
  const IdSet names = name_object_ids(doc);
  uint64_t removed = 0;
  for_each_document_dict(doc, [&](Dictionary& dict) {
    dict.remove("AA");
    const Object* action = dict.get("A");
    // The key /A also has other uses, such as attributes in structure elements, so only a value
    // that looks like an action is removed. Just these removals are counted: a link losing both
    // /AA and /A adds 1.
    if (action != nullptr && is_action_like(*action, actions, names)) {
      dict.remove("A");
      ++removed;
    }
  });
  return removed;
}

uint64_t strip_dead_links(Document& doc) {
  uint64_t dropped = 0;
  for (ObjectId page : page_list(doc).pages) {
    AnnotsEdit edit = filter_page_annots(doc, page, [&](const Object& item) {
      const Dictionary* annot = item.as_dict();
      if (annot == nullptr) {
        if (auto ref = item.as_reference()) {
          const Object* target = doc.find(*ref);
          annot = target != nullptr ? target->as_dict() : nullptr;
        }
      }
      // An element that does not lead to a dictionary is kept, as is a link with a /Dest, which
      // still has somewhere to go.
      if (annot == nullptr) return false;
      const Object* subtype = annot->get("Subtype");
      return subtype != nullptr && subtype->is_name("Link") && !annot->has("A") && !annot->has("Dest");
    });
    for (ObjectId id : edit.dropped_refs) doc.remove(id);
    dropped += edit.dropped;
  }
  return dropped;
}

void strip_embedded_files(Document& doc) {
  // Holds copies of the file specifications from the name tree and from every /AF array.
  std::vector<Object> specs;
  if (std::optional<Object> root = embedded_files_root(doc)) {
    IdSet visited;
    std::vector<NameTreeEntry> entries;
    // Entries beside a malformed node are still stripped.
    (void)walk_name_tree(doc, *root, 0, visited, entries);
    for (auto& entry : entries) specs.push_back(std::move(entry.value));
  }
  for_each_document_dict(doc, [&](const Dictionary& dict) {
    if (const Array* af = resolve_array(doc, dict.get("AF"))) specs.insert(specs.end(), af->begin(), af->end());
  });

  // The streams must be found before the keys below are removed, because the search starts from
  // those entries. The set keeps a stream shared by several specifications once.
  std::set<ObjectId> streams;
  for (const Object& spec : specs) collect_embedded_streams(doc, spec, 0, streams);

  if (Dictionary* names = catalog_names_mut(doc)) names->remove("EmbeddedFiles");
  for_each_document_dict(doc, [](Dictionary& dict) { dict.remove("AF"); });
  // Null replaces the stream instead of deleting it, so specifications reached another way still
  // resolve their reference but find no file.
  for (ObjectId id : streams) doc.set(id, Object::null());
}

std::string document_actions_disclosure(uint64_t count) {
  return "removed " + std::to_string(count) +
         " link/bookmark action(s) (/A) that could carry redacted text in a URI — clickable links and outline "
         "bookmarks in this output are now inert";
}

// The wording points back to the /A strip, so this sentence has to be shown after the one from
// document_actions_disclosure.
std::string dead_links_disclosure(uint64_t count) {
  return "removed " + std::to_string(count) + " now-functionless link annotation(s) left over after the /A strip above";
}

}  // namespace veskar
