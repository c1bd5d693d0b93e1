// Sealed JSON sidecars: a saved Check report (subject 1) or a production
// manifest (subject 2) is written as its JSON text, a 16,384-byte seal region
// and the seal tail line, so that a JSON reader stopping at the end of the
// value and a verifier starting at the tail can both read one file. The seal
// covers every byte of the JSON text, the subject, the region's place and the
// keys; each sidecar is checked as a reader would check it before it is
// handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mod.hpp"
#include "veskar/seal/verify.hpp"

namespace veskar {

// seal_json_sidecar returns |json| followed by its sealed region and tail,
// sealed with |keys| for |subject| (1 a Check report, 2 a batch production
// manifest), or the display text of the minting failure. Refuses another
// subject and empty JSON before anything is signed.
Result<std::vector<uint8_t>> seal_json_sidecar(const SealKeys& keys, std::span<const uint8_t> json, uint64_t subject);

// verify_json_seal returns nullopt when |bytes| hold no "\n%%VESKAR-SEAL v2 "
// marker; an invalid outcome with "malformed v2 seal tail" when the last
// such line does not parse; otherwise the verdict on the sidecar seal for
// |expected_subject|.
std::optional<SealV2Outcome> verify_json_seal(std::span<const uint8_t> bytes, uint64_t expected_subject);

// JsonSealer lends sealing to another module without handing it the keys.
// It holds a reference to them: they must outlive the sealer.
class JsonSealer {
 public:
  // |one_time_keys| is true when |keys| are one-time keys because the
  // install's key could not be loaded.
  JsonSealer(const SealKeys& keys, bool one_time_keys) : keys_(keys), one_time_keys_(one_time_keys) {}

  // sealer_key_id returns the key id of the held keys.
  SealKeyId sealer_key_id() const;
  bool uses_one_time_keys() const { return one_time_keys_; }
  Result<std::vector<uint8_t>> seal_json_sidecar(std::span<const uint8_t> json, uint64_t subject) const;
  // seal_check_report seals |json| as a Check report (subject 1).
  Result<std::vector<uint8_t>> seal_check_report(std::span<const uint8_t> json) const;

 private:
  const SealKeys& keys_;
  bool one_time_keys_;
};

}  // namespace veskar
