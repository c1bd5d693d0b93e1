/*
 * Checks the CBOR subset codec from two sides: its encoder and decoder must undo each other, and
 * libcbor, an independent reader, must decode the same bytes to the same value. Fixed tables pin
 * the exact bytes of valid values and the exact sentence for refused input, and a seeded generator
 * adds random values. The short builders make the expected values, and from_libcbor turns
 * libcbor's item tree into the same value type for comparison. Byte strings may be views, so the
 * buffers behind them have to outlive the values.
 */
#include "veskar/seal/cbor.hpp"

#include <cbor.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "hex_util.hpp"

namespace veskar {
namespace {

using testing::from_hex;
using testing::to_hex;

CborValue U(uint64_t n) { return CborValue::make_unsigned(n); }
CborValue B(const std::vector<uint8_t>& bytes) { return CborValue::make_bytes(bytes); }
CborValue A(CborArray items) { return CborValue::make_array(std::move(items)); }
CborValue M(CborMap entries) { return CborValue::make_map(std::move(entries)); }

// from_libcbor converts what the independent reader decoded into our value
// kind, or nullopt when it decoded something outside the subset (a text, a
// negative integer, an indefinite item, a non-integer key).
std::optional<CborValue> from_libcbor(const cbor_item_t* item) {
  if (cbor_isa_uint(item)) return U(cbor_get_int(item));
  if (cbor_isa_bytestring(item)) {
    // libcbor keeps an indefinite byte string as a set of chunks, so its handle is not one run of
    // payload bytes and must not be wrapped as such.
    if (!cbor_bytestring_is_definite(item)) return std::nullopt;
    return CborValue::make_bytes(CborBytes(cbor_bytestring_handle(item), cbor_bytestring_length(item)));
  }
  if (cbor_isa_array(item)) {
    if (!cbor_array_is_definite(item)) return std::nullopt;
    CborArray items;
    cbor_item_t** handle = cbor_array_handle(item);
    for (size_t i = 0; i < cbor_array_size(item); ++i) {
      std::optional<CborValue> v = from_libcbor(handle[i]);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
    }
    return A(std::move(items));
  }
  if (cbor_isa_map(item)) {
    if (!cbor_map_is_definite(item)) return std::nullopt;
    CborMap entries;
    cbor_pair* pairs = cbor_map_handle(item);
    for (size_t i = 0; i < cbor_map_size(item); ++i) {
      // The key has to be known as an unsigned integer before cbor_get_int reads it below.
      if (!cbor_isa_uint(pairs[i].key)) return std::nullopt;
      std::optional<CborValue> v = from_libcbor(pairs[i].value);
      if (!v) return std::nullopt;
      entries.push_back(CborEntry{cbor_get_int(pairs[i].key), std::move(*v)});
    }
    return M(std::move(entries));
  }
  return std::nullopt;
}

struct CborItemFree {
  // cbor_decref takes the address of the pointer and sets it to null on release, so the by-value
  // parameter gives it a local copy to write to.
  void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};

// expect_libcbor_reads checks that libcbor decodes |encoded| completely to
// |expected|.
void expect_libcbor_reads(const std::vector<uint8_t>& encoded, const CborValue& expected) {
  cbor_load_result result{};
  // cbor_load returns null on an error, so code and pointer are asserted before from_libcbor
  // touches the item. A failed ASSERT leaves only this helper, and the calling test goes on.
  std::unique_ptr<cbor_item_t, CborItemFree> item(cbor_load(encoded.data(), encoded.size(), &result));
  ASSERT_EQ(result.error.code, CBOR_ERR_NONE) << to_hex(encoded);
  ASSERT_TRUE(item);
  // cbor_load stops after one item and does not complain about what follows, so only the count of
  // bytes read shows that nothing was left over.
  EXPECT_EQ(result.read, encoded.size());
  std::optional<CborValue> theirs = from_libcbor(item.get());
  ASSERT_TRUE(theirs.has_value()) << to_hex(encoded);
  EXPECT_TRUE(*theirs == expected) << to_hex(encoded);
}

const std::vector<uint8_t> kEmpty;
const std::vector<uint8_t> kBytes23(23, 0xAB);
const std::vector<uint8_t> kBytes24(24, 0xCD);
const std::vector<uint8_t> kBytes300(300, 0x11);

TEST(CborCodec, EncodesShortestHeadsAndRoundTrips) {
  struct Case {
    CborValue value;
    std::string hex;
  };
  // Integers sit on both sides of each change of width: 23 is the last in the head byte, 255 the
  // last with one extra byte, 65535 with two and 4294967295 with four. Byte string lengths 23 and
  // 24 cross the first boundary too (0x40 + 23 = 0x57, then 58 18).
  const std::vector<Case> cases = {
      {U(0), "00"},
      {U(23), "17"},
      {U(24), "1818"},
      {U(255), "18ff"},
      {U(256), "190100"},
      {U(65535), "19ffff"},
      {U(65536), "1a00010000"},
      {U(4294967295ULL), "1affffffff"},
      {U(4294967296ULL), "1b0000000100000000"},
      {U(UINT64_MAX), "1bffffffffffffffff"},
      {B(kEmpty), "40"},
      {B(kBytes23), "57" + to_hex(kBytes23)},
      {B(kBytes24), "5818" + to_hex(kBytes24)},
      {B(kBytes300), "59012c" + to_hex(kBytes300)},
      {A({}), "80"},
      {A({U(1), U(2)}), "820102"},
      {M({}), "a0"},
      {M({{1, U(2)}, {2, A({B(kEmpty)})}}),
       "a201020281"
       "40"},
      {M({{0, U(0)}, {24, U(1)}, {UINT64_MAX, U(2)}}),
       "a3"
       "0000"
       "181801"
       "1bffffffffffffffff02"},
      // A top-level array of arrays of arrays of integers: the deepest shape.
      {A({A({A({U(7)})})}), "81818107"},
      {A({A({A({A({})})})}), "81818180"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> encoded = cbor_encode_to_vector(c.value);
    EXPECT_EQ(to_hex(encoded), c.hex);
    Result<CborValue> decoded = cbor_decode_one(encoded);
    ASSERT_TRUE(decoded.ok()) << c.hex << ": " << decoded.error();
    EXPECT_TRUE(*decoded == c.value) << c.hex;
    EXPECT_EQ(cbor_encode_to_vector(*decoded), encoded) << c.hex;
    expect_libcbor_reads(encoded, c.value);
  }
}

TEST(CborCodec, DecodedByteStringsAreViewsIntoTheInput) {
  // a2 opens a map of two pairs, 01 is the first key and 43 the head of a three-byte string, so
  // its payload starts at offset 3. The vector is named because the decoded view points into it.
  const std::vector<uint8_t> input = from_hex("a2 01 43 010203 02 80");
  Result<CborValue> decoded = cbor_decode_one(input);
  ASSERT_TRUE(decoded.ok());
  const CborValue* bytes = decoded->find(1);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->as_bytes().data(), input.data() + 3);
  EXPECT_EQ(bytes->as_bytes().size(), 3u);
  // A key that is not there and a value that is not a map both answer null instead of failing.
  EXPECT_EQ(decoded->find(3), nullptr);
  EXPECT_EQ(U(1).find(1), nullptr);
}

// The count checks rest on the least size of an item: 83 01 02 promises three items with two bytes
// left, and a2 01 02 03 promises two pairs, at least four bytes, with three left. 82 18 18 passes
// that check, but its first item uses up both bytes and the second finds none, hence the plain
// truncation.
TEST(CborCodec, RefusesEverythingOutsideTheSubsetWithItsSentence) {
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"", "truncated CBOR"},
      {"58", "truncated CBOR argument"},
      {"19 01", "truncated CBOR argument"},
      {"1b 00000000 000000", "truncated CBOR argument"},
      {"18 17", "non-shortest integer encoding of 23"},
      {"19 00ff", "non-shortest integer encoding of 255"},
      {"1a 0000ffff", "non-shortest integer encoding of 65535"},
      {"1b 00000000ffffffff", "non-shortest integer encoding of 4294967295"},
      {"58 05 0102030405", "non-shortest integer encoding of 5"},  // length
      {"98 01 00", "non-shortest integer encoding of 1"},          // count
      {"a1 18 01 00", "non-shortest integer encoding of 1"},       // map key
      {"38 00", "non-shortest integer encoding of 0"},             // step 3 before major type 1
      {"1c", "reserved CBOR additional information"},
      {"1d", "reserved CBOR additional information"},
      {"5e", "reserved CBOR additional information"},
      {"5f 41 00 ff", "indefinite lengths are not allowed"},
      {"ff", "indefinite lengths are not allowed"},
      {"20", "negative integers are not allowed"},
      {"42 01", "truncated byte string"},
      {"5b ffffffffffffffff", "byte string length overflow"},
      {"5b 7fffffffffffffff", "truncated byte string"},
      {"61 61", "text strings are not allowed"},
      {"c1 00", "tags are not allowed"},
      {"f4", "floats and simple values are not allowed"},
      {"f6", "floats and simple values are not allowed"},
      {"fb 3ff0000000000000", "floats and simple values are not allowed"},
      {"83 01 02", "array longer than the remaining input"},
      {"9b ffffffffffffffff 00", "array longer than the remaining input"},
      {"82 01", "array longer than the remaining input"},
      {"82 18 18", "truncated CBOR"},
      {"82 42 01", "truncated byte string"},
      {"a2 01 02 03", "map longer than the remaining input"},
      {"bb ffffffffffffffff 0000", "map longer than the remaining input"},
      {"a1 41 00 00", "map key is not an unsigned integer"},
      {"a1 80 00", "map key is not an unsigned integer"},
      {"a2 01 00 01 00", "duplicate map key 1"},
      {"a2 02 00 01 00", "map keys not ascending (2 then 1)"},
      {"a3 01 00 05 00 03 00", "map keys not ascending (5 then 3)"},
      {"a1 01 61 00", "text strings are not allowed"},
      {"8181818100", "CBOR nesting deeper than 4"},
      {"81818181a0", "CBOR nesting deeper than 4"},
      {"818181a1 01 00", "CBOR nesting deeper than 4"},  // a map's key sits one level deeper
      {"00 00 00", "2 trailing byte(s) after the CBOR item"},
      {"a0 ff", "1 trailing byte(s) after the CBOR item"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> input = from_hex(c.hex);
    Result<CborValue> decoded = cbor_decode_one(input);
    ASSERT_FALSE(decoded.ok()) << c.hex;
    EXPECT_EQ(decoded.error(), c.error) << c.hex;
  }
}

TEST(CborCodec, AcceptsTheSmallestLongForms) {
  struct Case {
    const char* hex;
    uint64_t value;
  } cases[] = {{"18 18", 24}, {"19 0100", 256}, {"1a 00010000", 65536}, {"1b 0000000100000000", 4294967296ULL}};
  for (const Case& c : cases) {
    // The input is a temporary, gone after this statement. An integer holds no view of it, whereas
    // a decoded byte string would be left pointing at freed memory.
    Result<CborValue> decoded = cbor_decode_one(from_hex(c.hex));
    ASSERT_TRUE(decoded.ok()) << c.hex;
    EXPECT_EQ(decoded->as_unsigned(), c.value);
  }
  // Counts are bounded by the remaining input, not refused below it.
  EXPECT_TRUE(cbor_decode_one(from_hex("83 01 02 03")).ok());
  EXPECT_TRUE(cbor_decode_one(from_hex("a1 01 02")).ok());
}

TEST(CborCodec, DecodeItemAdvancesTheCursor) {
  const std::vector<uint8_t> input = from_hex("1818 43 aabbcc 80");
  size_t cursor = 0;
  // The last argument is the depth the item counts as: 4 is still accepted, 5 is refused even for
  // a plain integer. 18 18 takes two bytes and the byte string 1 + 3 = 4 more, so the cursor goes
  // 0, 2, 6 and then 7, the end.
  Result<CborValue> first = cbor_decode_item(input, &cursor, 1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(cursor, 2u);
  Result<CborValue> second = cbor_decode_item(input, &cursor, 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(cursor, 6u);
  Result<CborValue> third = cbor_decode_item(input, &cursor, 4);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(cursor, input.size());
  size_t deep = 0;
  Result<CborValue> too_deep = cbor_decode_item(input, &deep, 5);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error(), "CBOR nesting deeper than 4");
}

TEST(CborCodecDeathTest, EncoderAbortsOnMapKeysOutOfOrder) {
  EXPECT_DEATH(cbor_encode_to_vector(M({{2, U(0)}, {1, U(0)}})),
               "deterministic CBOR map keys must be strictly ascending");
  // An equal key breaks the strict order as well, and the check reaches a map nested in an array.
  EXPECT_DEATH(cbor_encode_to_vector(A({M({{1, U(0)}, {1, U(0)}})})),
               "deterministic CBOR map keys must be strictly ascending");
}

// random_value builds a value of the subset no deeper than |depth_left|.
CborValue random_value(std::mt19937_64& rng, int depth_left, std::vector<std::vector<uint8_t>>& storage) {
  // At the last level only integers and byte strings are drawn, since the children of a container
  // would go one level too deep.
  const int kind = depth_left <= 1 ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 4);
  switch (kind) {
    case 0: {
      // Random 64-bit numbers nearly all need the eight-byte form; shifting by 0 to 63 bits brings
      // up the shorter forms too.
      const int shift = static_cast<int>(rng() % 64);
      return U(rng() >> shift);
    }
    case 1: {
      // Three draws in four give a size below 40, on either side of the 23 to 24 boundary; the
      // fourth goes up to 69999, past 65535, where the length needs four bytes.
      const size_t size = rng() % 4 == 0 ? rng() % 70000 : rng() % 40;
      storage.emplace_back(size);
      for (uint8_t& b : storage.back()) b = static_cast<uint8_t>(rng());
      return B(storage.back());
    }
    case 2: {
      CborArray items;
      for (size_t i = rng() % 6; i > 0; --i) items.push_back(random_value(rng, depth_left - 1, storage));
      return A(std::move(items));
    }
    default: {
      CborMap entries;
      uint64_t key = rng() % 30;
      for (size_t i = rng() % 6; i > 0; --i) {
        entries.push_back(CborEntry{key, random_value(rng, depth_left - 1, storage)});
        // Each step is at least 1, so the keys rise strictly and the encoder does not abort. At
        // most four steps of up to 70000 separate the last key from a start below 30, so no key
        // can overflow.
        key += 1 + rng() % (rng() % 2 ? 300 : 70000);
      }
      return M(std::move(entries));
    }
  }
}

TEST(CborCodec, RandomValuesRoundTripAndLibcborAgrees) {
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::vector<uint8_t>> storage;
    // storage is declared before value and so outlives it. With a depth of 4 at most 5 x 5 x 5 =
    // 125 byte strings are made, far fewer than the 4096 reserved, so it does not have to grow.
    storage.reserve(4096);
    const CborValue value = random_value(rng, static_cast<int>(kCborMaxDepth), storage);
    const std::vector<uint8_t> encoded = cbor_encode_to_vector(value);
    Result<CborValue> decoded = cbor_decode_one(encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ASSERT_TRUE(*decoded == value);
    ASSERT_EQ(cbor_encode_to_vector(*decoded), encoded);
    expect_libcbor_reads(encoded, value);
  }
}

}  // namespace
}  // namespace veskar
