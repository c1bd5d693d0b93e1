/*
 * Seals a PDF or a JSON sidecar by signing a digest of its bytes twice, with ECDSA P-384 and with
 * ML-DSA-87, and writing both signatures into a region reserved inside the buffer. For a PDF the
 * outer path is seal_pdf_v2: it checks the report, embeds a placeholder attachment, proves where
 * the placeholder lies, appends a tail line, mints, and reads the result back with
 * self_verify_seal_v2. The minting in the middle works on a caller's buffer whose region must
 * already be in place, and it writes there last, since the digest leaves the region out. Failures
 * come back as a MintError with a kind and a text, while a region outside the buffer aborts the
 * process.
 */
#include "veskar/seal/mint.hpp"

#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>

#include "seal/gcrypt_init.hpp"
#include "seal/mint_internal.hpp"
#include "seal_text.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/seal/cbor.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/legs.hpp"

namespace veskar {

using namespace seal_v2;

namespace {

// The group order n of P-384, big-endian.
constexpr std::array<uint8_t, 48> kP384OrderBytes = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0x63, 0x4D, 0x81, 0xF4, 0x37, 0x2D, 0xDF,
    0x58, 0x1A, 0x0D, 0xB2, 0x48, 0xB0, 0xA7, 0x7A, 0xEC, 0xEC, 0x19, 0x6A, 0xCC, 0xC5, 0x29, 0x73};

MintError mint_error(MintErrorKind kind, std::string text) { return MintError{kind, std::move(text)}; }

// The view borrows the bytes, so it must not outlive the span's storage.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// For broken caller preconditions, where going on would read or write outside a buffer. Failures
// that input or keys can cause are returned as a MintError instead.
[[noreturn]] void abort_with(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// search_placeholder counts the occurrences of |needle| in |haystack| up to
// two and returns the first one's offset.
struct PlaceholderHits {
  // The search stops at two, so 2 means two or more.
  size_t count = 0;
  // Holds an offset only when count is not 0; a bare 0 here does not mean a hit at the start.
  size_t first = 0;
};
// The needle must not be empty. A match then ends inside the haystack, so offset + 1 stays within
// its size and the unsigned subtraction in the loop condition cannot wrap.
PlaceholderHits search_placeholder(std::span<const uint8_t> haystack, std::span<const uint8_t> needle) {
  PlaceholderHits hits;
  size_t from = 0;
  while (hits.count < 2 && haystack.size() - from >= needle.size()) {
    const void* at = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (at == nullptr) break;
    const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(at) - haystack.data());
    if (hits.count == 0) hits.first = offset;
    ++hits.count;
    // Stepping one byte, not a whole needle, also counts overlapping hits: "aa" in "aaa" is found
    // at 0 and at 1, which gives a count of 2.
    from = offset + 1;
  }
  return hits;
}

// These deleters let unique_ptr release each OpenSSL object with its own free function, so the
// early returns in p384_verify_openssl need no cleanup of their own.
struct EvpPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// scalar_in_range tells whether 1 <= |d| < n, looking at every byte whatever
// their values.
bool scalar_in_range(std::span<const uint8_t, 48> d) {
  // Collects the bits of all bytes and stays 0 only for the zero scalar.
  uint8_t any = 0;
  int below = 0;  // becomes -1 or 1 at the first differing byte from the top
  for (size_t i = 0; i < 48; ++i) {
    any |= d[i];
    // Gives 1 when the byte of d is smaller, -1 when it is larger and 0 when they are equal. For d
    // = n - 1 the first 47 bytes give 0 and the last compares 0x72 with 0x73, giving 1.
    const int diff = (d[i] < kP384OrderBytes[i]) - (d[i] > kP384OrderBytes[i]);
    // Keeps the first non-zero result, because the most significant differing byte decides a
    // big-endian comparison and later bytes must not overturn it.
    below = below != 0 ? below : diff;
  }
  // For d = n no byte differs, below stays 0 and the scalar is refused, which keeps the upper
  // bound strict.
  return any != 0 && below > 0;
}

// These names become part of the SelfVerify error text. The return after the switch covers a value
// outside the enumerators and reads it as the failing verdict.
std::string verdict_display(SealVerdict verdict) {
  switch (verdict) {
    case SealVerdict::valid:
      return "Valid";
    case SealVerdict::policy_insufficient:
      return "PolicyInsufficient";
    case SealVerdict::invalid:
      return "Invalid";
    case SealVerdict::unsupported:
      return "Unsupported";
  }
  return "Invalid";
}

}  // namespace

