/*
 * Read-only walks over a loaded Document that collect object ids by shape, flatten name trees and
 * classify annotations and actions. The two walks that follow references from object to object,
 * reachable_object_ids and walk_name_tree, keep a set of ids already met, so files with cycles
 * still come to an end. The id sets from action_object_ids and name_object_ids are the input of
 * is_action_like, which has no document to resolve references with, so they must be built from the
 * document the value comes from. Array pointers handed back point into existing objects and are
 * not copies.
 */
#include "veskar/pdf/object_walks.hpp"

#include <algorithm>

#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

bool is_markup_subtype(std::string_view name) {
  return std::find(kMarkupSubtypes.begin(), kMarkupSubtypes.end(), name) != kMarkupSubtypes.end();
}

// Visits a value before its children, using its own stack so that deep nesting cannot exhaust the
// call stack. Children are pushed last to first and so come off in document order: for [1 2], 2 is
// pushed first and 1 is visited first. References are visited as values but not followed.
void for_each_direct(const Object& obj, const std::function<void(const Object&)>& visit) {
  std::vector<const Object*> stack{&obj};
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    visit(*o);
    if (const Dictionary* d = o->dict_of()) {
      const auto& entries = d->entries();
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back(&it->value);
    } else if (const Array* a = o->as_array()) {
      for (auto it = a->rbegin(); it != a->rend(); ++it) stack.push_back(&*it);
    }
  }
}

IdSet reachable_object_ids(const Document& doc) {
  IdSet seen;
  std::vector<ObjectId> pending;
  auto push_refs = [&](const Object& o) {
    if (auto ref = o.as_reference()) pending.push_back(*ref);
  };
  for (const DictEntry& e : doc.trailer().entries()) for_each_direct(e.value, push_refs);
  while (!pending.empty()) {
    const ObjectId id = pending.back();
    pending.pop_back();
    // Ids are marked when popped, not when pushed, so one may wait in pending several times; the
    // later copies are dropped here, which is also what ends a cycle.
    if (!seen.insert(id).second) continue;
    // An id with no object behind it stays in the result, so dangling references count as
    // reachable.
    if (const Object* o = doc.find(id)) for_each_direct(*o, push_refs);
  }
  return seen;
}

// On an error, entries keeps what was read before and after it, so a returned text means the list
// may be partial. One visited set serves the whole walk: a node referenced from two parents is
// reported as cyclic even without a loop. Direct nodes have no id to record and are limited by
// depth alone.
std::optional<std::string> walk_name_tree(const Document& doc, const Object& node, size_t depth, IdSet& visited,
                                          std::vector<NameTreeEntry>& entries) {
  if (depth > kNameTreeMaxDepth) return "name tree exceeds maximum depth";
  if (auto ref = node.as_reference()) {
    if (!visited.insert(*ref).second) return "cyclic name tree";
  }
  const Dictionary* dict = resolve_dict(doc, &node);
  if (dict == nullptr) return "invalid name-tree node";
  // A part that cannot be read does not hide the parts beside it: the walk
  // goes on past it and reports the first such error.
  std::optional<std::string> first_error;
  auto note = [&](std::optional<std::string> error) {
    if (error && !first_error) first_error = std::move(error);
  };
  if (const Object* names = dict->get("Names")) {
    const Array* arr = names->as_array();
    if (arr == nullptr) {
      note("invalid /Names array");
    } else {
      if (arr->size() % 2 != 0) note("odd-length /Names array");
      // The bound i + 1 < size drops an unpaired last element: with five elements, pairs start at
      // 0 and 2, and element 4 is ignored.
      for (size_t i = 0; i + 1 < arr->size(); i += 2) {
        const PdfString* key = (*arr)[i].as_string();
        if (key == nullptr) {
          note("non-string name in name tree");
          continue;
        }
        entries.push_back({utf8_lossy(key->bytes), (*arr)[i + 1]});
      }
    }
  }
  if (const Object* kids = dict->get("Kids")) {
    const Array* arr = kids->as_array();
    if (arr == nullptr) {
      note("invalid /Kids array");
    } else {
      for (const Object& kid : *arr) note(walk_name_tree(doc, kid, depth + 1, visited, entries));
    }
  }
  return first_error;
}

