// The CMS signature value read back by OpenSSL's own tools: the structure as
// "openssl asn1parse" prints it, the signature as "openssl cms -verify"
// checks it, Ed25519 as libsodium checks it, and the time-stamp token as
// "openssl ts -verify" checks it against the loopback TSA's root.
#include "veskar/sign/cms_signature.hpp"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <sodium.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "loopback_tsa.hpp"
#include "run_tool.hpp"
#include "test_pki.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

using namespace std::chrono;
using testing::CertSpec;
using testing::KeyKind;

// The span points into the caller's characters without copying them, so the string must outlive
// every use of the span.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The fields are added to a sys_days date, which counts in UTC, so the machine's time zone has no
// effect on the expected times.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

// Keys and certificates shared by the tests. Members are initialised in the order they are
// declared, so each key must stand above the certificates that use it, and root above inter above
// leaf; moving one up would read a pointer that is not yet set. The root issues the intermediate,
// which issues the leaf, and the other three certificates are self-signed.
struct CmsPki {
  testing::PkeyPtr root_key = testing::make_key(KeyKind::P256);
  testing::PkeyPtr inter_key = testing::make_key(KeyKind::P256);
  testing::PkeyPtr p256 = testing::make_key(KeyKind::P256);
  testing::PkeyPtr p384 = testing::make_key(KeyKind::P384);
  testing::PkeyPtr rsa = testing::make_key(KeyKind::Rsa, 2048);
  testing::PkeyPtr ed = testing::make_key(KeyKind::Ed25519);
  testing::X509Ptr root = testing::make_self_signed(
      root_key.get(), CertSpec{.common_name = "Chain Root", .basic_constraints = "critical,CA:TRUE", .serial = 100});
  testing::X509Ptr inter = testing::make_certificate(
      inter_key.get(),
      CertSpec{.common_name = "Chain Intermediate", .basic_constraints = "critical,CA:TRUE", .serial = 101},
      root_key.get(), root.get());
  testing::X509Ptr leaf = testing::make_certificate(p256.get(), CertSpec{.common_name = "Chain Leaf", .serial = 102},
                                                    inter_key.get(), inter.get());
  testing::X509Ptr p384_cert = testing::make_self_signed(p384.get(), CertSpec{.common_name = "P384 Signer"});
  testing::X509Ptr rsa_cert = testing::make_self_signed(rsa.get(), CertSpec{.common_name = "RSA Signer"});
  testing::X509Ptr ed_cert = testing::make_self_signed(ed.get(), CertSpec{.common_name = "Ed Signer"});
};

// Built on first use and kept until the program ends. Tests borrow its pointers and must not free
// them.
CmsPki& cms_pki() {
  static CmsPki p;
  return p;
}

const std::string kContent = "the bytes a signature covers";

// Signs kContent with the given key. Without a url no timestamp is asked for. The default time
// carries 890 milliseconds so that the structure test can see what happens to a fraction of a
// second. The request holds borrowed pointers and views, and what they point to stays alive until
// the call returns.
Result<CmsSignature> build(X509* cert, EVP_PKEY* key, CertificateKeyAlgorithm alg, std::vector<X509*> chain,
                           system_clock::time_point when = utc(2025, 3, 4, 5, 6, 7, 890),
                           std::optional<std::string_view> url = std::nullopt) {
  CmsSignatureRequest r;
  r.content = bytes_of(kContent);
  r.signing_certificate = cert;
  r.certificates = chain;
  r.key = key;
  r.key_algorithm = alg;
  r.signing_time = when;
  r.tsa_url = url;
  return build_cms_signature(r);
}

// Tools: a private folder with the signature, the content and PEM files.
struct Files {
  // Each Files makes a folder of its own, which lets helpers and tests use the same file names,
  // such as sig.der, side by side.
  WorkDir dir = std::move(make_work_dir("veskar-cmstest-").value());
  std::string put(const std::string& name, std::string_view data) {
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a string. After a failed write the path is still returned, and the
    // tool run on it then reports the problem as well.
    EXPECT_TRUE(write_new_private_file(dir.file(name), bytes_of(data)).ok());
    return dir.file(name);
  }
};

