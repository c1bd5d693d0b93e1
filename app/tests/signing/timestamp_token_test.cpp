// The offline token check on tokens made at test time: by OpenSSL's RFC 3161
// responder with test_pki chains (good and faulty), by a hand-made CMS
// signature for signers that responder refuses, and on bytes that are no
// token at all. The compiled-in roots are checked against Debian's copies.
#include "veskar/sign/timestamp_token.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "loopback_tsa.hpp"
#include "veskar/base/digest.hpp"

namespace veskar {
namespace {

using testing::CertSpec;
using testing::HandTokenSpec;
using testing::TsaChain;
using testing::TsaChainSpec;
using testing::TsaTime;

constexpr const char* kGenTime = "2024-05-06T07:08:09.250+00:00";
constexpr const char* kPolicy = "1.3.6.1.4.1.55555.1.1";
constexpr const char* kNoChain = "TSA certificate does not chain to a pinned root: ";

class TimestampToken : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { good_ = new TsaChain(testing::make_tsa_chain()); }
  static void TearDownTestSuite() {
    delete good_;
    good_ = nullptr;
  }
  TimestampTokenCheck check(const std::vector<uint8_t>& token, std::span<const uint8_t> expected,
                            const TsaChain& pinned) {
    return verify_timestamp_token_with_roots(token, expected, pinned.root_pem());
  }
  static bool has_prefix(const std::vector<std::string>& warnings, std::string_view prefix) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; });
  }

  static TsaChain* good_;
  const Sha256 digest_ = sha256(std::string_view("an output"));
};
TsaChain* TimestampToken::good_ = nullptr;

TEST_F(TimestampToken, GoodTokenEstablishesEverything) {
  const auto token = testing::stamp(*good_, digest_);
  const TimestampTokenCheck c = check(token, digest_, *good_);
  EXPECT_EQ(c, (TimestampTokenCheck{true, true, true, kGenTime, kPolicy, {}}));

  // Another expected digest: only the imprint flag drops, silently.
  const Sha256 other = sha256(std::string_view("another output"));
  EXPECT_EQ(check(token, other, *good_), (TimestampTokenCheck{true, false, true, kGenTime, kPolicy, {}}));
}

TEST_F(TimestampToken, GenTimeFractionsUseThreeSixOrNineDigits) {
  struct Case {
    TsaTime time;
    const char* text;
  };
  const Case cases[] = {
      {{1714979289, 250000, 3}, "2024-05-06T07:08:09.250+00:00"},
      {{1714979289, 1, 6}, "2024-05-06T07:08:09.000001+00:00"},
      {{1714979289, 120000, 6}, "2024-05-06T07:08:09.120+00:00"},
      {{1714979289, 0, 0}, "2024-05-06T07:08:09+00:00"},
  };
  for (const auto& c : cases) {
    const TimestampTokenCheck r = check(testing::stamp(*good_, digest_, c.time), digest_, *good_);
    EXPECT_EQ(r.gen_time, c.text);
    EXPECT_TRUE(r.chain_validated_to_pinned_root) << c.text;
  }
}

TEST_F(TimestampToken, Sha384ImprintNeverMatches) {
  std::vector<uint8_t> d384(48, 0x5A);
  const auto token = testing::stamp(*good_, d384, {}, EVP_sha384());
  const TimestampTokenCheck c = check(token, d384, *good_);
  EXPECT_TRUE(c.token_self_consistent);
  EXPECT_FALSE(c.message_imprint_matches);
  EXPECT_TRUE(c.chain_validated_to_pinned_root);
  EXPECT_EQ(c.warnings, std::vector<std::string>{"token's message imprint is not SHA-256"});
}

