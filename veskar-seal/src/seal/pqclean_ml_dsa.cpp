#include "seal/pqclean_ml_dsa.hpp"

#include <cstring>

extern "C" {
#include "ml-dsa-87/clean/api.h"
}
#include "veskar/base/digest.hpp"
#include "veskar/base/random.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar::pqclean_ml_dsa {
namespace {

// Where PQClean's randombytes draws from on this thread: a fixed buffer
// while one is installed, otherwise the operating system.
struct RandomSource {
  const uint8_t* fixed = nullptr;
  size_t fixed_left = 0;
  bool failed = false;
};
thread_local RandomSource t_source;

// FixedRandom installs |bytes| as the thread's randomness for one call.
class FixedRandom {
 public:
  explicit FixedRandom(std::span<const uint8_t> bytes) {
    t_source.fixed = bytes.data();
    t_source.fixed_left = bytes.size();
    t_source.failed = false;
  }
  ~FixedRandom() { t_source = RandomSource{}; }
  FixedRandom(const FixedRandom&) = delete;
  FixedRandom& operator=(const FixedRandom&) = delete;
};

// os_random fills |out| from the operating system's random source.
bool os_random(uint8_t* out, size_t n) { return os_random_bytes({out, n}).ok(); }

// scrub_stack overwrites the stack below the caller with zeros: PQClean
// leaves secret polynomials in its frames, and the ML-DSA thread's stack may
// be reused by the next thread.
__attribute__((noinline)) void scrub_stack() {
  constexpr size_t kBytes = 256 * 1024;
  volatile uint8_t area[kBytes];
  std::memset(const_cast<uint8_t*>(area), 0, kBytes);
  secure_wipe(const_cast<uint8_t*>(area), kBytes);
}

// data_or_dummy never hands PQClean a null pointer, even for empty input.
const uint8_t* data_or_dummy(std::span<const uint8_t> s) {
  static const uint8_t kDummy = 0;
  return s.empty() ? &kDummy : s.data();
}

}  // namespace

void keygen(std::span<uint8_t, kPublicKeyBytes> public_key, std::span<uint8_t, kSecretKeyBytes> secret_key,
            std::span<const uint8_t, kSeedBytes> seed) {
  {
    FixedRandom source(seed);
    PQCLEAN_MLDSA87_CLEAN_crypto_sign_keypair(public_key.data(), secret_key.data());
  }
  scrub_stack();
}

bool sign(std::span<uint8_t, kSignatureBytes> signature, std::span<uint8_t, kSecretKeyBytes> secret_key_scratch,
          std::span<const uint8_t, kSeedBytes> seed, std::span<const uint8_t> message, std::span<const uint8_t> context,
          std::optional<std::span<const uint8_t, kRndBytes>> rnd) {
  bool ok = false;
  {
    uint8_t public_key[kPublicKeyBytes];
    {
      FixedRandom source(seed);
      PQCLEAN_MLDSA87_CLEAN_crypto_sign_keypair(public_key, secret_key_scratch.data());
    }
    if (context.size() <= 255) {
      // Without a fixed rnd the hook falls through to the operating system
      // and records a failure, which fails the signature.
      std::optional<FixedRandom> source;
      if (rnd) source.emplace(*rnd);
      t_source.failed = false;
      size_t length = 0;
      int rc = PQCLEAN_MLDSA87_CLEAN_crypto_sign_signature_ctx(signature.data(), &length, data_or_dummy(message),
                                                               message.size(), data_or_dummy(context), context.size(),
                                                               secret_key_scratch.data());
      ok = rc == 0 && !t_source.failed && length == kSignatureBytes;
      t_source.failed = false;
    }
    secure_wipe(secret_key_scratch.data(), secret_key_scratch.size());
    if (!ok) secure_wipe(signature.data(), signature.size());
  }
  scrub_stack();
  return ok;
}

bool verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature, std::span<const uint8_t> message,
            std::span<const uint8_t> context) {
  if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes || context.size() > 255) return false;
  return PQCLEAN_MLDSA87_CLEAN_crypto_sign_verify_ctx(signature.data(), signature.size(), data_or_dummy(message),
                                                      message.size(), data_or_dummy(context), context.size(),
                                                      public_key.data()) == 0;
}

}  // namespace veskar::pqclean_ml_dsa

// PQClean's randomness hook.
extern "C" int PQCLEAN_randombytes(uint8_t* output, size_t n) {
  using veskar::pqclean_ml_dsa::t_source;
  if (t_source.fixed != nullptr) {
    if (n > t_source.fixed_left) {
      std::memset(output, 0, n);
      t_source.failed = true;
      return -1;
    }
    std::memcpy(output, t_source.fixed, n);
    t_source.fixed += n;
    t_source.fixed_left -= n;
    return 0;
  }
  if (!veskar::pqclean_ml_dsa::os_random(output, n)) {
    std::memset(output, 0, n);
    t_source.failed = true;
    return -1;
  }
  return 0;
}
