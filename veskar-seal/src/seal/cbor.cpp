/*
 * Encodes and decodes a small deterministic subset of CBOR: unsigned integers, byte strings,
 * arrays, and maps with unsigned keys. Each value is meant to have a single byte form, so the
 * encoder writes the shortest heads and the decoder refuses longer ones, and both insist on
 * strictly ascending map keys. The two directions recurse through nested values; the decoder also
 * passes along a cursor and a depth limit.
 */
#include "veskar/seal/cbor.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace veskar {
namespace {

// Major types occupy the top three bits of an item's first byte; the low five bits hold a small
// argument or say how many argument bytes follow.
constexpr uint8_t kMajorUnsigned = 0;
constexpr uint8_t kMajorNegative = 1;
constexpr uint8_t kMajorBytes = 2;
constexpr uint8_t kMajorText = 3;
constexpr uint8_t kMajorArray = 4;
constexpr uint8_t kMajorMap = 5;
constexpr uint8_t kMajorTag = 6;
constexpr uint8_t kMajorSimple = 7;

// Writes the shortest head for n. For example, 500 with major type 0 does not fit one byte, so the
// head is 0x19 followed by 0x01 0xF4.
void write_head(std::vector<uint8_t>& out, uint8_t major, uint64_t n) {
  const uint8_t top = static_cast<uint8_t>(major << 5);
  int extra = 0;
  if (n < 24) {
    out.push_back(static_cast<uint8_t>(top | n));
    return;
  } else if (n <= 0xFF) {
    out.push_back(top | 24);
    extra = 1;
  } else if (n <= 0xFFFF) {
    out.push_back(top | 25);
    extra = 2;
  } else if (n <= 0xFFFFFFFFULL) {
    out.push_back(top | 26);
    extra = 4;
  } else {
    out.push_back(top | 27);
    extra = 8;
  }
  // Argument bytes go out most significant first, whatever the host's byte order.
  for (int i = extra - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

[[noreturn]] void abort_with(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

// Returns null for a value that is not a map as well as for an absent key.
const CborValue* CborValue::find(uint64_t key) const {
  if (!is_map()) return nullptr;
  for (const CborEntry& entry : as_map()) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

bool operator==(const CborValue& a, const CborValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case CborKind::Unsigned:
      return a.as_unsigned() == b.as_unsigned();
    case CborKind::Bytes: {
      const CborBytes x = a.as_bytes();
      const CborBytes y = b.as_bytes();
      // The four-iterator form compares lengths too, so a prefix is not equal to the longer
      // string.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case CborKind::Array:
      return a.as_array() == b.as_array();
    case CborKind::Map:
      return a.as_map() == b.as_map();
  }
  return false;
}

void cbor_encode(std::vector<uint8_t>& out, const CborValue& value) {
  switch (value.kind()) {
    case CborKind::Unsigned:
      write_head(out, kMajorUnsigned, value.as_unsigned());
      return;
    case CborKind::Bytes: {
      const CborBytes bytes = value.as_bytes();
      write_head(out, kMajorBytes, bytes.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
      return;
    }
    case CborKind::Array:
      write_head(out, kMajorArray, value.as_array().size());
      for (const CborValue& item : value.as_array()) cbor_encode(out, item);
      return;
    case CborKind::Map: {
      const CborMap& map = value.as_map();
      // Keys must be sorted and unique before encoding. The encoder has no error result, so a
      // violation ends the process; comparing with >= catches duplicates as well as wrong order.
      for (size_t i = 1; i < map.size(); ++i) {
        if (map[i - 1].key >= map[i].key) abort_with("deterministic CBOR map keys must be strictly ascending");
      }
      write_head(out, kMajorMap, map.size());
      for (const CborEntry& entry : map) {
        write_head(out, kMajorUnsigned, entry.key);
        cbor_encode(out, entry.value);
      }
      return;
    }
  }
}

std::vector<uint8_t> cbor_encode_to_vector(const CborValue& value) {
  std::vector<uint8_t> out;
  cbor_encode(out, value);
  return out;
}

// Decodes the item at *cursor and moves the cursor past it only on success. Work is done on the
// local `pos`, so a failure inside a nested item leaves the caller's cursor where it was.
Result<CborValue> cbor_decode_item(std::span<const uint8_t> input, size_t* cursor, unsigned depth) {
  if (depth > kCborMaxDepth) return fail("CBOR nesting deeper than " + std::to_string(kCborMaxDepth));
  size_t pos = *cursor;
  if (pos >= input.size()) return fail("truncated CBOR");
  const uint8_t initial = input[pos++];
  const uint8_t major = initial >> 5;
  const uint8_t ai = initial & 0x1F;

  uint64_t arg = 0;
  if (ai < 24) {
    arg = ai;
  } else if (ai <= 27) {
    // Values 24 to 27 select 1, 2, 4 or 8 argument bytes.
    const size_t width = size_t{1} << (ai - 24);
    if (input.size() - pos < width) return fail("truncated CBOR argument");
    for (size_t i = 0; i < width; ++i) arg = (arg << 8) | input[pos + i];
    pos += width;
    // Each entry is the smallest argument that needs that width. The bytes 0x18 0x17 carry 23,
    // which is below the floor of 24 and fits in the first byte, so they are refused.
    static constexpr uint64_t kShortestFloor[] = {24, 0x100, 0x10000, 0x100000000ULL};
    if (arg < kShortestFloor[ai - 24]) return fail("non-shortest integer encoding of " + std::to_string(arg));
  } else if (ai <= 30) {
    return fail("reserved CBOR additional information");
  } else {
    return fail("indefinite lengths are not allowed");
  }

  const size_t left = input.size() - pos;
  switch (major) {
    case kMajorUnsigned:
      *cursor = pos;
      return CborValue::make_unsigned(arg);
    case kMajorNegative:
      return fail("negative integers are not allowed");
    case kMajorBytes: {
      // pos never exceeds the input's size, so pos + arg overflows only for
      // an argument no buffer could hold.
      if (arg > UINT64_MAX - pos) return fail("byte string length overflow");
      if (arg > left) return fail("truncated byte string");
      const CborBytes bytes = input.subspan(pos, static_cast<size_t>(arg));
      *cursor = pos + static_cast<size_t>(arg);
      return CborValue::make_bytes(bytes);
    }
    case kMajorText:
      return fail("text strings are not allowed");
    case kMajorArray: {
      // Every item needs at least one byte, so a count above the remaining
      // input is refused before anything is reserved.
      if (arg > left) return fail("array longer than the remaining input");
      CborArray items;
      items.reserve(static_cast<size_t>(arg));
      for (uint64_t i = 0; i < arg; ++i) {
        Result<CborValue> item = cbor_decode_item(input, &pos, depth + 1);
        if (!item) return fail(item.take_error());
        items.push_back(std::move(item).value());
      }
      *cursor = pos;
      return CborValue::make_array(std::move(items));
    }
    case kMajorMap: {
      // An entry needs at least one byte for its key and one for its value, so 5 remaining bytes
      // allow at most 2 entries. This bounds the reservation below by the input size.
      if (arg > left / 2) return fail("map longer than the remaining input");
      CborMap entries;
      entries.reserve(static_cast<size_t>(arg));
      for (uint64_t i = 0; i < arg; ++i) {
        Result<CborValue> key = cbor_decode_item(input, &pos, depth + 1);
        if (!key) return fail(key.take_error());
        if (!key->is_unsigned()) return fail("map key is not an unsigned integer");
        const uint64_t k = key->as_unsigned();
        // Comparing with the previous key alone is enough to prove the whole map sorted and
        // unique, which is also the order cbor_encode demands.
        if (!entries.empty()) {
          const uint64_t previous = entries.back().key;
          if (k == previous) return fail("duplicate map key " + std::to_string(k));
          if (k < previous) {
            return fail("map keys not ascending (" + std::to_string(previous) + " then " + std::to_string(k) + ")");
          }
        }
        Result<CborValue> value = cbor_decode_item(input, &pos, depth + 1);
        if (!value) return fail(value.take_error());
        entries.push_back(CborEntry{k, std::move(value).value()});
      }
      *cursor = pos;
      return CborValue::make_map(std::move(entries));
    }
    case kMajorTag:
      return fail("tags are not allowed");
    case kMajorSimple:
    default:
      return fail("floats and simple values are not allowed");
  }
}

// Accepts exactly one item filling the whole input. The outermost item has depth 1, and the input
// 0x00 0x00 fails with one trailing byte.
Result<CborValue> cbor_decode_one(std::span<const uint8_t> input) {
  size_t cursor = 0;
  Result<CborValue> value = cbor_decode_item(input, &cursor, 1);
  if (!value) return value;
  if (cursor != input.size()) {
    return fail(std::to_string(input.size() - cursor) + " trailing byte(s) after the CBOR item");
  }
  return value;
}

}  // namespace veskar
