/*
 * Finds the one signature in a PDF, proves which bytes it covers and checks the CMS value over
 * them. verify_pdf_signature loads the document, find_one_signature rules out hidden or extra
 * signatures, signed_pieces validates the byte range, and check_cms_signature judges the signer,
 * algorithms, certificate and time-stamp. The order matters: the cryptographic check sees only
 * pieces whose gap is known to hold the signature alone. Malformed input comes back as an error,
 * while doubtful signatures come back as a report with warnings. Most steps pass views and
 * pointers into the caller's bytes or the decoded CMS, so those must outlive the checks.
 */
#include "veskar/sign/pdf_signature.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "openssl_support.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/single_revision.hpp"
#include "veskar/seal/seal_v1.hpp"
#include "veskar/sign/cert_policy.hpp"
#include "veskar/sign/discovery.hpp"
#include "veskar/sign/earlier_revisions.hpp"
#include "veskar/sign/timestamp_token.hpp"

namespace veskar {
namespace {

// A tail after the signed range must begin with exactly these bytes, newline included, before it
// is examined as a seal.
constexpr std::string_view kV1SealMarker = "\n%%VESKAR-SEAL v1 ";

SignatureReport no_signature_report() { return {}; }

// Says that a signature exists but was not checked: apart from the found flag and one warning, the
// fields keep their defaults.
SignatureReport unverified_report(const char* sentence) {
  SignatureReport r;
  r.found_signature = true;
  r.warnings.push_back(sentence);
  return r;
}

// digest_name returns the name of the four digests the verifier knows.
std::optional<std::string> digest_name(int nid) {
  switch (nid) {
    case NID_sha1:
      return "Sha1";
    case NID_sha256:
      return "Sha256";
    case NID_sha384:
      return "Sha384";
    case NID_sha512:
      return "Sha512";
    default:
      return std::nullopt;
  }
}

// SignatureAlgorithm: how a signer's signature algorithm reads. |name| is
// none for an algorithm outside the verifier's names (it is then shown by
// its dotted identifier). |hash_nid| and |key_type| say how to check the
// signature when that is possible at all.
struct SignatureAlgorithm {
  std::optional<std::string> name;
  std::string shown;
  // Set when the identifier names a bare digest, so there is no key operation to verify and
  // check_signer leaves the signature invalid.
  bool digest_only = false;
  int hash_nid = NID_undef;  // NID_undef with Ed25519: the data is signed directly
  int key_type = NID_undef;
  bool checkable = false;
};

// Maps the signer's algorithm identifier to a name, a hash and a key type. A name and the ability
// to check are separate: an algorithm can verify and still be unnamed, in which case
// check_cms_signature marks it weak.
SignatureAlgorithm read_signature_algorithm(const ASN1_OBJECT* oid, int digest_nid) {
  SignatureAlgorithm a;
  const int nid = OBJ_obj2nid(oid);
  const std::optional<std::string> digest = digest_name(digest_nid);
  auto named = [&](std::string name, int hash, int key) {
    a.name = std::move(name);
    a.hash_nid = hash;
    a.key_type = key;
    a.checkable = true;
  };
  switch (nid) {
    case NID_rsaEncryption:
      // This identifier names just the key type, so the hash comes from the signer's digest
      // algorithm. With SHA-256 the name becomes RsaSha256; with an unknown digest there is no
      // name.
      a.hash_nid = digest_nid;
      a.key_type = EVP_PKEY_RSA;
      a.checkable = true;
      if (digest) a.name = "Rsa" + *digest;
      break;
    case NID_sha1WithRSAEncryption:
      named("RsaSha1", NID_sha1, EVP_PKEY_RSA);
      break;
    case NID_sha256WithRSAEncryption:
      named("RsaSha256", NID_sha256, EVP_PKEY_RSA);
      break;
    case NID_sha384WithRSAEncryption:
      named("RsaSha384", NID_sha384, EVP_PKEY_RSA);
      break;
    case NID_sha512WithRSAEncryption:
      named("RsaSha512", NID_sha512, EVP_PKEY_RSA);
      break;
    case NID_ecdsa_with_SHA256:
      named("EcdsaSha256", NID_sha256, EVP_PKEY_EC);
      break;
    case NID_ecdsa_with_SHA384:
      named("EcdsaSha384", NID_sha384, EVP_PKEY_EC);
      break;
    case NID_X9_62_id_ecPublicKey:
      // As with plain RSA, the hash comes from the digest algorithm. SHA-512 here can still be
      // checked but gets no name, so the dotted identifier is shown.
      a.hash_nid = digest_nid;
      a.key_type = EVP_PKEY_EC;
      a.checkable = true;
      if (digest_nid == NID_sha256) a.name = "EcdsaSha256";
      if (digest_nid == NID_sha384) a.name = "EcdsaSha384";
      break;
    case NID_ED25519:
      named("Ed25519", NID_undef, EVP_PKEY_ED25519);
      break;
    default:
      if (auto d = digest_name(nid); d) {
        a.name = "NoSignature(" + *d + ")";
        a.digest_only = true;
        break;
      }
      // Outside the names, but still checked when OpenSSL knows which hash
      // and key it pairs, so that the report can say whether it verifies.
      int hash = NID_undef, key = NID_undef;
      // An algorithm that keeps its hash in parameters, as RSA-PSS does, yields no hash here and
      // stays uncheckable. ECDSA with SHA-512 yields both values and can be checked, though it
      // remains unnamed.
      if (OBJ_find_sigid_algs(nid, &hash, &key) == 1 && hash != NID_undef) {
        a.hash_nid = hash;
        a.key_type = key;
        a.checkable = true;
      }
      break;
  }
  a.shown = a.name ? *a.name : dotted_oid(oid);
  return a;
}

// read_signature_algorithm may supply a key type from OpenSSL's signature table; this brings it to
// the form that EVP_PKEY_get_base_id returns, so the two can be compared.
int base_key_type(int nid) {
  switch (nid) {
    case NID_rsaEncryption:
      return EVP_PKEY_RSA;
    case NID_X9_62_id_ecPublicKey:
      return EVP_PKEY_EC;
    case NID_dsa:
      return EVP_PKEY_DSA;
    default:
      return nid;
  }
}

// signed_attributes_der returns the DER encoding of the signer's signed
// attributes as the SET OF that the signature covers.
std::optional<std::string> signed_attributes_der(CMS_SignerInfo* si) {
  // The file stores these attributes under tag [0], but the signature covers them as a SET, so
  // they are encoded anew with tag 0x31.
  const int count = CMS_signed_get_attr_count(si);
  std::vector<std::string> encoded;
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
    unsigned char* der = nullptr;
    const int len = i2d_X509_ATTRIBUTE(attr, &der);
    if (len <= 0) return std::nullopt;
    encoded.emplace_back(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
  }
  // std::string compares characters as unsigned bytes, which gives the DER order. It matches the
  // order set_of uses when this program signs.
  std::sort(encoded.begin(), encoded.end());
  std::string body;
  for (const std::string& e : encoded) body += e;
  std::string out(1, '\x31');
  if (body.size() < 0x80) {
    out.push_back(static_cast<char>(body.size()));
  } else {
    std::string len;
    // Each byte is inserted at the front, so the most significant one ends up first. A body of 200
    // bytes gives the length 81 C8.
    for (size_t n = body.size(); n > 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(0x80 | len.size()));
    out += len;
  }
  return out + body;
}

// SignerInfoCheck: whether one signer's message digest and signature verify.
struct SignerInfoCheck {
  bool message_digest_valid = false;
  bool signature_valid = false;
};

// check_signer checks |si| over |content| (given as pieces) with |cert|'s key.
SignerInfoCheck check_signer(CMS_SignerInfo* si, X509* cert, const std::vector<std::string_view>& content,
                             const SignatureAlgorithm& alg, int digest_nid) {
  SignerInfoCheck check;
  const bool has_attributes = CMS_signed_get_attr_count(si) > 0;
  if (has_attributes) {
    const EVP_MD* md = EVP_get_digestbynid(digest_nid);
    // The -3 asks for an attribute that occurs once and has a single value. A repeated or
    // multi-valued message digest yields null, so there is no choice about which one counts.
    const ASN1_OCTET_STRING* expected = static_cast<const ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    // Later steps run only while ok holds, so a missing digest or attribute is not used further
    // down.
    bool ok = md != nullptr && expected != nullptr && ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
    for (std::string_view piece : content) {
      ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) == 1;
    // The lengths are compared before the bytes, so a shortened digest that matches only at its
    // start is rejected.
    check.message_digest_valid = ok && static_cast<int>(digest_len) == ASN1_STRING_length(expected) &&
                                 std::equal(digest, digest + digest_len, ASN1_STRING_get0_data(expected));
  }
  EVP_PKEY* key = cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
  if (key == nullptr || !alg.checkable || alg.digest_only) return check;
  // The key type has to fit the stated algorithm; an EC certificate with an RSA signature
  // identifier stops here.
  if (EVP_PKEY_get_base_id(key) != base_key_type(alg.key_type)) return check;
  std::string tbs;
  if (has_attributes) {
    auto der = signed_attributes_der(si);
    if (!der) return check;
    tbs = std::move(*der);
  } else {
    for (std::string_view piece : content) tbs.append(piece);
  }
  // A null digest is meant for Ed25519 alone. For another algorithm OpenSSL would read null as the
  // key's default digest, so a hash it cannot supply ends the check instead.
  const EVP_MD* md = alg.hash_nid == NID_undef ? nullptr : EVP_get_digestbynid(alg.hash_nid);
  if (alg.hash_nid != NID_undef && md == nullptr) return check;
  const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  check.signature_valid = sig != nullptr && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                          EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(sig), ASN1_STRING_length(sig),
                                           reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size()) == 1;
  // A failed verification leaves errors queued; clearing them keeps a later openssl_reason from
  // reporting this one.
  ERR_clear_error();
  return check;
}

// signer_certificate returns the first certificate of |certs| whose issuer
// and serial number are the signer identifier's, or nullptr.
X509* signer_certificate(CMS_SignerInfo* si, STACK_OF(X509) * certs) {
  // The result is borrowed from |certs|, so the stack must outlive it.
  ASN1_OCTET_STRING* keyid = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (certs == nullptr || CMS_SignerInfo_get0_signer_id(si, &keyid, &issuer, &serial) != 1) return nullptr;
  // A signer identified by key identifier has neither issuer nor serial number, so no certificate
  // is returned for it.
  if (issuer == nullptr || serial == nullptr) return nullptr;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (X509_NAME_cmp(X509_get_issuer_name(cert), issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), serial) == 0) {
      return cert;
    }
  }
  return nullptr;
}