namespace seal_mint_detail {

// Gives other files access to verdict_display, which has internal linkage here.
std::string seal_verdict_display(SealVerdict verdict) { return verdict_display(verdict); }

// Builds libgcrypt S-expressions for the key and the digest, signs, and copies r and s into two
// fixed 48-byte halves. Any libgcrypt failure ends in the same "P-384 signing failed" text; a
// scalar out of range is refused before the library is touched.
Result<std::array<uint8_t, 96>> p384_sign(std::span<const uint8_t, 48> scalar, std::span<const uint8_t> message) {
  if (!scalar_in_range(scalar)) return fail("P-384 private scalar rejected");
  ensure_gcrypt_ready();
  const std::array<uint8_t, 48> digest = sha384(message);
  // All handles start as null so that the chain of calls below can stop at any step and the
  // releases at the end still run over every one of them; libgcrypt ignores a null handle on
  // release.
  gcry_mpi_t d = nullptr;
  gcry_sexp_t key = nullptr;
  gcry_sexp_t data = nullptr;
  gcry_sexp_t signature = nullptr;
  std::optional<std::array<uint8_t, 96>> out;
  // libgcrypt wipes an integer's limbs when it releases them.
  if (gcry_mpi_scan(&d, GCRYMPI_FMT_USG, scalar.data(), scalar.size(), nullptr) == 0 &&
      gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve \"NIST P-384\") (d %m)))", d) == 0 &&
      gcry_sexp_build(&data, nullptr, "(data (flags rfc6979) (hash sha384 %b))", static_cast<int>(digest.size()),
                      digest.data()) == 0 &&
      gcry_pk_sign(&signature, data, key) == 0) {
    std::array<uint8_t, 96> rs{};
    bool ok = true;
    for (size_t part = 0; part < 2 && ok; ++part) {
      // The signature is an S-expression with tokens named r and s; element 1 of each token is its
      // value, element 0 being the name.
      gcry_sexp_t token = gcry_sexp_find_token(signature, part == 0 ? "r" : "s", 0);
      gcry_mpi_t value = token != nullptr ? gcry_sexp_nth_mpi(token, 1, GCRYMPI_FMT_USG) : nullptr;
      size_t n = 0;
      // The first print call only measures, since its buffer is null. libgcrypt drops leading zero
      // bytes, so the second call writes right-aligned: a 47-byte r starts at offset 1 of the
      // first half and a 47-byte s at offset 49, the byte before each staying 0 from the
      // initialiser. The check n <= 48 comes first because 48 - n would otherwise wrap.
      ok = value != nullptr && gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, value) == 0 && n <= 48 &&
           (n == 0 || gcry_mpi_print(GCRYMPI_FMT_USG, rs.data() + part * 48 + (48 - n), n, nullptr, value) == 0);
      gcry_mpi_release(value);
      gcry_sexp_release(token);
    }
    // Set only when both halves were written, so a signature with one part missing is not
    // returned.
    if (ok) out = rs;
  }
  gcry_sexp_release(signature);
  gcry_sexp_release(data);
  gcry_sexp_release(key);
  gcry_mpi_release(d);
  if (!out) return fail("P-384 signing failed");
  return *out;
}

