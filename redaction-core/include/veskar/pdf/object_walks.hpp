// Walks over the object graph of a loaded document that the hidden-content
// probes, the optional-content evaluation, the attachment checks and the
// evidence gathering share: what is reachable from the trailer, the entries
// of a name tree, which indirect objects are actions, names or strings, and
// which are annotations of a given shape. None of them changes the document.
//
// "Every object" means the document's indirect objects in ascending id order
// (number, then generation). A direct walk visits an object and everything
// nested in it by value (array elements, dictionary values in file order, a
// stream's dictionary) without following references.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

// kNameTreeMaxDepth: the deepest level of a name tree that is read (the root
// is level 0, so 33 levels are read).
inline constexpr size_t kNameTreeMaxDepth = 32;

// kMarkupSubtypes: the annotation subtypes that are comments (markup).
inline constexpr std::array<std::string_view, 18> kMarkupSubtypes = {
    "Text",     "FreeText",  "Line",  "Square", "Circle", "Polygon", "PolyLine",       "Highlight", "Underline",
    "Squiggly", "StrikeOut", "Stamp", "Caret",  "Ink",    "Popup",   "FileAttachment", "Sound",     "Redact"};

// is_markup_subtype returns true when |name| is one of kMarkupSubtypes.
bool is_markup_subtype(std::string_view name);

// NameTreeEntry: one key of a name tree, decoded as UTF-8 with invalid
// sequences replaced, and the value that follows it (not resolved).
struct NameTreeEntry {
  std::string name;
  Object value;
};

// for_each_direct visits |obj| and everything nested in it by value, in
// order: |visit| is called for each object met (the start included) before
// its contents. References are not followed. The walk keeps its own stack.
void for_each_direct(const Object& obj, const std::function<void(const Object&)>& visit);

// referenced_object_ids returns the id of every reference written inside any
// object of the table or the trailer (a direct walk of each).
IdSet referenced_object_ids(const Document& doc);

// walk_reachable visits everything reachable from the objects on |stack|
// (array elements, dictionary values, stream dictionaries, references
// followed), calling on_dict(dictionary) for each dictionary, adding each id
// it follows to |seen| (ids of missing objects included) and never entering
// an id already in |seen| or in |fence| (when not null).
template <class OnDict>
void walk_reachable(const Document& doc, std::vector<const Object*> stack, IdSet& seen, const IdSet* fence,
                    OnDict&& on_dict) {
  while (!stack.empty()) {
    const Object* obj = stack.back();
    stack.pop_back();
    if (auto id = obj->as_reference()) {
      if ((fence && fence->count(*id)) || seen.count(*id)) continue;
      seen.insert(*id);
      if (const Object* target = doc.find(*id)) stack.push_back(target);
      continue;
    }
    if (const Array* array = obj->as_array()) {
      for (const Object& e : *array) stack.push_back(&e);
    } else if (const Dictionary* dict = obj->dict_of()) {
      on_dict(*dict);
      for (const DictEntry& e : dict->entries()) stack.push_back(&e.value);
    }
  }
}

// reachable_object_ids returns the id of every reference met on a walk that
// starts at the trailer's values and follows each reference into the object
// it names, ids of missing objects included. The trailer has no id.
IdSet reachable_object_ids(const Document& doc);

// walk_name_tree appends the entries of the name tree at |node| (level
// |depth|) to |entries| in tree order: a node's /Names pairs first, then its
// /Kids. |visited| is the caller's, fresh for each tree. Returns none, or the
// first error met: "name tree exceeds maximum depth", "cyclic name tree",
// "invalid name-tree node", "invalid /Names array", "odd-length /Names
// array", "non-string name in name tree" or "invalid /Kids array". The walk
// goes on past a part it cannot read (a node, a key, a pair), so every entry
// that can be read, before or after it, is in the list.
std::optional<std::string> walk_name_tree(const Document& doc, const Object& node, size_t depth, IdSet& visited,
                                          std::vector<NameTreeEntry>& entries);

// embedded_files_root returns a copy of the catalog's /Names /EmbeddedFiles
// value, or none when the catalog cannot be read, /Names is absent or not a
// dictionary, or /EmbeddedFiles is absent.
std::optional<Object> embedded_files_root(const Document& doc);

// action_object_ids returns the ids of every indirect dictionary or stream
// whose /S resolves to a name.
IdSet action_object_ids(const Document& doc);
// name_object_ids returns the ids of every indirect object that is a name.
IdSet name_object_ids(const Document& doc);
// string_object_ids returns the ids of every indirect object that is a string.
IdSet string_object_ids(const Document& doc);

// is_action_like returns true for a reference into |actions|, or a direct
// dictionary whose /S is a direct name or a reference into |names|.
bool is_action_like(const Object& value, const IdSet& actions, const IdSet& names);

// comment_annot_id returns |id| when |obj| is a dictionary whose /Type is
// absent, not a name or /Annot, and whose /Subtype resolves to a markup
// subtype; none otherwise.
std::optional<ObjectId> comment_annot_id(const Document& doc, ObjectId id, const Object& obj);

// subtypeless_annot_id returns |id| when |obj| is a dictionary whose /Type
// resolves to /Annot and whose /Subtype is absent or does not resolve to a
// name; none otherwise.
std::optional<ObjectId> subtypeless_annot_id(const Document& doc, ObjectId id, const Object& obj);

// markup_annotation_ids returns, ascending, every id comment_annot_id accepts.
std::vector<ObjectId> markup_annotation_ids(const Document& doc);
// subtypeless_annotation_ids returns, ascending, every id
// subtypeless_annot_id accepts.
std::vector<ObjectId> subtypeless_annotation_ids(const Document& doc);

// annotation_subtype returns the name /Subtype resolves to in the dictionary
// |annot| resolves to; none when either step fails.
std::optional<std::string> annotation_subtype(const Document& doc, const Object& annot);

// page_annots_array returns the page's /Annots when it is an array or a
// reference to one; nullptr otherwise (also when absent). The result points
// into the document.
const Array* page_annots_array(const Document& doc, const Dictionary& page);

// is_metadata_stream returns true for a stream whose /Type resolves to the
// name /Metadata.
bool is_metadata_stream(const Document& doc, const Object& obj);

}  // namespace veskar