// Returns standard output followed by standard error, with an exit line added only when the code
// is not zero. Comparing the whole text with a success message therefore also proves that the tool
// exited with 0 and printed nothing else.
std::string tool(const std::vector<std::string>& argv) {
  auto run = testing::run_tool(argv);
  if (!run.ok()) return "cannot run: " + run.error();
  return run->out + run->err + (run->exit_code == 0 ? "" : "\nexit " + std::to_string(run->exit_code));
}

// asn1parse returns "openssl asn1parse -i" of |sig| without the lines of
// the embedded certificates (the [0] of the SignedData, at depth 3).
std::string asn1parse(const CmsSignature& sig) {
  Files f;
  const std::string path = f.put("sig.der", std::string(sig.der.begin(), sig.der.end()));
  const std::string parsed = tool({"openssl", "asn1parse", "-inform", "DER", "-in", path, "-i"});
  std::istringstream in(parsed);
  std::string out;
  // The groups are the element's offset, its depth, its header length and its content length.
  const std::regex line_re(R"(^ *(\d+):d=(\d+) +hl=(\d+) +l= *(\d+))");
  // With both at -1 no offset can lie between them, so nothing is skipped until the certificates
  // are found.
  long skip_from = -1, skip_to = -1;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, line_re)) {
      const long at = std::stol(m[1]);
      // Both bounds are exclusive, so the line of the [0] element itself stays and so does the
      // element after it. For a [0] at offset 60 with hl=4 and l=1000, skip_to is 1064: lines at
      // 61 to 1063 go, and the one at 1064 is kept.
      if (at > skip_from && at < skip_to) continue;
      // The depth matters because other [0] elements exist: the one round the SignedData is at
      // depth 1, and the signed attributes lie deeper, inside the SignerInfo. Matching on the tag
      // alone would cut those out too.
      if (m[2] == "3" && line.find("cont [ 0 ]") != std::string::npos) {
        skip_from = at;
        skip_to = at + std::stol(m[3]) + std::stol(m[4]);
      }
    }
    // Lines that do not look like an element, such as an error from the tool, are kept and so show
    // up in the test's failure text.
    out += line + "\n";
  }
  return out;
}

// cms_verify runs "openssl cms -verify" on the detached signature without a
// trust decision (-noverify): digest and signature only.
std::string cms_verify(const CmsSignature& sig) {
  Files f;
  const std::string der = f.put("sig.der", std::string(sig.der.begin(), sig.der.end()));
  const std::string content = f.put("content.bin", kContent);
  // The content is passed separately because the signature does not contain it, and -binary keeps
  // openssl from converting its line endings before hashing. With -out the verified content goes
  // to a file; otherwise it would be mixed into the text that callers compare with the success
  // message.
  return tool({"openssl", "cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", der, "-content", content,
               "-out", f.dir.file("out.bin")});
}

// The pattern may match anywhere in a line unless it is anchored, and lines come back without
// their newline.
std::vector<std::string> lines_matching(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::istringstream in(text);
  const std::regex re(pattern);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, re)) out.push_back(line);
  }
  return out;
}

