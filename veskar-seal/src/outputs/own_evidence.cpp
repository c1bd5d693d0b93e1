/*
 * Guards what happens to a PDF that already carries the program's own seal or audit report. Broken
 * evidence is either removed, by rebuilding the attachment lists and saving the document again, or
 * makes the operation refuse; intact evidence passes through untouched. The decisions rest on
 * classify_own_evidence, which is run again on a stripped result before that result is accepted.
 * The last function compares the attached seal region with the one found in the file's tail.
 */
#include "veskar/outputs/own_evidence.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "veskar/evidence/attach.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/mod.hpp"
#include "veskar/verify/attachments.hpp"

namespace veskar {
namespace {

std::string_view own_evidence_text(std::span<const uint8_t> pdf) {
  return {reinterpret_cast<const char*>(pdf.data()), pdf.size()};
}

std::string own_evidence_refusal(const EngineError& error) {
  return std::string(kBrokenEvidenceRefusal) + " (" + engine_error_text(error) + ")";
}

// own_evidence_remove_reserved takes the reserved attachments out of |pdf|'s
// embedded-files tree and catalog /AF and saves it; the other attachments
// stay, in their order.
Result<std::string, EngineError> own_evidence_remove_reserved(std::string_view pdf) {
  auto loaded = Document::load(pdf);
  if (!loaded.ok()) return fail(EngineError::pdf("remove attachments: " + loaded.error().text()));
  Document& doc = *loaded;
  auto catalog = catalog_reference(doc);
  if (!catalog.ok()) return fail(catalog.take_error());
  auto pairs = collect_embedded_files(doc, *catalog);
  if (!pairs.ok()) return fail(pairs.take_error());

  // Gathered while the catalog still points at the old tree, since the tree is replaced by a
  // single new leaf below.
  std::vector<ObjectId> candidates = embedded_files_tree_ids(doc, *catalog);
  Array kept_pairs;
  // The array is flat, with a name followed by its filespec, so the step is two. The k + 1 bound
  // ignores a last name without a partner: with five elements the loop handles 0 and 2 and stops
  // at 4.
  for (size_t k = 0; k + 1 < pairs->size(); k += 2) {
    const std::span<const Object> piece(pairs->data() + k, 2);
    const bool reserved = std::ranges::any_of(kReservedEvidenceNames,
                                              [&](std::string_view name) { return names_pair_key_is(piece, name); });
    if (reserved) {
      // Only a referenced filespec is an object of its own that can be pruned; a direct one
      // disappears with its pair.
      if (auto ref = piece[1].as_reference()) candidates.push_back(*ref);
      continue;
    }
    kept_pairs.push_back(piece[0]);
    kept_pairs.push_back(piece[1]);
  }

  std::optional<Dictionary> names_dict = catalog_names_dict(doc, *catalog);
  std::optional<ObjectId> names_id;
  if (names_dict) {
    // Only EmbeddedFiles is replaced or removed, so other name trees in the dictionary survive.
    if (kept_pairs.empty()) {
      names_dict->remove("EmbeddedFiles");
    } else {
      Dictionary leaf;
      leaf.set("Names", Object(std::move(kept_pairs)));
      auto leaf_id = doc.add(Object(std::move(leaf)));
      if (!leaf_id.ok()) return fail(EngineError::pdf(leaf_id.error().text()));
      names_dict->set("EmbeddedFiles", Object(*leaf_id));
    }
    // An emptied dictionary is not added, which leaves names_id unset and makes the catalog lose
    // its Names entry later.
    if (!names_dict->empty()) {
      auto added = doc.add(Object(std::move(*names_dict)));
      if (!added.ok()) return fail(EngineError::pdf(added.error().text()));
      names_id = *added;
    }
  }

  // Two variables because three cases must be told apart: no /AF, an /AF that gave an array, and
  // an /AF that did not. The last has has_af set and kept_af unset.
  std::optional<Array> kept_af;
  bool has_af = false;
  {
    auto got = doc.get(*catalog);
    const Dictionary* cd = got ? got.value()->as_dict() : nullptr;
    if (cd == nullptr) {
      return fail(
          EngineError::pdf(PdfError::type("the catalog " + object_id_text(*catalog) + " is not a dictionary").text()));
    }
    if (const Object* af = cd->get("AF")) {
      has_af = true;
      const Array* elements = object_as_array(*af);
      // /AF may be the array itself or a reference to it; a referenced array is looked up here and
      // its object becomes a candidate for pruning.
      if (auto ref = af->as_reference()) {
        candidates.push_back(*ref);
        auto target = doc.get(*ref);
        elements = target ? object_as_array(**target) : nullptr;
      }
      if (elements != nullptr) {
        const std::vector<std::string> reserved(kReservedEvidenceNames.begin(), kReservedEvidenceNames.end());
        auto [others, named] = partition_filespecs(doc, *elements, reserved);
        for (const Object& filespec : named) {
          if (auto ref = filespec.as_reference()) candidates.push_back(*ref);
        }
        kept_af = Array(std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
      }
    }
  }

  auto catalog_obj = doc.get_mut(*catalog);
  if (!catalog_obj.ok()) return fail(EngineError::pdf(catalog_obj.error().text()));
  Dictionary* cd = catalog_obj.value()->as_dict();
  // names_id is unset both when no names dictionary was found and when removal emptied it, and
  // both drop the entry.
  if (names_id) {
    cd->set("Names", Object(*names_id));
  } else {
    cd->remove("Names");
  }
  // An /AF that is not an array names nothing the program wrote: it is left
  // as it is, and the classification of the result judges it.
  if (has_af && kept_af) {
    if (kept_af->empty()) {
      cd->remove("AF");
    } else {
      // Written as a direct array even where /AF was a reference before.
      cd->set("AF", Object(std::move(*kept_af)));
    }
  }

  // Comes after the catalog edits, so pruning sees the references as they will be saved.
  prune_attachment_objects(doc, std::move(candidates));
  auto saved = save_document(doc);
  if (auto failed = attachment_save_error(saved)) return fail(std::move(*failed));
  return std::move(saved).value();
}

}  // namespace

bool carries_own_evidence(std::span<const uint8_t> pdf) { return classify_own_evidence(pdf) != OwnEvidence::none; }

bool own_evidence_broken(std::span<const uint8_t> pdf) { return classify_own_evidence(pdf) == OwnEvidence::broken; }

// Input whose evidence is intact or absent is returned as an unchanged copy with the flag false;
// true means the bytes were rewritten. Success after a rewrite requires that no evidence at all
// remains, which is stricter than requiring that none is broken.
Result<EvidenceOutcome> strip_broken_evidence(std::span<const uint8_t> pdf) {
  if (!own_evidence_broken(pdf)) return EvidenceOutcome{{pdf.begin(), pdf.end()}, false};
  auto saved = own_evidence_remove_reserved(own_evidence_text(pdf));
  if (!saved.ok()) return fail(own_evidence_refusal(saved.error()));
  std::vector<uint8_t> bytes(saved->begin(), saved->end());
  // Evidence that attachment removal cannot reach (a tail or region inside
  // another stream, a reserved file behind an annotation) still lies.
  if (carries_own_evidence(bytes)) return fail(kBrokenEvidenceRefusal);
  return EvidenceOutcome{std::move(bytes), true};
}

// The counterpart to stripping: broken evidence is an error here, and the flag is false because
// the bytes are not changed.
Result<EvidenceOutcome> keep_intact_evidence(std::span<const uint8_t> pdf) {
  if (own_evidence_broken(pdf)) return fail(kBrokenEvidenceRefusal);
  return EvidenceOutcome{{pdf.begin(), pdf.end()}, false};
}

// Equality is tested first, so the evidence check on the written bytes also holds for what was
// read back.
Status check_written_copy(std::span<const uint8_t> read_back, std::span<const uint8_t> written) {
  if (!std::ranges::equal(read_back, written)) return fail(kWrittenCopyDiffers);
  if (own_evidence_broken(written)) return fail(kBrokenEvidenceRefusal);
  return {};
}

// Gives two separate answers, with the region one starting as false. Each early return keeps that
// false together with the report answer already computed, so a missing tail, an unloadable
// document or an ambiguous attachment reads as not intact.
SealAttachmentCheck seal_attachment_intact(std::span<const uint8_t> pdf) {
  const DetectedSeal seal = detect_seal(pdf);
  SealAttachmentCheck check{false, embedded_report_verifies(seal, pdf)};
  if (!std::holds_alternative<V2Seal>(seal) || !seal_is_valid(seal)) return check;
  const std::optional<SealTail> tail = parse_seal_v2_tail(pdf);
  if (!tail) return check;
  const std::string_view bytes = own_evidence_text(pdf);
  auto doc = Document::load(bytes);
  if (!doc.ok()) return check;
  const std::optional<ObjectId> held = sole_reserved_attachment(*doc, kSealAttachmentName);
  if (!held) return check;
  const Object* object = doc->find(*held);
  const Stream* stream = object != nullptr ? object->as_stream() : nullptr;
  // The comparison is on stored stream bytes, which equal the region only when no filter encodes
  // them.
  if (stream == nullptr || stream->dict.has("Filter")) return check;
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. With 1000 bytes, offset 900 and length 200, 200 exceeds the 100 left and the
  // check stops.
  if (tail->region_offset > pdf.size() || tail->region_length > pdf.size() - tail->region_offset) return check;
  check.region_intact = stream->data == bytes.substr(tail->region_offset, tail->region_length);
  return check;
}

}  // namespace veskar