// Rebuilds the public key and the signature in the forms OpenSSL takes, then verifies over SHA-384
// of the message. A malformed key, a failed allocation and a wrong signature all read as false, so
// the caller cannot tell them apart.
bool p384_verify_openssl(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                         std::span<const uint8_t> message) {
  // Fixes the 96-byte layout before the code below reads 48 bytes at offset 0 and 48 at offset 48.
  if (public_key.size() != kP384PublicKeyLength || signature.size() != kP384SignatureLength) return false;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_secp384r1, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(), public_key.size()) !=
          1) {
    return false;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // EVP_PKEY_fromdata hands back an owned key through this raw pointer; the unique_ptr takes it
  // over once the call has succeeded.
  EVP_PKEY* raw_key = nullptr;
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, EvpPkeyFree> key(raw_key);

  // OpenSSL reads ECDSA signatures as DER.
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 48, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 48, 48, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s when it succeeds, so they are freed by hand only in
  // this failure branch. Freeing them after success would free them twice, once here and once with
  // sig.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which then has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_length <= 0) return false;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> md(EVP_MD_CTX_new());
  // Compared with 1 and not tested for truth, because EVP_DigestVerify may return a negative value
  // on an error, which would count as true.
  const bool verified =
      md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha384(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(md.get(), der, static_cast<size_t>(der_length), message.data(), message.size()) == 1;
  OPENSSL_free(der);
  return verified;
}

// Binds each step to the real implementation. The ML-DSA signer receives the whole SealKeys and
// passes on only the seed; the checks receive public keys alone.
MintSteps real_steps() {
  MintSteps steps;
  steps.ml_dsa_sign = [](const SealKeys& keys, std::span<const uint8_t> message, std::span<const uint8_t> context) {
    return ml_dsa_sign(keys.ml_dsa_seed, message, context);
  };
  steps.ml_dsa_self_check = [](std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                               std::span<const uint8_t> message, std::span<const uint8_t> context) {
    return ml_dsa_self_check(public_key, signature, message, context);
  };
  steps.p384_reverify = &p384_verify_openssl;
  return steps;
}

// Computes the digest, encodes the core that holds it, signs the core with both keys, checks both
// signatures and writes the envelope. The buffer is written only by the last call, so a returned
// error leaves it as it was.
MintResult<void> mint_seal_v2_with(std::span<uint8_t> buffer, const MintRequest& request, const SealKeys& keys,
                                   const MintSteps& steps) {
  // Decides how the digest is cut: a PDF has bytes after the region that must be covered too,
  // while a sidecar is hashed only up to its region.
  const bool pdf = request.carrier == SealCarrier::Pdf;
  // Preconditions the callers establish before they call.
  if (request.region_offset > buffer.size() || buffer.size() - request.region_offset < kMintedRegionLength ||
      (pdf && (request.sealed_length > buffer.size() ||
               request.sealed_length - std::min(request.sealed_length, request.region_offset) < kMintedRegionLength))) {
    abort_with("mint_seal_v2: the region does not lie inside the sealed bytes");
  }

  // 1-3. The digest of the sealed bytes: a PDF's with the region and the
  // excluded window as zeros, a sidecar's JSON text before the region.
  const uint64_t digest_length = pdf ? request.sealed_length : request.region_offset;
  std::vector<ByteWindow> windows;
  if (pdf) windows.push_back(ByteWindow{request.region_offset, kMintedRegionLength});
  if (request.excluded) {
    const ByteWindow w = *request.excluded;
    // The first half rules out a sum that overflows 64 bits, so the sums in this test and in the
    // merge below can be trusted to be the real window end.
    if (w.offset > UINT64_MAX - w.length || w.offset + w.length > digest_length) {
      return fail(mint_error(MintErrorKind::Offset, "the signature hole is outside the sealed bytes"));
    }
    // A window that meets the region joins it: both are zeros either way.
    if (pdf && w.offset < request.region_offset + kMintedRegionLength && request.region_offset < w.offset + w.length) {
      const uint64_t start = std::min(w.offset, request.region_offset);
      const uint64_t end = std::max(w.offset + w.length, request.region_offset + kMintedRegionLength);
      windows[0] = ByteWindow{start, end - start};
    } else {
      // A window lying before the region is still added after it, so the list is not sorted by
      // offset.
      windows.push_back(w);
    }
  }
  // Because the region is left out of what is hashed, writing the envelope into it later does not
  // change this digest. Hashing the region's real bytes would make the seal invalidate itself.
  const std::vector<uint8_t> digest = sealed_digest(buffer, digest_length, windows, kDigestSha512);

  // 4-5. The core.
  std::array<uint8_t, kReportBindingLength> binding{};
  // The hash enters the core only when a report was given; without one the zeros in binding are
  // not encoded.
  if (request.report) binding = sha384(*request.report);
  // Refuses both optional fields for a sidecar, so the entries added further down occur in PDF
  // cores only. An excluded window that is out of bounds has already failed as Offset by this
  // point.
  if (!pdf && (request.excluded || request.report)) {
    return fail(mint_error(MintErrorKind::Report, "a JSON seal carries a PDF-only field"));
  }
  CborMap core_map;
  core_map.push_back({kCoreKeyVersion, CborValue::make_unsigned(kCoreVersion)});
  // The suite lists P-384 first and ML-DSA-87 second. The keys entry and the legs below use the
  // same order and must be changed together with it.
  core_map.push_back({kCoreKeySuite, CborValue::make_array(
                                         {CborValue::make_unsigned(kAlgP384), CborValue::make_unsigned(kAlgMlDsa87)})});
  core_map.push_back({kCoreKeyKeys, CborValue::make_array({CborValue::make_bytes(keys.p384_public_key),
                                                           CborValue::make_bytes(keys.ml_dsa_public_key)})});
  core_map.push_back({kCoreKeyRegion, CborValue::make_array({CborValue::make_unsigned(request.region_offset),
                                                             CborValue::make_unsigned(kMintedRegionLength)})});
  core_map.push_back({kCoreKeyDigest,
                      CborValue::make_array({CborValue::make_unsigned(kDigestSha512), CborValue::make_bytes(digest)})});
  // Records the window as it was requested, not as merged with the region above. The value is a
  // list with one entry of offset, length and kind.
  if (request.excluded) {
    core_map.push_back(
        {kCoreKeyExcluded,
         CborValue::make_array({CborValue::make_array({CborValue::make_unsigned(request.excluded->offset),
                                                       CborValue::make_unsigned(request.excluded->length),
                                                       CborValue::make_unsigned(kExcludedKindSignatureValue)})})});
  }
  if (request.report) core_map.push_back({kCoreKeyReportBinding, CborValue::make_bytes(binding)});
  if (!pdf) core_map.push_back({kCoreKeySubject, CborValue::make_unsigned(request.subject)});
  // Encoded once: these exact bytes go into the signed message and, as a byte string, into the
  // envelope. Encoding the map a second time could give a reader other bytes than the ones signed.
  const std::vector<uint8_t> core = cbor_encode_to_vector(CborValue::make_map(std::move(core_map)));

  // 6. What both legs sign.
  const std::vector<uint8_t> message = seal_signed_message(request.carrier, core);
  // Goes to the ML-DSA leg only; the P-384 leg has no context input and signs the message alone.
  const std::span<const uint8_t> context = seal_ml_dsa_context(request.carrier);

  // 7-8. The two legs.
  auto p384 = seal_mint_detail::p384_sign(keys.p384_scalar, message);
  if (!p384) return fail(mint_error(MintErrorKind::Sign, p384.error()));
  auto ml_dsa = on_ml_dsa_stack([&] { return steps.ml_dsa_sign(keys, message, context); });
  if (!ml_dsa) return fail(mint_error(MintErrorKind::Sign, ml_dsa.error()));

  // 9-10. Each fresh signature is checked by implementations that did not
  // make it before it is used.
  const MlDsaSelfCheck self_check =
      on_ml_dsa_stack([&] { return steps.ml_dsa_self_check(keys.ml_dsa_public_key, *ml_dsa, message, context); });
  // The two flags are looked at one by one so that the error can name the implementation that
  // refused. If both refuse, the second is the one named.
  if (!self_check.second) {
    return fail(mint_error(MintErrorKind::CrossVerify,
                           "ML-DSA-87 leg rejected by " + std::string(kMlDsaSecondImplementationName)));
  }
  if (!self_check.third) {
    return fail(mint_error(MintErrorKind::CrossVerify,
                           "ML-DSA-87 leg rejected by " + std::string(kMlDsaThirdImplementationName)));
  }
  // Since the check uses the public key that went into the core, it also catches a scalar and a
  // public key that do not belong together.
  if (!steps.p384_reverify(keys.p384_public_key, *p384, message)) {
    return fail(mint_error(MintErrorKind::CrossVerify, "P-384 leg rejected by " + std::string(kP384CrossVerifierName)));
  }

  // 11-12. The envelope, written into the region last.
  CborArray legs;
  legs.push_back(CborValue::make_map({CborEntry{kLegKeyAlgorithm, CborValue::make_unsigned(kAlgP384)},
                                      CborEntry{kLegKeySignature, CborValue::make_bytes(*p384)}}));
  legs.push_back(CborValue::make_map({CborEntry{kLegKeyAlgorithm, CborValue::make_unsigned(kAlgMlDsa87)},
                                      CborEntry{kLegKeySignature, CborValue::make_bytes(*ml_dsa)}}));
  const std::vector<uint8_t> envelope =
      cbor_encode_to_vector(CborValue::make_map({CborEntry{kEnvelopeKeyCore, CborValue::make_bytes(core)},
                                                 CborEntry{kEnvelopeKeyLegs, CborValue::make_array(std::move(legs))}}));
  return write_minted_envelope(buffer, request.region_offset, envelope);
}

}  // namespace seal_mint_detail

