// The three ML-DSA-87 implementations against the published vectors: ACVP
// key generation (first and second), ACVP and Wycheproof verification (all
// three), and Wycheproof seed-based signing (first, deterministic path).
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string>

#include "hex_util.hpp"
#include "seal/fips204.hpp"
#include "seal/ml_dsa_internal.hpp"
#include "seal/pqclean_ml_dsa.hpp"
#include "vector_file.hpp"
#include "veskar/seal/legs.hpp"
#include "veskar/seal/ml_dsa.hpp"

namespace veskar {
namespace {

using testing::from_hex;
using testing::id_of;
using testing::read_vector_json;

// One verifier under test. The name appears in failure output and becomes part of the test name,
// so it must be unique and use only letters, digits and underscores.
struct Implementation {
  const char* name;
  ml_dsa_internal::VerifyFn verify;
};

// GoogleTest finds this overload through the namespace of Implementation, so it must stay in the
// same namespace. Without it, parameters would be printed as raw bytes.
void PrintTo(const Implementation& impl, std::ostream* os) { *os << impl.name; }

// Adding an entry here runs it through every TEST_P of MlDsaVerifyVectors; nothing else has to be
// registered.
const Implementation kVerifiers[] = {
    {"first_pqclean", &ml_dsa_internal::first_verify},
    {"second_own", &ml_dsa_internal::second_verify},
    {"third_noble", &ml_dsa_internal::third_verify},
};

class MlDsaVerifyVectors : public ::testing::TestWithParam<Implementation> {};

// expected_by_id maps tgId -> tcId -> the expected-results test object.
std::map<std::pair<int, int>, nlohmann::json> expected_by_id(const nlohmann::json& expected) {
  // The key is the pair of both ids, so a test is found by its group as well as its own number.
  // The JSON objects are copied, so the map does not depend on the document it was built from. If
  // a pair occurred twice, the later entry would win.
  std::map<std::pair<int, int>, nlohmann::json> out;
  for (const auto& group : expected.at("testGroups"))
    for (const auto& test : group.at("tests")) out[{id_of(group.at("tgId")), id_of(test.at("tcId"))}] = test;
  return out;
}

TEST(MlDsaKeygenVectors, AcvpKeysAreByteEqualInFirstAndSecond) {
  nlohmann::json prompt = read_vector_json("acvp/ML-DSA-keyGen-FIPS204/prompt.json.gz");
  nlohmann::json expected = read_vector_json("acvp/ML-DSA-keyGen-FIPS204/expectedResults.json.gz");
  // A null document stops the test here, with a plain failure instead of the exception that at()
  // would throw on it.
  ASSERT_FALSE(prompt.is_null());
  ASSERT_FALSE(expected.is_null());
  auto answers = expected_by_id(expected);
  int cases = 0;
  for (const auto& group : prompt.at("testGroups")) {
    if (group.at("parameterSet") != "ML-DSA-87") continue;
    for (const auto& test : group.at("tests")) {
      // at() throws when the prompt has a case without an expected result, so a mismatch between
      // the two files cannot go unnoticed.
      const auto& answer = answers.at({id_of(group.at("tgId")), id_of(test.at("tcId"))});
      std::vector<uint8_t> seed = from_hex(test.at("seed").get<std::string>());
      // Must come before the fixed-size span below: building a span of 32 over a shorter vector
      // would be undefined behaviour.
      ASSERT_EQ(seed.size(), 32u);
      std::vector<uint8_t> want_pk = from_hex(answer.at("pk").get<std::string>());
      std::vector<uint8_t> want_sk = from_hex(answer.at("sk").get<std::string>());
      std::span<const uint8_t, 32> seed_span(seed.data(), 32);
      // Both functions must have the same signature, or the type of the list could not be deduced.
      for (auto keygen : {&ml_dsa_internal::first_keygen, &ml_dsa_internal::second_keygen}) {
        // Fresh zeroed buffers for each implementation, so the second cannot pass on bytes the
        // first one left behind.
        std::array<uint8_t, seal_v2::kMlDsa87PublicKeyLength> pk{};
        std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> sk{};
        on_ml_dsa_stack([&] { keygen(pk, sk, seed_span); });
        // The four-iterator form of std::equal also compares lengths, so a vector of the wrong
        // size fails instead of being read past its end.
        EXPECT_TRUE(std::equal(pk.begin(), pk.end(), want_pk.begin(), want_pk.end()))
            << "tcId " << test.at("tcId") << (keygen == &ml_dsa_internal::first_keygen ? " first" : " second");
        EXPECT_TRUE(std::equal(sk.begin(), sk.end(), want_sk.begin(), want_sk.end()))
            << "tcId " << test.at("tcId") << (keygen == &ml_dsa_internal::first_keygen ? " first" : " second");
      }
      // Runs the same seed through the public entry point, which must return the expected key and
      // no disagreement error.
      auto dual = on_ml_dsa_stack([&] { return ml_dsa_public_key_from_seed(seed_span); });
      ASSERT_TRUE(dual.ok());
      EXPECT_EQ(*dual, want_pk);
      ++cases;
    }
  }
  // Guards the filter above: if no group matched, the loop would check nothing and the test would
  // still pass.
  EXPECT_EQ(cases, 25);
}

TEST_P(MlDsaVerifyVectors, AcvpExternalPureVerdicts) {
  nlohmann::json prompt = read_vector_json("acvp/ML-DSA-sigVer-FIPS204/prompt.json.gz");
  nlohmann::json expected = read_vector_json("acvp/ML-DSA-sigVer-FIPS204/expectedResults.json.gz");
  ASSERT_FALSE(prompt.is_null());
  ASSERT_FALSE(expected.is_null());
  auto answers = expected_by_id(expected);
  int cases = 0;
  for (const auto& group : prompt.at("testGroups")) {
    // value() supplies an empty string when a field is absent, so groups without an interface or
    // preHash entry are skipped instead of throwing.
    if (group.at("parameterSet") != "ML-DSA-87" || group.value("signatureInterface", "") != "external" ||
        group.value("preHash", "") != "pure")
      continue;
    for (const auto& test : group.at("tests")) {
      bool want = answers.at({id_of(group.at("tgId")), id_of(test.at("tcId"))}).at("testPassed").get<bool>();
      auto pk = from_hex(test.at("pk").get<std::string>());
      auto sig = from_hex(test.at("signature").get<std::string>());
      auto msg = from_hex(test.at("message").get<std::string>());
      auto ctx = from_hex(test.at("context").get<std::string>());
      // GetParam() is the verifier of the current instantiation, so the whole body runs once for
      // each entry of kVerifiers, and the case count holds for each run separately.
      bool got = on_ml_dsa_stack([&] { return GetParam().verify(pk, sig, msg, ctx); });
      EXPECT_EQ(got, want) << "tcId " << test.at("tcId");
      ++cases;
    }
  }
  EXPECT_EQ(cases, 15);
}

TEST_P(MlDsaVerifyVectors, WycheproofVerdicts) {
  nlohmann::json file = read_vector_json("wycheproof/testvectors_v1/mldsa_87_verify_test.json.gz");
  ASSERT_FALSE(file.is_null());
  int cases = 0;
  for (const auto& group : file.at("testGroups")) {
    // The public key belongs to the group, so it is decoded once and used for all tests in it.
    auto pk = from_hex(group.at("publicKey").get<std::string>());
    for (const auto& test : group.at("tests")) {
      auto sig = from_hex(test.at("sig").get<std::string>());
      auto msg = from_hex(test.at("msg").get<std::string>());
      // Not every test needs a ctx member; value() falls back to a default where at() would throw.
      auto ctx = from_hex(test.value("ctx", ""));
      std::string result = test.at("result");
      // Only these two words are accepted. Any other result would otherwise be treated as invalid
      // by the comparison below.
      ASSERT_TRUE(result == "valid" || result == "invalid") << result;
      bool got = on_ml_dsa_stack([&] { return GetParam().verify(pk, sig, msg, ctx); });
      EXPECT_EQ(got, result == "valid") << "tcId " << test.at("tcId") << ": " << test.at("comment");
      ++cases;
    }
  }
  // The file's own total shows that no test was skipped, and the fixed number below shows that the
  // vector file itself has not changed in size.
  EXPECT_EQ(cases, file.at("numberOfTests").get<int>());
  EXPECT_EQ(cases, 241);
}

// Our own implementation's Verify_internal on ACVP's formatted messages
// (M' given directly), which reaches the algorithm without the context
// framing.
TEST(MlDsaVerifyInternalVectors, AcvpInternalVerdictsOnSecond) {
  nlohmann::json prompt = read_vector_json("acvp/ML-DSA-sigVer-FIPS204/prompt.json.gz");
  nlohmann::json expected = read_vector_json("acvp/ML-DSA-sigVer-FIPS204/expectedResults.json.gz");
  ASSERT_FALSE(prompt.is_null());
  ASSERT_FALSE(expected.is_null());
  auto answers = expected_by_id(expected);
  int cases = 0;
  for (const auto& group : prompt.at("testGroups")) {
    // The default for externalMu is true, so a group that lacks the flag is skipped. Only groups
    // that say false outright supply a message that verify_internal can take.
    if (group.at("parameterSet") != "ML-DSA-87" || group.value("signatureInterface", "") != "internal" ||
        group.value("externalMu", true) != false)
      continue;
    for (const auto& test : group.at("tests")) {
      bool want = answers.at({id_of(group.at("tgId")), id_of(test.at("tcId"))}).at("testPassed").get<bool>();
      auto pk = from_hex(test.at("pk").get<std::string>());
      auto sig = from_hex(test.at("signature").get<std::string>());
      auto msg = from_hex(test.at("message").get<std::string>());
      // Takes no context argument, because the message from the vector is already in its final
      // form. The other tests pass the context separately.
      bool got = on_ml_dsa_stack([&] { return fips204::verify_internal(pk, sig, msg); });
      EXPECT_EQ(got, want) << "tcId " << test.at("tcId");
      ++cases;
    }
  }
  EXPECT_EQ(cases, 15);
}

// The second argument of the generator names each instance, for example
// AllThree/MlDsaVerifyVectors.WycheproofVerdicts/second_own. Two TEST_P bodies and three verifiers
// give six tests.
INSTANTIATE_TEST_SUITE_P(AllThree, MlDsaVerifyVectors, ::testing::ValuesIn(kVerifiers),
                         [](const auto& info) { return std::string(info.param.name); });

// The dual verifier agrees with the vectors too (and never reports Disagree
// on them, since both implementations are correct).
TEST(MlDsaVerifyDualVectors, WycheproofVerdicts) {
  nlohmann::json file = read_vector_json("wycheproof/testvectors_v1/mldsa_87_verify_test.json.gz");
  ASSERT_FALSE(file.is_null());
  int cases = 0;
  for (const auto& group : file.at("testGroups")) {
    auto pk = from_hex(group.at("publicKey").get<std::string>());
    for (const auto& test : group.at("tests")) {
      auto sig = from_hex(test.at("sig").get<std::string>());
      auto msg = from_hex(test.at("msg").get<std::string>());
      auto ctx = from_hex(test.value("ctx", ""));
      // The expected value is either Valid or Invalid, so a Disagree verdict fails the comparison
      // whatever the vector says.
      MlDsaVerdict want = test.at("result") == "valid" ? MlDsaVerdict::Valid : MlDsaVerdict::Invalid;
      EXPECT_EQ(on_ml_dsa_stack([&] { return ml_dsa_verify_dual(pk, sig, msg, ctx); }), want)
          << "tcId " << test.at("tcId");
      ++cases;
    }
  }
  EXPECT_EQ(cases, file.at("numberOfTests").get<int>());
  EXPECT_EQ(cases, 241);
}

// Wycheproof's seed-based signing vectors on the first implementation's
// deterministic path (rnd of 32 zero bytes, or the vector's own rnd). Cases
// given only as an external mu have no message to sign and are skipped.
TEST(MlDsaSignVectors, WycheproofSeedSigningOnFirst) {
  nlohmann::json file = read_vector_json("wycheproof/testvectors_v1/mldsa_87_sign_seed_test.json.gz");
  ASSERT_FALSE(file.is_null());
  // Counts only the cases whose signature was compared byte for byte, not those skipped or
  // expected to fail.
  int signed_cases = 0;
  for (const auto& group : file.at("testGroups")) {
    auto seed = from_hex(group.at("privateSeed").get<std::string>());
    // Groups with a seed of the wrong length have no public key.
    auto want_pk =
        group.at("publicKey").is_null() ? std::vector<uint8_t>{} : from_hex(group.at("publicKey").get<std::string>());
    for (const auto& test : group.at("tests")) {
      if (!test.contains("msg")) continue;
      bool want_valid = test.at("result") == "valid";
      if (seed.size() != 32) {
        // A seed of any other length cannot be handed to the signer at all.
        EXPECT_FALSE(want_valid) << "tcId " << test.at("tcId");
        continue;
      }
      std::span<const uint8_t, 32> seed_span(seed.data(), 32);
      auto msg = from_hex(test.at("msg").get<std::string>());
      auto ctx = from_hex(test.value("ctx", ""));
      // The zero initialisation matters: when the vector brings no rnd of its own, these 32 zero
      // bytes are what the signer gets.
      std::array<uint8_t, 32> rnd{};
      if (test.contains("rnd")) {
        auto given = from_hex(test.at("rnd").get<std::string>());
        // The copy below writes into a 32-byte array, so a longer value has to be stopped here.
        ASSERT_EQ(given.size(), 32u);
        std::copy(given.begin(), given.end(), rnd.begin());
      }
      std::array<uint8_t, seal_v2::kMlDsa87PublicKeyLength> pk{};
      std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> sk{};
      std::array<uint8_t, seal_v2::kMlDsa87SignatureLength> sig{};
      bool ok = on_ml_dsa_stack([&] {
        // Key generation must come first, since it fills the sk that sign reads. Only the result
        // of sign reaches ok; the derived public key is checked separately below.
        pqclean_ml_dsa::keygen(pk, sk, seed_span);
        return pqclean_ml_dsa::sign(sig, sk, seed_span, msg, ctx, std::span<const uint8_t, 32>(rnd));
      });
      // Compared whether or not signing should succeed, because the key depends on the seed alone.
      EXPECT_TRUE(std::equal(pk.begin(), pk.end(), want_pk.begin(), want_pk.end())) << "tcId " << test.at("tcId");
      EXPECT_EQ(ok, want_valid) << "tcId " << test.at("tcId") << ": " << test.at("comment");
      if (want_valid) {
        auto want_sig = from_hex(test.at("sig").get<std::string>());
        // An exact comparison is possible only because rnd is passed in. The signer used by
        // ml_dsa_sign gives a different signature on each call.
        EXPECT_TRUE(std::equal(sig.begin(), sig.end(), want_sig.begin(), want_sig.end()))
            << "tcId " << test.at("tcId") << ": " << test.at("comment");
        ++signed_cases;
      }
    }
  }
  // 79 cases carry a message; 4 of them have a seed of the wrong length.
  EXPECT_EQ(signed_cases, 75);
}

}  // namespace
}  // namespace veskar
