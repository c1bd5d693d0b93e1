// The version-1 seal: one Ed25519 signature over every byte of a file, written
// as a single text line appended to it:
//
//   "\n%%VESKAR-SEAL v1 " <public key, 64 hex> " " <signature, 128 hex> "\n"
//
// Files sealed this way are still read wherever a seal is detected, and a few
// outputs still append it. Verification is strict (libsodium): a non-canonical
// signature scalar and small-order points (R or the public key) are refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veskar {

// Ed25519SigningKey holds a 32-byte Ed25519 secret seed (RFC 8032) and its
// public key. The seed is overwritten with zeros when the key is destroyed.
class Ed25519SigningKey {
 public:
  // from_seed derives the key pair of |seed|; the caller keeps its own copy.
  static Ed25519SigningKey from_seed(std::span<const uint8_t, 32> seed);

  Ed25519SigningKey(const Ed25519SigningKey& other) = default;
  Ed25519SigningKey& operator=(const Ed25519SigningKey& other) = default;
  ~Ed25519SigningKey();

  const std::array<uint8_t, 32>& seed() const { return seed_; }
  const std::array<uint8_t, 32>& public_key() const { return public_key_; }

 private:
  Ed25519SigningKey() = default;
  std::array<uint8_t, 32> seed_{};
  std::array<uint8_t, 32> public_key_{};
};

// V1SealCheck is what a readable version-1 tail says.
struct V1SealCheck {
  // The tail's key token exactly as written (it may be upper-case hex); empty
  // when content follows the tail line.
  std::string public_key;
  // ed25519_key_fingerprint of the decoded key; empty when content follows
  // the tail line.
  std::string fingerprint;
  // The signature verifies over the sealed content and nothing follows the
  // tail line.
  bool valid = false;
  friend bool operator==(const V1SealCheck&, const V1SealCheck&) = default;
};

// append_v1_seal returns |content| followed by its version-1 tail, signed with
// |key| (deterministic Ed25519): |content|.size() + 212 bytes. The expanded
// secret key used for the signature is wiped before returning.
std::vector<uint8_t> append_v1_seal(std::span<const uint8_t> content, const Ed25519SigningKey& key);

// check_v1_seal reads the last version-1 tail of |file|. It returns nullopt
// when the file has no usable tail: no marker, a line that is not UTF-8, fewer
// than two tokens, or a key or signature that does not decode to 32 or 64
// bytes. Otherwise it returns the check; content after the tail line (other
// than one "\n" or "\r\n"), or on it (a further token, any white space but
// the one space between key and signature), gives an invalid check with
// empty key and fingerprint. Never fails otherwise.
std::optional<V1SealCheck> check_v1_seal(std::span<const uint8_t> file);

// ed25519_public_key_decompresses tells whether |public_key| is the canonical
// encoding of a point of the Ed25519 curve (RFC 8032, 5.1.3); small-order
// points decompress too.
bool ed25519_public_key_decompresses(std::span<const uint8_t, 32> public_key);

// ed25519_key_fingerprint returns the first 16 bytes of SHA-256(|public_key|)
// as lowercase hexadecimal pairs joined by ":" (47 characters).
std::string ed25519_key_fingerprint(std::span<const uint8_t, 32> public_key);

}  // namespace veskar
