// The install's seal keys: an ML-DSA-87 and an ECDSA P-384 key pair derived
// deterministically from one 32-byte seed (so the keyring holds only the
// seed and an install always seals under the same key id), each public key
// confirmed by a second, independent implementation; and one-time key sets
// from fresh randomness for when the stored seed cannot be used.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {

// SealKeys is a key set. It is never written anywhere and never cached:
// whoever needs it derives it again. Its secrets are overwritten with zeros
// when it is destroyed or moved from (drop_seal_keys).
struct SealKeys {
  std::vector<uint8_t> ml_dsa_public_key;     // 2592 bytes, FIPS 204 pkEncode
  std::array<uint8_t, 32> ml_dsa_seed{};      // secret: ξ of ML-DSA.KeyGen_internal
  std::array<uint8_t, 48> p384_scalar{};      // secret: d, big-endian, 1 <= d <= n - 1
  std::array<uint8_t, 49> p384_public_key{};  // compressed SEC1 encoding of d·G

  SealKeys() = default;
  SealKeys(SealKeys&& other) noexcept;
  SealKeys& operator=(SealKeys&& other) noexcept;
  SealKeys(const SealKeys&) = delete;
  SealKeys& operator=(const SealKeys&) = delete;
  ~SealKeys();
};

// SealKeyDerivationError: why a key set could not be derived. Its text is the
// name exactly as written here.
enum class SealKeyDerivationError : uint8_t {
  Hkdf = 0,                  // the HKDF computation failed
  MlDsaKeygenDisagrees = 1,  // the two ML-DSA-87 implementations derived different keys
  P384Scalar = 2,            // a P-384 implementation refused the scalar
  P384KeygenDisagrees = 3,   // OpenSSL computed a different P-384 public key
};

// seal_key_derivation_error_name returns "Hkdf", "MlDsaKeygenDisagrees",
// "P384Scalar" or "P384KeygenDisagrees".
const char* seal_key_derivation_error_name(SealKeyDerivationError error);

// derive_seal_keys derives the key set of |seed|: HKDF-SHA-512 gives 32 bytes
// of ML-DSA-87 seed and 56 bytes reduced to the P-384 scalar. The ML-DSA key
// generation runs on the ML-DSA thread and must agree between two
// implementations; then the P-384 public key from the primary implementation
// must equal OpenSSL's. Deterministic. Returns the first failing step's error
// and never partial keys. |seed| stays the caller's and is not wiped; every
// intermediate of this function is.
Result<SealKeys, SealKeyDerivationError> derive_seal_keys(std::span<const uint8_t, 32> seed);

// new_seal_keys returns a one-time key set derived from 32 fresh bytes of
// operating-system randomness, which are wiped before returning. Fails with
// "random seal seed: {}" when the randomness source fails and with
// "seal v2 keys: {}" naming the derivation error.
Result<SealKeys> new_seal_keys();

// seal_key_id_of returns the key id of |keys|: SHA-384 of the deterministic
// CBOR array [[1, 2], [P-384 key, ML-DSA-87 key]].
SealKeyId seal_key_id_of(const SealKeys& keys);

// seal_key_id_hex returns the key id of |keys| (SHA-384 of the deterministic
// CBOR array [[1, 2], [P-384 key, ML-DSA-87 key]]) as 96 lowercase hex digits.
std::string seal_key_id_hex(const SealKeys& keys);

// seal_key_fingerprint returns the key id's first 16 bytes as lowercase hex
// pairs joined by ":" (47 characters).
std::string seal_key_fingerprint(const SealKeys& keys);

// drop_seal_keys overwrites the seed and the scalar of |keys| with zeros and
// then frees the public key's buffer. The destructor does the same.
void drop_seal_keys(SealKeys& keys);

}  // namespace veskar
