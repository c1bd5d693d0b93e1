/*
 * Adds named files to a PDF, reads them back, and clears away what a replaced one leaves behind.
 * embed_file builds the stream and filespec, rewires the catalog to them, then hands the old
 * objects' ids to prune_attachment_objects, which deletes those that nothing refers to;
 * attach_to_pdf wraps this in a load and a save. The readers take raw PDF bytes and parse them
 * anew on each call. read_attachment gives bytes only for a single, fully decoded entry, whereas
 * has_attachment also looks outside the name tree.
 */
#include "veskar/evidence/attach.hpp"

#include <set>

#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/verify/attachments.hpp"

namespace veskar {

namespace {

// tree_node_ids adds the referenced parts of the name-tree node |node|.
void tree_node_ids(const Document& doc, const Object& node, size_t depth, std::vector<ObjectId>& out,
                   std::set<ObjectId>& seen) {
  // The depth limit bounds the recursion even for direct nodes, which have no id that seen could
  // recognise.
  if (depth > kEmbeddedFilesMaxDepth) return;
  // Returns true only for a reference met before. A direct or absent object gives false and
  // records nothing, so the caller goes on into it.
  auto add = [&](const Object* obj) {
    if (obj == nullptr) return false;
    auto ref = obj->as_reference();
    if (!ref) return false;
    if (!seen.insert(*ref).second) return true;
    out.push_back(*ref);
    return false;
  };
  if (add(&node)) return;  // a node entered before: a loop
  const Dictionary* dict = resolve_dict(doc, &node);
  if (dict == nullptr) return;
  // /Names and /Kids may themselves be separate objects, so their ids are recorded too. The return
  // value matters only for the node itself, where it stops a loop.
  add(dict->get("Names"));
  add(dict->get("Kids"));
  const Array* kids = resolve_array(doc, dict->get("Kids"));
  if (kids == nullptr) return;
  for (const Object& kid : *kids) tree_node_ids(doc, kid, depth + 1, out, seen);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// A /Root stored directly in the trailer is refused as well, because callers need an id to look up
// and rewire.
Result<ObjectId, EngineError> catalog_reference(const Document& doc) {
  const Object* root = doc.trailer().get("Root");
  auto ref = root != nullptr ? root->as_reference() : std::nullopt;
  if (!ref) return fail(EngineError::pdf("no /Root in trailer"));
  return *ref;
}

// Lists the /Names dictionary, if referenced, and the tree's nodes and arrays, but not the
// filespecs they name; embed_file adds those of replaced entries itself. An unreadable part ends
// the walk there, and the ids found so far are returned.
std::vector<ObjectId> embedded_files_tree_ids(const Document& doc, ObjectId catalog) {
  std::vector<ObjectId> out;
  std::set<ObjectId> seen;
  auto got = doc.get(catalog);
  const Dictionary* cd = got ? got.value()->as_dict() : nullptr;
  if (cd == nullptr) return out;
  const Object* names = cd->get("Names");
  if (names == nullptr) return out;
  if (auto ref = names->as_reference(); ref && seen.insert(*ref).second) out.push_back(*ref);
  const Dictionary* names_dict = resolve_dict(doc, names);
  if (names_dict == nullptr) return out;
  if (const Object* root = names_dict->get("EmbeddedFiles")) tree_node_ids(doc, *root, 0, out, seen);
  return out;
}

// Deletes candidates that nothing refers to, pass after pass until a pass deletes none. For a
// filespec 7 whose /EF names stream 8, the first pass removes 7 and lists 8. The reference set
// still holds 8 at that point, so the second pass removes it, and a third finds nothing to do.
void prune_attachment_objects(Document& doc, std::vector<ObjectId> candidates) {
  std::set<ObjectId> listed(candidates.begin(), candidates.end());
  auto add_candidate = [&](const Object* obj) {
    auto ref = obj != nullptr ? obj->as_reference() : std::nullopt;
    if (ref && listed.insert(*ref).second) candidates.push_back(*ref);
  };
  for (bool deleted = true; deleted;) {
    deleted = false;
    const IdSet referenced = referenced_object_ids(doc);
    // The list can grow inside this loop, so it is walked by index and the id is copied out; an
    // iterator or a reference could dangle after push_back.
    for (size_t k = 0; k < candidates.size(); ++k) {
      const ObjectId id = candidates[k];
      // An object still used from elsewhere in the document stays, even though it belonged to the
      // old tree.
      if (referenced.count(id) != 0) continue;
      const Object* obj = doc.find(id);
      if (obj == nullptr) continue;
      if (const Dictionary* dict = obj->as_dict()) {
        // The file streams are listed before the filespec goes, since afterwards nothing would
        // lead to them. Both the entry and the values inside it are taken, as /EF or /RF may be a
        // reference or a direct dictionary.
        for (const char* key : {"EF", "RF"}) {
          const Object* entry = dict->get(key);
          if (entry == nullptr) continue;
          add_candidate(entry);
          const Object* target = one_hop(doc, entry);
          if (const Dictionary* inner = target != nullptr ? target->as_dict() : nullptr) {
            for (const DictEntry& e : inner->entries()) add_candidate(&e.value);
          }
        }
      }
      doc.remove(id);
      deleted = true;
    }
  }
}

// Replaces any entry of the same name. The catalog is changed only near the end, so an earlier
// failure leaves it as it was, although objects already added remain in doc; a caller should not
// go on to save the document after an error.
Result<ObjectId, EngineError> embed_file(Document& doc, std::string_view name, std::string_view media_type,
                                         std::string_view description, std::string_view data) {
  Stream stream;
  stream.dict.set("Type", Object::name("EmbeddedFile"));
  stream.dict.set("Subtype", Object::name(media_type));
  Dictionary params;
  params.set("Size", Object::integer(static_cast<int64_t>(data.size())));
  stream.dict.set("Params", Object(std::move(params)));
  // No /Filter is set, so /Length and the /Size in /Params are both the plain byte count of data.
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(data.size())));
  stream.data = std::string(data);
  auto stream_id = doc.add(Object(std::move(stream)));
  if (!stream_id.ok()) return fail(EngineError::pdf(stream_id.error().text()));

