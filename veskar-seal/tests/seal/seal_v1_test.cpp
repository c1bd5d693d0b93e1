/*
 * Tests the v1 seal, a text line at the end of a file with an Ed25519 public key and a signature
 * over everything before it. The tests either seal content with append_v1_seal or assemble a tail
 * by hand, then pass the bytes to check_v1_seal. Its answer has three forms: no value for an
 * unreadable tail, a default result when content follows the seal, and otherwise a verdict with
 * key and fingerprint. Expected values come from published vectors, Python and OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "hex_util.hpp"
#include "seal_test_support.hpp"
#include "vector_file.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/json.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar {
namespace {

using seal_testing::byte_span_of;
using seal_testing::text_of;
using testing::from_hex;

// The leading newline belongs to the tail and not to the signed content, and the trailing space is
// followed directly by the key.
const std::string kMarker = "\n%%VESKAR-SEAL v1 ";

Ed25519SigningKey key_from_byte(uint8_t fill) {
  std::array<uint8_t, 32> seed{};
  // Fixed seeds make the signers repeatable: equal fill bytes give the same key, different ones
  // stand for different signers.
  seed.fill(fill);
  return Ed25519SigningKey::from_seed(seed);
}

std::string seal_text(std::string_view content, const Ed25519SigningKey& key) {
  return text_of(append_v1_seal(byte_span_of(content), key));
}

TEST(SealV1, Rfc8032VectorsSignAndVerify) {
  const Json vectors = testing::read_vector_json("rfc/8032-eddsa/ed25519.json.gz");
  ASSERT_TRUE(vectors.is_array());
  // The exact count keeps a truncated or empty vector file from passing unnoticed.
  ASSERT_EQ(vectors.size(), 5u);
  for (const Json& v : vectors) {
    SCOPED_TRACE(v.at("name").get<std::string>());
    const auto seed = from_hex(v.at("secretKey").get<std::string>());
    // The span below has a fixed extent of 32, so the length must be checked before it is built.
    ASSERT_EQ(seed.size(), 32u);
    const auto key = Ed25519SigningKey::from_seed(std::span<const uint8_t, 32>(seed.data(), 32));
    EXPECT_EQ(hex_lower(key.public_key()), v.at("publicKey").get<std::string>());

    // Signing is deterministic, so the whole tail is known in advance.
    const std::string message = text_of(from_hex(v.at("message").get<std::string>()));
    const std::string sealed = seal_text(message, key);
    EXPECT_EQ(sealed, message + kMarker + v.at("publicKey").get<std::string>() + " " +
                          v.at("signature").get<std::string>() + "\n");
    const auto check = check_v1_seal(byte_span_of(sealed));
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(check->valid);
  }
}

TEST(SealV1, WycheproofVerdicts) {
  const Json file = testing::read_vector_json("wycheproof/testvectors_v1/ed25519_test.json.gz");
  size_t cases = 0;
  for (const Json& group : file.at("testGroups")) {
    const std::string key = group.at("publicKey").at("pk").get<std::string>();
    for (const Json& t : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
      const std::string message = text_of(from_hex(t.at("msg").get<std::string>()));
      // The tail is written by hand because the signature comes from the vector and not from the
      // program's signer.
      const std::string sealed = message + kMarker + key + " " + t.at("sig").get<std::string>() + "\n";
      const auto check = check_v1_seal(byte_span_of(sealed));
      // A signature of the wrong length makes the tail unreadable, and the check then returns no
      // value. For the vectors that counts as a refusal, just like a failed verification.
      const bool valid = check.has_value() && check->valid;
      EXPECT_EQ(valid, t.at("result").get<std::string>() == "valid");
      ++cases;
    }
  }
  EXPECT_EQ(cases, file.at("numberOfTests").get<size_t>());
  EXPECT_EQ(cases, 151u);
}

TEST(SealV1, RoundTripAndFingerprintAgreeWithPython) {
  const auto key = key_from_byte(7);
  const std::string content = "%PDF-1.7\nsealed content\n%%EOF\n";
  const std::string sealed = seal_text(content, key);
  // The tail is 212 bytes: 18 for the marker, 64 for the key, a space, 128 for the signature and a
  // newline.
  ASSERT_EQ(sealed.size(), content.size() + 212);
  ASSERT_EQ(sealed.substr(0, content.size()), content);

  const auto check = check_v1_seal(byte_span_of(sealed));
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->valid);
  EXPECT_EQ(check->public_key, hex_lower(key.public_key()));
  // The fingerprint hashes the 32 raw key bytes, not their hex text, and keeps 16 of the 32 digest
  // bytes. Sixteen pairs and fifteen colons make the 47 characters expected below.
  const std::string expected = seal_testing::run_python(
      "import hashlib,sys\n"
      "d = hashlib.sha256(bytes.fromhex(sys.stdin.read().strip())).digest()[:16]\n"
      "print(':'.join('%02x' % b for b in d))\n",
      hex_lower(key.public_key()));
  EXPECT_EQ(check->fingerprint, expected);
  EXPECT_EQ(check->fingerprint.size(), 47u);
}

// Tails rewritten in ways that must still verify, fail, or be unreadable.
TEST(SealV1, TailVariants) {
  const auto key = key_from_byte(1);
  const std::string content = "report body";
  const std::string sealed = seal_text(content, key);
  const std::string key_hex = hex_lower(key.public_key());
  // The 65 skips the 64 key digits and the space; the 128 digits are the 64 signature bytes.
  const std::string sig_hex = sealed.substr(content.size() + kMarker.size() + 65, 128);
  const std::string tail_start = content + kMarker;
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };

  // Valid and Invalid are verdicts on a readable tail. Appended means a seal was found but more
  // content follows it, and Absent means no seal could be read.
  enum class Want { Valid, Invalid, Appended, Absent };
  struct Case {
    const char* name;
    std::string file;
    Want want;
  };
  // The line may end in LF, in CRLF or in nothing, but one newline more already counts as appended
  // content. Wrong lengths, a non-hex digit or invalid UTF-8 make the seal absent rather than
  // invalid. The changed content differs in a single letter, so all offsets stay the same and only
  // the signature can reveal it.
  const Case cases[] = {
      {"as written", sealed, Want::Valid},
      {"crlf ending", tail_start + key_hex + " " + sig_hex + "\r\n", Want::Valid},
      {"no final newline", tail_start + key_hex + " " + sig_hex, Want::Valid},
      {"upper-case hex", tail_start + upper(key_hex) + " " + upper(sig_hex) + "\n", Want::Valid},
      // Only the one space the writer puts between key and signature: other
      // white space or a further token on the line is content after the seal.
      {"tab and no-break space", tail_start + key_hex + "\t\u00a0" + sig_hex + "\n", Want::Appended},
      {"a further token", tail_start + key_hex + " " + sig_hex + " extra\n", Want::Appended},
      {"carriage return and an update", tail_start + key_hex + " " + sig_hex + "\rxref\r0 1\rtrailer\r%%EOF\r",
       Want::Appended},
      {"one appended byte", sealed + "x", Want::Appended},
      {"one appended newline", sealed + "\n", Want::Appended},
      {"a second line", sealed + "more\n", Want::Appended},
      {"63-hex key", tail_start + key_hex.substr(1) + " " + sig_hex + "\n", Want::Absent},
      {"63-byte signature", tail_start + key_hex + " " + sig_hex.substr(2) + "\n", Want::Absent},
      {"non-hex key", tail_start + "g" + key_hex.substr(1) + " " + sig_hex + "\n", Want::Absent},
      {"one token", tail_start + key_hex + "\n", Want::Absent},
      {"not utf-8", tail_start + key_hex + " " + sig_hex + " \xff\n", Want::Absent},
      {"no marker", content, Want::Absent},
      {"changed content", "Report body" + sealed.substr(content.size()), Want::Invalid},
      {"other valid key", tail_start + hex_lower(key_from_byte(2).public_key()) + " " + sig_hex + "\n", Want::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = check_v1_seal(byte_span_of(c.file));
    switch (c.want) {
      case Want::Absent:
        EXPECT_FALSE(check.has_value());
        break;
      case Want::Appended:
        ASSERT_TRUE(check.has_value());
        // Comparing the whole struct with a default one shows that nothing read from the tail is
        // reported once content follows the seal.
        EXPECT_EQ(*check, V1SealCheck{});
        break;
      case Want::Valid:
      case Want::Invalid: {
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(check->valid, c.want == Want::Valid);
        // The key text is kept as written, upper-case included.
        const size_t key_at = tail_start.size();
        EXPECT_EQ(check->public_key, c.file.substr(key_at, 64));
        const auto key_bytes = from_hex(check->public_key);
        // The fingerprint is computed from the decoded bytes, so upper-case and lower-case key
        // text must give the same one.
        EXPECT_EQ(check->fingerprint, ed25519_key_fingerprint(std::span<const uint8_t, 32>(key_bytes.data(), 32)));
        break;
      }
    }
  }
  EXPECT_NE(ed25519_key_fingerprint(key.public_key()), ed25519_key_fingerprint(key_from_byte(2).public_key()));
}

TEST(SealV1, OnlyTheLastTailIsReadAndItCoversTheEarlierOne) {
  const std::string once = seal_text("content", key_from_byte(3));
  // The second signature covers the complete first file, its tail included, so the first seal is
  // plain content to the second.
  const std::string twice = seal_text(once, key_from_byte(4));
  const auto check = check_v1_seal(byte_span_of(twice));
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->valid);
  EXPECT_EQ(check->public_key, hex_lower(key_from_byte(4).public_key()));

  std::string altered = twice;
  // The last character is the newline, so size - 2 is the final signature digit. The outer tail
  // stays readable, and its signature must fail because a byte it covers has changed.
  altered[once.size() - 2] ^= 1;  // inside the first tail's signature
  EXPECT_FALSE(check_v1_seal(byte_span_of(altered))->valid);
}

// openssl_accepts asks OpenSSL's Ed25519 whether |signature| verifies.
bool openssl_accepts(std::span<const uint8_t> key, std::span<const uint8_t> signature, std::string_view message) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so the digest argument has to be null and the message goes in with
  // one call.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST(SealV1, SmallOrderKeyIsRefusedThoughALenientVerifierAcceptsIt) {
  // The neutral point as public key and as R, with S = 0, "signs" every
  // message for a verifier that does not refuse small-order points.
  std::vector<uint8_t> neutral(32, 0);
  // The neutral point has y = 1, which is written little-endian as 01 followed by zeros. With S =
  // 0 the equation [S]B = R + [k]A has the neutral point on both sides whatever k is, and only k
  // depends on the message.
  neutral[0] = 1;
  std::vector<uint8_t> signature = neutral;
  signature.resize(64, 0);
  const std::string content = "any content at all";
  // This shows that the equation really holds, so the refusal below must come from an additional
  // rule about such points and not from a badly built signature.
  ASSERT_TRUE(openssl_accepts(neutral, signature, content));

  const std::string file = content + kMarker + hex_lower(neutral) + " " + hex_lower(signature) + "\n";
  const auto check = check_v1_seal(byte_span_of(file));
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->valid);
  // Key and fingerprint are reported for a refused seal too, so valid must be looked at
  // separately.
  EXPECT_EQ(check->public_key, hex_lower(neutral));
  EXPECT_EQ(check->fingerprint.size(), 47u);
}

TEST(SealV1, NonCanonicalScalarIsRefused) {
  const auto key = key_from_byte(9);
  const std::string content = "malleable?";
  const std::string sealed = seal_text(content, key);
  auto signature = from_hex(sealed.substr(content.size() + kMarker.size() + 65, 128));
  // S + L is the same scalar modulo the group order L, written non-canonically.
  static const uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  // S occupies bytes 32 to 63 in little-endian order, so the addition starts at the lowest byte
  // and carries upward: 0xff + 0xed = 0x1ec stores 0xec and carries 1.
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + kOrder[i] + carry;
    signature[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // S is below L and L is just above 2^252, so the sum stays below 2^254 and fits in the 32 bytes.
  // A carry here would mean the value had been cut off.
  ASSERT_EQ(carry, 0u);
  const std::string file = content + kMarker + hex_lower(key.public_key()) + " " + hex_lower(signature) + "\n";
  const auto check = check_v1_seal(byte_span_of(file));
  ASSERT_TRUE(check.has_value());
  // Verification has to insist on S below L. Reducing S first would accept a second, different
  // signature text for the same content and key.
  EXPECT_FALSE(check->valid);
}

}  // namespace
}  // namespace veskar
