/*
 * Turns one 32-byte seed into the secret and public parts of a P-384 key and an ML-DSA-87 key, and
 * computes ids for the result. HKDF-SHA-512 stretches the seed: the first 32 bytes become the
 * ML-DSA seed and the next 56 are reduced to the P-384 scalar. The entry point with a given seed
 * and the one that draws a random seed meet in derive_seal_keys_with, which works in a caller's
 * scratch and wipes it on return. The public halves come from replaceable steps, and the two P-384
 * results must agree byte for byte before keys are handed out.
 */
#include "veskar/seal/keys.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "seal/keys_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/legs.hpp"
#include "veskar/seal/ml_dsa.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {
namespace seal_keys_detail {
namespace {

using Limbs = std::array<uint64_t, 7>;

// n - 1 for P-384 as a 448-bit big-endian integer: eight zero bytes, then the
// 48 bytes of n - 1.
constexpr std::array<uint8_t, 56> kOrderMinusOne = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0x63, 0x4D, 0x81, 0xF4, 0x37, 0x2D, 0xDF,
    0x58, 0x1A, 0x0D, 0xB2, 0x48, 0xB0, 0xA7, 0x7A, 0xEC, 0xEC, 0x19, 0x6A, 0xCC, 0xC5, 0x29, 0x72};

// load_limbs reads 56 big-endian bytes into little-endian 64-bit limbs.
void load_limbs(std::span<const uint8_t, 56> bytes, Limbs& limbs) {
  for (size_t i = 0; i < 7; ++i) {
    uint64_t v = 0;
    // Limb 0 is the least significant, so it comes from the end of the buffer: i = 0 reads bytes
    // 48 to 55 and i = 6 reads bytes 0 to 7.
    for (size_t k = 0; k < 8; ++k) v = (v << 8) | bytes[56 - 8 * (i + 1) + k];
    limbs[i] = v;
  }
}

// The inverse of load_limbs: within a limb, k = 0 shifts by 56 and writes the top byte first, and
// k = 7 shifts by 0 and writes the lowest.
void store_limbs(const Limbs& limbs, std::span<uint8_t, 56> bytes) {
  for (size_t i = 0; i < 7; ++i) {
    for (size_t k = 0; k < 8; ++k) bytes[56 - 8 * (i + 1) + k] = static_cast<uint8_t>(limbs[i] >> (8 * (7 - k)));
  }
}

const Limbs& order_minus_one_limbs() {
  // Built on first use. C++ makes the initialisation of a local static thread-safe, so concurrent
  // derivations can share it.
  static const Limbs limbs = [] {
    Limbs l{};
    load_limbs(kOrderMinusOne, l);
    uint64_t any = 0;
    for (uint64_t v : l) any |= v;
    // With a zero modulus each subtraction in the reduction would change nothing and unreduced
    // values would pass through, so the process stops instead.
    if (any == 0) {
      std::fputs("n - 1 is non-zero\n", stderr);
      std::abort();
    }
    return l;
  }();
  return limbs;
}

// Clears the struct as raw bytes, which works because its members are plain arrays held inline. A
// member that owned heap memory would need its own wipe.
void wipe_scratch(DerivationScratch& scratch) { secure_wipe(&scratch, sizeof scratch); }

// Wipes the derivation's working state however the derivation ends.
struct ScratchWiper {
  DerivationScratch& scratch;
  ~ScratchWiper() { wipe_scratch(scratch); }
};

}  // namespace