  Dictionary ef;
  ef.set("F", Object(*stream_id));
  ef.set("UF", Object(*stream_id));
  Dictionary filespec;
  filespec.set("Type", Object::name("Filespec"));
  filespec.set("F", Object::string(name));
  filespec.set("UF", Object::string(name));
  if (!description.empty()) filespec.set("Desc", Object::string(description));
  filespec.set("AFRelationship", Object::name("Supplement"));
  filespec.set("EF", Object(std::move(ef)));
  auto filespec_id = doc.add(Object(std::move(filespec)));
  if (!filespec_id.ok()) return fail(EngineError::pdf(filespec_id.error().text()));

  auto catalog = catalog_reference(doc);
  if (!catalog.ok()) return fail(catalog.take_error());
  auto pairs = collect_embedded_files(doc, *catalog);
  if (!pairs.ok()) return fail(pairs.take_error());

  // The old ids are gathered while the catalog still points at the old tree; after the rewiring
  // this walk would find the new node instead.
  std::vector<ObjectId> candidates = embedded_files_tree_ids(doc, *catalog);
  Array names_array;
  // The list is flat, with a key at k and its value at k + 1: two files take indexes 0 to 3. The
  // bound k + 1 skips a last key that has no value.
  for (size_t k = 0; k + 1 < pairs->size(); k += 2) {
    const std::span<const Object> piece(pairs->data() + k, 2);
    if (names_pair_key_is(piece, name)) {
      // The old filespec becomes a candidate for pruning. A direct one has no id and disappears
      // with the array that held it.
      if (auto ref = piece[1].as_reference()) candidates.push_back(*ref);
      continue;
    }
    names_array.push_back(piece[0]);
    names_array.push_back(piece[1]);
  }
  names_array.push_back(Object::string(name));
  names_array.push_back(Object(*filespec_id));
  Dictionary node;
  node.set("Names", Object(std::move(names_array)));
  auto node_id = doc.add(Object(std::move(node)));
  if (!node_id.ok()) return fail(EngineError::pdf(node_id.error().text()));
  // Starting from the existing dictionary keeps the catalog's other name trees; only
  // /EmbeddedFiles is replaced.
  Dictionary names_dict = catalog_names_dict(doc, *catalog).value_or(Dictionary{});
  names_dict.set("EmbeddedFiles", Object(*node_id));
  auto names_id = doc.add(Object(std::move(names_dict)));
  if (!names_id.ok()) return fail(EngineError::pdf(names_id.error().text()));

