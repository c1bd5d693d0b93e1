/*
 * Answers questions about form fields, signatures, resources and embedded files by reading the
 * object graph, which it leaves unchanged. Callers pass a Document, and most steps resolve
 * references through it; the nested-dictionary walk is the exception and stays inside direct
 * objects. Because a damaged file can link objects in loops, the loops and recursion that follow
 * references stop at a limit, a set of visited ids, or both. Embedded files go from the catalog's
 * /Names to a recursive tree walk whose flat list can then be cut into pairs or filespecs for the
 * name tests. Dictionaries and objects handed back are copies.
 */
#include "veskar/pdf/document_walks.hpp"

#include <set>

#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// utf16_lossy returns UTF-16 |bytes| as UTF-8: a final odd byte is ignored,
// unpaired surrogates become U+FFFD.
std::string utf16_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  append_utf16(out, bytes.substr(0, bytes.size() - bytes.size() % 2), big_endian, false);
  return out;
}

// direct_string_is returns true when |entry| is a direct String whose bytes,
// read as UTF-8, equal |name|.
bool direct_string_is(const Object* entry, std::string_view name) {
  const PdfString* s = entry != nullptr ? entry->as_string() : nullptr;
  return s != nullptr && utf8_lossy(s->bytes) == name;
}

EngineError tree_error(std::string sentence) { return EngineError::pdf(std::move(sentence)); }

// State shared by the whole recursion, so the limits and the duplicate checks hold for the tree
// and not just for one branch. It keeps a reference to the Document, which must outlive the walk.
struct EmbeddedWalk {
  const Document& doc;
  // Ids of nodes reached through a reference. A direct node has no id, so only the depth limit
  // applies to it.
  std::set<ObjectId> visited;
  // Arrays already walked: several nodes may share one /Names or /Kids
  // array, whose entries are then taken once, not once per node.
  std::set<const Array*> arrays;
  // Flat copy of the /Names arrays in tree order: key, value, key, value. Only arrays of even
  // length are added, so the pairing holds across nodes.
  std::vector<Object> entries;
};

// Takes the node's own /Names first and then descends into /Kids, so entries come out in tree
// order. The first malformed node ends the whole walk with an error, which every level passes up.
Result<void, EngineError> walk_name_node(EmbeddedWalk& w, const Object& node, size_t depth) {
  if (depth > kEmbeddedFilesMaxDepth) return fail(tree_error("EmbeddedFiles name tree exceeds maximum depth"));
  if (auto ref = node.as_reference()) {
    // Ids stay in the set after a branch is finished, so a second reference to the same node is
    // reported as a cycle even when it comes from a sibling branch.
    if (!w.visited.insert(*ref).second) return fail(tree_error("cyclic EmbeddedFiles name tree"));
  }
  const Dictionary* d = resolve_dict(w.doc, &node);
  if (d == nullptr) return fail(tree_error("invalid EmbeddedFiles name-tree node"));
  if (const Object* names_entry = d->get("Names")) {
    const Array* names = resolve_array(w.doc, names_entry);
    if (names == nullptr) return fail(tree_error("invalid EmbeddedFiles /Names array"));
    if (names->size() % 2 != 0) return fail(tree_error("odd-length EmbeddedFiles /Names array"));
    if (w.arrays.insert(names).second) {
      // The subtraction cannot wrap, because this same check keeps the collected count at or below
      // the limit. Keys and values are counted separately, so one file uses two of the allowed
      // entries.
      if (names->size() > kEmbeddedFilesMaxEntries - w.entries.size())
        return fail(tree_error("EmbeddedFiles name tree holds more than " + std::to_string(kEmbeddedFilesMaxEntries) +
                               " entries"));
      w.entries.insert(w.entries.end(), names->begin(), names->end());
    }
  }
  if (const Object* kids_entry = d->get("Kids")) {
    const Array* kids = resolve_array(w.doc, kids_entry);
    if (kids == nullptr) return fail(tree_error("invalid EmbeddedFiles /Kids array"));
    // A shared /Kids array must be skipped before its children are visited. Otherwise the second
    // pass would find their ids already in the visited set and report a cycle.
    if (!w.arrays.insert(kids).second) return {};
    for (const Object& kid : *kids) {
      auto st = walk_name_node(w, kid, depth + 1);
      if (!st) return st;
    }
  }
  return {};
}

}  // namespace

