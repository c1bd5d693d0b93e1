// The signature value of a signed PDF: a detached CMS SignedData over the
// bytes the signature covers, signed with the user's imported key, carrying
// the user's certificate chain and, when the user named a time-stamp
// authority, an RFC 3161 token over the signature value as its one unsigned
// attribute. The DER is written here field by field, so that every
// identifier is the one readers expect (no algorithm parameters, the
// signature algorithm named after the key, not rsaEncryption).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "veskar/base/result.hpp"
#include "veskar/sign/cert_policy.hpp"
#include "veskar/sign/timestamp_request.hpp"

namespace veskar {

// The hints that end a failure to build the signature.
inline constexpr const char* kCmsTimestampHint = "check the timestamp URL and network connection";
inline constexpr const char* kCmsNoTimestampHint = "no timestamp was requested";

// CmsSignatureRequest: one signature. Everything is borrowed.
struct CmsSignatureRequest {
  std::span<const uint8_t> content;           // the bytes the signature covers
  const X509* signing_certificate = nullptr;  // the leaf
  std::span<X509* const> certificates;        // the chain as given, leaf first
  EVP_PKEY* key = nullptr;                    // the leaf's private key
  CertificateKeyAlgorithm key_algorithm = CertificateKeyAlgorithm::Unknown;
  std::optional<std::string_view> tsa_url;  // none: no timestamp
  std::chrono::system_clock::time_point signing_time;
  // The time-stamp exchange's limits and nonce source (tests replace them).
  TimestampExchangeOptions timestamp_options;
};

// CmsSignature: the DER ContentInfo and whether a token was embedded.
struct CmsSignature {
  std::vector<uint8_t> der;
  bool timestamped = false;
};

// build_cms_signature returns the DER ContentInfo of |request|, or one
// sentence: the TSA URL rule's (before anything is signed), "build CMS
// signature: {} — {}" (the codec's or key's text, then kCmsTimestampHint when
// a URL was given, else kCmsNoTimestampHint), "internal: CMS SignedData has no
// SignerInfo to timestamp", or "PAdES timestamp: {} — {}" (the request's
// sentence, kCmsTimestampHint).
//
// The digest is SHA-256 (SHA-384 for an ECDSA P-384 key, whose signature
// algorithm is ecdsa-with-SHA384: a SHA-256 digest under it is refused by
// other readers). The signing time is a UTCTime through 2049 and a
// GeneralizedTime from 2050 on, whole seconds.
Result<CmsSignature> build_cms_signature(const CmsSignatureRequest& request);

// order_certificates returns |certificates| without byte-identical
// repetitions, with |signing_certificate| appended unless present, ordered
// so that an issuer precedes the certificate it issued (self-signed ones stay
// in place). Exposed for tests; build_cms_signature embeds this order.
std::vector<X509*> order_certificates(const X509* signing_certificate, std::span<X509* const> certificates);

}  // namespace veskar
