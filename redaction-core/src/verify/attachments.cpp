/*
 * Checks which files a document still attaches, given a list of reserved names that are allowed to
 * stay. Attachments are sought in the catalog's embedded-files name tree and in /AF arrays on
 * dictionaries throughout the document. The main check runs in stages, name tree first, then /AF
 * arrays, then the holders of each reserved name, and returns the first problem as a sentence or
 * nullopt when there is none. A structure that cannot be resolved is itself a finding. The
 * strictest test demands that a reserved file be reachable through one file specification alone.
 */
#include "veskar/verify/attachments.hpp"

#include <algorithm>

#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {

namespace {

bool is_reserved(std::span<const std::string> reserved, std::string_view name) {
  return std::find(reserved.begin(), reserved.end(), name) != reserved.end();
}

// for_each_searched_object calls |visit| on every object (only those in
// |reachable| when it is given) in id order, then on the trailer as an object.
void for_each_searched_object(const Document& doc, const IdSet* reachable,
                              const std::function<void(const Object&)>& visit) {
  for (const auto& [id, obj] : doc.objects()) {
    if (reachable == nullptr || reachable->count(id) != 0) visit(obj);
  }
  visit(Object(doc.trailer()));
}

}  // namespace

std::vector<std::string> reserved_attachment_names(bool sealed, bool report_embedded) {
  std::vector<std::string> names;
  if (report_embedded) names.emplace_back(kAuditAttachmentName);
  if (sealed) names.emplace_back(kSealAttachmentName);
  return names;
}

bool filespec_dict_names_file(const Document& doc, const Dictionary& dict, std::string_view name) {
  for (std::string_view key : kFileNameKeys) {
    const Object* v = dict.get(key);
    if (v != nullptr && text_string_equals(doc, *v, name)) return true;
  }
  return false;
}

bool filespec_names_file(const Document& doc, const Object& obj, std::string_view name) {
  const Dictionary* d = resolve_dict(doc, &obj);
  return d != nullptr && filespec_dict_names_file(doc, *d, name);
}

// Stricter than filespec_dict_names_file, where one matching key is enough: here every name key
// present must equal |name|, and /UF or /F must be among them. A dictionary whose /UF matches
// while another name key differs passes there and fails here.
bool filespec_names_only_file(const Document& doc, const Dictionary& dict, std::string_view name) {
  bool primary = false;
  for (std::string_view key : kFileNameKeys) {
    const Object* v = dict.get(key);
    if (v == nullptr) continue;
    if (!text_string_equals(doc, *v, name)) return false;
    if (key == "UF" || key == "F") primary = true;
  }
  return primary;
}

// Prefers /UF and falls back to /F when /UF is absent or not written as a direct string. The
// callers treat nullopt as an entry that could not be judged, not as an entry without a file.
std::optional<std::string> af_entry_file_name(const Document& doc, const Object& entry) {
  const Dictionary* d = resolve_dict(doc, &entry);
  if (d == nullptr) return std::nullopt;
  for (const char* key : {"UF", "F"}) {
    const Object* v = d->get(key);
    if (v != nullptr && v->as_string() != nullptr) return utf8_lossy(v->as_string()->bytes);
  }
  return std::nullopt;
}

// No /RF means nothing to prove. If the key is present, it must resolve to a dictionary in which
// each value resolves to an array; anything else gives true.
bool rf_unprovable(const Document& doc, const Dictionary& filespec) {
  const Object* rf = filespec.get("RF");
  if (rf == nullptr) return false;
  const Dictionary* related = resolve_dict(doc, rf);
  if (related == nullptr) return true;
  for (const DictEntry& e : related->entries()) {
    if (resolve_array(doc, &e.value) == nullptr) return true;
  }
  return false;
}

void check_associated_files(const Dictionary& dict, AssociatedFilesState& state) {
  // The first finding stays: later calls leave it alone, and the walk in check_embedded_files
  // stops once it is set.
  if (state.finding) return;
  const Object* af = dict.get("AF");
  if (af == nullptr) return;
  const Array* entries = resolve_array(state.doc, af);
  if (entries == nullptr) {
    state.finding = "a /AF array could not be resolved";
    return;
  }
  for (const Object& entry : *entries) {
    auto name = af_entry_file_name(state.doc, entry);
    if (!name) {
      state.finding = "a document /AF entry could not be resolved";
      return;
    }
    if (!is_reserved(state.reserved, *name)) {
      state.finding = "associated file '" + sentence_fragment(*name) + "' still referenced by a document /AF array";
      return;
    }
    const Dictionary* spec = resolve_dict(state.doc, &entry);
    if (spec != nullptr && rf_unprovable(state.doc, *spec)) {
      state.finding = "associated file '" + sentence_fragment(*name) + "''s /RF structure could not be proven clean";
      return;
    }
  }
}