// Returns the digest's NID and hands back both identifiers as pointers owned by |si|. A missing
// identifier is null, and a missing digest gives NID_undef.
int digest_nid_of(CMS_SignerInfo* si, const ASN1_OBJECT** digest_oid, const ASN1_OBJECT** sig_oid) {
  X509_ALGOR* digest_alg = nullptr;
  X509_ALGOR* sig_alg = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest_alg, &sig_alg);
  *digest_oid = nullptr;
  *sig_oid = nullptr;
  if (digest_alg != nullptr) X509_ALGOR_get0(digest_oid, nullptr, nullptr, digest_alg);
  if (sig_alg != nullptr) X509_ALGOR_get0(sig_oid, nullptr, nullptr, sig_alg);
  return *digest_oid != nullptr ? OBJ_obj2nid(*digest_oid) : NID_undef;
}

// TimestampState: whether the signer carries a time-stamp token that
// counts, or one that verifies but stamps something else.
enum class TimestampState { Absent, Verified, OtherImprint };

// signer_timestamp tells whether the signer carries a time-stamp token that
// is SignedData with at least one signer, every one of which verifies, and
// whose message imprint is the SHA-256 of this signer's signature value: a
// token over any other digest proves nothing about when this signature
// existed.
TimestampState signer_timestamp(CMS_SignerInfo* si) {
  constexpr TimestampState kAbsent = TimestampState::Absent;
  // Starting from -1 finds the first such attribute, and just its first value is read.
  const int index = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
  if (index < 0) return kAbsent;
  X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, index);
  ASN1_TYPE* value = attr != nullptr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return kAbsent;
  // For a SEQUENCE, OpenSSL keeps the whole element, tag and length included, so it can be decoded
  // directly as a ContentInfo.
  const unsigned char* p = value->value.sequence->data;
  CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, value->value.sequence->length));
  ERR_clear_error();
  if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed) return kAbsent;
  ASN1_OCTET_STRING** econtent = CMS_get0_content(token.get());
  // A token without embedded content has no time-stamp information to check.
  if (econtent == nullptr || *econtent == nullptr) return kAbsent;
  const std::string_view content(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*econtent)),
                                 static_cast<size_t>(ASN1_STRING_length(*econtent)));
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(token.get());
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1) return kAbsent;
  CertsPtr certs(CMS_get1_certs(token.get()));
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* tsi = sk_CMS_SignerInfo_value(signers, i);
    const ASN1_OBJECT* digest_oid = nullptr;
    const ASN1_OBJECT* sig_oid = nullptr;
    const int digest_nid = digest_nid_of(tsi, &digest_oid, &sig_oid);
    if (sig_oid == nullptr) return kAbsent;
    const SignerInfoCheck check = check_signer(tsi, signer_certificate(tsi, certs.get()), {content},
                                               read_signature_algorithm(sig_oid, digest_nid), digest_nid);
    // One failing signer makes the whole token count as absent. A token that embeds no matching
    // certificate fails here too, since there is no key to check with.
    if (!check.message_digest_valid || !check.signature_valid) return kAbsent;
  }
  // From here on the token itself verifies, so what remains is whether it stamps this signature. A
  // mismatch is kept apart from Absent so that the report can warn about it.
  const ASN1_OCTET_STRING* stamped = CMS_SignerInfo_get0_signature(si);
  if (stamped == nullptr) return TimestampState::OtherImprint;
  const Sha256 imprint = sha256(
      std::span<const uint8_t>(ASN1_STRING_get0_data(stamped), static_cast<size_t>(ASN1_STRING_length(stamped))));
  const std::span<const uint8_t> token_der(value->value.sequence->data,
                                           static_cast<size_t>(value->value.sequence->length));
  return verify_timestamp_token(token_der, imprint).message_imprint_matches ? TimestampState::Verified
                                                                            : TimestampState::OtherImprint;
}