TEST_F(TimestampToken, ChainsThatDoNotReachAPinnedRoot) {
  const auto token = testing::stamp(*good_, digest_);
  // A root that is not pinned.
  TimestampTokenCheck c = verify_timestamp_token_with_roots(token, digest_, testing::foreign_root_pem());
  EXPECT_TRUE(c.token_self_consistent);
  EXPECT_TRUE(c.message_imprint_matches);
  EXPECT_FALSE(c.chain_validated_to_pinned_root);
  EXPECT_EQ(c.gen_time, kGenTime);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0], std::string(kNoChain) + "unable to get local issuer certificate");
  // The compiled-in roots do not know the test root either.
  EXPECT_FALSE(verify_timestamp_token(token, digest_).chain_validated_to_pinned_root);

  struct Case {
    const char* name;
    std::function<void(TsaChainSpec&)> change;
  };
  const Case cases[] = {
      {"intermediate without keyCertSign",
       [](TsaChainSpec& s) { s.intermediate.key_usage = "critical,digitalSignature"; }},
      {"intermediate signed with SHA-1",
       [](TsaChainSpec& s) {
         s.key = testing::KeyKind::Rsa;
         s.intermediate.issuer_signature = testing::IssuerSignature::RsaSha1;
       }},
      {"TSA certificate not yet valid at genTime",
       [](TsaChainSpec& s) { s.leaf.not_before_seconds = testing::seconds_from_now(1735689600); }},
  };
  for (const auto& k : cases) {
    TsaChainSpec spec = testing::default_tsa_chain_spec();
    k.change(spec);
    const TsaChain chain = testing::make_tsa_chain(spec);
    const TimestampTokenCheck r = check(testing::stamp(chain, digest_), digest_, chain);
    EXPECT_TRUE(r.token_self_consistent) << k.name;
    EXPECT_TRUE(r.message_imprint_matches) << k.name;
    EXPECT_FALSE(r.chain_validated_to_pinned_root) << k.name;
    EXPECT_TRUE(has_prefix(r.warnings, kNoChain)) << k.name;
  }
}

TEST_F(TimestampToken, ExpiredSinceGenTimeStillChainsWithAWarning) {
  TsaChainSpec spec = testing::default_tsa_chain_spec();
  spec.leaf.not_after_seconds = testing::seconds_from_now(1735689600);  // 2025-01-01
  const TsaChain chain = testing::make_tsa_chain(spec);
  const TimestampTokenCheck c = check(testing::stamp(chain, digest_), digest_, chain);
  EXPECT_EQ(c, (TimestampTokenCheck{
                   true, true, true, kGenTime, kPolicy, {"TSA certificate has expired since this token was issued"}}));
}

TEST_F(TimestampToken, ExtendedKeyUsageOfTheSigner) {
  struct Case {
    const char* name;
    std::string eku;
    bool chain;
  };
  // The criticality is not looked at; the purpose must be there.
  const Case cases[] = {
      {"none", "", false},
      {"other purpose only", "emailProtection", false},
      {"not critical", "timeStamping", true},
      {"among others", "critical,codeSigning,timeStamping", true},
  };
  for (const auto& k : cases) {
    TsaChainSpec spec = testing::default_tsa_chain_spec();
    spec.leaf.extended_key_usage = k.eku;
    const TsaChain chain = testing::make_tsa_chain(spec);
    HandTokenSpec t;
    t.digest.assign(digest_.begin(), digest_.end());
    const TimestampTokenCheck c = check(testing::hand_signed_token(chain, t), digest_, chain);
    EXPECT_TRUE(c.token_self_consistent) << k.name;
    EXPECT_TRUE(c.message_imprint_matches) << k.name;
    EXPECT_EQ(c.chain_validated_to_pinned_root, k.chain) << k.name;
    EXPECT_EQ(c.gen_time, "2024-05-06T07:08:09+00:00") << k.name;
    if (k.chain) {
      EXPECT_TRUE(c.warnings.empty()) << k.name << ": " << c.warnings[0];
    } else {
      EXPECT_EQ(c.warnings, std::vector<std::string>{"TSA certificate lacks the id-kp-timeStamping extended key usage"})
          << k.name;
    }
  }
}

