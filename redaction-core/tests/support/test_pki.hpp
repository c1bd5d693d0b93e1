// Test PKI made at test time with OpenSSL: keys of the algorithms a signer
// may use (RSA of any size, P-256, P-384, P-521, Ed25519, DSA) and
// certificates with a chosen subject, validity, issuer and issuer signature
// algorithm, extended key usage and key usage. Nothing is kept on disk;
// pem_* give the text the openssl tool reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace veskar::testing {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

enum class KeyKind { Rsa, P256, P384, P521, Ed25519, Dsa };

// make_key returns a fresh key; |rsa_bits| is the RSA modulus size (any size
// OpenSSL accepts, 2047 included). DSA keys are 1024-bit with a
// subgroup of 160 bits (small, so that making one is quick).
PkeyPtr make_key(KeyKind kind, int rsa_bits = 2048);

// IssuerSignature: the algorithm the issuer signs the certificate with.
// Auto: SHA-256 for RSA and P-256 issuers, SHA-384 for P-384, pure EdDSA
// for Ed25519 (and SHA-256 for any other key).
enum class IssuerSignature { Auto, RsaSha1, RsaSha256, RsaPss, EcdsaSha256, EcdsaSha384, EcdsaSha512 };

// RawSubjectKey: a subject public key written as given instead of the
// subject key's own (to make keys that do not decode).
struct RawSubjectKey {
  int algorithm_nid = 0;  // e.g. NID_rsaEncryption
  int curve_nid = 0;      // for id-ecPublicKey: the named curve
  std::string bits;       // the bit string's bytes
};

struct CertSpec {
  std::string common_name = "Test Signer";  // empty: no common name
  std::string organisation;                 // empty: none
  int64_t not_before_seconds = -86400;      // relative to now
  int64_t not_after_seconds = 365 * 86400;  // relative to now
  IssuerSignature issuer_signature = IssuerSignature::Auto;
  std::string extended_key_usage;  // openssl config text, e.g. "emailProtection"; empty: none
  std::string key_usage;           // e.g. "critical,digitalSignature,nonRepudiation"; empty: none
  std::string basic_constraints;   // e.g. "critical,CA:TRUE"; empty: none
  long serial = 1;
  std::optional<RawSubjectKey> raw_subject_key;
};

// make_certificate returns a certificate for |subject_key| issued by
// |issuer_key| under |issuer| (self-signed when |issuer| is null). Fails the
// calling test (and returns null) when OpenSSL refuses a step.
X509Ptr make_certificate(EVP_PKEY* subject_key, const CertSpec& spec, EVP_PKEY* issuer_key,
                         const X509* issuer = nullptr);

// make_self_signed is make_certificate with the subject key as issuer key.
X509Ptr make_self_signed(EVP_PKEY* key, const CertSpec& spec = {});

std::string pem_certificate(const X509* cert);
std::string pem_private_key(EVP_PKEY* key);
std::string der_certificate(const X509* cert);

}  // namespace veskar::testing