// The presence of /FT or /V is enough, whatever it holds. This also catches field dictionaries
// that have no /Subtype.
bool is_widget_or_field(const Document& doc, const Dictionary& dict) {
  auto subtype = resolve_name(doc, dict.get("Subtype"));
  return (subtype && *subtype == "Widget") || dict.has("FT") || dict.has("V");
}

// A dictionary without a telling /Type still counts when it has both /ByteRange and /Contents;
// either key alone is not enough.
bool is_signature_dict(const Document& doc, const Dictionary& dict) {
  auto type = resolve_name(doc, dict.get("Type"));
  return (type && (*type == "Sig" || *type == "DocTimeStamp")) || (dict.has("ByteRange") && dict.has("Contents"));
}

// walk_dicts runs the dictionary walk from one start item: a dictionary to
// test, or an object to look into. It keeps its own stack instead of
// recursing, so hostile nesting cannot exhaust the call stack.
static bool walk_dicts(const Dictionary* start_dict, const Object* start_obj, const DictPredicate& accept) {
  // Exactly one of the two pointers is set: dict marks a dictionary still to be tested, obj a
  // value still to be opened.
  struct Item {
    const Dictionary* dict;
    const Object* obj;
  };
  std::vector<Item> stack{{start_dict, start_obj}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.dict != nullptr) {
      // A dictionary is tested before its values are opened, and the first match ends the walk, so
      // accept may see only part of the structure.
      if (accept(*item.dict)) return true;
      const auto& entries = item.dict->entries();
      // Pushed in reverse because the stack hands back the last item first; the values are
      // therefore visited in their stored order.
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back({nullptr, &it->value});
      continue;
    }
    if (const Dictionary* d = item.obj->dict_of()) {
      stack.push_back({d, nullptr});
    } else if (const Array* a = item.obj->as_array()) {
      for (auto it = a->rbegin(); it != a->rend(); ++it) stack.push_back({nullptr, &*it});
    }
  }
  return false;
}

// The document is part of the walks' signature for their callers; references
// are not followed, so it is not consulted.
bool any_dict_in_dict(const Document&, const Dictionary& dict, const DictPredicate& accept) {
  return walk_dicts(&dict, nullptr, accept);
}

bool any_dict_in_object(const Document&, const Object& obj, const DictPredicate& accept) {
  return walk_dicts(nullptr, &obj, accept);
}

// Follows one reference and then judges by kind. Null, the name Off and an empty string count as
// unset; anything else counts as set, including the number 0, false and an empty array.
bool value_is_set(const Document& doc, const Object& value) {
  const Object* v = &value;
  if (auto ref = value.as_reference()) {
    auto got = doc.get(*ref);
    if (!got) return true;  // unresolvable: assume a value is there
    v = got.value();
  }
  switch (v->kind()) {
    case ObjectKind::Null:
      return false;
    case ObjectKind::Name:
      return !v->is_name("Off");
    case ObjectKind::String:
      return !v->as_string()->bytes.empty();
    default:
      return true;
  }
}

// Climbs from the field through /Parent, since field values can be inherited. An empty value does
// not hide one higher up: a field with an empty /V under a parent whose /V is (abc) gives true in
// the second round. The step limit also ends a /Parent loop.
bool field_has_value(const Document& doc, const Dictionary& field) {
  const Dictionary* node = &field;
  for (size_t examined = 0; examined < kFieldAncestryMax; ++examined) {
    for (const char* key : {"V", "DV", "RV"}) {
      const Object* v = node->get(key);
      if (v != nullptr && value_is_set(doc, *v)) return true;
    }
    const Object* parent = node->get("Parent");
    if (parent == nullptr) return false;
    if (auto ref = parent->as_reference()) {
      auto got = doc.get(*ref);
      // A parent that cannot be loaded ends the climb with false, whereas a value that cannot be
      // loaded counts as set in value_is_set.
      if (!got) return false;
      node = got.value()->as_dict();
    } else {
      node = parent->as_dict();
    }
    if (node == nullptr) return false;
  }
  return false;
}