bool outside_validity_now(const X509* cert) {
  // OpenSSL returns a negative number for a time that has passed and a positive one for a time to
  // come. A current certificate therefore gives before < 0 and after > 0; one that ended yesterday
  // gives after < 0.
  const int before = X509_cmp_current_time(X509_get0_notBefore(cert));
  const int after = X509_cmp_current_time(X509_get0_notAfter(cert));
  // 0 is an unreadable time: it cannot show the certificate valid.
  return before >= 0 || after <= 0;
}

bool is_hex_digit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// find_one_signature runs the discovery checks; it returns the signature
// value when there is exactly one that nothing could hide, else the report
// to give instead.
struct Found {
  std::optional<SignatureValue> value;
  SignatureReport report;
};

Found find_one_signature(std::string_view bytes, const Document& doc) {
  const SignatureLookup lookup = find_signature_value(doc);
  if (lookup.kind == SignatureLookup::Kind::None) {
    // With no signature found in the loaded document, a second description is compared, so that a
    // signature seen on just one side is not reported as none. Here an outright disagreement is
    // needed to refuse.
    auto description = describe_in_private_dir(bytes);
    if (!description) return {std::nullopt, no_signature_report()};
    if (cross_check_signatures(doc, *description) == CrossCheck::Disagree) {
      return {std::nullopt, unverified_report(kUnreadableSentence)};
    }
    return {std::nullopt, no_signature_report()};
  }
  if (lookup.kind == SignatureLookup::Kind::Several) {
    // Objects that could not be loaded make the count itself doubtful, so the unreadable sentence
    // takes precedence over the one about several signatures.
    return {std::nullopt,
            unverified_report(list_unloaded_objects(doc).empty() ? kSeveralSignaturesSentence : kUnreadableSentence)};
  }
  if (!list_unloaded_objects(doc).empty()) return {std::nullopt, unverified_report(kUnreadableSentence)};
  auto description = describe_in_private_dir(bytes);
  // Stricter than the branch for no signature: a missing description or anything short of
  // agreement refuses, because a found value is about to be relied on.
  if (!description || cross_check_signatures(doc, *description) != CrossCheck::Agree) {
    return {std::nullopt, unverified_report(kUnreadableSentence)};
  }
  // One earlier revision is held at a time: a file of many holds no more.
  const char* refusal = nullptr;
  visit_earlier_revisions(bytes, [&](const RevisionEntry& entry) {
    if (entry.unreadable() || !list_unloaded_objects(*entry.document).empty()) {
      refusal = kUnreadableSentence;
      return false;
    }
    const SignatureLookup earlier = find_signature_value(*entry.document);
    // An earlier revision may have no signature or the same one. A different value means the file
    // once held another signature that the latest revision no longer shows.
    if (earlier.kind == SignatureLookup::Kind::Several ||
        (earlier.kind == SignatureLookup::Kind::One && earlier.value != lookup.value)) {
      refusal = kSeveralSignaturesSentence;
      return false;
    }
    return true;
  });
  if (refusal != nullptr) return {std::nullopt, unverified_report(refusal)};
  return {lookup.value, {}};
}