// The intermediate is passed twice, so this also covers the removal of duplicates: four
// certificates go in and three must be embedded.
TEST(CmsSignature, StructureAsAsn1parseReadsIt) {
  CmsPki& k = cms_pki();
  auto sig = build(k.leaf.get(), k.p256.get(), CertificateKeyAlgorithm::EcdsaP256,
                   {k.leaf.get(), k.inter.get(), k.root.get(), k.inter.get()});
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_FALSE(sig->timestamped);
  const std::string parsed = asn1parse(*sig);
  // The signed attributes in DER order, then no unsigned attributes at all.
  const auto oids = lines_matching(parsed, "OBJECT");
  std::vector<std::string> names;
  // The object name follows the last colon of an asn1parse line, so a line ending in "OBJECT
  // :sha256" gives "sha256".
  for (const std::string& l : oids) names.push_back(l.substr(l.rfind(':') + 1));
  // (commonName: the signer's issuer in issuerAndSerialNumber.)
  EXPECT_EQ(names,
            (std::vector<std::string>{"pkcs7-signedData", "sha256", "pkcs7-data", "commonName", "sha256", "contentType",
                                      "pkcs7-data", "signingTime", "messageDigest", "ecdsa-with-SHA256"}))
      << parsed;
  // Unsigned attributes are the [1] element of a SignerInfo. With no timestamp requested the
  // element must be absent, not present and empty.
  EXPECT_TRUE(lines_matching(parsed, "cont \\[ 1 \\]").empty()) << parsed;
  // One is the right count only because asn1parse() drops the certificates' contents, whose
  // validity dates would add more.
  EXPECT_EQ(lines_matching(parsed, "UTCTIME").size(), 1u);
  // The signing time was 05:06:07.890, so the fraction is cut off and not rounded up to 08.
  EXPECT_NE(parsed.find(":250304050607Z"), std::string::npos) << parsed;
  // Embedded once each, issuer before the certificate it issued: the
  // repeated intermediate and the leaf appear once.
  Files f;
  const std::string der = f.put("sig.der", std::string(sig->der.begin(), sig->der.end()));
  const std::string certs = tool({"openssl", "pkcs7", "-inform", "DER", "-in", der, "-print_certs", "-noout"});
  EXPECT_EQ(lines_matching(certs, "^subject").size(), 3u) << certs;
  const auto subjects = lines_matching(certs, "^subject");
  // Stops the test before the indexing below if fewer certificates were printed.
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_NE(subjects[0].find("Chain Intermediate"), std::string::npos);
  EXPECT_NE(subjects[1].find("Chain Leaf"), std::string::npos);
  EXPECT_NE(subjects[2].find("Chain Root"), std::string::npos);
  EXPECT_EQ(cms_verify(*sig), "CMS Verification successful\n");
}

// The vectors hold pointers, so the result must consist of the very objects passed in, not equal
// copies. The order of the input matters: the same three certificates give intermediate, leaf,
// root when the root comes last, but root, intermediate, leaf when it comes first. The signing
// certificate is added when the list lacks it.
TEST(CmsSignature, CertificateOrderFollowsTheInsertionRule) {
  CmsPki& k = cms_pki();
  struct Case {
    const char* name;
    std::vector<X509*> given;
    std::vector<X509*> expected;
  };
  const Case cases[] = {
      {"leaf, intermediate, root",
       {k.leaf.get(), k.inter.get(), k.root.get()},
       {k.inter.get(), k.leaf.get(), k.root.get()}},
      {"leaf, root", {k.leaf.get(), k.root.get()}, {k.leaf.get(), k.root.get()}},
      {"root first", {k.root.get(), k.inter.get(), k.leaf.get()}, {k.root.get(), k.inter.get(), k.leaf.get()}},
      {"leaf missing from the list", {k.inter.get()}, {k.inter.get(), k.leaf.get()}},
      {"duplicates", {k.leaf.get(), k.leaf.get(), k.inter.get(), k.inter.get()}, {k.inter.get(), k.leaf.get()}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_certificates(k.leaf.get(), c.given), c.expected) << c.name;
  }
}

