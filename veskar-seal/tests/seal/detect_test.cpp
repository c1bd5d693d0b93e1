// Seal detection: which seal a file carries, in the fixed order of the tests,
// on files made by minting, by the test sealer and by the version-1 writer,
// and on sealed files changed afterwards (qpdf's rewrite, one appended byte).
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "checkers.hpp"
#include "pdf_seal_fixture.hpp"
#include "seal_fixture.hpp"
#include "seal_test_support.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar {
namespace {

using seal_testing::appended;
using seal_testing::byte_span_of;

// The order has to follow the alternatives of the DetectedSeal variant, because kind_of casts the
// variant's index straight to this enum; a reordering would compile and give wrong kinds.
enum class Kind { None, V1, V2, Unrecognised };

Kind kind_of(const DetectedSeal& seal) { return static_cast<Kind>(seal.index()); }

std::vector<uint8_t> without_tail(std::vector<uint8_t> sealed) {
  // The copy into a string is there for rfind, which finds the last tail. A file without the
  // marker would give npos and make resize throw, so callers have to pass a file with a v2 tail.
  const std::string text(sealed.begin(), sealed.end());
  sealed.resize(text.rfind("\n%%VESKAR-SEAL v2 "));
  return sealed;
}

struct DetectCase {
  const char* name;
  std::vector<uint8_t> file;
  Kind kind;
  // V1: whether the check is present and valid, and its key; V2: verdict and
  // error; Unrecognised: the token.
  bool valid = false;
  std::string text;
  bool has_check = true;
};

TEST(DetectSeal, OrderOfTheTestsAndTheirAnswers) {
  const std::vector<uint8_t>& sealed = seal_testing::sealed_sample();
  // Taking back() of an empty vector below would be undefined, so the test stops here when there
  // is no sealed sample.
  ASSERT_FALSE(sealed.empty());
  const std::vector<uint8_t> plain = seal_testing::sample_pdf();
  const Ed25519SigningKey key = seal_testing::v1_key();
  const std::vector<uint8_t> fixture_sealed = seal_testing::seal_fixture({});
  const std::string key_hex = hex_lower(key.public_key());

  // A sealed PDF whose tail line ends in CR LF: the v2 tail no longer parses.
  std::vector<uint8_t> crlf_tail = sealed;
  crlf_tail.back() = '\r';
  crlf_tail.push_back('\n');

  // A version-1 tail wins over a version-2 one before it. An unknown version counts only when its
  // line ends the file, with or without a line feed. Its token is not always repeated: v plus 16
  // digits is 17 characters and comes back as unrecognised, as does v3_beta with its underscore.
  // V2, v02 and v2.0 all mean version 2, so they are not unknown, and with no seal attachment in
  // the file the answer is none.
  const std::vector<DetectCase> cases = {
      {"v1 tail at the end, v2 tail before it", append_v1_seal(fixture_sealed, key), Kind::V1, true, key_hex},
      {"v1 tail after a minted seal", append_v1_seal(sealed, key), Kind::V1, true, key_hex},
      {"v1 line, then no key and signature", appended(plain, "\n%%VESKAR-SEAL v1 zz yy\nmore bytes\n"), Kind::V1, false,
       ""},
      {"v1 line with a key, then appended bytes", appended(append_v1_seal(plain, key), "x"), Kind::V1, false, ""},
      {"v1 tail, then a carriage return and an update on its line",
       [&] {
         std::vector<uint8_t> v = append_v1_seal(plain, key);
         // Dropping the final line feed leaves the appended update, which has carriage returns
         // only, on the v1 line itself.
         v.pop_back();
         return appended(v, "\r1 0 obj\r<< >>\rendobj\rstartxref\r9\r%%EOF\r");
       }(),
       Kind::V1, false, ""},
      {"unknown version v7", appended(plain, "\n%%VESKAR-SEAL v7 x"), Kind::Unrecognised, false, "v7"},
      {"unknown version, 17 characters", appended(plain, "\n%%VESKAR-SEAL v1234567890123456 x\n"), Kind::Unrecognised,
       false, "unrecognised"},
      {"unknown version with other characters", appended(plain, "\n%%VESKAR-SEAL v3_beta\n"), Kind::Unrecognised, false,
       "unrecognised"},
      {"v2.1", appended(plain, "\n%%VESKAR-SEAL v2.1 1 2\n"), Kind::Unrecognised, false, "v2.1"},
      {"V2 names version 2", appended(plain, "\n%%VESKAR-SEAL V2 x\n"), Kind::None},
      {"v02 names version 2", appended(plain, "\n%%VESKAR-SEAL v02 x\n"), Kind::None},
      {"v2.0 names version 2", appended(plain, "\n%%VESKAR-SEAL v2.0 x\n"), Kind::None},
      {"an unknown line that does not end the file", appended(plain, "\n%%VESKAR-SEAL v7 x\ny"), Kind::None},
      {"bad v2 tail with the seal attachment", crlf_tail, Kind::V2, false, "the seal tail is malformed"},
      {"the seal attachment without a v2 marker", without_tail(sealed), Kind::V2, false,
       "seal envelope present but the seal tail is missing — the file was altered or re-saved after sealing"},
      {"neither attachment nor tail", plain, Kind::None},
      {"a minted seal", sealed, Kind::V2, true, ""},
      {"one byte appended", appended(sealed, "x"), Kind::V2, false,
       "content follows the seal tail — the seal does not end the file"},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectedSeal seal = detect_seal(c.file);
    // std::get below throws when the variant holds another alternative, so the kind is asserted
    // first; a mismatch ends the test.
    ASSERT_EQ(kind_of(seal), c.kind);
    switch (c.kind) {
      case Kind::V1: {
        const auto& v1 = std::get<V1Seal>(seal);
        // Good and broken version-1 rows of this table both carry a check; in the broken ones it
        // is present but not valid, with empty key and fingerprint.
        ASSERT_TRUE(v1.check.has_value());
        EXPECT_EQ(v1.check->valid, c.valid);
        EXPECT_EQ(v1.check->public_key, c.text);
        if (c.text.empty()) {
          EXPECT_EQ(v1.check->fingerprint, "");
        }
        EXPECT_EQ(seal_is_valid(seal), c.valid);
        break;
      }
      case Kind::V2: {
        const SealV2Outcome& outcome = std::get<V2Seal>(seal).outcome;
        EXPECT_EQ(outcome.verdict, c.valid ? SealVerdict::valid : SealVerdict::invalid);
        EXPECT_EQ(outcome.error.value_or(""), c.text);
        EXPECT_TRUE(outcome.notes.empty());
        EXPECT_EQ(seal_is_valid(seal), c.valid);
        break;
      }
      case Kind::Unrecognised:
        EXPECT_EQ(std::get<UnrecognisedSeal>(seal).version, c.text);
        EXPECT_FALSE(seal_is_valid(seal));
        // No binding at all comes back here, unlike for a failed version-2 seal, which gives an
        // empty binding that is not ok.
        EXPECT_FALSE(seal_binding(seal, std::nullopt).has_value());
        break;
      case Kind::None:
        EXPECT_FALSE(seal_is_valid(seal));
        EXPECT_FALSE(seal_binding(seal, std::nullopt).has_value());
        break;
    }
  }
}

TEST(DetectSeal, FailedOutcomesCarryOnlyVerdictAndError) {
  const DetectedSeal seal = detect_seal(without_tail(seal_testing::sealed_sample()));
  const SealV2Outcome& outcome = std::get<V2Seal>(seal).outcome;
  EXPECT_TRUE(outcome.legs.empty());
  EXPECT_FALSE(outcome.key_id || outcome.key_fingerprint || outcome.report_binding);
  // The epoch reads 1 although the check failed, so that value alone does not show that a seal was
  // verified.
  EXPECT_EQ(outcome.policy_epoch, 1u);
  EXPECT_FALSE(outcome.excludes_signature_value);
  // Without a key id the binding is there, empty and not ok.
  EXPECT_EQ(seal_binding(seal, std::nullopt), (SealBinding{"", "", false}));
}

TEST(DetectSeal, AttachmentClaimedTwiceKeepsTheVerdictAndAddsTheNote) {
  auto twice = seal_testing::pdf_naming_twice("veskar-seal.env", seal_testing::text_of(placeholder_region()));
  // The signing flow's way: the tail first, then the seal minted in place.
  const uint64_t sealed_length = twice.bytes.size();
  // The tail names the region's offset and length. sealed_length was taken before the tail was
  // added, so the tail lies outside it. The mint request has to repeat the same offset, or tail
  // and region would disagree.
  std::vector<uint8_t> file =
      appended(twice.bytes, "\n%%VESKAR-SEAL v2 " + std::to_string(twice.data_offset) + " 16384\n");
  MintRequest request;
  request.sealed_length = sealed_length;
  request.region_offset = twice.data_offset;
  ASSERT_TRUE(mint_seal_v2(file, request, seal_testing::fixture_keys()));

  const DetectedSeal seal = detect_seal(file);
  ASSERT_EQ(kind_of(seal), Kind::V2);
  const SealV2Outcome& outcome = std::get<V2Seal>(seal).outcome;
  EXPECT_EQ(outcome.verdict, SealVerdict::valid);
  ASSERT_EQ(outcome.notes.size(), 1u);
  EXPECT_EQ(outcome.notes[0],
            "Seal (v2): the seal's own attachment entry is ambiguous (2 entries claim the name veskar-seal.env — "
            "refusing to pick one); the seal was checked from its declared position");
  // A valid verdict is not enough here: with the note present, seal_is_valid answers false and the
  // self-check refuses the file.
  EXPECT_FALSE(seal_is_valid(seal));
  // The text runs verdict, colon, error, notes. The error is empty here, which leaves two blanks
  // after the colon, and the quotes around the note are escaped because the whole text is quoted
  // itself.
  EXPECT_EQ(mint_error_text(self_verify_seal_v2(file).error()),
            "SelfVerify(\"Valid:  [\\\"Seal (v2): the seal's own attachment entry is ambiguous (2 entries claim the "
            "name veskar-seal.env — refusing to pick one); the seal was checked from its declared position\\\"]\")");

  // The same tree with the tail gone is still the seal's own evidence.
  const DetectedSeal untailed = detect_seal(twice.bytes);
  ASSERT_EQ(kind_of(untailed), Kind::V2);
  EXPECT_EQ(std::get<V2Seal>(untailed).outcome.error,
            "seal envelope present but the seal tail is missing — the file was altered or re-saved after sealing");
}

TEST(DetectSeal, QpdfRewriteLosesTheTail) {
  // qpdf writes a new file from the object tree, so the attachment stream is carried over while
  // the tail line after the PDF's end is dropped. Detection then finds the seal by its attachment
  // and answers as for a tail that was cut off.
  auto rewritten = testing::qpdf_convert(testing::pdf_bytes(seal_testing::sealed_sample()), {});
  ASSERT_TRUE(rewritten) << rewritten.error();
  const std::vector<uint8_t> bytes(rewritten->begin(), rewritten->end());
  const DetectedSeal seal = detect_seal(bytes);
  ASSERT_EQ(kind_of(seal), Kind::V2);
  EXPECT_EQ(std::get<V2Seal>(seal).outcome.verdict, SealVerdict::invalid);
  EXPECT_EQ(std::get<V2Seal>(seal).outcome.error,
            "seal envelope present but the seal tail is missing — the file was altered or re-saved after sealing");
}

TEST(DetectSeal, HasV1TailNeedsAKeyAndSignatureWhenSomethingFollows) {
  const std::vector<uint8_t> plain = seal_testing::sample_pdf();
  const std::vector<uint8_t> v1 = append_v1_seal(plain, seal_testing::v1_key());
  EXPECT_TRUE(has_v1_tail(v1));
  // A readable key and signature with a line after them.
  EXPECT_TRUE(has_v1_tail(appended(v1, "%%EOF\n")));
  // The line ends the file: its tokens are not looked at.
  EXPECT_TRUE(has_v1_tail(appended(plain, "\n%%VESKAR-SEAL v1 nonsense\r\n")));
  // The same line as above but with text after it: now the key and signature have to decode, and
  // nonsense does not.
  EXPECT_FALSE(has_v1_tail(appended(plain, "\n%%VESKAR-SEAL v1 nonsense\nmore")));
  EXPECT_FALSE(has_v1_tail(plain));
  // A key that is no curve point: y = 2 has no x on Ed25519.
  std::string not_a_point = "02" + std::string(62, '0');
  // 02 and 62 zeros make 64 hex digits, the 32 bytes of a key, and 128 digits make a 64-byte
  // signature. Both have the right length, so the refusal comes from the curve check, which
  // matters here because text follows the line.
  EXPECT_FALSE(
      has_v1_tail(appended(plain, "\n%%VESKAR-SEAL v1 " + not_a_point + " " + std::string(128, 'a') + "\nmore")));
  // Not UTF-8: there is no line.
  EXPECT_FALSE(has_v1_tail(appended(plain, "\n%%VESKAR-SEAL v1 \xff\n")));
}

TEST(Ed25519Decompression, CanonicalCurvePointsOnly) {
  // An Ed25519 key is y in little-endian order with the sign of x in the top bit, so low sets a
  // small y and high = 0x80 asks for an odd x.
  const auto key = [](uint8_t low, uint8_t high) {
    std::array<uint8_t, 32> k{};
    k[0] = low;
    k[31] = high;
    return k;
  };
  EXPECT_FALSE(ed25519_public_key_decompresses(key(2, 0)));     // y = 2: x^2 is no square
  EXPECT_TRUE(ed25519_public_key_decompresses(key(3, 0)));      // y = 3
  EXPECT_TRUE(ed25519_public_key_decompresses(key(1, 0)));      // y = 1: x = 0, the neutral point
  EXPECT_FALSE(ed25519_public_key_decompresses(key(1, 0x80)));  // x = 0 cannot be odd
  EXPECT_TRUE(ed25519_public_key_decompresses(seal_testing::v1_key().public_key()));
  std::array<uint8_t, 32> p{};  // y = p, not canonical
  // p is 2^255 - 19, so in little-endian order its low byte is 0xED (256 - 19), the middle bytes
  // are 0xFF and the top byte is 0x7F, which leaves the sign bit clear. It equals y = 0 modulo p,
  // which is on the curve, so the refusal can only come from the range rule.
  p.fill(0xFF);
  p[0] = 0xED;
  p[31] = 0x7F;
  EXPECT_FALSE(ed25519_public_key_decompresses(p));
}

TEST(ParseSealVersion, Table) {
  // One leading plus is allowed but not two, the letter v may repeat in either case, and leading
  // zeros, a trailing dot or .0 parts do not change the number. 4294967295 is the largest
  // uint32_t; one more gives nullopt instead of wrapping to 0. Without a digit in front, as in
  // v.0, there is no version.
  const std::vector<std::pair<const char*, std::optional<uint32_t>>> cases = {
      {"2.0.0", 2u},
      {"+2", 2u},
      {"vV2", 2u},
      {"v2", 2u},
      {"V2", 2u},
      {"v02", 2u},
      {"2.", 2u},
      {"v4294967295", 4294967295u},
      {"2.1", std::nullopt},
      {"+", std::nullopt},
      {"4294967296", std::nullopt},
      {"-2", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"++2", std::nullopt},
      {"2a", std::nullopt},
      {"v.0", std::nullopt},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(parse_seal_version(token), want) << token;
}

TEST(SealBindingOf, ReportMatchAndVersionOne) {
  const DetectedSeal seal = detect_seal(seal_testing::sealed_sample());
  const SealV2Outcome& outcome = std::get<V2Seal>(seal).outcome;
  const auto unbound = seal_binding(seal, std::nullopt);
  ASSERT_TRUE(unbound);
  EXPECT_TRUE(unbound->seal_ok);
  EXPECT_EQ(unbound->key, seal_key_id_hex(seal_testing::fixture_keys()));
  EXPECT_EQ(unbound->key, *outcome.key_id);
  EXPECT_EQ(unbound->key_fingerprint, seal_key_fingerprint(seal_testing::fixture_keys()));
  EXPECT_TRUE(seal_binding(seal, byte_span_of(seal_testing::kSampleReport))->seal_ok);
  std::string off_by_one = seal_testing::kSampleReport;
  // Flipping the lowest bit of the last byte keeps the length, so the refusal comes from the
  // content.
  off_by_one.back() ^= 1;
  EXPECT_FALSE(seal_binding(seal, byte_span_of(off_by_one))->seal_ok);

  // A seal without a report binding binds no report.
  const DetectedSeal unreported = detect_seal(seal_testing::seal_fixture({}));
  EXPECT_TRUE(seal_binding(unreported, std::nullopt)->seal_ok);
  EXPECT_FALSE(seal_binding(unreported, byte_span_of(seal_testing::kSampleReport))->seal_ok);

  const Ed25519SigningKey key = seal_testing::v1_key();
  const DetectedSeal v1 = detect_seal(append_v1_seal(seal_testing::sample_pdf(), key));
  // A version-1 binding does not depend on the report: arbitrary bytes still give a binding that
  // is ok.
  EXPECT_EQ(seal_binding(v1, byte_span_of("anything")),
            (SealBinding{hex_lower(key.public_key()), ed25519_key_fingerprint(key.public_key()), true}));
  // A v1 line that cannot be decoded binds nothing.
  const DetectedSeal malformed = detect_seal(appended(seal_testing::sample_pdf(), "\n%%VESKAR-SEAL v1 zz yy\n"));
  ASSERT_EQ(kind_of(malformed), Kind::V1);
  // Here the undecodable line ends the file, so it still counts as version 1 but has no check. The
  // detection table shows the other case: with bytes after the line, the check is present and not
  // valid.
  EXPECT_FALSE(std::get<V1Seal>(malformed).check.has_value());
  EXPECT_FALSE(seal_binding(malformed, std::nullopt).has_value());
}

TEST(SelfVerifySealV2, RefusesWhatIsNotAValidV2Seal) {
  const std::vector<uint8_t> plain = seal_testing::sample_pdf();
  // The rows fail in different ways: no seal, a version-1 seal, an unknown version, and a
  // version-2 seal made invalid by one line feed after its tail. The last text ends in [], the
  // empty list of notes.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {plain, "SelfVerify(\"no seal found\")"},
      {append_v1_seal(plain, seal_testing::v1_key()), "SelfVerify(\"the shipping dispatch took the v1 path\")"},
      {appended(plain, "\n%%VESKAR-SEAL v7 x\n"), "SelfVerify(\"unsupported seal version v7\")"},
      {appended(seal_testing::sealed_sample(), "\n"),
       "SelfVerify(\"Invalid: content follows the seal tail — the seal does not end the file []\")"},
  };
  for (const auto& [file, want] : cases) {
    auto verdict = self_verify_seal_v2(file);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(mint_error_text(verdict.error()), want);
  }
  EXPECT_TRUE(self_verify_seal_v2(seal_testing::sealed_sample()));
}

}  // namespace
}  // namespace veskar
