// A production manifest exists on disk only sealed: its one written form, a
// JSON-sidecar seal for the subject "batch production manifest", and the seal
// tail that ends the file. A sealed manifest is accepted only after its seal,
// then a strict reading, then the consistency rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/batch_manifest/manifest.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar::batch {

// SealedManifest: a checked manifest and the key that sealed it, as the seal
// verifier reports it (empty texts when it reports none). The key is not
// necessarily this install's; comparing is the caller's business.
struct SealedManifest {
  BatchManifest manifest;
  std::string fingerprint;
  std::string key_id;
};

// write_manifest_json turns the manifest text the interface composed into the
// bytes to publish: read strictly ("the batch manifest is malformed"), marked
// with the kind of key that seals it (|one_time_key| set: the flag is set and
// any term-list MAC dropped), checked, written in its one form, sealed with
// |keys|, and read back as the very manifest that was sealed ("the sealed
// manifest does not read back as the one sealed"). Other failures are the
// display text of the check, the sealing error or the read-back error. Writes
// nothing to disk.
Result<std::vector<uint8_t>> write_manifest_json(std::span<const uint8_t> manifest_json, const SealKeys& keys,
                                                 bool one_time_key);

// read_sealed_manifest verifies the seal of |bytes| for a batch production
// manifest (NoSeal without any seal tail marker; SealInvalid with the
// verifier's reason and verdict for anything but a valid seal, before the
// JSON is looked at), then reads the JSON text before the seal region
// strictly (NotSchema) and applies the consistency rules.
Result<SealedManifest, ManifestSealError> read_sealed_manifest(std::span<const uint8_t> bytes);

}  // namespace veskar::batch
