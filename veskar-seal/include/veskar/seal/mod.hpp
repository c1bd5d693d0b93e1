// The seal version-2 container: the tail line at the end of a sealed file, the
// fixed-size region that holds the envelope, the key id with its fingerprint,
// the digest of the sealed bytes, the signed message of each carrier, and the
// check that an excluded window is exactly a PDF signature's hexadecimal value.
// Minting and verification share these definitions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar {

// SealTail is a parsed "\n%%VESKAR-SEAL v2 {offset} {length}\n" line.
struct SealTail {
  uint64_t tail_offset = 0;    // position of the newline that starts the line
  uint64_t region_offset = 0;  // the first number
  uint64_t region_length = 0;  // the second number
  bool ends_file = false;      // the line's final newline is the file's last byte
  friend bool operator==(const SealTail&, const SealTail&) = default;
};

// The two carriers of a version-2 seal.
enum class SealCarrier { Pdf, JsonSidecar };

// ByteWindow is the span [offset, offset + length) of a file.
struct ByteWindow {
  uint64_t offset = 0;
  uint64_t length = 0;
};

using SealKeyId = std::array<uint8_t, seal_v2::kKeyIdLength>;

// parse_seal_v2_tail returns the last tail line of |file|, or nullopt when the
// last occurrence of the tail marker is not followed by a well-formed line
// (earlier occurrences are never looked at) or there is none.
std::optional<SealTail> parse_seal_v2_tail(std::span<const uint8_t> file);

// seal_key_id returns SHA-384 of the deterministic CBOR encoding of the array
// [suite, keys]: the suite as unsigned integers and the keys as byte strings,
// both in suite order.
SealKeyId seal_key_id(std::span<const uint64_t> suite, std::span<const std::span<const uint8_t>> keys);

// digest_fingerprint returns the first 16 bytes of |key_id| as lowercase
// hexadecimal pairs joined by ":" (47 characters).
std::string digest_fingerprint(const SealKeyId& key_id);

// sealed_digest returns the digest of |file|[0, end) in which every window is
// replaced by zero bytes: SHA-384 (48 bytes) for |algorithm| 1, SHA-512 (64
// bytes) for any other value. One streaming pass, no copy of the file; zero
// fill comes from a fixed block. Preconditions, established by every caller
// before it calls: end <= |file|.size(), and the windows lie before |end| and
// do not overlap (their order does not matter). A violation aborts.
std::vector<uint8_t> sealed_digest(std::span<const uint8_t> file, uint64_t end, std::span<const ByteWindow> windows,
                                   uint64_t algorithm);

// sha384 and sha512 return the digests of |data|.
std::array<uint8_t, 48> sha384(std::span<const uint8_t> data);
std::array<uint8_t, 64> sha512(std::span<const uint8_t> data);

// seal_region_length_ok tells whether |length| is a multiple of 1024 between
// 4096 and 65536 inclusive.
bool seal_region_length_ok(uint64_t length);

// read_seal_region returns the envelope bytes of |region| (a view into it),
// or the sentence of the first container rule it breaks: its length, its
// magic, its envelope length, or a non-zero padding byte.
Result<std::span<const uint8_t>> read_seal_region(std::span<const uint8_t> region);

// write_seal_region fills |region| with the magic, the big-endian envelope
// length, |envelope| and zero padding. It fails, leaving |region| untouched,
// when the region's length is not allowed or the envelope is empty or does not
// fit.
Status write_seal_region(std::span<uint8_t> region, std::span<const uint8_t> envelope);

// seal_leg_lengths_ok tells whether a leg's public key and signature have the
// lengths its algorithm requires: 49 and 96 bytes for P-384, 2592 and 4627 for
// ML-DSA-87, 1 to 4096 and 1 to 65536 for any other algorithm id.
bool seal_leg_lengths_ok(uint64_t alg_id, size_t key_length, size_t signature_length);

// seal_domain_prefix returns the carrier's domain-separation prefix (ending
// in its zero byte); seal_ml_dsa_context its ML-DSA-87 context string.
std::span<const uint8_t> seal_domain_prefix(SealCarrier carrier);
std::span<const uint8_t> seal_ml_dsa_context(SealCarrier carrier);

// seal_signed_message returns what every leg of a seal signs: the carrier's
// domain prefix followed by the exact core bytes.
std::vector<uint8_t> seal_signed_message(SealCarrier carrier, std::span<const uint8_t> core);

// check_signature_value_window succeeds when the excluded window
// [window_offset, window_offset + window_length) of |file| is exactly the
// lowercase hexadecimal value of a signature dictionary framed the way the
// program's own signer frames it (a fixed-width /ByteRange covering the whole
// file except the window, then /Contents <window>), and returns the refusal
// sentence otherwise. |tail_offset| is the seal tail's position and the region
// is [region_offset, region_offset + region_length).
Status check_signature_value_window(std::span<const uint8_t> file, uint64_t tail_offset, uint64_t region_offset,
                                    uint64_t region_length, uint64_t window_offset, uint64_t window_length);

}  // namespace veskar