// The return after the switch is reached only by a value outside the enumerators.
const char* mint_error_kind_name(MintErrorKind kind) {
  switch (kind) {
    case MintErrorKind::Embed:
      return "Embed";
    case MintErrorKind::Offset:
      return "Offset";
    case MintErrorKind::Sign:
      return "Sign";
    case MintErrorKind::CrossVerify:
      return "CrossVerify";
    case MintErrorKind::EnvelopeTooLarge:
      return "EnvelopeTooLarge";
    case MintErrorKind::Report:
      return "Report";
    case MintErrorKind::SelfVerify:
      return "SelfVerify";
    case MintErrorKind::PadesVerify:
      return "PadesVerify";
  }
  return "Embed";
}

// Puts the text in brackets after the kind, as in Sign(...). EnvelopeTooLarge is created with no
// text, so it appears as the bare name.
std::string mint_error_text(const MintError& error) {
  std::string out = mint_error_kind_name(error.kind);
  if (error.kind != MintErrorKind::EnvelopeTooLarge) out += "(" + seal_text::debug_literal(error.text) + ")";
  return out;
}

// A report has to be both embedded and given, or neither. Being given without being embedded,
// embedded without being given, or different from the embedded one each fails with its own text,
// so a seal cannot bind a report that the PDF does not carry.
MintResult<void> check_report_binding_request(std::span<const uint8_t> pdf,
                                              std::optional<std::span<const uint8_t>> report) {
  const AttachmentRead read = read_attachment(as_text(pdf), kAuditAttachmentName);
  if (std::holds_alternative<AttachmentAbsent>(read)) {
    if (report) return fail(mint_error(MintErrorKind::Report, "report_json given but no report is embedded"));
    return {};
  }
  if (const auto* embedded = std::get_if<AttachmentBytes>(&read)) {
    if (!report) return fail(mint_error(MintErrorKind::Report, "a report is embedded but none was given to bind"));
    // Compares bytes, not JSON meaning: the same report with other spacing is refused, since the
    // binding is a hash of the bytes.
    if (as_text(*report) != embedded->data) {
      return fail(mint_error(MintErrorKind::Report, "report_json differs from the embedded report"));
    }
    return {};
  }
  // Reached when the attachment read gives neither absence nor one set of bytes.
  return fail(mint_error(MintErrorKind::Report, "the embedded report is ambiguous"));
}

