/*
 * Builds a detached CMS SignedData by writing the outer DER itself and leaving hashing, signing
 * and the encoding of names, serial numbers and certificates to OpenSSL. build_cms_signature
 * checks the request, hashes the content, signs the sorted attributes, orders the certificates and
 * has assemble nest the pieces. When a time-stamp URL is given, it then requests a token over the
 * finished signature value and adds it as an unsigned attribute, which the signature does not
 * cover. That is why signing comes before the request, and why the token can be added without
 * signing again.
 */
#include "veskar/sign/cms_signature.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>

#include <openssl/sha.h>

#include "openssl_support.hpp"
#include "veskar/sign/signing_keys.hpp"
#include "veskar/sign/timestamp_token.hpp"

namespace veskar {
namespace {

using Der = std::vector<uint8_t>;

// der returns the DER element with |tag| around |content|.
Der der(uint8_t tag, std::span<const uint8_t> content) {
  Der out{tag};
  const size_t n = content.size();
  // Lengths below 128 take one byte. Longer ones take a count byte and then the length, most
  // significant byte first. For 300 bytes the loop stores 2C, 01 and k is 2, so the output is 82
  // 01 2C. DER demands this shortest form.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    std::array<uint8_t, sizeof(size_t)> len{};
    size_t k = 0;
    for (size_t v = n; v != 0; v >>= 8) len[k++] = static_cast<uint8_t>(v & 0xff);
    out.push_back(static_cast<uint8_t>(0x80 | k));
    while (k > 0) out.push_back(len[--k]);
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The parts are views, so callers may pass temporaries such as oid(...) directly: those live until
// the full expression ends, and by then their bytes are copied into the result.
Der concat(std::initializer_list<std::span<const uint8_t>> parts) {
  Der out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Der sequence(std::initializer_list<std::span<const uint8_t>> parts) { return der(0x30, concat(parts)); }

Der oid(int nid) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  // A null output pointer makes OpenSSL allocate the buffer, which is freed here after the copy.
  // If encoding fails, the result is empty.
  unsigned char* out = nullptr;
  const int n = i2d_ASN1_OBJECT(obj, &out);
  Der d;
  if (n > 0) d.assign(out, out + n);
  OPENSSL_free(out);
  return d;
}

// algorithm returns an AlgorithmIdentifier without parameters.
Der algorithm(int nid) { return sequence({oid(nid)}); }

// INTEGER 1 as a complete element, used as the version of both the SignedData and its SignerInfo.
const Der kVersionOne = {0x02, 0x01, 0x01};

// set_of returns the DER SET OF |elements| in ascending order of their
// encodings (a prefix sorts first), under |tag|.
Der set_of(std::vector<Der> elements, uint8_t tag = 0x31) {
  // Vectors compare byte by byte as unsigned values, which is the order DER wants for a SET OF. A
  // verifier that re-encodes the attributes gets the signed bytes back only if both sides sort
  // alike.
  std::sort(elements.begin(), elements.end());
  Der content;
  for (const Der& e : elements) content.insert(content.end(), e.begin(), e.end());
  return der(tag, content);
}

// The value goes into a SET holding one element; |value| must already be a complete DER element.
Der attribute(int nid, std::span<const uint8_t> value) { return sequence({oid(nid), der(0x31, value)}); }

// Wraps an i2d function of OpenSSL so that its allocated buffer becomes a Der and a result of zero
// or less becomes an error prefixed with |what|. The buffer is freed before returning.
template <class T, int (*Encode)(const T*, unsigned char**)>
Result<Der> encoded(const T* object, const char* what) {
  unsigned char* out = nullptr;
  const int n = Encode(object, &out);
  if (n <= 0) return fail(std::string(what) + ": " + openssl_reason("encoding failed"));
  Der d(out, out + n);
  OPENSSL_free(out);
  return d;
}

Result<Der> certificate_der(const X509* cert) { return encoded<X509, i2d_X509>(cert, "encode certificate"); }
Result<Der> name_der(const X509_NAME* name) { return encoded<X509_NAME, i2d_X509_NAME>(name, "encode name"); }

// signing_time_der writes whole seconds: UTCTime (YYMMDDHHMMSSZ) for 1950 to
// 2049, GeneralizedTime (YYYYMMDDHHMMSSZ) otherwise, as RFC 5652 requires.
Result<Der> signing_time_der(std::chrono::system_clock::time_point t) {
  // floor rounds towards the past for times before 1970 as well: half a second before the epoch
  // becomes -1, not 0.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return fail("the signing time cannot be written");
  const int year = tm.tm_year + 1900;
  if (year < 0 || year > 9999) return fail("the signing time cannot be written");
  char text[32];
  // The two-digit year of UTCTime covers just this century window. 2049 is written as 49 with tag
  // 0x17, while 2050 is written as 2050 with tag 0x18.
  const bool utc = year >= 1950 && year <= 2049;
  const int n = utc ? std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1,
                                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)
                    : std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday,
                                    tm.tm_hour, tm.tm_min, tm.tm_sec);
  return der(utc ? 0x17 : 0x18, std::span(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(n)));
}

// The choices that follow from the key's algorithm, kept together so that the identifiers written
// and the operations performed come from the same row.
struct KeyAlgorithms {
  int digest_nid;
  const EVP_MD* digest;  // of the content and, except Ed25519, of the signature
  int signature_nid;
  bool prehashed;  // false: the key signs the attributes directly (Ed25519)
};

Result<KeyAlgorithms> key_algorithms(CertificateKeyAlgorithm algorithm) {
  switch (algorithm) {
    case CertificateKeyAlgorithm::Rsa:
      return KeyAlgorithms{NID_sha256, EVP_sha256(), NID_sha256WithRSAEncryption, true};
    case CertificateKeyAlgorithm::EcdsaP256:
      return KeyAlgorithms{NID_sha256, EVP_sha256(), NID_ecdsa_with_SHA256, true};
    case CertificateKeyAlgorithm::EcdsaP384:
      return KeyAlgorithms{NID_sha384, EVP_sha384(), NID_ecdsa_with_SHA384, true};
    case CertificateKeyAlgorithm::Ed25519:
      return KeyAlgorithms{NID_sha256, EVP_sha256(), NID_ED25519, false};
    case CertificateKeyAlgorithm::Unknown:
      break;
  }
  return fail("unsupported signing key algorithm");
}

// Completes the message "the signing key is not a ... key", which is why the fallback is the word
// "known".
const char* algorithm_text(CertificateKeyAlgorithm algorithm) {
  switch (algorithm) {
    case CertificateKeyAlgorithm::Rsa:
      return "RSA";
    case CertificateKeyAlgorithm::EcdsaP256:
      return "P-256";
    case CertificateKeyAlgorithm::EcdsaP384:
      return "P-384";
    case CertificateKeyAlgorithm::Ed25519:
      return "Ed25519";
    case CertificateKeyAlgorithm::Unknown:
      break;
  }
  return "known";
}

// The buffer starts at the digest's nominal size and is cut to the length OpenSSL reports.
Result<Der> digest_of(std::span<const uint8_t> data, const EVP_MD* md) {
  Der out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) != 1) {
    return fail("digest: " + openssl_reason("digest failed"));
  }
  out.resize(n);
  return out;
}

