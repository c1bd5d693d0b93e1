// P-384 key operations of the seal keys: the public point of a private scalar
// by the primary implementation (libgcrypt) and, independently, by OpenSSL;
// and the SEC1 encodings of a point.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veskar {

// P384Point is an affine point of P-384 other than the point at infinity,
// its coordinates as 48 big-endian bytes each.
struct P384Point {
  std::array<uint8_t, 48> x{};
  std::array<uint8_t, 48> y{};
  friend bool operator==(const P384Point&, const P384Point&) = default;
};

// p384_public_key_from_scalar returns Q = d·G computed by the primary
// implementation, or nullopt when |d| is 0 or not below the group order n.
std::optional<P384Point> p384_public_key_from_scalar(std::span<const uint8_t, 48> d);

// p384_public_key_from_scalar_openssl is the independent second computation:
// OpenSSL builds a P-384 key from |d|, multiplies the base point with its own
// arithmetic, attaches the result, confirms the curve, runs its key
// consistency check and exports the public key uncompressed (97 bytes).
// nullopt when any of these steps refuses.
std::optional<std::array<uint8_t, 97>> p384_public_key_from_scalar_openssl(std::span<const uint8_t, 48> d);

// sec1_encode_point returns the SEC1 encoding of |point|: compressed, 0x02
// (y even) or 0x03 (y odd) then x, 49 bytes; uncompressed, 0x04 then x then
// y, 97 bytes.
std::vector<uint8_t> sec1_encode_point(const P384Point& point, bool compressed);

// sec1_point_bytes returns the bytes of the SEC1 P-384 encoding that starts
// |encoding|, its length given by the first byte: 0x00 (the point at
// infinity) 1 byte, 0x02 or 0x03 49 bytes, 0x04 97 bytes. nullopt for any
// other first byte (0x05 included: it is no SEC1 prefix), for an empty input,
// or when |encoding| is shorter than that length.
std::optional<std::span<const uint8_t>> sec1_point_bytes(std::span<const uint8_t> encoding);

}  // namespace veskar
