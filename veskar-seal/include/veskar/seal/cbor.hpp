// Deterministic CBOR for the seal: a strict subset of RFC 8949 in which every
// value has exactly one encoding. The subset has four kinds of value:
// unsigned integers, byte strings, arrays, and maps whose keys are unsigned
// integers in strictly ascending order. The encoder always writes the shortest
// heads; the decoder accepts nothing else, so a decoded seal re-encodes to the
// very bytes that were signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

// A byte string is always a view: decoded byte strings point into the input
// buffer, which must outlive every value decoded from it; values built for
// encoding point at bytes the caller keeps alive until the encoding is done.
using CborBytes = std::span<const uint8_t>;

struct CborValue;
struct CborEntry;
using CborArray = std::vector<CborValue>;
using CborMap = std::vector<CborEntry>;

enum class CborKind { Unsigned, Bytes, Array, Map };

struct CborValue {
  std::variant<uint64_t, CborBytes, CborArray, CborMap> data;

  static CborValue make_unsigned(uint64_t n);
  static CborValue make_bytes(CborBytes bytes);
  static CborValue make_array(CborArray items);
  static CborValue make_map(CborMap entries);

  CborKind kind() const { return static_cast<CborKind>(data.index()); }
  bool is_unsigned() const { return kind() == CborKind::Unsigned; }
  bool is_bytes() const { return kind() == CborKind::Bytes; }
  bool is_array() const { return kind() == CborKind::Array; }
  bool is_map() const { return kind() == CborKind::Map; }

  // The accessors below require the matching kind.
  uint64_t as_unsigned() const;
  CborBytes as_bytes() const;
  const CborArray& as_array() const;
  const CborMap& as_map() const;

  // find returns the value under |key| of a map, or nullptr when the value is
  // not a map or has no such key.
  const CborValue* find(uint64_t key) const;

  // Values are equal when they have the same kind and contents (byte strings
  // by their bytes, not by where they point).
  friend bool operator==(const CborValue& a, const CborValue& b);
};

struct CborEntry {
  uint64_t key = 0;
  CborValue value;
  friend bool operator==(const CborEntry& a, const CborEntry& b) { return a.key == b.key && a.value == b.value; }
};

// Defined here, where CborEntry is complete.
inline CborValue CborValue::make_unsigned(uint64_t n) { return CborValue{n}; }
inline CborValue CborValue::make_bytes(CborBytes bytes) { return CborValue{bytes}; }
inline CborValue CborValue::make_array(CborArray items) { return CborValue{std::move(items)}; }
inline CborValue CborValue::make_map(CborMap entries) { return CborValue{std::move(entries)}; }
inline uint64_t CborValue::as_unsigned() const { return std::get<uint64_t>(data); }
inline CborBytes CborValue::as_bytes() const { return std::get<CborBytes>(data); }
inline const CborArray& CborValue::as_array() const { return std::get<CborArray>(data); }
inline const CborMap& CborValue::as_map() const { return std::get<CborMap>(data); }

// Nesting limit of the decoder: a top-level array of arrays of arrays of
// integers is the deepest accepted shape.
inline constexpr unsigned kCborMaxDepth = 4;

// cbor_encode appends the deterministic encoding of |value| to |out|. It
// cannot fail on a well-formed value; a map whose keys are not strictly
// ascending is a programming error and aborts the process.
void cbor_encode(std::vector<uint8_t>& out, const CborValue& value);

// cbor_encode_to_vector returns the encoding of |value| in a new buffer.
std::vector<uint8_t> cbor_encode_to_vector(const CborValue& value);

// cbor_decode_item decodes one item of |input| at |*cursor| at nesting depth
// |depth| (the top-level item has depth 1) and on success advances |*cursor|
// past it. On failure it returns one English sentence and |*cursor| is left
// somewhere inside the item.
Result<CborValue> cbor_decode_item(std::span<const uint8_t> input, size_t* cursor, unsigned depth);

// cbor_decode_one decodes exactly one item that must fill the whole of
// |input|. Returned byte strings are views into |input|.
Result<CborValue> cbor_decode_one(std::span<const uint8_t> input);

}  // namespace veskar