Result<Der> sign_with_key(EVP_PKEY* key, const KeyAlgorithms& algs, std::span<const uint8_t> data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return fail("sign: out of memory");
  // A null digest tells OpenSSL that the key takes the message itself, as Ed25519 requires. The
  // one-shot EVP_DigestSign used below works for both kinds of key.
  if (EVP_DigestSignInit(ctx.get(), nullptr, algs.prehashed ? algs.digest : nullptr, nullptr, key) != 1) {
    return fail("sign: " + openssl_reason("the key cannot sign"));
  }
  size_t n = 0;
  // With no output buffer this call reports the largest size the signature can have.
  if (EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) != 1) {
    return fail("sign: " + openssl_reason("the key cannot sign"));
  }
  Der sig(n);
  if (EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()) != 1) {
    return fail("sign: " + openssl_reason("the key cannot sign"));
  }
  // An ECDSA signature is DER and varies in length, so the second call may write fewer bytes than
  // the first announced. Without the cut, stray bytes would end up inside the signature value.
  sig.resize(n);
  return sig;
}

// Compares the encodings of the names. A name that cannot be encoded equals nothing, so its
// certificate is treated as unrelated.
bool names_equal(const X509_NAME* a, const X509_NAME* b) {
  auto da = name_der(a);
  auto db = name_der(b);
  return da.ok() && db.ok() && *da == *db;
}