// UTCTime has a two-digit year, and in certificates and CMS the values 50 to 99 mean 1950 to 1999,
// so 2050 needs the four-digit form. The two rows are one second apart, on either side of that
// limit.
TEST(CmsSignature, SigningTimeIsUtcTimeThrough2049AndGeneralizedTimeFrom2050) {
  CmsPki& k = cms_pki();
  struct Case {
    system_clock::time_point when;
    const char* tag;
    const char* text;
  };
  const Case cases[] = {
      {utc(2049, 12, 31, 23, 59, 59), "UTCTIME", ":491231235959Z"},
      {utc(2050, 1, 1, 0, 0, 0), "GENERALIZEDTIME", ":20500101000000Z"},
  };
  for (const Case& c : cases) {
    auto sig = build(k.p384_cert.get(), k.p384.get(), CertificateKeyAlgorithm::EcdsaP384, {k.p384_cert.get()}, c.when);
    ASSERT_TRUE(sig.ok()) << sig.error();
    const std::string parsed = asn1parse(*sig);
    const auto times = lines_matching(parsed, "UTCTIME|GENERALIZEDTIME");
    // Exactly one time line also rules out a signature that carries both forms.
    ASSERT_EQ(times.size(), 1u) << parsed;
    EXPECT_NE(times[0].find(c.tag), std::string::npos) << times[0];
    EXPECT_NE(times[0].find(c.text), std::string::npos) << times[0];
    EXPECT_EQ(cms_verify(*sig), "CMS Verification successful\n");
  }
}

TEST(CmsSignature, AlgorithmIdentifiersFollowTheKey) {
  CmsPki& k = cms_pki();
  struct Case {
    const char* name;
    X509* cert;
    EVP_PKEY* key;
    CertificateKeyAlgorithm alg;
    std::vector<std::string> algorithms;  // digest (twice), then signature
  };
  const Case cases[] = {
      {"RSA",
       k.rsa_cert.get(),
       k.rsa.get(),
       CertificateKeyAlgorithm::Rsa,
       {"sha256", "sha256", "sha256WithRSAEncryption"}},
      {"P-384",
       k.p384_cert.get(),
       k.p384.get(),
       CertificateKeyAlgorithm::EcdsaP384,
       {"sha384", "sha384", "ecdsa-with-SHA384"}},
      {"Ed25519", k.ed_cert.get(), k.ed.get(), CertificateKeyAlgorithm::Ed25519, {"sha256", "sha256", "ED25519"}},
  };
  for (const Case& c : cases) {
    auto sig = build(c.cert, c.key, c.alg, {c.cert});
    ASSERT_TRUE(sig.ok()) << c.name << ": " << sig.error();
    const std::string parsed = asn1parse(*sig);
    std::vector<std::string> algorithms;
    // Keeps only algorithm names and leaves out attribute and content types such as messageDigest
    // and pkcs7-data. The RSA signature name passes because it starts with sha.
    for (const std::string& l : lines_matching(parsed, "OBJECT +:(sha|ecdsa|ED25519)")) {
      algorithms.push_back(l.substr(l.rfind(':') + 1));
    }
    // The certificates' own identifiers lie between the SignedData's
    // digest algorithms (first) and the SignerInfo's two (last).
    ASSERT_GE(algorithms.size(), 3u) << parsed;
    const std::vector<std::string> own = {algorithms.front(), algorithms[algorithms.size() - 2], algorithms.back()};
    EXPECT_EQ(own, c.algorithms) << c.name << "\n" << parsed;
    // No parameters anywhere: not even NULL after the RSA identifier.
    const size_t sig_alg = parsed.rfind(c.algorithms.back());
    // The search above found the last mention of the signature algorithm, and these two lines cut
    // out the line after it. That element must be the OCTET STRING with the signature value; a
    // NULL parameter would stand in between and be found here instead.
    const size_t next_line = parsed.find('\n', sig_alg) + 1;
    const std::string after = parsed.substr(next_line, parsed.find('\n', next_line) - next_line);
    EXPECT_NE(after.find("OCTET STRING"), std::string::npos) << c.name << ": " << after;
    // The Ed25519 signature is not run through openssl here; the next test checks it with
    // libsodium.
    if (c.alg != CertificateKeyAlgorithm::Ed25519) {
      EXPECT_EQ(cms_verify(*sig), "CMS Verification successful\n") << c.name;
    }
  }
}

