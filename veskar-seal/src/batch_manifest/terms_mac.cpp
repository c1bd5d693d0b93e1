// The term-list MAC. HKDF-SHA-512 over the install's ML-DSA-87 seed gives a
// key for this purpose only; HMAC-SHA-256 over the canonical list gives the
// code. Both run on hash states this file owns, so every secret can be wiped
// once the code is known; the terms are only ever viewed, and the one buffer
// that holds them (the message) wipes itself.
#include "batch_manifest/terms_mac_internal.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "veskar/base/digest.hpp"

namespace veskar::batch {

namespace terms_mac_detail {

namespace {

const uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

void append_u64(TermsMessage& out, uint64_t n) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
}

void append_text(TermsMessage& out, std::string_view text) {
  append_u64(out, text.size());
  out.insert(out.end(), bytes_of(text), bytes_of(text) + text.size());
}

}  // namespace

TermsMessage terms_mac_message(const std::vector<std::string>& terms, const TermLabels& labels, bool case_sensitive,
                               bool whole_word) {
  // std::string_view compares as unsigned bytes (char_traits<char>::compare
  // is memcmp), a proper prefix first, which is the order the code is over.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(terms.size());
  size_t size = kTermsMacDomainLabel.size() + 1 + 8 + 2;
  for (const std::string& term : terms) {
    const auto label = labels.find(term);
    const std::string_view substitution = label == labels.end() ? std::string_view{} : std::string_view(label->second);
    pairs.emplace_back(term, substitution);
    size += 16 + term.size() + substitution.size();
  }
  std::sort(pairs.begin(), pairs.end());

  TermsMessage message;
  message.reserve(size);
  message.insert(message.end(), bytes_of(kTermsMacDomainLabel), bytes_of(kTermsMacDomainLabel) + 20);
  message.push_back(0);
  append_u64(message, pairs.size());
  for (const auto& [term, substitution] : pairs) {
    append_text(message, term);
    append_text(message, substitution);
  }
  message.push_back(case_sensitive ? 1 : 0);
  message.push_back(whole_word ? 1 : 0);
  return message;
}

std::string compute_batch_terms_mac_with(const SealKeys& keys, const std::vector<std::string>& terms,
                                         const TermLabels& labels, bool case_sensitive, bool whole_word,
                                         TermsMacScratch& scratch) {
  const TermsMessage message = terms_mac_message(terms, labels, case_sensitive, whole_word);

  // HKDF extract: PRK = HMAC-SHA-512(salt, seed).
  crypto_auth_hmacsha512_init(&scratch.hkdf_state, bytes_of(kTermsMacHkdfSalt), kTermsMacHkdfSalt.size());
  crypto_auth_hmacsha512_update(&scratch.hkdf_state, keys.ml_dsa_seed.data(), keys.ml_dsa_seed.size());
  crypto_auth_hmacsha512_final(&scratch.hkdf_state, scratch.prk.data());
  // HKDF expand to 32 bytes: T(1) = HMAC-SHA-512(PRK, info || 0x01).
  const uint8_t counter = 1;
  crypto_auth_hmacsha512_init(&scratch.hkdf_state, scratch.prk.data(), scratch.prk.size());
  crypto_auth_hmacsha512_update(&scratch.hkdf_state, bytes_of(kTermsMacHkdfInfo), kTermsMacHkdfInfo.size());
  crypto_auth_hmacsha512_update(&scratch.hkdf_state, &counter, 1);
  crypto_auth_hmacsha512_final(&scratch.hkdf_state, scratch.okm.data());
  secure_wipe(scratch.prk.data(), scratch.prk.size());
  std::copy_n(scratch.okm.begin(), scratch.key.size(), scratch.key.begin());
  secure_wipe(scratch.okm.data(), scratch.okm.size());

  // HMAC-SHA-256 with the 32-byte key zero-padded to the 64-byte block; the
  // library wipes its inner digest and pads itself.
  std::array<uint8_t, 32> tag{};
  crypto_auth_hmacsha256_init(&scratch.mac_state, scratch.key.data(), scratch.key.size());
  crypto_auth_hmacsha256_update(&scratch.mac_state, message.data(), message.size());
  crypto_auth_hmacsha256_final(&scratch.mac_state, tag.data());

  secure_wipe(scratch.key.data(), scratch.key.size());
  secure_wipe(&scratch.hkdf_state, sizeof scratch.hkdf_state);
  secure_wipe(&scratch.mac_state, sizeof scratch.mac_state);
  return hex_lower(tag);
}

}  // namespace terms_mac_detail

std::string compute_batch_terms_mac(const SealKeys& keys, const std::vector<std::string>& terms,
                                    const TermLabels& labels, bool case_sensitive, bool whole_word) {
  terms_mac_detail::TermsMacScratch scratch;
  return terms_mac_detail::compute_batch_terms_mac_with(keys, terms, labels, case_sensitive, whole_word, scratch);
}

Result<std::optional<std::string>> batch_terms_mac(BlockingJobPool& pool, const SealKeyLoader& load_keys,
                                                   const std::vector<std::string>& terms, const TermLabels& labels,
                                                   bool case_sensitive, bool whole_word) {
  std::optional<std::string> code;
  const Status ran = pool.run_blocking([&] {
    // The keys, and a failure with its sentence, are released at the end of
    // the job; releasing keys wipes their secrets.
    Result<SealKeys, SealKeyError> keys = load_keys();
    if (!keys) return;
    code = compute_batch_terms_mac(*keys, terms, labels, case_sensitive, whole_word);
  });
  if (!ran) return fail("computing the term-list MAC stopped unexpectedly: " + ran.error());
  return code;
}

}  // namespace veskar::batch