// Works in two passes, and the order matters: the ids tied to page annotations must be complete
// before the field tree is counted against them.
size_t count_untestable_field_values(const Document& doc) {
  // 1. Fields that page annotations carry, with their ancestors.
  std::set<ObjectId> carried;
  for (ObjectId page : page_list(doc).pages) {
    auto got = doc.get(page);
    const Dictionary* pd = got ? got.value()->as_dict() : nullptr;
    if (pd == nullptr) continue;
    const Array* annots = resolve_array(doc, pd->get("Annots"));
    if (annots == nullptr) continue;
    for (const Object& a : *annots) {
      auto ref = a.as_reference();
      // A direct annotation has no id that the field tree could be matched against, so neither it
      // nor its ancestors are recorded.
      if (!ref) continue;
      carried.insert(*ref);
      ObjectId cur = *ref;
      // Ancestors are recorded too, so a parent field holding the value for a widget on a page is
      // not counted. The step limit stops a /Parent loop.
      for (size_t step = 0; step < kAnnotationAncestryMax; ++step) {
        auto node = doc.get(cur);
        const Dictionary* nd = node ? node.value()->as_dict() : nullptr;
        if (nd == nullptr) break;
        const Object* parent = nd->get("Parent");
        auto pref = parent != nullptr ? parent->as_reference() : std::nullopt;
        if (!pref) break;
        carried.insert(*pref);
        cur = *pref;
      }
    }
  }

  // 2. The field tree, depth first, over at most kFieldObjectsMax objects.
  size_t counted = 0;
  const Array* fields = nullptr;
  if (auto catalog = doc.catalog()) {
    if (const Dictionary* acro = resolve_dict(doc, catalog.value()->get("AcroForm"))) {
      fields = resolve_array(doc, acro->get("Fields"));
    }
  }
  if (fields != nullptr) {
    // Each frame is an array and the next element to take from it; taking an
    // element is one pop of the walk, and a field's /Kids becomes a new frame.
    std::vector<std::pair<const Array*, size_t>> frames{{fields, 0}};
    size_t popped = 0;
    // The limit on elements taken also ends a /Kids loop. Used-up frames are dropped without
    // counting, but they cannot pile up unseen, because only non-empty /Kids arrays are pushed.
    while (!frames.empty() && popped < kFieldObjectsMax) {
      auto& [array, next] = frames.back();
      if (next >= array->size()) {
        frames.pop_back();
        continue;
      }
      // The index moves on before any push, because emplace_back below may reallocate frames and
      // leave array and next dangling. Neither is used after that push.
      const Object& obj = (*array)[next++];
      ++popped;
      const Dictionary* d = resolve_dict(doc, &obj);
      if (d == nullptr) continue;
      if (field_has_value(doc, *d)) {
        auto ref = obj.as_reference();
        // The insert also remembers what has been counted, so a field listed twice by reference
        // adds one. Inherited values count per field: a parent with /V and two kids pointing back
        // to it, none carried by a page, add three.
        if (!ref || carried.insert(*ref).second) ++counted;
      }
      const Array* kids = resolve_array(doc, d->get("Kids"));
      if (kids != nullptr && !kids->empty()) frames.emplace_back(kids, 0);
    }
  }
  return counted;
}

// Gives either no sentence or exactly one, with the count written into it.
std::vector<std::string> untestable_field_values(const Document& doc) {
  const size_t counted = count_untestable_field_values(doc);
  if (counted == 0) return {};
  return {std::to_string(counted) +
          " form-field value(s) exist that are not geometrically testable against redaction regions; "
          "document-wide recoverability is out of this verification's scope"};
}

// Collects /Resources from the object itself up through its /Parent links, nearest first. A level
// without /Resources adds nothing, so with three levels of which the first and last have one, the
// result holds two.
std::vector<Dictionary> inherited_resources_chain(const Document& doc, ObjectId id) {
  std::vector<Dictionary> out;
  std::set<ObjectId> visited{id};
  ObjectId cur = id;
  for (size_t examined = 0; examined < kResourceChainMax; ++examined) {
    auto got = doc.get(cur);
    const Dictionary* d = got ? got.value()->as_dict() : nullptr;
    if (d == nullptr) break;
    if (const Dictionary* res = resolve_dict(doc, d->get("Resources"))) out.push_back(*res);
    const Object* parent = d->get("Parent");
    auto ref = parent != nullptr ? parent->as_reference() : std::nullopt;
    // The start id is already in the set, so an object that names itself as /Parent is read once.
    if (!ref || !visited.insert(*ref).second) break;
    cur = *ref;
  }
  return out;
}