// signed_pieces checks the byte range against the file and returns the two
// signed pieces.
Result<std::vector<std::string_view>> signed_pieces(std::string_view bytes, const SignatureValue& sig) {
  // The four numbers are two pairs of offset and length. For [0 400 600 400] in a 1000-byte file,
  // the signed pieces are bytes 0 to 399 and 600 to 999, and the gap is 400 to 599.
  const auto [b0, b1, b2, b3] = sig.byte_range;
  const int64_t n = static_cast<int64_t>(bytes.size());
  if (b0 < 0 || b1 < 0 || b2 < 0 || b3 < 0) {
    return fail("/ByteRange contains a negative value — the file is malformed or has been tampered with");
  }
  // Tested by subtraction before the sums below are formed, because signed overflow is undefined.
  // The negative check comes first, so the subtraction itself cannot overflow.
  if (b0 > INT64_MAX - b1 || b2 > INT64_MAX - b3) return fail("/ByteRange overflow");
  if (b0 + b1 > n || b2 + b3 > n) {
    return fail("/ByteRange exceeds file length — the file is malformed or has been tampered with");
  }
  // The second piece may not begin before the first ends; otherwise the width computed next would
  // be negative and turn into a huge size.
  if (b2 < b0 + b1) return fail("/ByteRange gap has negative width — the /Contents span cannot be located");
  std::string_view gap = bytes.substr(static_cast<size_t>(b0 + b1), static_cast<size_t>(b2 - (b0 + b1)));
  // Other signers leave the whole /Contents string out of the signed ranges,
  // its "<" and ">" included; this program leaves out the digits alone.
  // Either way the gap holds the signature value and nothing else.
  if (gap.size() >= 2 && gap.front() == '<' && gap.back() == '>') gap = gap.substr(1, gap.size() - 2);
  if (gap.size() % 2 != 0) {
    return fail("/ByteRange gap has an odd byte length — not a well-formed /Contents hex-digit run");
  }
  for (char c : gap) {
    if (!is_hex_digit(static_cast<uint8_t>(c))) {
      return fail(
          "/ByteRange gap contains bytes that are not hex digits — the excluded region is not a bare "
          "/Contents value, which means content besides the signature itself is hidden from what was "
          "actually signed");
    }
  }
  std::string decoded;
  decoded.reserve(gap.size() / 2);
  for (size_t i = 0; i < gap.size(); i += 2) {
    auto b = hex_pair_byte(gap[i], gap[i + 1]);
    if (!b) return fail("/ByteRange gap failed to hex-decode: invalid hex digit at offset " + std::to_string(i));
    decoded.push_back(static_cast<char>(*b));
  }
  // Ties the gap to the value the parser returned, including any padding in it. Otherwise the
  // range could leave out one hex string while a different one was verified.
  if (decoded != sig.contents) {
    return fail(
        "/ByteRange gap's hex digits do not decode to the parsed /Contents value — the declared signed "
        "range does not correspond to the actual signature location");
  }
  if (b0 != 0) {
    return fail("/ByteRange does not start at byte 0 — this signature does not cover the beginning of the document");
  }
  // The first offset after the signed range; from here to the end of the file nothing is signed.
  const int64_t e = b2 + b3;
  if (e < n) {
    // Only a version-1 tail exactly as the sealer writes it, starting at the
    // end of the signed range and ending the file, may follow the range.
    bool sealed_tail = false;
    const std::optional<size_t> tail = seal_tail_start(bytes);
    // The tail has to start exactly where the signed range ends, so bytes placed between the two
    // are refused. Position and marker are tested before the seal itself is checked.
    if (tail && static_cast<int64_t>(*tail) == e && bytes.substr(*tail).starts_with(kV1SealMarker)) {
      auto check =
          check_v1_seal(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      sealed_tail = check && check->valid;
    }
    if (!sealed_tail) {
      return fail("this signature covers only " + std::to_string(e) + " of " + std::to_string(n) + " bytes — " +
                  std::to_string(n - e) +
                  " bytes were added after signing and are NOT covered by it (and are not a valid Veskar seal); the "
                  "document may have been modified after it was signed");
    }
  }
  // b0 is known to be 0 here, so the first piece starts the file. Both pieces are views into
  // |bytes|.
  return std::vector<std::string_view>{bytes.substr(0, static_cast<size_t>(b1)),
                                       bytes.substr(static_cast<size_t>(b2), static_cast<size_t>(b3))};
}

}  // namespace