// libsodium checks the Ed25519 signature over the signed attributes written
// as a SET OF.
TEST(CmsSignature, Ed25519SignsTheAttributeSet) {
  CmsPki& k = cms_pki();
  auto sig = build(k.ed_cert.get(), k.ed.get(), CertificateKeyAlgorithm::Ed25519, {k.ed_cert.get()});
  ASSERT_TRUE(sig.ok()) << sig.error();
  // The d2i call moves this pointer past what it has read, so it gets a copy of the start address.
  const unsigned char* p = sig->der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sig->der.size()));
  ASSERT_NE(cms, nullptr);
  // The signer and its signature value belong to cms. They must not be freed on their own, and cms
  // can be freed only after their last use.
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
  // The signed attributes as DER: the [0] element inside the SignerInfo,
  // found by its content-type attribute, its tag then read as SET.
  const std::vector<uint8_t>& der = sig->der;
  // The start of the content-type attribute: a SEQUENCE of 0x18 = 24 bytes, 11 for this OID and 13
  // for the SET with the pkcs7-data OID. It sorts first among the signed attributes, so the header
  // of the [0] element lies directly before it.
  const uint8_t content_type[] = {0x30, 0x18, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x03};
  auto at = std::search(der.begin(), der.end(), std::begin(content_type), std::end(content_type));
  ASSERT_NE(at, der.end());
  // Looking exactly two bytes back relies on a length that fits in one byte, that is, contents
  // below 128 bytes. The three attributes listed in the structure test take 26 + 30 + 49 = 105.
  // Adding attributes can push the total past that, and then the header grows and this offset no
  // longer fits.
  ASSERT_EQ(*(at - 2), 0xA0);
  const size_t start = static_cast<size_t>(at - der.begin()) - 2;
  std::vector<uint8_t> set(der.begin() + static_cast<long>(start),
                           der.begin() + static_cast<long>(start + 2 + der[start + 1]));
  // CMS signs the attributes under the SET OF tag although they are stored under the [0] tag. Left
  // at 0xA0, the bytes would not be the ones that were signed and the check would fail.
  set[0] = 0x31;
  std::array<uint8_t, 32> public_key{};
  size_t n = public_key.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(k.ed.get(), public_key.data(), &n), 1);
  // sodium_init returns 0 the first time, 1 if it has already run and -1 on failure, so both 0 and
  // 1 are good.
  ASSERT_EQ(sodium_init() >= 0, true);
  // The verify function takes no signature length and reads 64 bytes, so the length has to be
  // settled first.
  ASSERT_EQ(ASN1_STRING_length(value), 64);
  EXPECT_EQ(crypto_sign_verify_detached(ASN1_STRING_get0_data(value), set.data(), set.size(), public_key.data()), 0);
  // One flipped bit in the attributes must make the same signature fail, which shows that the
  // check above depends on these bytes.
  set.back() ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(ASN1_STRING_get0_data(value), set.data(), set.size(), public_key.data()), 0);
  CMS_ContentInfo_free(cms);
}