// The first dictionary with a usable /XObject wins and nothing is merged. With a nearest-first
// chain, the closest level therefore hides those above it.
std::optional<Dictionary> next_xobject_dict(const Document& doc, std::span<const Dictionary> dicts) {
  for (const Dictionary& d : dicts) {
    if (const Dictionary* x = resolve_dict(doc, d.get("XObject"))) return *x;
  }
  return std::nullopt;
}

std::optional<Dictionary> catalog_names_dict(const Document& doc, ObjectId catalog) {
  auto got = doc.get(catalog);
  const Dictionary* cd = got ? got.value()->as_dict() : nullptr;
  if (cd == nullptr) return std::nullopt;
  return resolve_dict_owned(doc, cd->get("Names"));
}

// A missing catalog, /Names or /EmbeddedFiles is an empty success, while a malformed tree is an
// error and the entries gathered so far are dropped. On success the list alternates keys and
// values.
Result<std::vector<Object>, EngineError> collect_embedded_files(const Document& doc, ObjectId catalog) {
  auto names = catalog_names_dict(doc, catalog);
  if (!names) return std::vector<Object>{};
  const Object* root = names->get("EmbeddedFiles");
  if (root == nullptr) return std::vector<Object>{};
  EmbeddedWalk w{doc, {}, {}, {}};
  auto st = walk_name_node(w, *root, 0);
  if (!st) return fail(st.take_error());
  return std::move(w.entries);
}

// Only the filespec itself may be a reference; /UF and /F must be direct strings. They are
// compared as UTF-8, without the byte order mark handling of text_string_equals.
bool filespec_has_name(const Document& doc, const Object& filespec, std::string_view name) {
  const Dictionary* d = resolve_dict(doc, &filespec);
  if (d == nullptr) return false;
  return direct_string_is(d->get("UF"), name) || direct_string_is(d->get("F"), name);
}

// Tries several readings of the same bytes and accepts if one matches. The bytes FE FF 00 41 fail
// as plain UTF-8 but equal "A" as big-endian UTF-16 once the mark is cut off; FF FE 41 00 does so
// as little-endian.
bool text_string_equals(const Document& doc, const Object& obj, std::string_view name) {
  const Object* o = &obj;
  if (auto ref = obj.as_reference()) o = doc.find(*ref);
  const PdfString* s = o != nullptr ? o->as_string() : nullptr;
  if (s == nullptr) return false;
  const std::string_view b = s->bytes;
  if (utf8_lossy(b) == name) return true;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF &&
      utf16_lossy(b.substr(2), true) == name) {
    return true;
  }
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE &&
      utf16_lossy(b.substr(2), false) == name) {
    return true;
  }
  // The size test guarantees three bytes for the mark, so the mark alone matches an empty name.
  return b.size() > 2 && b.substr(0, 3) == "\xEF\xBB\xBF" && utf8_lossy(b.substr(3)) == name;
}

// The size is tested before the key is read, so a lone leftover element or an empty piece gives
// false.
bool names_pair_key_is(std::span<const Object> piece, std::string_view name) {
  return piece.size() == 2 && direct_string_is(&piece[0], name);
}

// Specs matching none of the names go to first, matching ones to second, both in input order with
// duplicates kept. With no names, everything lands in first.
std::pair<std::vector<Object>, std::vector<Object>> partition_filespecs(const Document& doc,
                                                                        std::span<const Object> filespecs,
                                                                        std::span<const std::string> names) {
  std::pair<std::vector<Object>, std::vector<Object>> out;
  for (const Object& spec : filespecs) {
    bool named = false;
    for (const std::string& n : names) {
      if (filespec_has_name(doc, spec, n)) {
        named = true;
        break;
      }
    }
    (named ? out.second : out.first).push_back(spec);
  }
  return out;
}

}  // namespace veskar
