/*
 * Compares two C++ derivations of a P-384 public key from a scalar with each other and with Python
 * arithmetic, then checks how the length of a SEC1 point follows from its first byte. Scalars are
 * kept as hex text, so one string feeds both the Python script and, padded to 48 bytes, the C++
 * functions. The script answers one uncompressed point per line in input order, and the test reads
 * them back in step with its own list.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "hex_util.hpp"
#include "python_p384.hpp"
#include "seal_test_support.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/p384.hpp"

namespace veskar {
namespace {

using testing::from_hex;

// The group order n, which is the smallest scalar refused for being too large; n - 1 is the
// largest accepted.
constexpr const char* kOrderHex =
    "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973";

// Right-aligns the decoded bytes as a 48-byte big-endian number: "01" becomes 47 zero bytes and
// then 0x01. The input must decode to at most 48 bytes, or the offset would wrap below zero.
std::array<uint8_t, 48> scalar(std::string_view hex) {
  const auto bytes = from_hex(hex);
  std::array<uint8_t, 48> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin() + (48 - bytes.size()));
  return out;
}

TEST(P384Keys, BothImplementationsMatchPythonAcrossTheScalarRange) {
  const std::vector<std::string> scalars = {
      "01",
      "02",
      "03",
      "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52972",  // n - 1
      "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52971",  // n - 2
      "5d2b2f4c6a1e3f8e7a6b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071829301a"};
  std::string input;
  for (const auto& s : scalars) input += s + "\n";
  const std::string expected =
      seal_testing::run_python(std::string(seal_testing::kPythonP384) +
                                   "import sys\n"
                                   "for line in sys.stdin.read().split():\n"
                                   "    x, y = p384_mul(int(line, 16))\n"
                                   "    print('04' + x.to_bytes(48, 'big').hex() + y.to_bytes(48, 'big').hex())\n",
                               input);
  std::istringstream lines(expected);
  for (const auto& s : scalars) {
    SCOPED_TRACE(s);
    std::string want;
    std::getline(lines, want);
    const auto d = scalar(s);
    const auto point = p384_public_key_from_scalar(d);
    ASSERT_TRUE(point.has_value());
    // The first function returns a point that still has to be encoded, while the OpenSSL one below
    // returns the encoded bytes directly.
    EXPECT_EQ(hex_lower(sec1_encode_point(*point, false)), want);
    const auto second = p384_public_key_from_scalar_openssl(d);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(hex_lower(*second), want);
    // The compressed form keeps x and names y's parity.
    const auto compressed = sec1_encode_point(*point, true);
    ASSERT_EQ(compressed.size(), 49u);
    // The expected text starts with "04", so x is the 96 hex digits from position 2.
    EXPECT_EQ(hex_lower(std::span<const uint8_t>(compressed).subspan(1)), want.substr(2, 96));
    // Coordinates are big-endian, so the last byte of y holds its parity bit.
    EXPECT_EQ(compressed[0], (point->y.back() & 1) ? 0x03 : 0x02);
  }
}

TEST(P384Keys, ScalarsOutsideOneToNMinusOneAreRefusedByBoth) {
  const std::string order = kOrderHex;
  // Zero, n, n + 1 (the last digit 3 becomes 4) and the largest 48-byte number.
  const std::string too_big[] = {"00", order, order.substr(0, 95) + "4", std::string(96, 'f')};
  for (const auto& s : too_big) {
    SCOPED_TRACE(s);
    const auto d = scalar(s);
    EXPECT_FALSE(p384_public_key_from_scalar(d).has_value());
    EXPECT_FALSE(p384_public_key_from_scalar_openssl(d).has_value());
  }
}

TEST(P384Keys, Sec1PointBytesTakesTheLengthFromThePrefix) {
  // Longer than the longest point (97 bytes), so a result of 49 or 97 must come from the prefix
  // and not from the buffer's size.
  std::vector<uint8_t> buffer(120, 0xAB);
  struct Case {
    uint8_t prefix;
    size_t size;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {0x00, 120, 1},
      {0x02, 120, 49},
      {0x03, 49, 49},
      {0x04, 120, 97},
      {0x04, 96, std::nullopt},
      {0x02, 48, std::nullopt},
      {0x01, 120, std::nullopt},
      // 0x05 is no SEC1 prefix, whatever length follows it.
      {0x05, 120, std::nullopt},
      {0x05, 49, std::nullopt},
      {0x06, 120, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "prefix " << int(c.prefix) << " size " << c.size);
    buffer[0] = c.prefix;
    const auto bytes = sec1_point_bytes(std::span<const uint8_t>(buffer).first(c.size));
    ASSERT_EQ(bytes.has_value(), c.want.has_value());
    if (bytes) {
      EXPECT_EQ(bytes->size(), *c.want);
      // The result must be a view of the caller's buffer, not a copy.
      EXPECT_EQ(bytes->data(), buffer.data());
    }
  }
  // Empty input has no prefix byte to read.
  EXPECT_FALSE(sec1_point_bytes({}).has_value());
}

}  // namespace
}  // namespace veskar
