/*
 * Runs ML-DSA-87 key generation, signing and verification over three implementations, so that no
 * result rests on one of them alone. The first signs, the first two must agree on a public key and
 * in a dual verification, and the second and third check a fresh signature. The outer functions
 * allocate the secret buffers and choose the implementations; the inner ones in ml_dsa_internal
 * take them as arguments and hold the logic. Expanded private keys live in heap buffers that are
 * wiped on destruction.
 */
#include "veskar/seal/ml_dsa.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "seal/fips204.hpp"
#include "seal/ml_dsa_internal.hpp"
#include "seal/noble_ml_dsa.hpp"
#include "seal/pqclean_ml_dsa.hpp"
#include "veskar/base/digest.hpp"

namespace veskar {
namespace {

// One text for all signing failures, so a caller cannot tell an overlong context from a failure
// inside the implementation.
constexpr const char* kSignFailed = "ML-DSA-87 signing failed";

// SecretKeyBuffer is a heap buffer for one expanded private key that is
// wiped when it goes away.
struct SecretKeyBuffer {
  std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> bytes{};
  // Runs on every way out of the owning scope, including an early return or an exception that
  // unwinds through it.
  ~SecretKeyBuffer() { secure_wipe(bytes.data(), bytes.size()); }
  // Lends the storage with its size in the type; the span must not outlive the buffer.
  std::span<uint8_t, ml_dsa_internal::kSecretKeyBytes> span() { return bytes; }
};

// Checked before the verifiers are called, so they receive keys and signatures of the exact
// ML-DSA-87 sizes.
bool lengths_fit(std::span<const uint8_t> public_key, std::span<const uint8_t> signature) {
  return public_key.size() == seal_v2::kMlDsa87PublicKeyLength && signature.size() == seal_v2::kMlDsa87SignatureLength;
}

}  // namespace

namespace ml_dsa_internal {

// The same buffer size serves both key generators, so a differing size in either one has to stop
// the build and not overrun a buffer.
static_assert(kSecretKeyBytes == fips204::kSecretKeyBytes && kSecretKeyBytes == pqclean_ml_dsa::kSecretKeyBytes);

// These wrappers give the implementations one common signature, so they can be passed as VerifyFn
// or KeygenFn and swapped for others.
bool first_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                  std::span<const uint8_t> message, std::span<const uint8_t> context) {
  return pqclean_ml_dsa::verify(public_key, signature, message, context);
}
bool second_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                   std::span<const uint8_t> message, std::span<const uint8_t> context) {
  return fips204::verify(public_key, signature, message, context);
}
bool third_verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                  std::span<const uint8_t> message, std::span<const uint8_t> context) {
  return noble_ml_dsa::verify(public_key, signature, message, context);
}
void first_keygen(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength> public_key,
                  std::span<uint8_t, kSecretKeyBytes> secret_key,
                  std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed) {
  pqclean_ml_dsa::keygen(public_key, secret_key, seed);
}
void second_keygen(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength> public_key,
                   std::span<uint8_t, kSecretKeyBytes> secret_key,
                   std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed) {
  fips204::keygen(public_key, secret_key, seed);
}

// Derives the public key from the seed twice and returns it only if both results are equal. The
// secret keys are by-products that nobody reads, and each is wiped as soon as its generator
// returns.
Result<std::vector<uint8_t>, MlDsaKeygenError> public_key_from_seed(
    KeygenFn first, KeygenFn second, std::span<uint8_t, kSecretKeyBytes> first_secret,
    std::span<uint8_t, kSecretKeyBytes> second_secret, std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed) {
  // Sized in advance because the conversion to a fixed-size span below requires exactly this many
  // elements.
  std::vector<uint8_t> first_public(seal_v2::kMlDsa87PublicKeyLength);
  std::vector<uint8_t> second_public(seal_v2::kMlDsa87PublicKeyLength);
  first(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength>(first_public), first_secret, seed);
  // Wiped before the second generator starts, so the two buffers do not hold expanded keys at the
  // same time.
  secure_wipe(first_secret.data(), first_secret.size());
  second(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength>(second_public), second_secret, seed);
  secure_wipe(second_secret.data(), second_secret.size());
  // Comes after both wipes, so the failure path leaves no secret behind in the buffers either.
  if (first_public != second_public) return fail(MlDsaKeygenError::MlDsaKeygenDisagrees);
  return first_public;
}