// Judged by equal subject and issuer names; the certificate's own signature is not checked here.
bool self_signed(const X509* c) { return names_equal(X509_get_subject_name(c), X509_get_issuer_name(c)); }

// sorts_before: |a| is the issuer of |b| (and is not self-signed).
bool sorts_before(const X509* a, const X509* b) {
  if (self_signed(a)) return false;
  // Two certificates that name each other as issuer have no defined order, so neither moves ahead
  // of the other.
  if (names_equal(X509_get_issuer_name(a), X509_get_subject_name(b))) return false;
  return names_equal(X509_get_subject_name(a), X509_get_issuer_name(b));
}

// The parts of the signature the time-stamp step adds to.
struct SignerParts {
  Der prefix;     // version, sid, digestAlgorithm, signedAttrs, signatureAlgorithm
  Der signature;  // the raw signature value
};

Der assemble(const Der& digest_algorithms, const Der& certificates, const SignerParts& signer,
             const std::optional<Der>& token) {
  // SignerInfo fields have a fixed order: the prefix, then the signature as an OCTET STRING, then
  // the optional unsigned attributes under tag [1].
  Der signer_content = concat({signer.prefix, der(0x04, signer.signature)});
  if (token) {
    const Der attr = attribute(NID_id_smime_aa_timeStampToken, *token);
    Der unsigned_attrs = der(0xA1, attr);
    signer_content.insert(signer_content.end(), unsigned_attrs.begin(), unsigned_attrs.end());
  }
  const Der signer_info = der(0x30, signer_content);
  // Only the content type is written, without the content, which makes the signature detached: a
  // verifier has to supply the signed bytes itself.
  const Der encap = sequence({oid(NID_pkcs7_data)});
  const Der signed_data = sequence({kVersionOne, digest_algorithms, encap, certificates, der(0x31, signer_info)});
  return sequence({oid(NID_pkcs7_signed), der(0xA0, signed_data)});
}

// redo_der decodes |token| as a ContentInfo and encodes it again in DER.
Result<Der> redo_der(std::span<const uint8_t> token) {
  const unsigned char* p = token.data();
  // Decoding also rejects an answer that is not a ContentInfo before it can be embedded.
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())));
  if (!cms) return fail("the time-stamp token is not a CMS ContentInfo: " + openssl_reason());
  return encoded<CMS_ContentInfo, i2d_CMS_ContentInfo>(cms.get(), "encode time-stamp token");
}

// Adds the hint that fits the request, so a caller who gave a time-stamp URL reads different
// advice from one who did not.
std::string build_failure(const std::string& why, bool with_url) {
  return "build CMS signature: " + why + " \u2014 " + (with_url ? kCmsTimestampHint : kCmsNoTimestampHint);
}

}  // namespace

// Returns the distinct certificates with issuers moved ahead of those they issued. The pointers
// are borrowed from the arguments, so the caller keeps ownership and must keep the certificates
// alive.
std::vector<X509*> order_certificates(const X509* signing_certificate, std::span<X509* const> certificates) {
  std::vector<X509*> list;
  std::vector<Der> seen;
  auto take = [&](X509* c) {
    // Duplicates are found by encoding, not by pointer, so two objects holding the same
    // certificate count once. One that cannot be encoded is dropped.
    auto d = certificate_der(c);
    if (!d) return;
    if (std::find(seen.begin(), seen.end(), *d) != seen.end()) return;
    seen.push_back(std::move(*d));
    list.push_back(c);
  };
  for (X509* c : certificates) take(c);
  // The signing certificate comes last and is added only if the list lacks it, so it is present
  // even when the caller passed just the chain.
  take(const_cast<X509*>(signing_certificate));
  // An insertion sort: the rule is not a total order, so the procedure
  // itself decides the result.
  for (size_t i = 1; i < list.size(); ++i) {
    // Given leaf, intermediate, root: the intermediate issued the leaf and moves before it, while
    // the self-signed root stays put. The result is intermediate, leaf, root.
    X509* moving = list[i];
    size_t j = i;
    while (j > 0 && sorts_before(moving, list[j - 1])) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = moving;
  }
  return list;
}

