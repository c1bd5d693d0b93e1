// Seams of the term-list MAC: its message on its own, and the working state
// that holds every secret of one computation, so a test can show the
// encoding and that nothing secret is left behind.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "veskar/base/wiping_allocator.hpp"
#include "veskar/batch_manifest/terms_mac.hpp"

namespace veskar::batch::terms_mac_detail {

// The message holds the terms: its buffer is wiped when released.
using TermsMessage = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// terms_mac_message returns the canonical encoding of the list: the domain
// label, a zero byte, the number of terms, each (term, label) pair in sorted
// order length-prefixed, and the two flag bytes; integers 64-bit big-endian.
TermsMessage terms_mac_message(const std::vector<std::string>& terms, const TermLabels& labels, bool case_sensitive,
                               bool whole_word);

// TermsMacScratch holds every secret intermediate of one code; it is all
// zeros again when compute_batch_terms_mac_with returns.
struct TermsMacScratch {
  std::array<uint8_t, 64> prk{};              // HKDF-SHA-512 pseudorandom key
  std::array<uint8_t, 64> okm{};              // T(1); its first 32 bytes are the key
  std::array<uint8_t, 32> key{};              // the HMAC-SHA-256 key
  crypto_auth_hmacsha512_state hkdf_state{};  // HMAC-SHA-512 inner and outer hash states
  crypto_auth_hmacsha256_state mac_state{};   // HMAC-SHA-256 inner and outer hash states
};

// compute_batch_terms_mac_with is compute_batch_terms_mac with its working
// state given.
std::string compute_batch_terms_mac_with(const SealKeys& keys, const std::vector<std::string>& terms,
                                         const TermLabels& labels, bool case_sensitive, bool whole_word,
                                         TermsMacScratch& scratch);

}  // namespace veskar::batch::terms_mac_detail