bool hkdf_sha512_88(std::span<const uint8_t, 32> seed, DerivationScratch& scratch) {
  const auto salt = seal_v2::as_bytes(seal_v2::kHkdfSalt);
  const auto info = seal_v2::as_bytes(seal_v2::kHkdfInfo);
  unsigned int length = 0;
  // Extract: PRK = HMAC(salt, seed).
  if (HMAC(EVP_sha512(), salt.data(), static_cast<int>(salt.size()), seed.data(), seed.size(), scratch.prk.data(),
           &length) == nullptr ||
      length != 64) {
    // An early return leaves the key and input in the scratch; derive_seal_keys_with clears them
    // through its ScratchWiper.
    return false;
  }
  // Expand: T(1) = HMAC(PRK, info || 1), T(2) = HMAC(PRK, T(1) || info || 2).
  uint8_t* input = scratch.block_input.data();
  // block_input has room for 64 + 23 + 1 = 88 bytes, so info may be at most 23 bytes long; the
  // second block below uses the full layout.
  std::memcpy(input, info.data(), info.size());
  input[info.size()] = 1;
  if (HMAC(EVP_sha512(), scratch.prk.data(), 64, input, info.size() + 1, scratch.okm.data(), &length) == nullptr ||
      length != 64) {
    return false;
  }
  // T(2) takes T(1) as input, so the first block must be complete here. Info is copied again, now
  // 64 bytes in, because T(1) overwrites its old place.
  std::memcpy(input, scratch.okm.data(), 64);
  std::memcpy(input + 64, info.data(), info.size());
  input[64 + info.size()] = 2;
  // Writes okm[64, 128) whole, although only 24 of these bytes are used: 64 + 24 = 88.
  if (HMAC(EVP_sha512(), scratch.prk.data(), 64, input, 64 + info.size() + 1, scratch.okm.data() + 64, &length) ==
          nullptr ||
      length != 64) {
    return false;
  }
  // The pseudorandom key is not needed once the expansion is done.
  secure_wipe(scratch.prk.data(), scratch.prk.size());
  secure_wipe(scratch.block_input.data(), scratch.block_input.size());
  return true;
}

// Reducing modulo n - 1 and then adding 1 puts d in 1 to n - 1, so a zero scalar cannot arise. For
// example c = 0 gives 1, c = n - 2 gives n - 1, and c = n - 1 leaves remainder 0 and gives 1
// again. c is 64 bits wider than the order, which keeps the bias of the reduction negligible.
void reduce_to_p384_scalar(std::span<const uint8_t, 56> c, std::span<uint8_t, 56> d, DerivationScratch& scratch) {
  const Limbs& m = order_minus_one_limbs();
  Limbs& wide = scratch.wide;
  Limbs& r = scratch.remainder;
  Limbs& t = scratch.difference;
  load_limbs(c, wide);
  r.fill(0);
  // Binary long division, one bit of c at a time from the top. r < m < 2^384
  // holds before each shift, so 2r + 1 fits the seven limbs. Which limb and
  // bit are read depends only on the loop position, and the conditional
  // subtraction is a mask, so nothing depends on the value of c.
  for (size_t bit = 448; bit-- > 0;) {
    // Bit 447 is bit 63 of limb 6, and bit 64 is bit 0 of limb 1.
    const uint64_t in = (wide[bit / 64] >> (bit % 64)) & 1;
    // Runs from the top limb down so that r[i - 1] still has its old top bit when that bit moves
    // into r[i].
    for (size_t i = 7; i-- > 1;) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
    r[0] = (r[0] << 1) | in;
    uint64_t borrow = 0;
    for (size_t i = 0; i < 7; ++i) {
      const unsigned __int128 diff = static_cast<unsigned __int128>(r[i]) - m[i] - borrow;
      t[i] = static_cast<uint64_t>(diff);
      // If the subtraction goes below zero, the 128-bit value wraps and its upper half is all
      // ones, so the low bit of that half is the borrow for the next limb.
      borrow = static_cast<uint64_t>(diff >> 64) & 1;
    }
    // A final borrow of 1 means r < m and gives mask 0, which keeps r. One subtraction per bit is
    // enough, since r <= m - 1 before the shift makes 2r + 1 at most 2m - 1.
    const uint64_t keep_t = borrow - 1;  // all ones when r >= m
    for (size_t i = 0; i < 7; ++i) r[i] = (t[i] & keep_t) | (r[i] & ~keep_t);
  }
  // d = r + 1, carried through every limb.
  uint64_t carry = 1;
  for (size_t i = 0; i < 7; ++i) {
    const unsigned __int128 sum = static_cast<unsigned __int128>(r[i]) + carry;
    r[i] = static_cast<uint64_t>(sum);
    carry = static_cast<uint64_t>(sum >> 64);
  }
  store_limbs(r, d);
}