// The magic followed by zeros up to the full region length. Embedding it at full size fixes all
// offsets before signing, because the envelope later replaces bytes without moving any.
std::vector<uint8_t> placeholder_region() {
  std::vector<uint8_t> region(kMintedRegionLength, 0);
  std::copy(kRegionMagic.begin(), kRegionMagic.end(), region.begin());
  return region;
}

// Confirms an offset by an independent search of the bytes. It must be the sole occurrence: with
// two, the search could not say which one is the region, even if the first matched the expected
// offset.
MintResult<void> find_placeholder(std::span<const uint8_t> bytes, uint64_t expected_offset) {
  const std::vector<uint8_t> placeholder = placeholder_region();
  const PlaceholderHits hits = search_placeholder(bytes, placeholder);
  if (hits.count == 0) return fail(mint_error(MintErrorKind::Offset, "the placeholder was not found by search"));
  if (hits.count > 1) return fail(mint_error(MintErrorKind::Offset, "the placeholder occurs more than once"));
  if (hits.first != expected_offset) {
    return fail(mint_error(MintErrorKind::Offset, "the serialiser's offset and the placeholder search disagree"));
  }
  return {};
}

// Writes the length and the envelope into a region already laid out. Bytes 0 to 7 and those after
// the envelope are left alone, so the region must start as placeholder_region makes it to have its
// magic and zero padding.
MintResult<void> write_minted_envelope(std::span<uint8_t> buffer, uint64_t region_offset,
                                       std::span<const uint8_t> envelope) {
  if (region_offset > buffer.size() || buffer.size() - region_offset < kMintedRegionLength) {
    abort_with("write_minted_envelope: the region does not lie inside the buffer");
  }
  // Tested before the first write, so an envelope that is too large leaves the region unchanged,
  // and before the narrowing to 32 bits.
  if (envelope.size() > kMaxMintedEnvelopeLength) return fail(MintError{MintErrorKind::EnvelopeTooLarge, ""});
  uint8_t* region = buffer.data() + region_offset;
  const auto length = static_cast<uint32_t>(envelope.size());
  // The length is stored big-endian: 5000 is 0x1388 and becomes 00 00 13 88.
  region[8] = static_cast<uint8_t>(length >> 24);
  region[9] = static_cast<uint8_t>(length >> 16);
  region[10] = static_cast<uint8_t>(length >> 8);
  region[11] = static_cast<uint8_t>(length);
  std::copy(envelope.begin(), envelope.end(), region + kRegionHeaderSize);
  return {};
}