// Expands the seed into the caller's scratch buffer and signs with it. The scratch contents are of
// no use to the caller afterwards.
Result<std::vector<uint8_t>> sign(std::span<uint8_t, kSecretKeyBytes> secret_key_scratch,
                                  std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> ml_dsa_seed,
                                  std::span<const uint8_t> message, std::span<const uint8_t> context) {
  if (context.size() > seal_v2::kMlDsaMaxContextLength) {
    // This path returns before the implementation runs, so the scratch is wiped here in case it
    // arrived with something in it.
    secure_wipe(secret_key_scratch.data(), secret_key_scratch.size());
    return fail(kSignFailed);
  }
  std::vector<uint8_t> signature(seal_v2::kMlDsa87SignatureLength);
  bool ok = pqclean_ml_dsa::sign(std::span<uint8_t, seal_v2::kMlDsa87SignatureLength>(signature), secret_key_scratch,
                                 ml_dsa_seed, message, context, std::nullopt);
  if (!ok) return fail(kSignFailed);
  return signature;
}

// Turns two yes-or-no answers into three verdicts: both accept gives Valid, both refuse gives
// Invalid, and a split gives Disagree, so a difference between implementations is not mistaken for
// a bad signature.
MlDsaVerdict verify_dual(VerifyFn second, VerifyFn first, std::span<const uint8_t> public_key,
                         std::span<const uint8_t> signature, std::span<const uint8_t> message,
                         std::span<const uint8_t> context) {
  // Inputs both implementations reject by their lengths alone never reach
  // them, so a wrong length can only ever read as Invalid.
  if (!lengths_fit(public_key, signature) || context.size() > seal_v2::kMlDsaMaxContextLength)
    return MlDsaVerdict::Invalid;
  // Both answers are stored before they are combined. Calling the verifiers inside the && would
  // skip the first one after a refusal by the second and hide a disagreement.
  bool second_accepts = second(public_key, signature, message, context);
  bool first_accepts = first(public_key, signature, message, context);
  if (second_accepts && first_accepts) return MlDsaVerdict::Valid;
  if (!second_accepts && !first_accepts) return MlDsaVerdict::Invalid;
  return MlDsaVerdict::Disagree;
}

}  // namespace ml_dsa_internal

Result<std::vector<uint8_t>, MlDsaKeygenError> ml_dsa_public_key_from_seed(
    std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed) {
  // Two separate buffers on the heap, which keeps the large expanded keys off the stack and wipes
  // them when this function returns.
  auto first_secret = std::make_unique<SecretKeyBuffer>();
  auto second_secret = std::make_unique<SecretKeyBuffer>();
  return ml_dsa_internal::public_key_from_seed(&ml_dsa_internal::first_keygen, &ml_dsa_internal::second_keygen,
                                               first_secret->span(), second_secret->span(), seed);
}

Result<std::vector<uint8_t>> ml_dsa_sign(std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> ml_dsa_seed,
                                         std::span<const uint8_t> message, std::span<const uint8_t> context) {
  // The buffer outlives the call to sign and is wiped on return, whether signing succeeded or not.
  auto secret = std::make_unique<SecretKeyBuffer>();
  return ml_dsa_internal::sign(secret->span(), ml_dsa_seed, message, context);
}

MlDsaVerdict ml_dsa_verify_dual(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                                std::span<const uint8_t> message, std::span<const uint8_t> context) {
  return ml_dsa_internal::verify_dual(&ml_dsa_internal::second_verify, &ml_dsa_internal::first_verify, public_key,
                                      signature, message, context);
}

// Leaves out the first implementation because ml_dsa_sign uses it to make the signature. The
// answers stay separate so that a caller can name the one that refused.
MlDsaSelfCheck ml_dsa_self_check(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                                 std::span<const uint8_t> message, std::span<const uint8_t> context) {
  // A wrong length counts as a refusal by both, without calling either.
  if (!lengths_fit(public_key, signature)) return MlDsaSelfCheck{false, false};
  MlDsaSelfCheck check;
  check.second = ml_dsa_internal::second_verify(public_key, signature, message, context);
  check.third = ml_dsa_internal::third_verify(public_key, signature, message, context);
  return check;
}

}  // namespace veskar