namespace {

// Indefinite lengths nest no deeper than this in any signature seen in use;
// a deeper one is refused rather than followed down the stack.
constexpr int kBerMaxDepth = 32;

// ber_value_end answers where the BER value that starts at |at| in |c| ends:
// a definite length is taken as written, an indefinite one (constructed
// values only) ends after the end-of-contents octets that close its own
// children. Nothing beyond |c| is read.
Result<size_t, EngineError> ber_value_end(std::span<const uint8_t> c, size_t at, int depth) {
  // |at| must not exceed the size of |c|, since the subtraction is unsigned. A tag and a length
  // byte are the least a value can have.
  if (c.size() - at < 2) return fail(EngineError::pdf("DER length exceeds buffer"));
  const bool constructed = (c[at] & 0x20) != 0;
  size_t pos = at + 1;
  if ((c[at] & 0x1F) == 0x1F) {  // a tag number of several bytes
    // Up to seven continuation bytes are skipped, and the byte after them must end the tag; an
    // eighth continuation byte is malformed.
    size_t tag_bytes = 0;
    while (pos < c.size() && (c[pos] & 0x80) != 0 && ++tag_bytes < 8) ++pos;
    if (pos >= c.size() || (c[pos] & 0x80) != 0) return fail(EngineError::pdf("BER tag is malformed"));
    ++pos;
    if (pos >= c.size()) return fail(EngineError::pdf("DER length exceeds buffer"));
  }
  const uint8_t first = c[pos++];
  if (first == 0x80) {
    if (!constructed) return fail(EngineError::pdf("BER indefinite length on a primitive value"));
    // Depth grows only through indefinite values, because definite ones are skipped without
    // looking inside. Depths 0 to 31 are accepted.
    if (depth >= kBerMaxDepth) return fail(EngineError::pdf("BER values nest too deeply"));
    while (true) {
      if (c.size() - pos < 2) return fail(EngineError::pdf("BER value has no end-of-contents within the signature"));
      // Two zero bytes close the value and are part of it. In 30 80 02 01 05 00 00 the child ends
      // at 5, the zeros are found there, and the result is 7.
      if (c[pos] == 0 && c[pos + 1] == 0) return pos + 2;
      auto child = ber_value_end(c, pos, depth + 1);
      if (!child) return child;
      pos = *child;
    }
  }
  uint64_t length = first;
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    // Eight bytes are the most that fit the 64-bit length. For 30 82 01 2C, count is 2, the length
    // is 300, pos is 4 and the value ends at 304.
    if (count < 1 || count > 8 || c.size() - pos < count) return fail(EngineError::pdf("invalid DER long-form length"));
    length = 0;
    for (size_t k = 0; k < count; ++k) length = (length << 8) | c[pos + k];
    pos += count;
  }
  // Checked before the addition, which could otherwise wrap to a small number and pass the bounds
  // test.
  if (length > UINT64_MAX - pos) return fail(EngineError::pdf("DER length overflows"));
  if (pos + length > c.size()) return fail(EngineError::pdf("DER length exceeds buffer"));
  return static_cast<size_t>(pos + length);
}

}  // namespace

