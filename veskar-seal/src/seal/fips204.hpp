// Our own ML-DSA-87 (FIPS 204) implementation: key generation from a seed
// and verification. It is one of three independent implementations the seal
// code cross-checks, so it shares no code with the other two (its SHAKE is
// our own Keccak).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veskar::fips204 {

inline constexpr size_t kPublicKeyBytes = 2592;
inline constexpr size_t kSecretKeyBytes = 4896;
inline constexpr size_t kSignatureBytes = 4627;
inline constexpr size_t kSeedBytes = 32;

// keygen runs ML-DSA.KeyGen_internal on |seed| and writes the encoded public
// key to |public_key| and the encoded private key to |secret_key|. Secret
// intermediates are wiped before return; |secret_key| is the caller's to wipe.
void keygen(std::span<uint8_t, kPublicKeyBytes> public_key, std::span<uint8_t, kSecretKeyBytes> secret_key,
            std::span<const uint8_t, kSeedBytes> seed);

// verify runs ML-DSA.Verify with the context string |context|. It returns
// false for a key or signature of the wrong length, a hint part that does not
// decode, a context longer than 255 bytes, and every signature that does not
// verify.
bool verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature, std::span<const uint8_t> message,
            std::span<const uint8_t> context);

// verify_internal runs ML-DSA.Verify_internal on the already formatted
// message |formatted| (M').
bool verify_internal(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                     std::span<const uint8_t> formatted);

}  // namespace veskar::fips204
