// The first ML-DSA-87 implementation: PQClean's ml-dsa-87/clean, compiled
// from the pinned npm package. It alone signs. Its randomness hook is fed
// from a caller-supplied buffer (the key-generation seed, or a fixed rnd in
// tests) or else from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace veskar::pqclean_ml_dsa {

inline constexpr size_t kPublicKeyBytes = 2592;
inline constexpr size_t kSecretKeyBytes = 4896;
inline constexpr size_t kSignatureBytes = 4627;
inline constexpr size_t kSeedBytes = 32;
inline constexpr size_t kRndBytes = 32;

// keygen runs ML-DSA.KeyGen_internal on |seed|, writing the public key and
// the expanded private key; |secret_key| is the caller's to wipe. The stack
// the implementation used is scrubbed before return.
void keygen(std::span<uint8_t, kPublicKeyBytes> public_key, std::span<uint8_t, kSecretKeyBytes> secret_key,
            std::span<const uint8_t, kSeedBytes> seed);

// sign expands the private key from |seed| into |secret_key_scratch|, signs
// |message| with |context| and writes the signature. rnd comes from |rnd|
// when given (deterministic signing passes 32 zero bytes) and otherwise from
// the operating system. Returns false for a context longer than 255 bytes or
// a failure of the randomness source. |secret_key_scratch| holds zeros on
// return on every path.
bool sign(std::span<uint8_t, kSignatureBytes> signature, std::span<uint8_t, kSecretKeyBytes> secret_key_scratch,
          std::span<const uint8_t, kSeedBytes> seed, std::span<const uint8_t> message, std::span<const uint8_t> context,
          std::optional<std::span<const uint8_t, kRndBytes>> rnd);

// verify runs ML-DSA.Verify with |context|; false for wrong lengths, a
// context longer than 255 bytes and every signature that does not verify.
bool verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature, std::span<const uint8_t> message,
            std::span<const uint8_t> context);

}  // namespace veskar::pqclean_ml_dsa