// Measures the outer SEQUENCE alone, so padding after it in /Contents is not counted. The tag and
// minimum size are checked first, which also meets ber_value_end's precondition.
Result<size_t, EngineError> cms_value_length(std::span<const uint8_t> c) {
  if (c.size() < 2 || c[0] != 0x30) return fail(EngineError::pdf("not a DER SEQUENCE (missing 0x30 tag)"));
  return ber_value_end(c, 0, 0);
}

// Keys appear in the order they are assigned here. A missing signer name is written as null, so
// the key is present either way.
OrderedJson signature_report_json(const SignatureReport& r) {
  OrderedJson j = OrderedJson::object();
  j["found_signature"] = r.found_signature;
  j["signature_valid"] = r.signature_valid;
  j["message_digest_valid"] = r.message_digest_valid;
  j["content_verified"] = r.content_verified;
  j["signer_common_name"] = json_or_null(r.signer_common_name);
  j["certificate_expired"] = r.certificate_expired;
  j["algorithm_weak"] = r.algorithm_weak;
  j["has_timestamp"] = r.has_timestamp;
  j["trusted"] = r.trusted;
  j["warnings"] = r.warnings;
  return j;
}

Result<SignatureReport> verify_pdf_signature(std::span<const uint8_t> pdf) {
  const std::string_view bytes(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  auto doc = Document::load(bytes);
  // An unreadable PDF is an error and not a report, as is a bad byte range below; a PDF with no
  // signature is a successful report.
  if (!doc) return fail("parse PDF: " + doc.error().text());
  Found found = find_one_signature(bytes, *doc);
  if (!found.value) return std::move(found.report);
  const SignatureValue& sig = *found.value;

  auto pieces = signed_pieces(bytes, sig);
  if (!pieces) return fail(pieces.error());
  return check_cms_signature(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sig.contents.data()), sig.contents.size()), *pieces);
}

