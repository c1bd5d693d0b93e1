/*
 * Verifies a timestamp token offline and reports the result as separate findings plus warnings,
 * not as one verdict. The steps run in order: parse the CMS, check signature and content digest,
 * read the TSTInfo, compare the imprint, then build a path to the given roots as of the token's
 * own time. A failed signature or imprint does not stop the later steps, whereas an unreadable
 * token, absent roots or an unsuitable signing certificate returns early with what was found so
 * far. A caller must therefore look at each flag it relies on. Most helpers clear OpenSSL's error
 * queue so that one step's errors do not colour the next.
 */
#include "veskar/sign/timestamp_token.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "openssl_support.hpp"

namespace veskar {
namespace {

// GenTime: a TSTInfo's genTime, read strictly as YYYYMMDDHHMMSS[.f]Z.
struct GenTime {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, fraction dropped
  // Unlike seconds, this keeps the fraction: 20240102030405.5Z becomes
  // 2024-01-02T03:04:05.500+00:00.
  std::string rfc3339;
};

// Counts days from 1970-01-01 in the Gregorian calendar, negative before it. For 1970-01-01 y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0. The
// month and day must already be valid.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count towards the previous year, which puts the leap day at the end of a
  // year where it shifts no other month.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The adjustment makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::optional<GenTime> read_gen_time(const ASN1_GENERALIZEDTIME* t) {
  if (t == nullptr) return std::nullopt;
  const std::string_view s(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                           static_cast<size_t>(ASN1_STRING_length(t)));
  // Fails on a short string as well as on a non-digit, so a cut-off time is rejected without a
  // separate length check.
  const auto digits = [&](size_t at, size_t n) -> std::optional<unsigned> {
    if (at + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t k = at; k < at + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
      v = v * 10 + unsigned(s[k] - '0');
    }
    return v;
  };
  const auto year = digits(0, 4), month = digits(4, 2), day = digits(6, 2);
  const auto hour = digits(8, 2), minute = digits(10, 2), second = digits(12, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  // 29 February passes in 2024 and 2000 but not in 2023 or 1900. The month was checked first
  // because it indexes the table.
  if (*day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
  // A leap second written as 60 is refused.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  size_t pos = 14;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Nine digits keep nanos below 1000000000, which fits in 32 bits; a tenth digit is an error
      // instead of being rounded away.
      if (++n > 9) return std::nullopt;
      nanos = nanos * 10 + uint32_t(s[pos] - '0');
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Scales the digits to nanoseconds: ".5" is read as 5 and multiplied by ten eight times,
    // giving 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  // The length is compared first, so s[pos] is in range when it is read. Local times, numeric
  // offsets and trailing text fail here.
  if (pos + 1 != s.size() || s[pos] != 'Z') return std::nullopt;
  GenTime g;
  // The first product is 64-bit and signed, so dates before 1970 give a negative result, which the
  // verifier later turns down.
  g.seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", *year, *month, *day, *hour, *minute, *second);
  g.rfc3339 = buf;
  // The fewest of 3, 6 or 9 fraction digits that hold the fraction exactly.
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09u", nanos);
    }
    g.rfc3339 += buf;
  }
  g.rfc3339 += "+00:00";
  return g;
}

// read_roots parses every certificate of |pem|; none on a parse failure.
std::optional<std::vector<X509Ptr>> read_roots(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  std::vector<X509Ptr> roots;
  // Starts from an empty queue, so the error inspected after the loop stems from this reading.
  ERR_clear_error();
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    roots.emplace_back(cert);
  }
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  // The end of the text shows as "no start line"; anything else is a fault.
  if (e != 0 && !(ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE)) return std::nullopt;
  // Text without a certificate gives an empty list, not nullopt; the caller treats the two alike.
  return roots;
}

// An absent or undecodable extension gives false, and so does one that lists just other purposes,
// the catch-all "any" purpose included.
bool has_time_stamping(const X509* cert) {
  int critical = 0;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &critical, nullptr)));
  ERR_clear_error();
  if (!eku) return false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)) == NID_time_stamp) return true;
  }
  return false;
}

// Tells whether the extension is there, not whether it decodes. validate_path depends on that: a
// damaged extended key usage counts as present and then fails has_time_stamping.
bool has_extension(const X509* cert, int nid) { return X509_get_ext_by_NID(cert, nid, -1) >= 0; }

