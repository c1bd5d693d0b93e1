#include "vectors.hpp"

#include <gtest/gtest.h>

#include "fixture_pdf.hpp"
#include "test_paths.hpp"
#include "veskar/base/json.hpp"

namespace veskar::testing {
namespace {

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// gzip_of returns |text| as a gzip member; zlib's compress2 makes the zlib
// form, so the header and trailer are written by hand around raw deflate.
std::string gzip_of(const std::string& text);

TEST(Vectors, ReadsOneCompressedFileAsJsonText) {
  auto text = read_vectors("rfc/8032-eddsa/ed25519.json.gz");
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_FALSE(text->empty());
  // The whole text came out: the project's strict reader takes it.
  auto doc = parse_json(*text);
  EXPECT_TRUE(doc.ok()) << json_error_text(doc.error());

  auto readme = read_vectors("README.md");
  ASSERT_TRUE(readme.ok()) << readme.error();
  EXPECT_NE(readme->find("vectors"), std::string::npos);

  auto missing = read_vectors("no/such.json.gz");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find(vectors_path("no/such.json.gz")), std::string::npos) << missing.error();

  auto capped = read_vectors("rfc/8032-eddsa/ed25519.json.gz", 100);
  ASSERT_FALSE(capped.ok());
}

TEST(Vectors, GunzipRefusesDamagedInput) {
  const std::string text(5000, 'v');
  const std::string gz = gzip_of(text);
  auto whole = gunzip(as_bytes(gz));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, text);

  struct Case {
    const char* name;
    std::string input;
    size_t max;
    const char* error;
  } cases[] = {
      {"truncated", gz.substr(0, gz.size() - 6), kMaxVectorBytes, "gunzip: truncated data"},
      {"trailing bytes", gz + "xx", kMaxVectorBytes, "gunzip: data after the end of the gzip stream"},
      {"over the bound", gz, 4999, "gunzip: output exceeds 4999 bytes"},
      {"not gzip", "plain text here", kMaxVectorBytes, "gunzip: incorrect header check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = gunzip(as_bytes(c.input), c.max);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.error);
  }
  auto exact = gunzip(as_bytes(gz), 5000);
  EXPECT_TRUE(exact.ok());
}

std::string gzip_of(const std::string& text) {
  // A zlib stream is a 2-byte header, raw deflate, and a 4-byte Adler-32; a
  // gzip member wraps the same deflate data in its own header and trailer.
  const std::string z = flate_compress(text);
  std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  gz += z.substr(2, z.size() - 6);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : text) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFFu;
  const uint32_t size = static_cast<uint32_t>(text.size());
  for (uint32_t v : {crc, size}) {
    for (int k = 0; k < 4; ++k) gz.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  }
  return gz;
}

}  // namespace
}  // namespace veskar::testing