Result<CmsSignature> build_cms_signature(const CmsSignatureRequest& request) {
  const bool with_url = request.tsa_url.has_value();
  if (with_url) {
    // The URL is checked before the key is used, so an unacceptable one fails without producing a
    // signature.
    if (Status url = check_tsa_url(*request.tsa_url); !url) return fail(url.take_error());
  }
  auto algs = key_algorithms(request.key_algorithm);
  if (!algs) return fail(build_failure(algs.error(), with_url));
  if (request.signing_certificate == nullptr || request.key == nullptr) {
    return fail(build_failure("no signing certificate or key", with_url));
  }
  // The identifiers written follow the named algorithm, so the key must be
  // of that algorithm.
  if (request.key_algorithm == CertificateKeyAlgorithm::Unknown ||
      private_key_algorithm(request.key) != request.key_algorithm) {
    return fail(build_failure("the signing key is not a " + std::string(algorithm_text(request.key_algorithm)) + " key",
                              with_url));
  }

  // Signed attributes: content type, message digest, signing time.
  auto message_digest = digest_of(request.content, algs->digest);
  if (!message_digest) return fail(build_failure(message_digest.error(), with_url));
  auto time = signing_time_der(request.signing_time);
  if (!time) return fail(build_failure(time.error(), with_url));
  // The digest attribute ties the content to the signature, because the key signs these attributes
  // and not the content itself.
  std::vector<Der> attrs = {attribute(NID_pkcs9_contentType, oid(NID_pkcs7_data)),
                            attribute(NID_pkcs9_messageDigest, der(0x04, *message_digest)),
                            attribute(NID_pkcs9_signingTime, *time)};
  const Der signed_attrs_set = set_of(attrs);  // what the key signs
  Der signed_attrs = signed_attrs_set;
  // Only the tag byte changes; the length and elements stay those that were signed. A verifier
  // puts 0x31 back before checking.
  signed_attrs[0] = 0xA0;  // as written: [0] IMPLICIT

  auto signature = sign_with_key(request.key, *algs, signed_attrs_set);
  if (!signature) return fail(build_failure(signature.error(), with_url));

  // Issuer and serial number together identify the signer's certificate among those embedded.
  auto issuer = name_der(X509_get_issuer_name(request.signing_certificate));
  if (!issuer) return fail(build_failure(issuer.error(), with_url));
  auto serial = encoded<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(request.signing_certificate),
                                                        "encode serial number");
  if (!serial) return fail(build_failure(serial.error(), with_url));

  Der certs_content;
  for (X509* c : order_certificates(request.signing_certificate, request.certificates)) {
    auto d = certificate_der(c);
    if (!d) return fail(build_failure(d.error(), with_url));
    certs_content.insert(certs_content.end(), d->begin(), d->end());
  }
  const Der certificates = der(0xA0, certs_content);
  const Der digest_algorithm = algorithm(algs->digest_nid);
  const Der digest_algorithms = der(0x31, digest_algorithm);

  SignerParts signer;
  signer.prefix = concat(
      {kVersionOne, sequence({*issuer, *serial}), digest_algorithm, signed_attrs, algorithm(algs->signature_nid)});
  signer.signature = std::move(*signature);

  if (!with_url) return CmsSignature{assemble(digest_algorithms, certificates, signer, std::nullopt), false};

  // The signature time-stamp: a token over the SHA-256 of the raw signature.
  if (signer.signature.empty()) return fail("internal: CMS SignedData has no SignerInfo to timestamp");
  std::array<uint8_t, 32> imprint{};
  SHA256(signer.signature.data(), signer.signature.size(), imprint.data());
  auto response = request_timestamp(*request.tsa_url, imprint, request.timestamp_options);
  if (!response) return fail("PAdES timestamp: " + response.error() + " \u2014 " + kCmsTimestampHint);
  // A token over another digest would claim a time for bytes this signature
  // does not hold: it is refused, never embedded.
  if (!verify_timestamp_token(response->token_der, imprint).message_imprint_matches) {
    return fail(std::string("PAdES timestamp: the time-stamp authority's token does not stamp this signature's "
                            "value (its message imprint is not the SHA-256 of the signature) \u2014 ") +
                kCmsTimestampHint);
  }
  auto token = redo_der(response->token_der);
  if (!token) return fail(build_failure(token.error(), with_url));
  // The second field records that a token was embedded.
  return CmsSignature{assemble(digest_algorithms, certificates, signer, *token), true};
}

}  // namespace veskar
