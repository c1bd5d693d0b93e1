// Base64: RFC 4648's test vectors both ways, and the refusals of the strict
// decoder with their exact sentences.
#include "veskar/base/base64.hpp"

#include <gtest/gtest.h>

namespace veskar {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Base64, Rfc4648VectorsRoundTrip) {
  // Lengths 0 to 6 meet each remainder of a three-byte group: one byte left over takes two padding
  // signs, two take one, none takes none.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes(plain));
  }
  // These bytes reach a zero byte and the alphabet's last symbol: 00 FB FF splits into the six-bit
  // values 0, 15, 47 and 63, written APv/.
  const std::vector<uint8_t> all = {0x00, 0xFB, 0xFF, 0x3E, 0x3F};
  EXPECT_EQ(base64_encode(all), "APv/Pj8=");
  EXPECT_EQ(*base64_decode("APv/Pj8="), all);
}

TEST(Base64, RefusesWithTheDecodersSentence) {
  // Offsets count from zero and symbols are given as byte values. A bad symbol outranks a bad
  // length: both five-byte texts have an impossible length, but the one with a newline names the
  // newline. In Zh== the h stands for 33, binary 100001, whose low four bits belong to no byte and
  // must be zero.
  const std::pair<const char*, const char*> refused[] = {
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
  };
  for (const auto& [text, sentence] : refused) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), sentence) << text;
  }
}

}  // namespace
}  // namespace veskar