MintResult<void> mint_seal_v2(std::span<uint8_t> buffer, const MintRequest& request, const SealKeys& keys) {
  return seal_mint_detail::mint_seal_v2_with(buffer, request, keys, seal_mint_detail::real_steps());
}

// Passes only for a recognised v2 seal whose verdict is valid and which has no notes. The other
// alternatives are dealt with first, because std::get would throw if the variant held one of them.
MintResult<void> self_verify_seal_v2(std::span<const uint8_t> sealed) {
  const DetectedSeal seal = detect_seal(sealed);
  if (std::holds_alternative<NoSeal>(seal)) return fail(mint_error(MintErrorKind::SelfVerify, "no seal found"));
  if (std::holds_alternative<V1Seal>(seal)) {
    return fail(mint_error(MintErrorKind::SelfVerify, "the shipping dispatch took the v1 path"));
  }
  if (const auto* unknown = std::get_if<UnrecognisedSeal>(&seal)) {
    return fail(mint_error(MintErrorKind::SelfVerify, "unsupported seal version " + unknown->version));
  }
  const SealV2Outcome& outcome = std::get<V2Seal>(seal).outcome;
  // A valid verdict with even one note counts as a failure here, so a fresh seal is held to a
  // stricter rule than the verdict alone.
  if (outcome.verdict == SealVerdict::valid && outcome.notes.empty()) return {};
  std::string notes = "[";
  for (size_t i = 0; i < outcome.notes.size(); ++i) {
    if (i != 0) notes += ", ";
    notes += seal_text::debug_literal(outcome.notes[i]);
  }
  notes += "]";
  return fail(mint_error(MintErrorKind::SelfVerify,
                         verdict_display(outcome.verdict) + ": " + outcome.error.value_or("") + " " + notes));
}

