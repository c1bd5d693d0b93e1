// Seams of the seal key derivation: the working state it wipes, the steps it
// runs (so a test can make an implementation disagree or watch which steps
// ran), the scalar reduction and the randomness source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "veskar/base/random.hpp"
#include "veskar/base/result.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/p384.hpp"

namespace veskar::seal_keys_detail {

// DerivationScratch holds every secret intermediate of one derivation; it is
// all zeros again when derive_seal_keys_with returns, on every path.
struct DerivationScratch {
  std::array<uint64_t, 7> wide{};                  // c, the 448-bit integer
  std::array<uint64_t, 7> remainder{};             // c mod (n - 1), then d
  std::array<uint64_t, 7> difference{};            // remainder - (n - 1) while reducing
  std::array<uint8_t, 64> prk{};                   // HKDF pseudorandom key
  std::array<uint8_t, 64 + 23 + 1> block_input{};  // T(1) || info || counter
  std::array<uint8_t, 128> okm{};                  // T(1) || T(2); the first 88 bytes are used
  std::array<uint8_t, 56> wide_scalar{};           // d as 56 big-endian bytes
  std::array<uint8_t, 32> ml_dsa_seed{};
  std::array<uint8_t, 48> p384_scalar{};
};

using MlDsaPublicKeyStep =
    std::function<Result<std::vector<uint8_t>, SealKeyDerivationError>(std::span<const uint8_t, 32>)>;
using P384PublicKeyStep = std::function<std::optional<P384Point>(std::span<const uint8_t, 48>)>;
using P384SecondStep = std::function<std::optional<std::array<uint8_t, 97>>(std::span<const uint8_t, 48>)>;

// DerivationSteps are the implementations one derivation runs, in this order.
struct DerivationSteps {
  MlDsaPublicKeyStep ml_dsa_public_key;   // both ML-DSA-87 implementations, on the ML-DSA thread
  P384PublicKeyStep p384_public_key;      // the primary P-384 implementation
  P384SecondStep p384_public_key_second;  // OpenSSL
};

// real_steps returns the program's own implementations.
DerivationSteps real_steps();

// derive_seal_keys_with is derive_seal_keys with its steps and working state
// given; |scratch| is zero on return.
Result<SealKeys, SealKeyDerivationError> derive_seal_keys_with(std::span<const uint8_t, 32> seed,
                                                               const DerivationSteps& steps,
                                                               DerivationScratch& scratch);

// hkdf_sha512_88 fills scratch.okm[0, 88) with HKDF-SHA-512(salt, seed, info);
// false when HMAC fails.
bool hkdf_sha512_88(std::span<const uint8_t, 32> seed, DerivationScratch& scratch);

// reduce_to_p384_scalar computes d = (c mod (n - 1)) + 1 in constant time from
// the 56 big-endian bytes of c into |d| (56 big-endian bytes, the first eight
// always zero), using |scratch|'s integers as working space.
void reduce_to_p384_scalar(std::span<const uint8_t, 56> c, std::span<uint8_t, 56> d, DerivationScratch& scratch);

using RandomSource = std::function<Status(std::span<uint8_t>)>;

// new_seal_keys_with is new_seal_keys with the randomness source and steps given.
Result<SealKeys> new_seal_keys_with(const RandomSource& random, const DerivationSteps& steps);

}  // namespace veskar::seal_keys_detail
