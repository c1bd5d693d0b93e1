/*
 * Judges whether a certificate is acceptable for signing or for verifying a signature.
 * certificate_key_algorithm classifies the key, and check_certificate_policy takes that result
 * with the same certificate. It looks first at the key, then at the algorithm the issuer signed
 * with, and answers with a refusal sentence or with nothing. Milder concerns are appended to the
 * caller's warnings, which may therefore hold entries even when a refusal is returned.
 */
#include "veskar/sign/cert_policy.hpp"

#include <cstdint>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "veskar/base/result.hpp"

namespace veskar {
namespace {

// The mode changes only the end of the sentence; the limits are the same for both.
std::string suffix(PolicyMode mode) {
  return mode == PolicyMode::Signing ? "refusing to sign with it" : "refusing to treat this signature as trustworthy";
}

// DerReader: a bounded reader of the few DER elements an RSAPublicKey has.
struct DerReader {
  // A view that owns nothing: the bytes must outlive the reader and the contents it returns. |pos|
  // does not pass the end, so the subtractions from in.size() below cannot wrap.
  std::basic_string_view<uint8_t> in;
  size_t pos = 0;

  // element reads one tag-length-value with tag |tag| and returns its
  // contents.
  Result<std::basic_string_view<uint8_t>> element(uint8_t tag, const char* what) {
    if (pos >= in.size() || in[pos] != tag) return fail(std::string(what) + " is missing");
    ++pos;
    if (pos >= in.size()) return fail(std::string(what) + " has no length");
    size_t len = in[pos++];
    // With the high bit set, the low seven bits count the length bytes that follow: 82 01 0A means
    // two bytes and a length of 1 * 256 + 10 = 266. Otherwise the byte is the length itself.
    if (len & 0x80) {
      const size_t count = len & 0x7F;
      // A count of 0 is the indefinite form, which DER does not allow.
      if (count == 0 || count > 8 || in.size() - pos < count) return fail(std::string(what) + " has a bad length");
      len = 0;
      for (size_t k = 0; k < count; ++k) {
        // Checked before the shift, which would otherwise push the top byte out where size_t is
        // narrow.
        if (len > (SIZE_MAX >> 8)) return fail(std::string(what) + " has a bad length");
        len = (len << 8) | in[pos++];
      }
    }
    // Compared with the remaining bytes, because pos + len could overflow for a huge length.
    if (len > in.size() - pos) return fail(std::string(what) + " runs past the end of the key");
    auto contents = in.substr(pos, len);
    pos += len;
    return contents;
  }
};

// rsa_modulus_bits returns the size of the RSA modulus in the subject public
// key: 8 times its content bytes after leading zero bytes (a modulus of
// zeros keeps its last byte).
Result<size_t> rsa_modulus_bits(const X509* cert) {
  // OpenSSL keeps ownership of this bit string, so the views made from it are valid only while
  // |cert| is.
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  if (bits == nullptr) return fail("no subject public key");
  DerReader outer{{ASN1_STRING_get0_data(bits), static_cast<size_t>(ASN1_STRING_length(bits))}};
  auto seq = outer.element(0x30, "the RSAPublicKey SEQUENCE");
  if (!seq) return fail(seq.error());
  if (outer.pos != outer.in.size()) return fail("data follows the RSAPublicKey SEQUENCE");
  DerReader inner{*seq};
  auto modulus = inner.element(0x02, "the modulus INTEGER");
  if (!modulus) return fail(modulus.error());
  // The exponent's value is not used; reading it confirms the structure and lets the next check
  // find trailing data.
  auto exponent = inner.element(0x02, "the public exponent INTEGER");
  if (!exponent) return fail(exponent.error());
  if (inner.pos != inner.in.size()) return fail("data follows the public exponent");
  auto m = *modulus;
  size_t skip = 0;
  while (skip + 1 < m.size() && m[skip] == 0) ++skip;
  // A 2048-bit modulus usually has 257 content bytes, the first being a zero sign byte: (257 - 1)
  // * 8 = 2048. The size counts whole bytes, and an empty INTEGER gives 0.
  return (m.size() - skip) * 8;
}

}  // namespace

CertificateKeyAlgorithm certificate_key_algorithm(const X509* cert) {
  const X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  if (pub == nullptr) return CertificateKeyAlgorithm::Unknown;
  ASN1_OBJECT* alg = nullptr;
  X509_ALGOR* params = nullptr;
  if (X509_PUBKEY_get0_param(&alg, nullptr, nullptr, &params, pub) != 1) return CertificateKeyAlgorithm::Unknown;
  switch (OBJ_obj2nid(alg)) {
    case NID_rsaEncryption:
      // RSA is reported without decoding the key, as rsa_modulus_bits reads the bytes itself and
      // has its own errors.
      return CertificateKeyAlgorithm::Rsa;
    case NID_ED25519:
      // A null key means OpenSSL could not decode it, so the algorithm identifier alone is not
      // enough.
      return X509_get0_pubkey(cert) != nullptr ? CertificateKeyAlgorithm::Ed25519 : CertificateKeyAlgorithm::Unknown;
    case NID_X9_62_id_ecPublicKey: {
      int ptype = 0;
      const void* pval = nullptr;
      X509_ALGOR_get0(nullptr, &ptype, &pval, params);
      // The curve must be given by its object identifier. Parameters that spell out the curve in
      // full count as Unknown.
      if (ptype != V_ASN1_OBJECT || X509_get0_pubkey(cert) == nullptr) return CertificateKeyAlgorithm::Unknown;
      switch (OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval))) {
        case NID_X9_62_prime256v1:
          return CertificateKeyAlgorithm::EcdsaP256;
        case NID_secp384r1:
          return CertificateKeyAlgorithm::EcdsaP384;
        default:
          return CertificateKeyAlgorithm::Unknown;
      }
    }
    default:
      return CertificateKeyAlgorithm::Unknown;
  }
}