// The token has to cover the signature value, not the content. The test hashes that value itself,
// takes the token out of the unsigned attributes and lets openssl compare the two.
TEST(CmsSignature, TimestampTokenStampsTheSignatureValue) {
  CmsPki& k = cms_pki();
  testing::TsaChain chain = testing::make_tsa_chain();
  testing::LoopbackTsa tsa(chain);
  auto sig = build(k.leaf.get(), k.p256.get(), CertificateKeyAlgorithm::EcdsaP256, {k.leaf.get()},
                   utc(2025, 3, 4, 5, 6, 7), tsa.url());
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_TRUE(sig->timestamped);
  EXPECT_EQ(lines_matching(asn1parse(*sig), "id-smime-aa-timeStampToken").size(), 1u);

  const unsigned char* p = sig->der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sig->der.size()));
  ASSERT_NE(cms, nullptr);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
  const std::string imprint = sha256_hex(
      std::span<const uint8_t>(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value))));
  // The lookup gives -1 when the attribute is absent, and fetching index -1 gives null, which the
  // ASSERT below catches.
  X509_ATTRIBUTE* attr =
      CMS_unsigned_get_attr(si, CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1));
  ASSERT_NE(attr, nullptr);
  ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(attr, 0);
  ASSERT_EQ(token->type, V_ASN1_SEQUENCE);
  // For a SEQUENCE the stored bytes include the tag and length, so this is a complete DER token
  // that can go to a file as it is. It is copied, as imprint was computed, before cms is freed.
  const std::string token_der(reinterpret_cast<const char*>(token->value.sequence->data),
                              static_cast<size_t>(token->value.sequence->length));
  CMS_ContentInfo_free(cms);

  Files f;
  const std::string token_path = f.put("token.der", token_der);
  const std::string root = f.put("root.pem", chain.root_pem());
  // With -token_in the input is read as a bare token instead of a full time-stamp response. The
  // text is searched, not compared whole, so other lines from the tool do no harm.
  EXPECT_NE(tool({"openssl", "ts", "-verify", "-digest", imprint, "-token_in", "-in", token_path, "-CAfile", root})
                .find("Verification: OK"),
            std::string::npos);
  std::string other = imprint;
  // Changes one hex digit and keeps the length, for example "3f..." to "0f...", so the digest is
  // still well formed and can fail only because it does not match the token.
  other[0] = other[0] == '0' ? '1' : '0';
  EXPECT_EQ(tool({"openssl", "ts", "-verify", "-digest", other, "-token_in", "-in", token_path, "-CAfile", root})
                .find("Verification: OK"),
            std::string::npos);
}

TEST(CmsSignature, FailuresAreOneSentence) {
  CmsPki& k = cms_pki();
  // Holds the URL of a TSA that lives only within the block below. The address is well formed but
  // nobody answers there any more, so the failure comes from the request and not from the check of
  // the URL.
  std::string stopped_url;
  {
    testing::TsaChain chain = testing::make_tsa_chain();
    testing::LoopbackTsa tsa(chain);
    stopped_url = tsa.url();
  }
  auto ftp = build(k.leaf.get(), k.p256.get(), CertificateKeyAlgorithm::EcdsaP256, {k.leaf.get()},
                   utc(2025, 1, 1, 0, 0, 0), std::string_view("ftp://tsa.example/"));
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error(), "TSA URL must use HTTPS, got scheme 'ftp'");

  auto stopped = build(k.leaf.get(), k.p256.get(), CertificateKeyAlgorithm::EcdsaP256, {k.leaf.get()},
                       utc(2025, 1, 1, 0, 0, 0), std::string_view(stopped_url));
  ASSERT_FALSE(stopped.ok());
  // rfind with position 0 tests whether the text starts with the prefix. Only the start and the
  // end are fixed, as the part between them describes the connection error.
  EXPECT_EQ(stopped.error().rfind("PAdES timestamp: TSA request failed: ", 0), 0u) << stopped.error();
  const std::string hint = " \u2014 check the timestamp URL and network connection";
  EXPECT_EQ(stopped.error().substr(stopped.error().size() - hint.size()), hint);

  // A key of another kind than the one named fails in the key.
  auto wrong = build(k.leaf.get(), k.p256.get(), CertificateKeyAlgorithm::Ed25519, {k.leaf.get()});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().rfind("build CMS signature: ", 0), 0u) << wrong.error();
  EXPECT_NE(wrong.error().find("\u2014 no timestamp was requested"), std::string::npos) << wrong.error();
}

}  // namespace
}  // namespace veskar