// signature_algorithm_error checks that |cert| is signed with one of the
// accepted algorithms under its issuer's key |issuer_key|.
std::optional<std::string> signature_algorithm_error(const X509* cert, EVP_PKEY* issuer_key) {
  // The algorithm and its OID are borrowed from the certificate and must not be freed.
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, cert);
  const ASN1_OBJECT* oid = nullptr;
  int param_type = V_ASN1_UNDEF;
  X509_ALGOR_get0(&oid, &param_type, nullptr, alg);
  const int nid = OBJ_obj2nid(oid);
  const auto refused = [&] { return "certificate signature algorithm " + dotted_oid(oid) + " is not accepted"; };
  switch (nid) {
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512: {
      // An ECDSA signature identifier names the hash but not the curve, so the curve is taken from
      // the issuer's key.
      if (issuer_key == nullptr || EVP_PKEY_get_base_id(issuer_key) != EVP_PKEY_EC) return refused();
      char group[64] = {0};
      size_t len = 0;
      if (EVP_PKEY_get_group_name(issuer_key, group, sizeof group, &len) != 1) return refused();
      const std::string_view g(group, len);
      if (g != "prime256v1" && g != "secp384r1" && g != "secp521r1") return refused();
      return std::nullopt;
    }
    case NID_ED25519:
      return std::nullopt;
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
      // RSA identifiers should carry a NULL parameter; an absent one is tolerated, and other types
      // are refused.
      if (param_type != V_ASN1_NULL && param_type != V_ASN1_UNDEF) return refused();
      return std::nullopt;
    case NID_rsassaPss: {
      int md = NID_undef;
      // A PSS identifier is the same for each hash; the hash sits in its parameters, which this
      // call decodes.
      if (X509_get_signature_info(const_cast<X509*>(cert), &md, nullptr, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return refused();
      }
      if (md != NID_sha256 && md != NID_sha384 && md != NID_sha512) return refused();
      return std::nullopt;
    }
    default:
      return refused();
  }
}

// key_cert_sign_ok: an intermediate without keyUsage passes; with it, the
// BIT STRING must be well-formed and assert keyCertSign (bit 5).
bool key_cert_sign_ok(const X509* cert) {
  if (!has_extension(cert, NID_key_usage)) return true;
  int critical = 0;
  BitStringPtr bits(static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, &critical, nullptr)));
  ERR_clear_error();
  // A present but undecodable extension leaves bits null and fails.
  return bits && ASN1_BIT_STRING_get_bit(bits.get(), 5) == 1;
}

// OpenSSL calls this for each verification result; returning non-zero lets the check continue.
// Just the two validity-period errors are forgiven, and just for the topmost certificate when it
// equals one in the store. An expired intermediate still fails.
int tolerate_anchor_times(int ok, X509_STORE_CTX* ctx) {
  if (ok) return ok;
  const int err = X509_STORE_CTX_get_error(ctx);
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int depth = X509_STORE_CTX_get_error_depth(ctx);
  // The pinned roots are trust anchors: their own validity is not consulted.
  if ((err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID) && chain != nullptr &&
      depth == sk_X509_num(chain) - 1) {
    X509* top = sk_X509_value(chain, depth);
    X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    // The position in the chain alone is no proof, since the top could have come from the token.
    // The store may also hold entries that are not certificates, for which the lookup gives null.
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      if (anchor != nullptr && X509_cmp(anchor, top) == 0) return 1;
    }
  }
  return ok;
}

// validate_path answers none when |signer| validates at |when| through
// |intermediates| to one of |roots| under the rules of the verifier, or the
// reason it does not.
std::optional<std::string> validate_path(X509* signer, STACK_OF(X509) * intermediates,
                                         const std::vector<X509Ptr>& roots, int64_t when) {
  StorePtr store(X509_STORE_new());
  if (!store) return "out of memory";
  for (const auto& root : roots) {
    // The store takes its own reference, so the caller's list keeps ownership of its roots.
    if (X509_STORE_add_cert(store.get(), root.get()) != 1)
      return openssl_reason("a pinned root cannot serve as a trust anchor");
  }
  // Must precede X509_STORE_CTX_init, which copies the callback from the store.
  X509_STORE_set_verify_cb(store.get(), tolerate_anchor_times);
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, intermediates) != 1) return "out of memory";
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Judging the chain at the token's time keeps a token verifiable after its signing certificate
  // has expired.
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(when));
  // 112 bits of security: RSA keys of at least 2048 bits.
  X509_VERIFY_PARAM_set_auth_level(param, 2);
  if (X509_verify_cert(ctx.get()) != 1) {
    const int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return std::string(X509_verify_cert_error_string(err));
  }
  // The chain runs from the signer at 0 to the anchor at n - 1. If the signer is itself an anchor,
  // n is 1 and neither loop below runs.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  const int n = chain != nullptr ? sk_X509_num(chain) : 0;
  // Every certificate below the anchor: timeStamping wherever an extended
  // key usage is given, and an accepted signature algorithm.
  for (int i = 0; i + 1 < n; ++i) {
    X509* cert = sk_X509_value(chain, i);
    if (has_extension(cert, NID_ext_key_usage) && !has_time_stamping(cert)) {
      return "a certificate in the path lacks the id-kp-timeStamping extended key usage";
    }
    // The next certificate up is the issuer, and its key is the one that made this signature.
    if (auto e = signature_algorithm_error(cert, X509_get0_pubkey(sk_X509_value(chain, i + 1)))) return e;
  }
  // Starts at 1 because the signer issues no certificates and needs no keyCertSign.
  for (int i = 1; i + 1 < n; ++i) {
    if (!key_cert_sign_ok(sk_X509_value(chain, i))) {
      return "an intermediate certificate's keyUsage extension does not include keyCertSign";
    }
  }
  return std::nullopt;
}