DerivationSteps real_steps() {
  DerivationSteps steps;
  steps.ml_dsa_public_key =
      [](std::span<const uint8_t, 32> seed) -> Result<std::vector<uint8_t>, SealKeyDerivationError> {
    auto key = on_ml_dsa_stack([seed] { return ml_dsa_public_key_from_seed(seed); });
    // The detail of the failure is dropped here: whatever the key generation reports, the caller
    // sees MlDsaKeygenDisagrees.
    if (!key) return fail(SealKeyDerivationError::MlDsaKeygenDisagrees);
    return std::move(key).value();
  };
  steps.p384_public_key = [](std::span<const uint8_t, 48> d) { return p384_public_key_from_scalar(d); };
  steps.p384_public_key_second = [](std::span<const uint8_t, 48> d) { return p384_public_key_from_scalar_openssl(d); };
  return steps;
}

Result<SealKeys, SealKeyDerivationError> derive_seal_keys_with(std::span<const uint8_t, 32> seed,
                                                               const DerivationSteps& steps,
                                                               DerivationScratch& scratch) {
  // Declared before the first secret is written, so the returns below, and an exception thrown by
  // a step, also run the wipe.
  ScratchWiper wiper{scratch};
  if (!hkdf_sha512_88(seed, scratch)) return fail(SealKeyDerivationError::Hkdf);
  std::memcpy(scratch.ml_dsa_seed.data(), scratch.okm.data(), 32);
  reduce_to_p384_scalar(std::span<const uint8_t, 56>(scratch.okm.data() + 32, 56), scratch.wide_scalar, scratch);
  // d is below 2^384, so the first 8 of its 56 bytes are zero and the remaining 48 hold the whole
  // scalar.
  std::memcpy(scratch.p384_scalar.data(), scratch.wide_scalar.data() + 8, 48);

  // ML-DSA first: a disagreement there stops before any P-384 work.
  auto ml_dsa_public_key = steps.ml_dsa_public_key(scratch.ml_dsa_seed);
  if (!ml_dsa_public_key) return fail(ml_dsa_public_key.error());

  const std::optional<P384Point> point = steps.p384_public_key(scratch.p384_scalar);
  if (!point) return fail(SealKeyDerivationError::P384Scalar);
  const std::vector<uint8_t> uncompressed = sec1_encode_point(*point, false);
  const auto second = steps.p384_public_key_second(scratch.p384_scalar);
  if (!second) return fail(SealKeyDerivationError::P384Scalar);
  // The lengths are compared first so that memcmp cannot read past a shorter vector.
  if (uncompressed.size() != second->size() || std::memcmp(uncompressed.data(), second->data(), second->size()) != 0) {
    return fail(SealKeyDerivationError::P384KeygenDisagrees);
  }
  const std::vector<uint8_t> compressed = sec1_encode_point(*point, true);
  // A compressed point is one prefix byte and a 48-byte x, 49 in all, and the copy into keys below
  // reads exactly that many.
  if (compressed.size() != 49) std::abort();

  SealKeys keys;
  keys.ml_dsa_public_key = std::move(ml_dsa_public_key).value();
  // These are copies: the wiper clears the scratch on return, and from then on the SealKeys
  // destructor is responsible for the secrets.
  keys.ml_dsa_seed = scratch.ml_dsa_seed;
  keys.p384_scalar = scratch.p384_scalar;
  std::memcpy(keys.p384_public_key.data(), compressed.data(), 49);
  return keys;
}