// Judges one CMS value over the content in |pieces|. Findings accumulate as flags and warnings,
// and a failed check does not end the work, so one report can name several problems. Errors are
// kept for a value that cannot be read as SignedData.
Result<SignatureReport> check_cms_signature(std::span<const uint8_t> cms_bytes,
                                            const std::vector<std::string_view>& pieces) {
  SignatureReport report;
  report.found_signature = true;
  report.warnings.push_back(kRevocationNote);
  const uint8_t* contents = cms_bytes.data();
  // Signers that stream (NSS, openssl -stream) write indefinite lengths;
  // the value is bounded by the /Contents the byte-range gap holds.
  auto value_length = cms_value_length(cms_bytes);
  if (!value_length) return fail("read CMS signature: " + engine_error_text(value_length.error()));
  const unsigned char* p = contents;
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(*value_length)));
  if (!cms) return fail("parse CMS signature: " + openssl_reason());
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    return fail("parse CMS signature: the content type is not SignedData");
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  const int signer_count = signers != nullptr ? sk_CMS_SignerInfo_num(signers) : 0;
  // Zero signers take this path as well as two or more. The fresh report drops what was gathered
  // so far, so the count is its sole warning.
  if (signer_count != 1) {
    SignatureReport several;
    several.found_signature = true;
    several.warnings.push_back("this document has " + std::to_string(signer_count) +
                               " signatures — multi-signer PDFs are not supported by this verifier and are treated "
                               "as unverified, to avoid guessing which signer's identity to report");
    return several;
  }
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
  const ASN1_OBJECT* digest_oid = nullptr;
  const ASN1_OBJECT* sig_oid = nullptr;
  const int digest_nid = digest_nid_of(si, &digest_oid, &sig_oid);
  const SignatureAlgorithm alg =
      sig_oid != nullptr ? read_signature_algorithm(sig_oid, digest_nid) : SignatureAlgorithm{std::nullopt, "unknown"};
  // |cert| points into this stack, which therefore has to live until the report is complete.
  CertsPtr certs(CMS_get1_certs(cms.get()));
  ERR_clear_error();
  X509* cert = signer_certificate(si, certs.get());

  const SignerInfoCheck check = check_signer(si, cert, pieces, alg, digest_nid);
  report.message_digest_valid = check.message_digest_valid;
  report.signature_valid = check.signature_valid;
  const TimestampState timestamp = signer_timestamp(si);
  report.has_timestamp = timestamp == TimestampState::Verified;

  const std::optional<std::string> digest = digest_name(digest_nid);
  // SHA-1 has a name, so it is excluded separately; an unnamed digest fails the first test.
  const bool digest_strong = digest && digest_nid != NID_sha1;
  // The name RsaSha1 arises both from its own identifier and from plain RSA with a SHA-1 digest,
  // so this one comparison catches both.
  const bool signature_strong = alg.name && *alg.name != "RsaSha1" && !alg.digest_only;
  if (!digest_strong || !signature_strong) {
    const std::string digest_shown = digest ? *digest : (digest_oid != nullptr ? dotted_oid(digest_oid) : "unknown");
    report.warnings.push_back("this signature's CMS digest/signature algorithm (" + digest_shown + "/" + alg.shown +
                              ") is SHA-1 or unrecognised — refusing to treat it as trustworthy (NIST SP 800-131A)");
    report.algorithm_weak = true;
  }

  // Without a certificate there is no key to inspect, so the algorithm counts as weak and neither
  // a name nor a validity period is reported.
  if (cert == nullptr) {
    report.warnings.push_back(
        "the signer's certificate could not be located among the document's embedded "
        "certificates by issuer+serial — refusing to apply (or skip) the algorithm floor on a "
        "certificate this verifier cannot actually inspect");
    report.algorithm_weak = true;
  } else {
    report.signer_common_name = subject_common_name(cert);
    const CertificateKeyAlgorithm key_algorithm = certificate_key_algorithm(cert);
    std::vector<std::string> notes;
    // A refusal marks the algorithm weak, whereas notes are passed on as warnings without changing
    // a flag.
    if (auto refusal = check_certificate_policy(cert, key_algorithm, PolicyMode::Verifying, notes); refusal) {
      report.warnings.push_back(*refusal);
      report.algorithm_weak = true;
    }
    // A key of an algorithm the policy cannot name is not trusted silently.
    if (key_algorithm == CertificateKeyAlgorithm::Unknown) report.algorithm_weak = true;
    report.warnings.insert(report.warnings.end(), notes.begin(), notes.end());
    if (report.signer_common_name) {
      report.warnings.push_back(
          "the signer name is read directly from the certificate and has not been verified "
          "against any certificate authority or trust store — it is a self-asserted claim, not "
          "a confirmed identity");
    }
    if (outside_validity_now(cert)) {
      report.warnings.push_back("the signing certificate is expired or not yet valid as of now");
      report.certificate_expired = true;
    }
  }
  if (timestamp == TimestampState::OtherImprint) report.warnings.push_back(kOtherImprintSentence);
  if (!report.has_timestamp) {
    report.warnings.push_back(
        "no RFC 3161 timestamp is present — this signature's long-term validity depends on the "
        "certificate still being valid at verification time");
  }
  // Both halves are needed: the signature covers the attributes, and the digest inside them covers
  // the document.
  report.content_verified = report.signature_valid && report.message_digest_valid;
  // A missing time-stamp adds a warning but does not affect this result, and neither does the
  // unconfirmed signer name.
  report.trusted = report.content_verified && !report.certificate_expired && !report.algorithm_weak;
  return report;
}

}  // namespace veskar