// Returns a new sealed PDF and leaves the input unchanged. Any failing step, including the final
// read-back, returns an error in place of the bytes.
MintResult<std::vector<uint8_t>> seal_pdf_v2(std::span<const uint8_t> pdf, const SealKeys& keys,
                                             std::optional<std::span<const uint8_t>> report) {
  // 1. The report to bind must be the one the PDF embeds.
  if (auto binding = check_report_binding_request(pdf, report); !binding) return fail(binding.take_error());

  // 2-3. The placeholder, embedded unfiltered, and where its data starts.
  const std::vector<uint8_t> placeholder = placeholder_region();
  auto attached = attach_to_pdf(as_text(pdf), kSealAttachmentName, kSealAttachmentMediaType, "", as_text(placeholder));
  if (!attached) return fail(mint_error(MintErrorKind::Embed, engine_error_text(attached.error())));
  // Refers into attached, which has to stay alive for as long as embedded and the span made from
  // it are used.
  const std::string& embedded = attached->bytes;
  const std::optional<uint64_t> offset = stream_data_offset(embedded, attached->stream);
  if (!offset) {
    return fail(mint_error(
        MintErrorKind::Embed,
        engine_error_text(EngineError::pdf("embedded-file stream data offset could not be located from the xref"))));
  }
  // The bounds are tested first so that memcmp stays inside the file. The comparison then shows
  // that the placeholder is stored as plain bytes at this offset, which overwriting it in place
  // depends on.
  if (*offset > embedded.size() || embedded.size() - *offset < kMintedRegionLength ||
      std::memcmp(embedded.data() + *offset, placeholder.data(), placeholder.size()) != 0) {
    return fail(mint_error(MintErrorKind::Embed, engine_error_text(EngineError::pdf(
                                                     "embedded-file stream data is not at the xref-derived offset"))));
  }

  // 4. The serialiser's offset, proven again by searching the bytes.
  const std::span<const uint8_t> embedded_bytes(reinterpret_cast<const uint8_t*>(embedded.data()), embedded.size());
  // Also refuses a PDF that held the same placeholder bytes elsewhere before this one was
  // embedded, since the search then counts two.
  if (auto found = find_placeholder(embedded_bytes, *offset); !found) return fail(found.take_error());

  // 5. The tail names the region.
  const std::string tail =
      "\n%%VESKAR-SEAL v2 " + std::to_string(*offset) + " " + std::to_string(kMintedRegionLength) + "\n";
  // A copy is needed because minting writes into the buffer and embedded is const. The tail goes
  // at the end, so the offset found above still holds.
  std::vector<uint8_t> sealed;
  sealed.reserve(embedded.size() + tail.size());
  sealed.insert(sealed.end(), embedded_bytes.begin(), embedded_bytes.end());
  sealed.insert(sealed.end(), tail.begin(), tail.end());

  // 6-7. Mint, then read the result back as any reader would.
  MintRequest request;
  // Stops before the tail, so the digest covers the embedded PDF and not the line that points at
  // the region.
  request.sealed_length = embedded.size();
  request.region_offset = *offset;
  request.report = report;
  if (auto minted = mint_seal_v2(sealed, request, keys); !minted) return fail(minted.take_error());
  // Runs on the complete bytes, tail included, so it tests detection as well as the signatures.
  if (auto verified = self_verify_seal_v2(sealed); !verified) return fail(verified.take_error());
  return sealed;
}

}  // namespace veskar
