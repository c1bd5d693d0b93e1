// The certificate algorithm policy over certificates made at test time.
#include "veskar/sign/cert_policy.hpp"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include "policy_sentences.hpp"
#include "test_pki.hpp"

namespace veskar {
namespace {

using testing::CertSpec;
using testing::IssuerSignature;
using testing::KeyKind;
using testing::make_key;
using testing::PkeyPtr;

using testing::kEd25519Note;
using testing::kRsa2048Note;
constexpr const char* kUnknownNote = testing::kUnknownKeyNote;

// Keys are made once for the whole program.
EVP_PKEY* key(KeyKind kind, int bits = 2048) {
  // The map lives for the whole program and owns the keys. Callers get a borrowed pointer that
  // stays good because no entry is ever removed, so rows can hold it without freeing it.
  static std::map<std::pair<KeyKind, int>, PkeyPtr> keys;
  // The bit count is part of the index for RSA only, so RSA 1024, 2047, 2048 and 3072 are separate
  // keys, while a P-256 request finds the same entry whatever bits says.
  auto& slot = keys[{kind, kind == KeyKind::Rsa ? bits : 0}];
  if (!slot) slot = make_key(kind, bits);
  return slot.get();
}

// One row of the policy test: the certificate to make, the algorithm and mode passed to the check,
// and what must come back. The key pointers are borrowed from key(). An empty refusal means the
// certificate is accepted, and notes lists only what the check itself must add.
struct Case {
  const char* name;
  EVP_PKEY* subject;
  CertificateKeyAlgorithm algorithm;
  EVP_PKEY* issuer;
  IssuerSignature issued_with;
  PolicyMode mode;
  std::vector<std::string> notes;
  std::optional<std::string> refusal;
  // Last and defaulted, so rows that use the subject key as it is can leave it out.
  std::optional<testing::RawSubjectKey> raw_key = std::nullopt;
};

// The algorithm is handed to the check by the row, not read from the certificate. That lets the
// last two rows claim RSA for key bytes that are not an RSA public key and reach the parse errors.
TEST(CertificatePolicy, NotesAndRefusalsByKeyAndIssuerAlgorithm) {
  using A = CertificateKeyAlgorithm;
  using M = PolicyMode;
  EVP_PKEY* rsa = key(KeyKind::Rsa);
  // The mode decides only how a refusal ends: the two RSA-1024 rows expect the same reason with
  // different suffixes.
  const std::string sign_suffix = "refusing to sign with it";
  const std::string verify_suffix = "refusing to treat this signature as trustworthy";
  // The RSA-1024 signing row is also issued with SHA-1 yet expects only the key size sentence, so
  // the size refusal must win over the issuer one. A 2047-bit modulus needs 256 bytes, as a
  // 2048-bit one does, and must get the note instead of a refusal. In the raw rows, 02 01 05 is a
  // bare INTEGER with no SEQUENCE round it, and 30 03 02 01 05 is a SEQUENCE that ends after its
  // first INTEGER.
  const Case cases[] = {
      {"RSA-2048, RSA SHA-256", rsa, A::Rsa, rsa, IssuerSignature::RsaSha256, M::Signing, {kRsa2048Note}, {}},
      {"RSA-1024 signing",
       key(KeyKind::Rsa, 1024),
       A::Rsa,
       rsa,
       IssuerSignature::RsaSha1,
       M::Signing,
       {},
       "RSA-1024 is below the 2048-bit floor (NIST SP 800-131A) — " + sign_suffix},
      {"RSA-1024 verifying",
       key(KeyKind::Rsa, 1024),
       A::Rsa,
       rsa,
       IssuerSignature::RsaSha256,
       M::Verifying,
       {},
       "RSA-1024 is below the 2048-bit floor (NIST SP 800-131A) — " + verify_suffix},
      {"RSA-3072", key(KeyKind::Rsa, 3072), A::Rsa, rsa, IssuerSignature::RsaSha256, M::Signing, {}, {}},
      {"2047-bit modulus counts as RSA-2048",
       key(KeyKind::Rsa, 2047),
       A::Rsa,
       rsa,
       IssuerSignature::RsaSha256,
       M::Signing,
       {kRsa2048Note},
       {}},
      {"P-384 issued with ECDSA SHA-384",
       key(KeyKind::P384),
       A::EcdsaP384,
       key(KeyKind::P384),
       IssuerSignature::EcdsaSha384,
       M::Signing,
       {},
       {}},
      {"Ed25519 self-issued",
       key(KeyKind::Ed25519),
       A::Ed25519,
       key(KeyKind::Ed25519),
       IssuerSignature::Auto,
       M::Signing,
       {kEd25519Note},
       {}},
      {"Ed25519 issued with RSA SHA-1: the note stays",
       key(KeyKind::Ed25519),
       A::Ed25519,
       rsa,
       IssuerSignature::RsaSha1,
       M::Verifying,
       {kEd25519Note},
       "this certificate was itself issued using SHA-1 (NIST SP 800-131A deprecated) — " + verify_suffix},
      {"RSA-2048 issued with SHA-1: the note stays",
       rsa,
       A::Rsa,
       rsa,
       IssuerSignature::RsaSha1,
       M::Signing,
       {kRsa2048Note},
       "this certificate was itself issued using SHA-1 (NIST SP 800-131A deprecated) — " + sign_suffix},
      {"issued with RSASSA-PSS",
       key(KeyKind::P256),
       A::EcdsaP256,
       rsa,
       IssuerSignature::RsaPss,
       M::Signing,
       {},
       "could not determine the certificate issuer's signature algorithm (unrecognized/potentially weak) — " +
           sign_suffix},
      {"issued with ECDSA SHA-512",
       key(KeyKind::P256),
       A::EcdsaP256,
       key(KeyKind::P256),
       IssuerSignature::EcdsaSha512,
       M::Verifying,
       {},
       "could not determine the certificate issuer's signature algorithm (unrecognized/potentially weak) — " +
           verify_suffix},
      {"unknown key, RSA SHA-256",
       key(KeyKind::P521),
       A::Unknown,
       rsa,
       IssuerSignature::RsaSha256,
       M::Verifying,
       {kUnknownNote},
       {}},
      {"RSA claimed, not two INTEGERs",
       rsa,
       A::Rsa,
       rsa,
       IssuerSignature::RsaSha256,
       M::Signing,
       {},
       "read RSA public key: the RSAPublicKey SEQUENCE is missing",
       testing::RawSubjectKey{NID_rsaEncryption, 0, std::string("\x02\x01\x05", 3)}},
      {"RSA claimed, one INTEGER",
       rsa,
       A::Rsa,
       rsa,
       IssuerSignature::RsaSha256,
       M::Signing,
       {},
       "read RSA public key: the public exponent INTEGER is missing",
       testing::RawSubjectKey{NID_rsaEncryption, 0, std::string("\x30\x03\x02\x01\x05", 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertSpec spec;
    spec.issuer_signature = c.issued_with;
    spec.raw_subject_key = c.raw_key;
    auto cert = testing::make_certificate(c.subject, spec, c.issuer);
    ASSERT_NE(cert, nullptr);
    // The list starts with an entry so that a check which cleared or replaced it would fail: notes
    // must be appended.
    std::vector<std::string> warnings{"earlier note"};
    auto refusal = check_certificate_policy(cert.get(), c.algorithm, c.mode, warnings);
    EXPECT_EQ(refusal, c.refusal);
    std::vector<std::string> expected{"earlier note"};
    // Notes are compared on refused rows too. RSA-2048 issued with SHA-1 must leave "earlier note"
    // followed by the RSA-2048 note, and still be refused.
    expected.insert(expected.end(), c.notes.begin(), c.notes.end());
    EXPECT_EQ(warnings, expected);
  }
}

// The RSA key issues every certificate here, so an answer such as EcdsaP256 can come only from the
// subject's key and not from the issuer's signature.
TEST(CertificatePolicy, KeyAlgorithmFromTheSubjectPublicKeyInfo) {
  using A = CertificateKeyAlgorithm;
  EVP_PKEY* rsa = key(KeyKind::Rsa);
  // The raw key in the last row names the P-256 curve and has the length of an uncompressed point,
  // 1 + 32 + 32 = 65 bytes. Neither the curve name nor the length may be enough to report P-256
  // when the point itself does not decode.
  struct Row {
    const char* name;
    EVP_PKEY* subject;
    A expected;
    std::optional<testing::RawSubjectKey> raw = std::nullopt;
  } rows[] = {
      {"RSA", rsa, A::Rsa},
      {"P-256", key(KeyKind::P256), A::EcdsaP256},
      {"P-384", key(KeyKind::P384), A::EcdsaP384},
      {"Ed25519", key(KeyKind::Ed25519), A::Ed25519},
      {"P-521", key(KeyKind::P521), A::Unknown},
      {"DSA", key(KeyKind::Dsa), A::Unknown},
      {"P-256 point that does not decode", key(KeyKind::P256), A::Unknown,
       testing::RawSubjectKey{NID_X9_62_id_ecPublicKey, NID_X9_62_prime256v1, std::string(65, '\x07')}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CertSpec spec;
    spec.raw_subject_key = r.raw;
    auto cert = testing::make_certificate(r.subject, spec, rsa);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(certificate_key_algorithm(cert.get()), r.expected);
  }
}

}  // namespace
}  // namespace veskar
