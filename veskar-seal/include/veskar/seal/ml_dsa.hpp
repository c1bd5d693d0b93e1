// ML-DSA-87 operations of the seal code. Three independent FIPS 204
// implementations stand behind them and no result of one is used unless a
// second confirms it:
//   first  (PQClean): key generation, the only signer, dual verification;
//   second (our own): key generation, dual verification, self-check;
//   third  (noble, run in JavaScriptCore): self-check.
// Each function is a closure body: run it through on_ml_dsa_stack
// (veskar/seal/legs.hpp), because the implementations keep several hundred
// kilobytes of working state on the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar {

// MlDsaVerdict is the answer of ml_dsa_verify_dual.
enum class MlDsaVerdict : uint8_t {
  Invalid = 0,   // both implementations reject
  Valid = 1,     // both accept
  Disagree = 2,  // they differ
};

// MlDsaKeygenError: the two key-generating implementations derived different
// public keys from one seed. Its value equals SealKeyDerivationError's.
enum class MlDsaKeygenError : uint8_t {
  MlDsaKeygenDisagrees = 1,
};

// MlDsaSelfCheck is what ml_dsa_self_check answers: the second
// implementation's verdict, then the third's. The caller decides.
struct MlDsaSelfCheck {
  bool second = false;
  bool third = false;
  bool operator==(const MlDsaSelfCheck&) const = default;
};

// ml_dsa_public_key_from_seed returns the 2592-byte public key that both the
// first and the second implementation derive from |seed| (FIPS 204
// ML-DSA.KeyGen_internal), or MlDsaKeygenDisagrees when their encodings
// differ. Both implementations' private keys are wiped on both outcomes.
Result<std::vector<uint8_t>, MlDsaKeygenError> ml_dsa_public_key_from_seed(
    std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed);

// ml_dsa_sign returns the 4627-byte hedged signature of |message| with
// |context|, made by the first implementation from the private key it
// expands from |ml_dsa_seed| (the seed of the install's key set), with 32
// fresh bytes of operating-system randomness. Fails with "ML-DSA-87 signing
// failed" for a context longer than 255 bytes or a failure of the randomness
// source. The expanded private key is wiped on every path.
Result<std::vector<uint8_t>> ml_dsa_sign(std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> ml_dsa_seed,
                                         std::span<const uint8_t> message, std::span<const uint8_t> context);

// ml_dsa_verify_dual verifies a signature read from a file with the second
// and then the first implementation. Inputs of the wrong length, a hint part
// that does not decode and a context longer than 255 bytes are rejected by
// both, so they give Invalid, never Disagree.
MlDsaVerdict ml_dsa_verify_dual(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                                std::span<const uint8_t> message, std::span<const uint8_t> context);

// ml_dsa_self_check verifies a fresh signature with the two implementations
// that did not make it (second and third). A key that is not 2592 bytes or a
// signature that is not 4627 bytes gives {false, false} at once.
MlDsaSelfCheck ml_dsa_self_check(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                                 std::span<const uint8_t> message, std::span<const uint8_t> context);

}  // namespace veskar
