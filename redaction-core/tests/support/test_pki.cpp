/*
 * Builds keys and X.509 certificates in memory through OpenSSL and turns them into PEM or DER
 * text. make_key picks the algorithm and lets generate do the work, while make_certificate fills
 * in a certificate field by field, signs it and parses its own DER again. The order there matters:
 * the names, extensions and public key must be final before signing, because the signature covers
 * them. Steps are chained through one ok flag, and a failure is added to the running test together
 * with a null result.
 */
#include "test_pki.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace veskar::testing {
namespace {

struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkiBioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

// Returns the oldest queued error, usually the closest to the cause, and clears the rest so that a
// later failure does not report a stale one.
std::string openssl_error() {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// configure runs after keygen_init and before keygen, the span in which OpenSSL accepts parameters
// such as the RSA size or the curve name.
PkeyPtr generate(const char* algorithm, const std::function<bool(EVP_PKEY_CTX*)>& configure) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || !configure(ctx.get()) || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    ADD_FAILURE() << "key generation (" << algorithm << "): " << openssl_error();
    return nullptr;
  }
  return PkeyPtr(key);
}

bool add_extension(X509* cert, const X509* issuer, int nid, const std::string& value) {
  // An empty value means the extension is not wanted, which counts as success.
  if (value.empty()) return true;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the text parser the issuer and subject certificates, for values that are
  // derived from them.
  X509V3_set_ctx(&ctx, const_cast<X509*>(issuer), cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  X509_EXTENSION_free(ext);
  return ok;
}

const EVP_MD* auto_digest(EVP_PKEY* issuer_key) {
  switch (EVP_PKEY_get_base_id(issuer_key)) {
    case EVP_PKEY_ED25519:
      // Ed25519 hashes internally, and OpenSSL requires a null digest for it.
      return nullptr;
    case EVP_PKEY_EC:
      // Only a 384-bit key gets SHA-384; a P-521 key reports 521 bits and so falls to SHA-256.
      return EVP_PKEY_get_bits(issuer_key) == 384 ? EVP_sha384() : EVP_sha256();
    default:
      return EVP_sha256();
  }
}

}  // namespace

PkeyPtr make_key(KeyKind kind, int rsa_bits) {
  // Makes the configure callback for a named curve. It captures the bare pointer, which is fine
  // for the string literals passed below.
  auto curve = [](const char* name) {
    return [name](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_group_name(c, name) == 1; };
  };
  switch (kind) {
    case KeyKind::Rsa:
      return generate("RSA",
                      [rsa_bits](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_rsa_keygen_bits(c, rsa_bits) == 1; });
    case KeyKind::P256:
      return generate("EC", curve("P-256"));
    case KeyKind::P384:
      return generate("EC", curve("P-384"));
    case KeyKind::P521:
      return generate("EC", curve("P-521"));
    case KeyKind::Ed25519:
      return generate("ED25519", [](EVP_PKEY_CTX*) { return true; });
    // DSA takes two rounds: domain parameters are generated first, then a key from them.
    // owned_params frees the parameters on both the success and the failure path.
    case KeyKind::Dsa: {
      std::unique_ptr<EVP_PKEY_CTX, CtxFree> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
      EVP_PKEY* params = nullptr;
      if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
          EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024) != 1 ||
          EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) != 1 || EVP_PKEY_paramgen(pctx.get(), &params) != 1) {
        ADD_FAILURE() << "DSA parameters: " << openssl_error();
        return nullptr;
      }
      PkeyPtr owned_params(params);
      std::unique_ptr<EVP_PKEY_CTX, CtxFree> kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
      EVP_PKEY* key = nullptr;
      if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &key) != 1) {
        ADD_FAILURE() << "DSA key: " << openssl_error();
        return nullptr;
      }
      return PkeyPtr(key);
    }
  }
  return nullptr;
}