  // /AF is rebuilt in the same way: elements with this name are dropped, the others are kept in
  // order, and the new filespec comes last.
  Array af;
  {
    auto got = doc.get(*catalog);
    const Dictionary* cd = got ? got.value()->as_dict() : nullptr;
    const Array* old_af = cd != nullptr ? resolve_array(doc, cd->get("AF")) : nullptr;
    if (old_af != nullptr) {
      for (const Object& element : *old_af) {
        if (filespec_has_name(doc, element, name)) {
          if (auto ref = element.as_reference()) candidates.push_back(*ref);
          continue;
        }
        af.push_back(element);
      }
    }
  }
  af.push_back(Object(*filespec_id));

  auto catalog_obj = doc.get_mut(*catalog);
  if (!catalog_obj.ok()) return fail(EngineError::pdf(catalog_obj.error().text()));
  Dictionary* cd = catalog_obj.value()->as_dict();
  if (cd == nullptr) {
    return fail(
        EngineError::pdf(PdfError::type("the catalog " + object_id_text(*catalog) + " is not a dictionary").text()));
  }
  cd->set("Names", Object(*names_id));
  cd->set("AF", Object(std::move(af)));

  // Pruning has to follow the rewiring, because until then the catalog still refers to the old
  // tree and its objects would count as used.
  prune_attachment_objects(doc, std::move(candidates));
  // This is the id of the data stream, not of the filespec.
  return *stream_id;
}

Result<AttachedPdf, EngineError> attach_to_pdf(std::string_view pdf, std::string_view name, std::string_view media_type,
                                               std::string_view description, std::string_view data) {
  auto doc = Document::load(pdf);
  if (!doc.ok()) return fail(EngineError::pdf(doc.error().text()));
  auto id = embed_file(*doc, name, media_type, description, data);
  if (!id.ok()) return fail(id.take_error());
  auto saved = save_document(*doc);
  if (!saved.ok()) return fail(EngineError::pdf(saved.error().text()));
  return AttachedPdf{std::move(saved).value(), *id};
}

// Finds where a stream's raw bytes begin in the file. With the header at 0 and object 12 0 at
// offset 500, the 8 characters of "12 0 obj" lead to 508, and the scan goes on from there. An
// object kept in an object stream has no offset of its own and gives none.
std::optional<uint64_t> stream_data_offset(std::string_view pdf, ObjectId id) {
  auto doc = Document::load(pdf);
  if (!doc.ok()) return std::nullopt;
  const auto& xref = doc->xref();
  auto it = xref.find(id.number);
  if (it == xref.end() || it->second.kind != XrefEntry::Kind::InUse || it->second.generation != id.generation) {
    return std::nullopt;
  }
  // Cross-reference offsets count from the first "%PDF-".
  const size_t header = pdf.find("%PDF-");
  // Subtracting from the size, rather than adding the header to the offset, means that a huge
  // offset cannot overflow the comparison.
  if (header == std::string_view::npos || it->second.offset > pdf.size() - header) return std::nullopt;
  size_t at = header + it->second.offset;
  const std::string head = std::to_string(id.number) + " " + std::to_string(id.generation) + " obj";
  // The offset must land exactly on this object's own header, or the table does not match the
  // bytes.
  if (pdf.substr(at, head.size()) != head) return std::nullopt;
  at += head.size();
  while (at < pdf.size() && is_white(pdf[at])) ++at;
  if (pdf.substr(at, 2) != "<<") return std::nullopt;
  // Nested dictionaries such as /Params must not end the scan early: "<< /Params << /Size 5 >> >>"
  // takes depth through 1, 2, 1 and 0. The check above ensures that the first step is an
  // increment, so depth cannot drop below zero.
  size_t depth = 0;
  while (true) {
    if (at >= pdf.size()) return std::nullopt;
    if (pdf.substr(at, 2) == "<<") {
      ++depth;
      at += 2;
    } else if (pdf.substr(at, 2) == ">>") {
      --depth;
      at += 2;
      if (depth == 0) break;
    } else {
      ++at;
    }
  }
  while (at < pdf.size() && is_white(pdf[at])) ++at;
  if (pdf.substr(at, 6) != "stream") return std::nullopt;
  at += 6;
  // The data starts after one LF or one CR LF. A lone CR gives none, as the start would be
  // ambiguous.
  if (pdf.substr(at, 1) == "\n") return at + 1;
  if (pdf.substr(at, 2) == "\r\n") return at + 2;
  return std::nullopt;
}

Result<uint64_t, EngineError> require_stream_offset(std::string_view pdf, ObjectId id) {
  auto offset = stream_data_offset(pdf, id);
  if (!offset) return fail(EngineError::pdf("embedded-file stream offset could not be located from the xref"));
  return *offset;
}

// Three outcomes are kept apart: bytes, absent when no entry has the name, and refused with a
// reason when the file, the entry or its data cannot be relied on.
AttachmentRead read_attachment(std::string_view pdf, std::string_view name) {
  auto doc = Document::load(pdf);
  if (!doc.ok()) return AttachmentRefused{"the PDF structure could not be parsed"};
  auto catalog = catalog_reference(*doc);
  if (!catalog.ok()) return AttachmentRefused{engine_error_text(catalog.error())};
  auto pairs = collect_embedded_files(*doc, *catalog);
  if (!pairs.ok()) return AttachmentRefused{engine_error_text(pairs.error())};

  size_t count = 0;
  const Object* value = nullptr;
  for (size_t k = 0; k + 1 < pairs->size(); k += 2) {
    const std::span<const Object> piece(pairs->data() + k, 2);
    if (!names_pair_key_is(piece, name)) continue;
    // Counting goes on after the first match so that duplicates are noticed and their number can
    // be reported. value points into pairs, which must outlive it.
    if (count++ == 0) value = &piece[1];
  }
  const std::string n(name);
  if (count == 0) return AttachmentAbsent{};
  if (count > 1) {
    return AttachmentRefused{std::to_string(count) + " entries claim the name " + n + " — refusing to pick one"};
  }
  const Object* spec_obj = one_hop(*doc, value);
  const Dictionary* spec = spec_obj != nullptr ? spec_obj->as_dict() : nullptr;
  if (spec == nullptr) return AttachmentRefused{n + "'s filespec is malformed"};
  const Object* ef_entry = spec->get("EF");
  if (ef_entry == nullptr) return AttachmentRefused{n + "'s filespec has no /EF entry"};
  const Object* ef_obj = one_hop(*doc, ef_entry);
  const Dictionary* ef = ef_obj != nullptr ? ef_obj->as_dict() : nullptr;
  if (ef == nullptr) return AttachmentRefused{n + "'s /EF dictionary is malformed"};
  // Only /F is followed, and it must be a reference; /UF is not consulted.
  const Object* f = ef->get("F");
  if (f == nullptr || !f->as_reference()) return AttachmentRefused{n + "'s /EF /F entry is malformed"};
  auto target = doc->get(*f->as_reference());
  const Stream* stream = target.ok() ? target.value()->as_stream() : nullptr;
  if (stream == nullptr) return AttachmentRefused{n + "'s /EF stream object is malformed"};

  // Anything short of a complete decode is refused, so a caller never receives partial data as if
  // it were the whole file.
  DecodedStream decoded = decode_stream(*doc, *stream, kMaxAttachmentRead);
  switch (decoded.status) {
    case DecodeStatus::Complete:
      return AttachmentBytes{std::move(decoded.data)};
    case DecodeStatus::Incomplete:
      return AttachmentRefused{
          "decoding stopped before finishing, or could not be confirmed complete (bomb-sized or larger than the "
          "read limit, a compression chain this build cannot fully unwind, compressed data that is truncated or "
          "corrupt partway through, or a declared predictor this build does not apply)"};
    case DecodeStatus::Encoded:
      return AttachmentRefused{
          "left compressed/encoded (a filter this build does not decode, or a /Filter entry it cannot resolve)"};
    case DecodeStatus::External:
      break;
  }
  return AttachmentRefused{
      "declares its data in an external file (/F); the embedded bytes were read, but the specification says they "
      "are not the stream's content"};
}

// Absent and refused both become none here; callers that need the reason must use read_attachment.
std::optional<std::string> read_audit_attachment(std::string_view pdf) {
  AttachmentRead read = read_attachment(pdf, "veskar-audit.json");
  if (auto* bytes = std::get_if<AttachmentBytes>(&read)) return std::move(bytes->data);
  return std::nullopt;
}

bool has_attachment(std::string_view pdf, std::string_view name) {
  auto doc = Document::load(pdf);
  // Without a parsed document the raw bytes are searched, so the name occurring in any other role
  // also counts as a yes.
  if (!doc.ok()) return pdf.find(name) != std::string_view::npos;
  const Document& d = *doc;
  if (std::optional<Object> root = embedded_files_root(d)) {
    IdSet visited;
    std::vector<NameTreeEntry> entries;
    // A part of the tree that cannot be read hides nothing that was read.
    (void)walk_name_tree(d, *root, 0, visited, entries);
    for (const NameTreeEntry& entry : entries) {
      if (entry.name == name) return true;
    }
  }
  // Tests one dictionary in three ways: as a filespec with /EF, through the filespecs in its /AF
  // array, and by the keys at even places of its /Names array. This catches files that the
  // catalog's tree does not list.
  auto names_file = [&](const Dictionary& dict) {
    if (dict.has("EF") && filespec_dict_names_file(d, dict, name)) return true;
    if (const Object* af = one_hop(d, dict.get("AF")); af != nullptr && af->as_array() != nullptr) {
      for (const Object& element : *af->as_array()) {
        const Object* spec = one_hop(d, &element);
        if (spec != nullptr && spec->as_dict() != nullptr && filespec_dict_names_file(d, *spec->as_dict(), name)) {
          return true;
        }
      }
    }
    if (const Object* names = one_hop(d, dict.get("Names")); names != nullptr && names->as_array() != nullptr) {
      const Array& array = *names->as_array();
      for (size_t k = 0; k < array.size(); k += 2) {
        if (text_string_equals(d, array[k], name)) return true;
      }
    }
    return false;
  };
  // The trailer is not a numbered object, so it is searched separately. After it, only reachable
  // objects count; leftovers that nothing refers to do not.
  if (any_dict_in_dict(d, d.trailer(), names_file)) return true;
  for (const ObjectId& id : reachable_object_ids(d)) {
    const Object* obj = d.find(id);
    if (obj != nullptr && any_dict_in_object(d, *obj, names_file)) return true;
  }
  return false;
}

std::optional<EngineError> attachment_save_error(const Result<std::string, PdfError>& saved) {
  if (saved.ok()) return std::nullopt;
  return EngineError::pdf("remove attachments: save: " + saved.error().text());
}

const Array* object_as_array(const Object& obj) { return obj.as_array(); }

}  // namespace veskar