std::optional<std::string> check_embedded_files(const Document& doc, std::span<const std::string> reserved) {
  auto catalog = doc.catalog();
  if (!catalog) return "document catalog could not be read (" + catalog.error().text() + ")";
  if (const Object* names_value = catalog.value()->get("Names")) {
    const Dictionary* names = resolve_dict(doc, names_value);
    if (names == nullptr) return "catalog /Names could not be resolved to a dictionary";
    if (const Object* root = names->get("EmbeddedFiles")) {
      IdSet visited;
      std::vector<NameTreeEntry> entries;
      // An error in the tree is a finding here, because the entries read so far may not be the
      // whole list.
      if (auto err = walk_name_tree(doc, *root, 0, visited, entries)) {
        return "embedded-files name tree could not be inspected (" + *err + ")";
      }
      for (const NameTreeEntry& entry : entries) {
        if (!is_reserved(reserved, entry.name))
          return "embedded file '" + sentence_fragment(entry.name) + "' still present in the output";
        const Dictionary* spec = resolve_dict(doc, &entry.value);
        if (spec != nullptr && rf_unprovable(doc, *spec)) {
          return "embedded file '" + sentence_fragment(entry.name) + "''s /RF structure could not be proven clean";
        }
      }
      // A repeated reserved name passes the loop above, since each copy is allowed by name, so
      // repeats are counted separately.
      for (const std::string& name : reserved) {
        const auto count =
            std::count_if(entries.begin(), entries.end(), [&](const NameTreeEntry& e) { return e.name == name; });
        if (count > 1)
          return "reserved attachment name '" + name + "' appears more than once (single-holder violation)";
      }
    }
  }
  AssociatedFilesState state{doc, reserved, std::nullopt};
  const DictPredicate examine = [&](const Dictionary& d) {
    check_associated_files(d, state);
    return state.finding.has_value();
  };
  for (const auto& [id, obj] : doc.objects()) {
    if (any_dict_in_object(doc, obj, examine)) return state.finding;
  }
  // The trailer is not one of doc.objects(), so it needs its own walk.
  if (any_dict_in_dict(doc, doc.trailer(), examine)) return state.finding;
  return check_reserved_holders(doc, reserved);
}

// A reserved name that nobody holds is fine. A name counts as held if the name tree lists it, if a
// reachable dictionary with /EF carries it, or if a reachable /AF element names it. Once held, it
// must also satisfy sole_reserved_attachment, searched over the same reachable objects.
std::optional<std::string> check_reserved_holders(const Document& doc, std::span<const std::string> reserved) {
  const IdSet reachable = reachable_object_ids(doc);
  std::vector<NameTreeEntry> entries;
  if (auto root = embedded_files_root(doc)) {
    IdSet visited;
    (void)walk_name_tree(doc, *root, 0, visited, entries);  // entries beside an error still count
  }
  for (const std::string& name : reserved) {
    bool held = std::any_of(entries.begin(), entries.end(), [&](const NameTreeEntry& e) { return e.name == name; });
    if (!held) {
      const DictPredicate holds = [&](const Dictionary& d) {
        if (d.has("EF") && filespec_dict_names_file(doc, d, name)) return true;
        if (const Array* af = resolve_array(doc, d.get("AF"))) {
          for (const Object& element : *af) {
            if (filespec_names_file(doc, element, name)) return true;
          }
        }
        return false;
      };
      for_each_searched_object(doc, &reachable, [&](const Object& obj) {
        if (!held) held = any_dict_in_object(doc, obj, holds);
      });
    }
    if (held && !sole_reserved_attachment(doc, name, &reachable)) {
      return "reserved attachment name '" + name +
             "' is not held by a single Veskar attachment (a second holder, or a filespec Veskar does not write, "
             "carries the name)";
    }
  }
  return std::nullopt;
}

