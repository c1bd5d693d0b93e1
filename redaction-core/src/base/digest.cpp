/*
 * Computes SHA-256 digests in one call, renders bytes as lowercase hex, and wipes memory through
 * OpenSSL.
 */
#include "veskar/base/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace veskar {

Sha256 sha256(std::span<const uint8_t> data) {
  Sha256 out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Sha256 sha256(std::string_view data) {
  return sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::string hex_lower(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(data.size() * 2);
  for (size_t i = 0; i < data.size(); ++i) {
    // High nibble first, so 0xA7 becomes "a7".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::span<const uint8_t> data) { return hex_lower(sha256(data)); }
std::string sha256_hex(std::string_view data) { return hex_lower(sha256(data)); }

void secure_wipe(void* p, size_t size) {
  // A plain memset before a free may be optimised away as a dead store; OPENSSL_cleanse is built
  // to survive that.
  if (p != nullptr && size != 0) OPENSSL_cleanse(p, size);
}

}  // namespace veskar
