// Sealing a manifest and reading one back. The writer never trusts its own
// output: what it seals is read back through the same door every other
// reader uses and must come out as the manifest that went in.
#include "veskar/batch_manifest/sealed_manifest.hpp"

#include <optional>

#include "veskar/seal/constants.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar::batch {

Result<std::vector<uint8_t>> write_manifest_json(std::span<const uint8_t> manifest_json, const SealKeys& keys,
                                                 bool one_time_key) {
  auto read = read_batch_manifest_json(manifest_json);
  if (!read) return fail("the batch manifest is malformed");
  BatchManifest manifest = std::move(read).value();

  // Which key seals the manifest is the caller's decision, not the text's.
  manifest.run.one_time_key = one_time_key;
  if (one_time_key) manifest.terms.mac.reset();

  if (auto checked = check_new_manifest(manifest); !checked) {
    return fail(manifest_seal_error_text(checked.error()));
  }
  const std::string rendered = render_manifest_json(manifest);
  auto sealed = seal_json_sidecar(keys, seal_v2::as_bytes(rendered), seal_v2::kSubjectBatchManifest);
  if (!sealed) return fail(sealed.take_error());

  auto back = read_sealed_manifest(*sealed);
  if (!back) return fail(manifest_seal_error_text(back.error()));
  if (back->manifest != manifest) return fail("the sealed manifest does not read back as the one sealed");
  return std::move(sealed).value();
}

Result<SealedManifest, ManifestSealError> read_sealed_manifest(std::span<const uint8_t> bytes) {
  const std::optional<SealV2Outcome> outcome = verify_json_seal(bytes, seal_v2::kSubjectBatchManifest);
  if (!outcome) return fail(ManifestSealError::no_seal());
  if (outcome->verdict != SealVerdict::valid) {
    return fail(ManifestSealError::seal_invalid(outcome->error.value_or(""), outcome->verdict));
  }
  // A valid verdict means the tail parsed and names a region inside the file.
  const std::optional<SealTail> tail = parse_seal_v2_tail(bytes);
  if (!tail || tail->region_offset > bytes.size()) {
    return fail(ManifestSealError::seal_invalid("malformed v2 seal tail", SealVerdict::invalid));
  }
  auto manifest = read_batch_manifest_json(bytes.first(tail->region_offset));
  if (!manifest) return fail(manifest.take_error());
  if (auto checked = check_manifest_consistency(*manifest); !checked) return fail(checked.take_error());
  return SealedManifest{std::move(manifest).value(), outcome->key_fingerprint.value_or(""),
                        outcome->key_id.value_or("")};
}

}  // namespace veskar::batch