Result<SealKeys> new_seal_keys_with(const RandomSource& random, const DerivationSteps& steps) {
  std::array<uint8_t, 32> seed{};
  // The seed is wiped on success as well as on failure. No copy of it is returned, only the keys
  // derived from it.
  struct SeedWiper {
    std::array<uint8_t, 32>& seed;
    ~SeedWiper() { secure_wipe(seed.data(), seed.size()); }
  } wiper{seed};
  const Status filled = random(seed);
  if (!filled) return fail("random seal seed: " + filled.error());
  DerivationScratch scratch;
  auto keys = derive_seal_keys_with(seed, steps, scratch);
  if (!keys) return fail(std::string("seal v2 keys: ") + seal_key_derivation_error_name(keys.error()));
  return std::move(keys).value();
}

}  // namespace seal_keys_detail

// Moving a std::array copies its bytes, so the source still holds both secrets until
// drop_seal_keys wipes them.
SealKeys::SealKeys(SealKeys&& other) noexcept
    : ml_dsa_public_key(std::move(other.ml_dsa_public_key)),
      ml_dsa_seed(other.ml_dsa_seed),
      p384_scalar(other.p384_scalar),
      p384_public_key(other.p384_public_key) {
  drop_seal_keys(other);
}

SealKeys& SealKeys::operator=(SealKeys&& other) noexcept {
  // Without this check a self-move would wipe the very keys it is meant to keep.
  if (this != &other) {
    drop_seal_keys(*this);
    ml_dsa_public_key = std::move(other.ml_dsa_public_key);
    ml_dsa_seed = other.ml_dsa_seed;
    p384_scalar = other.p384_scalar;
    p384_public_key = other.p384_public_key;
    drop_seal_keys(other);
  }
  return *this;
}

SealKeys::~SealKeys() { drop_seal_keys(*this); }

// Wipes the two secrets and leaves p384_public_key in place, as it is not secret. It may run twice
// on one object, which happens when a moved-from SealKeys is destroyed.
void drop_seal_keys(SealKeys& keys) {
  secure_wipe(keys.ml_dsa_seed.data(), keys.ml_dsa_seed.size());
  secure_wipe(keys.p384_scalar.data(), keys.p384_scalar.size());
  // Swapping with an empty temporary frees the allocation, which clear() would not do.
  std::vector<uint8_t>().swap(keys.ml_dsa_public_key);
}

const char* seal_key_derivation_error_name(SealKeyDerivationError error) {
  switch (error) {
    case SealKeyDerivationError::Hkdf:
      return "Hkdf";
    case SealKeyDerivationError::MlDsaKeygenDisagrees:
      return "MlDsaKeygenDisagrees";
    case SealKeyDerivationError::P384Scalar:
      return "P384Scalar";
    case SealKeyDerivationError::P384KeygenDisagrees:
      return "P384KeygenDisagrees";
  }
  // Reached only for a value outside the enumerators above.
  return "Hkdf";
}

Result<SealKeys, SealKeyDerivationError> derive_seal_keys(std::span<const uint8_t, 32> seed) {
  seal_keys_detail::DerivationScratch scratch;
  return seal_keys_detail::derive_seal_keys_with(seed, seal_keys_detail::real_steps(), scratch);
}

Result<SealKeys> new_seal_keys() {
  return seal_keys_detail::new_seal_keys_with(&os_random_bytes, seal_keys_detail::real_steps());
}

SealKeyId seal_key_id_of(const SealKeys& keys) {
  // The two arrays are parallel, P-384 first and ML-DSA second, so a change of order must be made
  // in both. Only public halves go into the id.
  const uint64_t suite[2] = {seal_v2::kAlgP384, seal_v2::kAlgMlDsa87};
  const std::span<const uint8_t> public_keys[2] = {keys.p384_public_key, keys.ml_dsa_public_key};
  return seal_key_id(suite, public_keys);
}

std::string seal_key_id_hex(const SealKeys& keys) { return hex_lower(seal_key_id_of(keys)); }

std::string seal_key_fingerprint(const SealKeys& keys) { return digest_fingerprint(seal_key_id_of(keys)); }

}  // namespace veskar