// content_digest_verifies runs the encapsulated content through |cms|'s
// digest chain and checks |si|'s message-digest attribute against it.
bool content_digest_verifies(CMS_ContentInfo* cms, CMS_SignerInfo* si) {
  // A null second argument makes OpenSSL use the content embedded in the token.
  BioPtr chain(CMS_dataInit(cms, nullptr));
  if (!chain) return false;
  unsigned char buf[4096];
  for (;;) {
    // The bytes read are discarded; reading is what feeds the digest, so the loop must reach the
    // end before the check below.
    const int got = BIO_read(chain.get(), buf, sizeof buf);
    if (got <= 0) break;
  }
  return CMS_SignerInfo_verify_content(si, chain.get()) == 1;
}

}  // namespace

// Checks against the built-in roots; the variant below takes them as PEM text.
TimestampTokenCheck verify_timestamp_token(std::span<const uint8_t> token, std::span<const uint8_t> expected_imprint) {
  return verify_timestamp_token_with_roots(token, expected_imprint, pinned_tsa_roots_pem());
}

TimestampTokenCheck verify_timestamp_token_with_roots(std::span<const uint8_t> token,
                                                      std::span<const uint8_t> expected_imprint,
                                                      std::string_view roots_pem) {
  TimestampTokenCheck out;
  ERR_clear_error();
  // 1. A ContentInfo holding SignedData, and nothing after it.
  const auto not_cms = [&](const std::string& why) {
    out.warnings.push_back("token does not parse as CMS SignedData: " + why);
    ERR_clear_error();
    return out;
  };
  // Tested before parsing, so that an oversized input costs no decoding.
  if (token.size() > kMaxTimestampTokenBytes) {
    return not_cms("token exceeds " + std::to_string(kMaxTimestampTokenBytes) + " bytes");
  }
  const unsigned char* p = token.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())));
  if (!cms) return not_cms(openssl_reason("not a CMS ContentInfo"));
  // The decoder stops after one structure, so leftover bytes show up as a distance between p and
  // the end.
  if (p != token.data() + token.size()) return not_cms("trailing data after the ContentInfo");
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return not_cms("the content type is not signed-data");

  // 2. Exactly one signer, whose signature and message digest verify.
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  const int signer_count = signers != nullptr ? sk_CMS_SignerInfo_num(signers) : 0;
  // This list owns its references, and the pointers from matching_cert borrow from it, so it must
  // outlive their use.
  CertsPtr certs(CMS_get1_certs(cms.get()));
  const int cert_count = certs ? sk_X509_num(certs.get()) : 0;
  const auto matching_cert = [&](CMS_SignerInfo* si) -> X509* {
    for (int c = 0; c < cert_count; ++c) {
      X509* cert = sk_X509_value(certs.get(), c);
      // Matches the identifier in the signer entry, not the signature, which is checked
      // separately.
      if (CMS_SignerInfo_cert_cmp(si, cert) == 0) return cert;
    }
    return nullptr;
  };
  if (signer_count == 0) {
    out.warnings.push_back("token carries no signer");
  } else if (signer_count > 1) {
    out.warnings.push_back("token carries " + std::to_string(signer_count) + " signers (RFC 3161 requires exactly 1)");
  } else {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    X509* cert = matching_cert(si);
    bool signature_ok = false;
    // Signed attributes are required because they bind the signature to the content: the signature
    // covers the attributes, and one of them holds the content's digest.
    if (cert != nullptr && CMS_signed_get_attr_count(si) > 0) {
      // Must come before the verify call, which takes the public key from the certificate set
      // here.
      CMS_SignerInfo_set1_signer_cert(si, cert);
      signature_ok = CMS_SignerInfo_verify(si) == 1;
    }
    const bool digest_ok = CMS_signed_get_attr_count(si) > 0 && content_digest_verifies(cms.get(), si);
    // Both halves are needed: a good signature over the attributes says nothing about altered
    // content, and a matching digest proves nothing without the signature.
    out.token_self_consistent = signature_ok && digest_ok;
    ERR_clear_error();
  }

  // 3. The TSTInfo, whatever the declared content type.
  ASN1_OCTET_STRING** econtent = CMS_get0_content(cms.get());
  TstInfoPtr tst;
  std::optional<GenTime> gen_time;
  if (econtent != nullptr && *econtent != nullptr) {
    const unsigned char* q = ASN1_STRING_get0_data(*econtent);
    const long len = ASN1_STRING_length(*econtent);
    tst.reset(d2i_TS_TST_INFO(nullptr, &q, len));
    // Extra bytes after the TSTInfo make it count as unparseable.
    if (tst && q != ASN1_STRING_get0_data(*econtent) + len) tst.reset();
    if (tst) gen_time = read_gen_time(TS_TST_INFO_get_time(tst.get()));
  }
  ERR_clear_error();
  if (!tst || !gen_time) {
    out.warnings.push_back("token carries no parseable TSTInfo");
    return out;
  }

  // 4. The message imprint: SHA-256 over exactly the expected bytes.
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
  const ASN1_OBJECT* hash_oid = nullptr;
  X509_ALGOR_get0(&hash_oid, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
  if (OBJ_obj2nid(hash_oid) != NID_sha256) {
    out.warnings.push_back("token's message imprint is not SHA-256");
  } else {
    const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(imprint);
    const auto* data = ASN1_STRING_get0_data(hashed);
    const size_t len = static_cast<size_t>(ASN1_STRING_length(hashed));
    // The lengths are compared first, so a digest of another size is a plain mismatch. It clears
    // the flag without adding a warning.
    out.message_imprint_matches =
        len == expected_imprint.size() && std::equal(data, data + len, expected_imprint.begin());
  }

  // 5. The texts, set before the roots are consulted.
  out.gen_time = gen_time->rfc3339;
  out.policy_oid = dotted_oid(TS_TST_INFO_get_policy_id(tst.get()));

  // 6. The pinned roots.
  auto roots = read_roots(roots_pem);
  if (!roots || roots->empty()) {
    out.warnings.push_back("no pinned TSA roots available in this build");
    return out;
  }

  // 7. The signing certificate: the first embedded match of a signer.
  X509* signer_cert = nullptr;
  // With several signers this still picks one, so the chain flag can be true while
  // token_self_consistent is not.
  for (int s = 0; s < signer_count && signer_cert == nullptr; ++s) {
    signer_cert = matching_cert(sk_CMS_SignerInfo_value(signers, s));
  }
  if (signer_cert == nullptr) {
    out.warnings.push_back("token's signing certificate is not embedded in the token");
    return out;
  }

  // 8. The timeStamping extended key usage on the signing certificate.
  if (!has_time_stamping(signer_cert)) {
    out.warnings.push_back("TSA certificate lacks the id-kp-timeStamping extended key usage");
    return out;
  }

  // 9. Validity now: a note only; the chain is judged at genTime.
  if (X509_cmp_current_time(X509_get0_notBefore(signer_cert)) > 0 ||
      X509_cmp_current_time(X509_get0_notAfter(signer_cert)) < 0) {
    out.warnings.push_back("TSA certificate has expired since this token was issued");
  }
  ERR_clear_error();

  // 10. The path, at genTime, to a pinned root.
  std::optional<std::string> path_error;
  CertsPtr intermediates(sk_X509_new_null());
  for (int c = 0; c < cert_count && intermediates; ++c) {
    X509* cert = sk_X509_value(certs.get(), c);
    // Both lists release their certificates, so each entry needs a reference of its own. Embedded
    // certificates just help to build the path; trust comes from the roots.
    if (X509_cmp(cert, signer_cert) != 0 && X509_up_ref(cert) == 1) sk_X509_push(intermediates.get(), cert);
  }
  if (!intermediates) {
    path_error = "out of memory";
  } else if (gen_time->seconds < 0) {
    path_error = "token genTime is before the Unix epoch (" + std::to_string(gen_time->seconds) + ")";
  } else {
    path_error = validate_path(signer_cert, intermediates.get(), *roots, gen_time->seconds);
  }
  ERR_clear_error();
  if (path_error) {
    out.warnings.push_back("TSA certificate does not chain to a pinned root: " + *path_error);
  } else {
    out.chain_validated_to_pinned_root = true;
  }
  return out;
}

}  // namespace veskar