TEST_F(TimestampToken, MalformedTokensBecomeFlagsAndWarnings) {
  HandTokenSpec base;
  base.digest.assign(digest_.begin(), digest_.end());

  // Not CMS at all: one warning, nothing else.
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  TimestampTokenCheck c = check(text, digest_, *good_);
  EXPECT_FALSE(c.token_self_consistent || c.message_imprint_matches || c.chain_validated_to_pinned_root);
  EXPECT_FALSE(c.gen_time || c.policy_oid);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0].rfind("token does not parse as CMS SignedData: ", 0), 0u) << c.warnings[0];

  // Two signers.
  HandTokenSpec two = base;
  two.signers = 2;
  c = check(testing::hand_signed_token(*good_, two), digest_, *good_);
  EXPECT_FALSE(c.token_self_consistent);
  EXPECT_TRUE(c.message_imprint_matches);
  EXPECT_TRUE(c.chain_validated_to_pinned_root);
  EXPECT_EQ(c.warnings, std::vector<std::string>{"token carries 2 signers (RFC 3161 requires exactly 1)"});

  // No certificates embedded: nothing to check the signature or the chain with.
  HandTokenSpec bare = base;
  bare.embed_certificates = false;
  c = check(testing::hand_signed_token(*good_, bare), digest_, *good_);
  EXPECT_FALSE(c.token_self_consistent);
  EXPECT_TRUE(c.message_imprint_matches);
  EXPECT_EQ(c.warnings, std::vector<std::string>{"token's signing certificate is not embedded in the token"});

  // Content that is no TSTInfo.
  HandTokenSpec junk = base;
  junk.content = std::vector<uint8_t>{0x04, 0x01, 0x00};
  c = check(testing::hand_signed_token(*good_, junk), digest_, *good_);
  EXPECT_TRUE(c.token_self_consistent);
  EXPECT_FALSE(c.gen_time);
  EXPECT_EQ(c.warnings, std::vector<std::string>{"token carries no parseable TSTInfo"});

  // A genTime before 1970.
  HandTokenSpec early = base;
  early.gen_time = "19691231235959Z";
  c = check(testing::hand_signed_token(*good_, early), digest_, *good_);
  EXPECT_EQ(c.gen_time, "1969-12-31T23:59:59+00:00");
  EXPECT_FALSE(c.chain_validated_to_pinned_root);
  EXPECT_EQ(c.warnings,
            std::vector<std::string>{std::string(kNoChain) + "token genTime is before the Unix epoch (-1)"});

  // A TSTInfo altered after signing: the digest no longer verifies.
  auto token = testing::hand_signed_token(*good_, base);
  const std::string_view when = "20240506070809Z";
  const auto at = std::search(token.begin(), token.end(), when.begin(), when.end());
  ASSERT_NE(at, token.end());
  *(at + 13) = '8';
  c = check(token, digest_, *good_);
  EXPECT_FALSE(c.token_self_consistent);
  EXPECT_TRUE(c.message_imprint_matches);
  EXPECT_EQ(c.gen_time, "2024-05-06T07:08:08+00:00");
  EXPECT_TRUE(c.warnings.empty());
}

TEST(PinnedTsaRoots, AreTheTwoDigiCertRootsDebianCarries) {
  struct Expected {
    const char* common_name;
    int key_bits;
    int signature_nid;
    const char* not_before;
    const char* not_after;
    const char* debian_file;
  };
  const Expected expected[] = {
      {"DigiCert Trusted Root G4", 4096, NID_sha384WithRSAEncryption, "20130801120000Z", "20380115120000Z",
       "/usr/share/ca-certificates/mozilla/DigiCert_Trusted_Root_G4.crt"},
      {"DigiCert Assured ID Root CA", 2048, NID_sha1WithRSAEncryption, "20061110000000Z", "20311110000000Z",
       "/usr/share/ca-certificates/mozilla/DigiCert_Assured_ID_Root_CA.crt"},
  };
  const std::string_view pem = pinned_tsa_roots_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::vector<X509*> roots;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) roots.push_back(cert);
  BIO_free(bio);
  ASSERT_EQ(roots.size(), 2u);
  const auto name_entry = [](X509* cert, int nid) {
    char buf[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), nid, buf, sizeof buf);
    return std::string(buf);
  };
  const auto time_text = [](const ASN1_TIME* t) {
    ASN1_GENERALIZEDTIME* g = ASN1_TIME_to_generalizedtime(t, nullptr);
    std::string s(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g)), size_t(ASN1_STRING_length(g)));
    ASN1_GENERALIZEDTIME_free(g);
    return s;
  };
  for (size_t i = 0; i < 2; ++i) {
    X509* cert = roots[i];
    const Expected& e = expected[i];
    EXPECT_EQ(name_entry(cert, NID_commonName), e.common_name);
    EXPECT_EQ(name_entry(cert, NID_organizationName), "DigiCert Inc");
    EXPECT_EQ(name_entry(cert, NID_countryName), "US");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(cert)), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert)), e.key_bits);
    EXPECT_EQ(X509_get_signature_nid(cert), e.signature_nid);
    EXPECT_EQ(time_text(X509_get0_notBefore(cert)), e.not_before);
    EXPECT_EQ(time_text(X509_get0_notAfter(cert)), e.not_after);
    // Byte for byte the certificate Debian distributes.
    FILE* f = std::fopen(e.debian_file, "r");
    ASSERT_NE(f, nullptr) << e.debian_file;
    X509* debian = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(debian, nullptr);
    EXPECT_EQ(testing::der_certificate(debian), testing::der_certificate(cert)) << e.common_name;
    X509_free(debian);
    X509_free(cert);
  }
}

}  // namespace
}  // namespace veskar