std::optional<std::string> check_certificate_policy(const X509* cert, CertificateKeyAlgorithm key_algorithm,
                                                    PolicyMode mode, std::vector<std::string>& warnings) {
  switch (key_algorithm) {
    // An unknown key algorithm only warns, unlike an unknown issuer signature algorithm, which is
    // refused at the end.
    case CertificateKeyAlgorithm::Unknown:
      warnings.push_back(
          "could not determine this certificate's key algorithm — proceeding, but interoperability is "
          "unverified");
      break;
    case CertificateKeyAlgorithm::Ed25519:
      warnings.push_back(
          "Ed25519 certificates are not broadly PAdES/Acrobat-interoperable today — recipients using "
          "Adobe Acrobat may not be able to validate this signature");
      break;
    case CertificateKeyAlgorithm::EcdsaP256:
    case CertificateKeyAlgorithm::EcdsaP384:
      break;
    case CertificateKeyAlgorithm::Rsa: {
      auto bits = rsa_modulus_bits(cert);
      if (!bits) return "read RSA public key: " + bits.error();
      // The comparison is strict: a key exactly at the floor passes with a warning if it is under
      // the guidance size, and one at the guidance size gets none.
      if (*bits < kRsaFloorBits) {
        return "RSA-" + std::to_string(*bits) + " is below the " + std::to_string(kRsaFloorBits) +
               "-bit floor (NIST SP 800-131A) — " + suffix(mode);
      }
      if (*bits < kRsaGuidanceBits) {
        warnings.push_back("RSA-" + std::to_string(*bits) + " is below the " + std::to_string(kRsaGuidanceBits) +
                           "-bit ASD ISM forward-guidance target — still accepted (common for current CA-issued "
                           "certificates), but consider a stronger key at your next renewal");
      }
      break;
    }
  }
  // This is the algorithm the issuer used to sign the certificate, not the certificate's own key
  // type. A certificate with an ECDSA key can still be refused for an RSA signature with SHA-1.
  const X509_ALGOR* issuer_alg = nullptr;
  X509_get0_signature(nullptr, &issuer_alg, cert);
  const ASN1_OBJECT* oid = nullptr;
  if (issuer_alg != nullptr) X509_ALGOR_get0(&oid, nullptr, nullptr, issuer_alg);
  // A missing identifier becomes NID_undef and ends in the default refusal.
  switch (oid != nullptr ? OBJ_obj2nid(oid) : NID_undef) {
    case NID_sha1WithRSAEncryption:
      return "this certificate was itself issued using SHA-1 (NIST SP 800-131A deprecated) — " + suffix(mode);
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ED25519:
      return std::nullopt;
    // Only the algorithms listed above pass, so others, such as RSA-PSS or ECDSA with SHA-1, are
    // refused here. Accepting a new one means adding its case.
    default:
      return "could not determine the certificate issuer's signature algorithm (unrecognized/potentially weak) — " +
             suffix(mode);
  }
}

}  // namespace veskar