std::optional<Object> embedded_files_root(const Document& doc) {
  auto catalog = doc.catalog();
  if (!catalog) return std::nullopt;
  const Dictionary* names = resolve_dict(doc, catalog.value()->get("Names"));
  if (names == nullptr) return std::nullopt;
  const Object* root = names->get("EmbeddedFiles");
  if (root == nullptr) return std::nullopt;
  // The value is returned unresolved, so a reference keeps its id and walk_name_tree can enter the
  // root in its visited set.
  return *root;
}

IdSet action_object_ids(const Document& doc) {
  IdSet out;
  for (const auto& [id, obj] : doc.objects()) {
    const Dictionary* d = obj.dict_of();
    // Any dictionary whose /S resolves to a name counts, whatever its /Type, so this also takes in
    // things such as transparency groups.
    if (d != nullptr && resolve_name(doc, d->get("S"))) out.insert(id);
  }
  return out;
}

IdSet name_object_ids(const Document& doc) {
  IdSet out;
  for (const auto& [id, obj] : doc.objects()) {
    if (obj.kind() == ObjectKind::Name) out.insert(id);
  }
  return out;
}

IdSet string_object_ids(const Document& doc) {
  IdSet out;
  for (const auto& [id, obj] : doc.objects()) {
    if (obj.kind() == ObjectKind::String) out.insert(id);
  }
  return out;
}

bool is_action_like(const Object& value, const IdSet& actions, const IdSet& names) {
  // A reference is judged by its id alone; only a direct dictionary has its own /S examined, and
  // there a referenced /S must be in names.
  if (auto ref = value.as_reference()) return actions.count(*ref) != 0;
  const Dictionary* d = value.as_dict();
  if (d == nullptr) return false;
  const Object* s = d->get("S");
  if (s == nullptr) return false;
  if (s->kind() == ObjectKind::Name) return true;
  auto ref = s->as_reference();
  return ref && names.count(*ref) != 0;
}

std::optional<ObjectId> comment_annot_id(const Document& doc, ObjectId id, const Object& obj) {
  const Dictionary* d = obj.as_dict();
  if (d == nullptr) return std::nullopt;
  if (d->has("Type")) {
    auto type = resolve_name(doc, d->get("Type"));
    // /Type is optional in an annotation, so a missing or unreadable one is let through; only a
    // readable name other than Annot rules the object out.
    if (type && *type != "Annot") return std::nullopt;
  }
  auto subtype = resolve_name(doc, d->get("Subtype"));
  if (!subtype || !is_markup_subtype(*subtype)) return std::nullopt;
  return id;
}

std::optional<ObjectId> subtypeless_annot_id(const Document& doc, ObjectId id, const Object& obj) {
  const Dictionary* d = obj.as_dict();
  if (d == nullptr) return std::nullopt;
  auto type = resolve_name(doc, d->get("Type"));
  // Here /Type must say Annot, because with no subtype nothing else marks the dictionary as an
  // annotation.
  if (!type || *type != "Annot") return std::nullopt;
  if (resolve_name(doc, d->get("Subtype"))) return std::nullopt;
  return id;
}

std::vector<ObjectId> markup_annotation_ids(const Document& doc) {
  std::vector<ObjectId> out;
  for (const auto& [id, obj] : doc.objects()) {
    if (comment_annot_id(doc, id, obj)) out.push_back(id);
  }
  return out;
}

std::vector<ObjectId> subtypeless_annotation_ids(const Document& doc) {
  std::vector<ObjectId> out;
  for (const auto& [id, obj] : doc.objects()) {
    if (subtypeless_annot_id(doc, id, obj)) out.push_back(id);
  }
  return out;
}

std::optional<std::string> annotation_subtype(const Document& doc, const Object& annot) {
  const Dictionary* d = resolve_dict(doc, &annot);
  if (d == nullptr) return std::nullopt;
  return resolve_name(doc, d->get("Subtype"));
}

// Null stands alike for a missing entry, a dangling reference and a value that is not an array.
// One reference is followed, not a chain.
const Array* page_annots_array(const Document& doc, const Dictionary& page) {
  const Object* annots = page.get("Annots");
  if (annots == nullptr) return nullptr;
  if (const Array* a = annots->as_array()) return a;
  if (auto ref = annots->as_reference()) {
    const Object* target = doc.find(*ref);
    return target != nullptr ? target->as_array() : nullptr;
  }
  return nullptr;
}

bool is_metadata_stream(const Document& doc, const Object& obj) {
  const Stream* s = obj.as_stream();
  if (s == nullptr) return false;
  auto type = resolve_name(doc, s->dict.get("Type"));
  return type && *type == "Metadata";
}

}  // namespace veskar