X509Ptr make_certificate(EVP_PKEY* subject_key, const CertSpec& spec, EVP_PKEY* issuer_key, const X509* issuer) {
  X509Ptr cert(X509_new());
  // Version numbers are encoded from zero, so 2 means X.509 v3, the version that allows
  // extensions. The validity times are offsets from now: -86400 starts the certificate one day
  // ago.
  bool ok = cert && X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial) == 1 &&
            X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, spec.not_before_seconds, nullptr) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, spec.not_after_seconds, nullptr) != nullptr &&
            X509_set_pubkey(cert.get(), subject_key) == 1;
  // This points at the name inside the certificate, so the entries added below change it directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (ok && !spec.organisation.empty()) {
    ok = X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(spec.organisation.c_str()), -1, -1, 0) == 1;
  }
  if (ok && !spec.common_name.empty()) {
    ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0) == 1;
  }
  // The issuer name is copied, so in the self-signed case the subject must already be complete
  // here.
  ok = ok && X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1;
  ok =
      ok && add_extension(cert.get(), issuer != nullptr ? issuer : cert.get(), NID_key_usage, spec.key_usage) &&
      add_extension(cert.get(), issuer != nullptr ? issuer : cert.get(), NID_ext_key_usage, spec.extended_key_usage) &&
      add_extension(cert.get(), issuer != nullptr ? issuer : cert.get(), NID_basic_constraints, spec.basic_constraints);
  // Overwrites the key set earlier, before signing, so that the signature is valid over the raw
  // bytes even when they do not decode as a key.
  if (ok && spec.raw_subject_key) {
    const RawSubjectKey& raw = *spec.raw_subject_key;
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert.get());
    // The extra byte keeps the request above zero when bits is empty, since OPENSSL_malloc returns
    // null for size 0. On success X509_PUBKEY_set0_param takes ownership of the buffer.
    unsigned char* bits = static_cast<unsigned char*>(OPENSSL_malloc(raw.bits.size() + 1));
    std::copy(raw.bits.begin(), raw.bits.end(), bits);
    // With a curve, the algorithm parameters are that curve's object identifier; without one they
    // are an ASN.1 NULL, as RSA keys have.
    if (raw.curve_nid != 0) {
      ok = X509_PUBKEY_set0_param(pub, OBJ_nid2obj(raw.algorithm_nid), V_ASN1_OBJECT, OBJ_nid2obj(raw.curve_nid), bits,
                                  static_cast<int>(raw.bits.size())) == 1;
    } else {
      ok = X509_PUBKEY_set0_param(pub, OBJ_nid2obj(raw.algorithm_nid), V_ASN1_NULL, nullptr, bits,
                                  static_cast<int>(raw.bits.size())) == 1;
    }
  }
  if (ok) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md_ctx(EVP_MD_CTX_new());
    const EVP_MD* md = nullptr;
    // This chooses just the digest. RSA or ECDSA follows from issuer_key, so RsaSha256 and
    // EcdsaSha256 take the same path.
    switch (spec.issuer_signature) {
      case IssuerSignature::Auto:
        md = auto_digest(issuer_key);
        break;
      case IssuerSignature::RsaSha1:
        md = EVP_sha1();
        break;
      case IssuerSignature::RsaSha256:
      case IssuerSignature::EcdsaSha256:
      case IssuerSignature::RsaPss:
        md = EVP_sha256();
        break;
      case IssuerSignature::EcdsaSha384:
        md = EVP_sha384();
        break;
      case IssuerSignature::EcdsaSha512:
        md = EVP_sha512();
        break;
    }
    EVP_PKEY_CTX* pctx = nullptr;
    ok = md_ctx && EVP_DigestSignInit(md_ctx.get(), &pctx, md, nullptr, issuer_key) == 1;
    // PSS padding is set on the context that EVP_DigestSignInit created and md_ctx owns. The salt
    // is as long as the digest, 32 bytes for SHA-256.
    if (ok && spec.issuer_signature == IssuerSignature::RsaPss) {
      ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
    }
    ok = ok && X509_sign_ctx(cert.get(), md_ctx.get()) > 0;
  }
  if (!ok) {
    ADD_FAILURE() << "certificate: " << openssl_error();
    return nullptr;
  }
  // Read back from its encoding, so that the certificate is what a reader
  // of it sees (a key written raw is decoded, or not, as it would be).
  const std::string der = der_certificate(cert.get());
  // d2i_X509 moves the pointer it is given past what it read, so it gets a separate one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!parsed) ADD_FAILURE() << "certificate does not parse back: " << openssl_error();
  return parsed;
}

X509Ptr make_self_signed(EVP_PKEY* key, const CertSpec& spec) { return make_certificate(key, spec, key, nullptr); }

std::string pem_certificate(const X509* cert) {
  std::unique_ptr<BIO, PkiBioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), const_cast<X509*>(cert));
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  return std::string(data, static_cast<size_t>(len));
}

std::string pem_private_key(EVP_PKEY* key) {
  std::unique_ptr<BIO, PkiBioFree> bio(BIO_new(BIO_s_mem()));
  // A null cipher writes the key unencrypted, so no passphrase is needed to read it.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string der_certificate(const X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which must then go back through
  // OPENSSL_free. A failed encoding gives an empty string.
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace veskar::testing
