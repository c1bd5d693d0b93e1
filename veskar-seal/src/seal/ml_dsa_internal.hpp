// Seams of the ML-DSA-87 operations: the same algorithms with the
// implementations and the private-key scratch buffers given by the caller,
// so that tests can put in a disagreeing implementation and look at what
// the operations leave behind.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/ml_dsa.hpp"

namespace veskar::ml_dsa_internal {

inline constexpr size_t kSecretKeyBytes = 4896;

using VerifyFn = bool (*)(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                          std::span<const uint8_t> message, std::span<const uint8_t> context);
using KeygenFn = void (*)(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength> public_key,
                          std::span<uint8_t, kSecretKeyBytes> secret_key,
                          std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed);

// The three implementations' entry points, by role.
bool first_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                  std::span<const uint8_t> message, std::span<const uint8_t> context);
bool second_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                   std::span<const uint8_t> message, std::span<const uint8_t> context);
bool third_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                  std::span<const uint8_t> message, std::span<const uint8_t> context);
void first_keygen(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength> public_key,
                  std::span<uint8_t, kSecretKeyBytes> secret_key,
                  std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed);
void second_keygen(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength> public_key,
                   std::span<uint8_t, kSecretKeyBytes> secret_key,
                   std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed);

// public_key_from_seed is ml_dsa_public_key_from_seed with the two
// implementations and their private-key buffers given; both buffers hold
// zeros on return.
Result<std::vector<uint8_t>, MlDsaKeygenError> public_key_from_seed(
    KeygenFn first, KeygenFn second, std::span<uint8_t, kSecretKeyBytes> first_secret,
    std::span<uint8_t, kSecretKeyBytes> second_secret, std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed);

// sign is ml_dsa_sign with the expanded private key's buffer given; it
// holds zeros on return on every path.
Result<std::vector<uint8_t>> sign(std::span<uint8_t, kSecretKeyBytes> secret_key_scratch,
                                  std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> ml_dsa_seed,
                                  std::span<const uint8_t> message, std::span<const uint8_t> context);

// verify_dual is ml_dsa_verify_dual with the two implementations given.
MlDsaVerdict verify_dual(VerifyFn second, VerifyFn first, std::span<const uint8_t> public_key,
                         std::span<const uint8_t> signature, std::span<const uint8_t> message,
                         std::span<const uint8_t> context);

}  // namespace veskar::ml_dsa_internal