// Returns the id of the file's stream only when the whole chain is unique: one name tree entry,
// which is a reference to one file specification without /RF, whose /EF leads to one stream. A
// tree that cannot be walked in full gives nullopt, since a second holder could be in the rest. A
// null |reachable| searches every object.
std::optional<ObjectId> sole_reserved_attachment(const Document& doc, std::string_view name, const IdSet* reachable) {
  auto root = embedded_files_root(doc);
  if (!root) return std::nullopt;
  IdSet visited;
  std::vector<NameTreeEntry> entries;
  if (walk_name_tree(doc, *root, 0, visited, entries)) return std::nullopt;
  const NameTreeEntry* holder = nullptr;
  for (const NameTreeEntry& e : entries) {
    if (e.name != name) continue;
    if (holder != nullptr) return std::nullopt;
    holder = &e;
  }
  if (holder == nullptr) return std::nullopt;
  auto spec_id = holder->value.as_reference();
  if (!spec_id) return std::nullopt;
  const Object* spec_obj = doc.find(*spec_id);
  const Dictionary* spec = spec_obj != nullptr ? spec_obj->as_dict() : nullptr;
  if (spec == nullptr || spec->has("RF") || !filespec_names_only_file(doc, *spec, name)) return std::nullopt;

  const Object* ef_value = spec->get("EF");
  const Dictionary* ef = resolve_dict(doc, ef_value);
  if (ef == nullptr || ef->empty()) return std::nullopt;
  std::optional<ObjectId> stream_id;
  // /EF may give the file under /F, /UF or both, but both must refer to the same stream. As /EF is
  // not empty, stream_id has a value after the loop.
  for (const DictEntry& e : ef->entries()) {
    if (e.key != "F" && e.key != "UF") return std::nullopt;
    auto ref = e.value.as_reference();
    if (!ref || (stream_id && *stream_id != *ref)) return std::nullopt;
    stream_id = ref;
  }
  const Object* stream = doc.find(*stream_id);
  if (stream == nullptr || stream->as_stream() == nullptr) return std::nullopt;

  // The seal's bytes stand outside what it signs, so the stream (and an
  // indirect /EF that holds it) must be reachable through this one file
  // specification alone: a second path could show those bytes as something
  // else, unsigned.
  const std::optional<ObjectId> ef_id = ef_value->as_reference();
  // The file specification itself is the one expected holder. With /EF << /F 12 0 R /UF 12 0 R >>
  // the stream must be referred to exactly twice, once per entry, so a third reference from
  // elsewhere refuses the file. An indirect /EF must be referred to once; for a direct one ef_refs
  // stays 0.
  size_t holders = 0, stream_refs = 0, ef_refs = 0;
  bool sole = true;
  const DictPredicate examine = [&](const Dictionary& d) {
    if (const Object* af = d.get("AF")) {
      const Array* elements = resolve_array(doc, af);
      if (elements == nullptr) {
        sole = false;
        return true;
      }
      for (const Object& element : *elements) {
        if (!filespec_names_file(doc, element, name)) continue;
        auto ref = element.as_reference();
        // An /AF element may name the file only by pointing at the same file specification; a copy
        // written in place is a second holder.
        if (!ref || *ref != *spec_id) {
          sole = false;
          return true;
        }
      }
    }
    if (d.has("EF") && filespec_dict_names_file(doc, d, name)) ++holders;
    return false;
  };
  auto count_refs = [&](const Object& o) {
    if (auto ref = o.as_reference()) {
      if (*ref == *stream_id) ++stream_refs;
      if (ef_id && *ref == *ef_id) ++ef_refs;
    }
  };
  for_each_searched_object(doc, reachable, [&](const Object& obj) {
    if (!sole) return;
    any_dict_in_object(doc, obj, examine);
    for_each_direct(obj, count_refs);
  });
  if (!sole || holders != 1) return std::nullopt;
  if (stream_refs != ef->size() || ef_refs != (ef_id ? 1u : 0u)) return std::nullopt;
  return stream_id;
}

// Only ever sets the two flags to true, so one pair can collect results over many objects. The
// predicate returns false throughout, which keeps the walk going after a hit, unlike the search in
// check_embedded_files. The trailer is not visited unless the caller passes it.
void scan_associated_files(const Document& doc, const Object& obj, std::span<const std::string> reserved,
                           bool& af_unprovable, bool& af_foreign) {
  const DictPredicate examine = [&](const Dictionary& d) {
    const Object* af = d.get("AF");
    if (af == nullptr) return false;
    const Array* entries = resolve_array(doc, af);
    if (entries == nullptr) {
      af_unprovable = true;
      return false;
    }
    for (const Object& entry : *entries) {
      auto name = af_entry_file_name(doc, entry);
      if (!name) {
        af_unprovable = true;
      } else if (!is_reserved(reserved, *name)) {
        af_foreign = true;
      } else if (const Dictionary* spec = resolve_dict(doc, &entry); spec != nullptr && rf_unprovable(doc, *spec)) {
        af_unprovable = true;
      }
    }
    return false;
  };
  any_dict_in_object(doc, obj, examine);
}

}  // namespace veskar
