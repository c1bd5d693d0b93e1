// The PDF signature verifier through its command, over PDFs signed at test
// time: each fixture's exact JSON report (member order included) or its
// exact error; poppler's pdfsig judges the good fixtures on its own.
#include "veskar/sign/pdf_signature.hpp"

#include <gtest/gtest.h>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "policy_sentences.hpp"
#include "run_tool.hpp"
#include "signed_fixtures.hpp"
#include "test_pki.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/seal/seal_v1.hpp"
#include "veskar/sign/signing_commands.hpp"

namespace veskar {
namespace {

using testing::CertSpec;
using testing::KeyKind;
using testing::SignedPdf;
using testing::Signer;

// Comes first in the warnings of each full report expected below, trusted or not, so its presence
// alone says nothing about the verdict.
constexpr const char* kRevocation =
    "revocation (OCSP/CRL) is not checked — this build only validates the signature, message digest, and "
    "certificate expiry";
// Expected wherever the report names a signer. The certificate with an empty common name gives a
// null name, and this note is then left out.
constexpr const char* kSelfAsserted =
    "the signer name is read directly from the certificate and has not been verified against any certificate "
    "authority or trust store — it is a self-asserted claim, not a confirmed identity";
// Closes the list of warnings when has_timestamp is false. A token whose own signature does not
// verify counts as no timestamp, so that row expects this note too.
constexpr const char* kNoTimestamp =
    "no RFC 3161 timestamp is present — this signature's long-term validity depends on the certificate still being "
    "valid at verification time";
using testing::kRsa2048Note;
using testing::kUnknownKeyNote;
// Expected for the DSA certificate alone, next to the CMS algorithm note and the unknown-key note:
// one unrecognised algorithm raises all three.
constexpr const char* kUndeterminableIssuer =
    "could not determine the certificate issuer's signature algorithm (unrecognized/potentially weak) — refusing to "
    "treat this signature as trustworthy";
// Signatures are counted over the earlier revisions as well: the row that overwrites the first
// signature's object in a later update still expects this sentence.
constexpr const char* kSeveralSignatures =
    "this document carries more than one signature dictionary — that is ambiguous (a decoy could mask the genuine "
    "signature), so it is treated as unverified rather than guessing which signature to report";
// Expected in two situations: a signed file with more updates than the verifier reads, and a
// signed file when qpdf cannot be started.
constexpr const char* kUnreadable =
    "part of this file (an earlier revision, or an object in it) could not be read, so other signatures cannot be "
    "ruled out — it is treated as unverified rather than guessing which signature to report";

// Both names appear as the verifier prints them: a word for an algorithm it knows, such as "Sha1"
// or "RsaSha1", and the dotted identifier for one it does not, as in the MD5 row.
std::string weak_cms(const std::string& digest, const std::string& signature) {
  return "this signature's CMS digest/signature algorithm (" + digest + "/" + signature +
         ") is SHA-1 or unrecognised — refusing to treat it as trustworthy (NIST SP 800-131A)";
}

// A file without a signature is an answer, not an error, and carries no warnings. The comparison
// is on the dumped text, so moving a member here fails the test even though the JSON would mean
// the same.
const std::string kNoSignatureJson =
    R"({"found_signature":false,"signature_valid":false,"message_digest_valid":false,"content_verified":false,)"
    R"("signer_common_name":null,"certificate_expired":false,"algorithm_weak":false,"has_timestamp":false,)"
    R"("trusted":false,"warnings":[]})";

// The answer when a signature exists but the verifier declines to report on it: every check is
// false, the signer is null and one warning gives the reason. The sentence is pasted in without
// JSON escaping, so it must hold no quotation mark or backslash.
std::string unverified_json(const std::string& sentence) {
  return R"({"found_signature":true,"signature_valid":false,"message_digest_valid":false,"content_verified":false,)"
         R"("signer_common_name":null,"certificate_expired":false,"algorithm_weak":false,"has_timestamp":false,)"
         R"("trusted":false,"warnings":[")" +
         sentence + "\"]}";
}

// full_json writes a full report in member order.
std::string full_json(bool content, const char* name, bool expired, bool weak, std::vector<std::string> warnings) {
  // OrderedJson dumps members in the order they are assigned, so these lines fix the expected
  // order. One flag fills the three content members, hence a report where the digest fails but the
  // signature holds cannot be written with this helper. has_timestamp is fixed at false, which is
  // why the timestamped row spells out its JSON.
  OrderedJson j;
  j["found_signature"] = true;
  j["signature_valid"] = content;
  j["message_digest_valid"] = content;
  j["content_verified"] = content;
  // Both branches are wrapped in OrderedJson: a bare choice between name and nullptr would have
  // the type const char*, and a null pointer of that type must not be turned into a string.
  j["signer_common_name"] = name != nullptr ? OrderedJson(name) : OrderedJson(nullptr);
  j["certificate_expired"] = expired;
  j["algorithm_weak"] = weak;
  j["has_timestamp"] = false;
  // Trust is derived rather than passed in, so no row can state a contradiction. The SHA-1 row
  // passes content true, expired false and weak true, and gets trusted false while
  // content_verified stays true.
  j["trusted"] = content && !expired && !weak;
  j["warnings"] = warnings;
  return j.dump();
}

// Folds success and failure into one string, so a table row needs a single expected text. The
// "error: " prefix keeps a refusal from being taken for a report.
std::string run_command(const std::string& pdf) {
  auto answer = verify_signature(VerifySignatureArgs{std::vector<uint8_t>(pdf.begin(), pdf.end())});
  return answer.ok() ? answer->dump() : "error: " + answer.error();
}

// The keys and certificates of the whole program, made once.
struct PdfPki {
  // Members are initialised in the order they are declared, and the certificates below read these
  // keys, so the keys must stay above them.
  testing::PkeyPtr p256 = testing::make_key(KeyKind::P256);
  testing::PkeyPtr p384 = testing::make_key(KeyKind::P384);
  testing::PkeyPtr rsa2048 = testing::make_key(KeyKind::Rsa, 2048);
  testing::PkeyPtr rsa1024 = testing::make_key(KeyKind::Rsa, 1024);
  testing::PkeyPtr dsa = testing::make_key(KeyKind::Dsa);
  testing::X509Ptr p256_cert = testing::make_self_signed(p256.get(), CertSpec{.common_name = "Alice Signer"});
  testing::X509Ptr p384_cert = testing::make_self_signed(p384.get(), CertSpec{.common_name = "P384 Signer"});
  testing::X509Ptr rsa2048_cert = testing::make_self_signed(rsa2048.get(), CertSpec{.common_name = "RSA Signer"});
  testing::X509Ptr rsa1024_cert = testing::make_self_signed(rsa1024.get(), CertSpec{.common_name = "Small RSA"});
  testing::X509Ptr dsa_cert = testing::make_self_signed(dsa.get(), CertSpec{.common_name = "DSA Signer"});
  // Reuses the P-256 key, so a signature made with it verifies and the dates are the one thing
  // wrong. The window runs from 60 days back to one day back (86400 seconds).
  testing::X509Ptr expired_cert = testing::make_self_signed(
      p256.get(),
      CertSpec{
          .common_name = "Old Signer", .not_before_seconds = -60 * 86400, .not_after_seconds = -86400, .serial = 7});
  // RFC 3161 asks for timeStamping as a critical extended key usage in the certificate of a
  // time-stamp authority; without it the token would be refused for its certificate rather than
  // judged on its content.
  testing::X509Ptr tsa_cert = testing::make_self_signed(
      p384.get(), CertSpec{.common_name = "Test TSA", .extended_key_usage = "critical,timeStamping", .serial = 11});
  // An empty common name must be reported as null, not as an empty string, and a missing name
  // alone does not take trust away.
  testing::X509Ptr nameless_cert = testing::make_self_signed(p256.get(), CertSpec{.common_name = "", .serial = 9});

  // Hands out raw pointers and no ownership, so the result is good for as long as this PdfPki
  // lives. Certificate and key must belong together, and the caller has to pair them: expired_cert
  // goes with p256.
  Signer signer(const testing::X509Ptr& cert, const testing::PkeyPtr& key) { return {cert.get(), key.get()}; }
};

// Built on the first call and kept until the program ends, so the slow key generation happens once
// and the raw pointers from signer() stay good across tests.
PdfPki& pdf_pki() {
  static PdfPki p;
  return p;
}

// The page content is written without compression, which lets the tampering tests find "(Signed
// text)" in the signed file and change a letter. Objects 1 to 4 are in use here; the updates below
// take numbers 40 and 41.
std::string unsigned_pdf() {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .stream(4, "", "BT /F1 12 Tf 72 720 Td (Signed text) Tj ET")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

// Fixtures are signed once for the whole program.
struct Fixtures {
  // The raw key and certificate pointers come from pdf_pki(), which is therefore built before
  // either signing starts.
  SignedPdf p256 = testing::sign_pdf(
      unsigned_pdf(), testing::openssl_cms_signer({pdf_pki().signer(pdf_pki().p256_cert, pdf_pki().p256)}));
  // The layout other signers write, by the openssl tool over a placeholder
  // qpdf wrote.
  SignedPdf standard = testing::sign_standard_layout(
      testing::openssl_cms_signer({pdf_pki().signer(pdf_pki().p256_cert, pdf_pki().p256)}));
};

// The reference is to the shared object, so a test that alters a fixture has to work on its own
// copy of the SignedPdf; a change made in place would reach every later test.
Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// Keeps the bytes and drops the offsets of /Contents. A test that needs to move the ranges or edit
// the digits calls sign_pdf itself.
std::string signed_with(const testing::CmsMaker& maker) { return testing::sign_pdf(unsigned_pdf(), maker).bytes; }

// The fixed seed gives the same key and, as Ed25519 signing is deterministic, the same tail on
// each run. This key has no link to the PDF signer's certificate, and the rows still expect the
// tail to be accepted after the signed ranges.
std::string with_v1_tail(const std::string& pdf) {
  std::array<uint8_t, 32> seed{};
  seed.fill(0x42);
  const auto key = Ed25519SigningKey::from_seed(seed);
  const auto sealed =
      append_v1_seal(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()), key);
  return std::string(sealed.begin(), sealed.end());
}

// The four numbers are two pairs of offset and length, in the order /ByteRange lists them. The
// array reference makes the compiler reject a range of any other size. The base is copied, so the
// fixture stays as it was.
std::string with_byte_range(const SignedPdf& base, const int64_t (&range)[4]) {
  SignedPdf copy = base;
  testing::set_byte_range(copy, range);
  return copy.bytes;
}

// Writes the given digits at the start of /Contents and fills the rest with zeros, so the file
// length and all offsets stay the same and the verifier gets as far as reading the CMS. With
// "31020500", 8 digits are set and contents_len - 8 become '0'. The hex must not be longer than
// contents_len, since the unsigned subtraction would wrap.
std::string with_contents_hex(std::string_view hex) {
  SignedPdf copy = fixtures().p256;
  copy.bytes.replace(copy.contents_start, hex.size(), hex);
  copy.bytes.replace(copy.contents_start + hex.size(), copy.contents_len - hex.size(),
                     std::string(copy.contents_len - hex.size(), '0'));
  return copy.bytes;
}

// Its ranges and contents fit no real file; having the form of a signature dictionary is enough
// for it to count as a second signature.
constexpr const char* kDecoySig = "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <3000> >>";

// The expected text is the whole string run_command returns, either the JSON report or the error
// with its prefix.
struct SignedCase {
  const char* name;
  std::string pdf;
  std::string expected;
};

// covered_bytes_rows: |base| as signed (answered |good|), and every way of
// adding to it or moving its signed ranges, each answered as the verifier
// must, whatever encoding its CMS has.
std::vector<SignedCase> covered_bytes_rows(const SignedPdf& base, const std::string& good) {
  // These offsets are signed 64-bit values because /ByteRange entries are passed that way. start
  // is the first hex digit and after is the byte behind the last one, so '<' sits at start - 1 and
  // '>' at after. The range as signed is {0, start, after, n - after}.
  const int64_t n = static_cast<int64_t>(base.bytes.size());
  const int64_t start = static_cast<int64_t>(base.contents_start);
  const int64_t after = start + static_cast<int64_t>(base.contents_len);
  // Object 40 is new to the file, so the genuine signature stays untouched and the document now
  // holds two.
  const std::string second_sig = testing::append_update(base.bytes, {{40, kDecoySig}});
  // The newest revision now shows the decoy alone; the genuine dictionary survives only in the
  // revision before it. Looking at the newest revision would report the decoy as the document's
  // one signature.
  const std::string first_removed = testing::append_update(second_sig, {{base.object_number, "<< /Removed true >>"}});
  // "% appended" with its newline is 11 bytes, and "% x" with its newline is 4, followed by a
  // 212-byte tail. The gap rows differ by length: from start - 2 to after + 1 is contents_len + 3,
  // which is odd; one byte more makes it even, so the hex-digit check is reached instead. Starting
  // two digits late leaves an even run of pure hex that decodes to one byte too few, which only
  // the comparison with /Contents can catch.
  return {
      {"untouched", base.bytes, good},
      {"bytes appended", base.bytes + "% appended\n",
       "error: this signature covers only " + std::to_string(n) + " of " + std::to_string(n + 11) +
           " bytes — 11 bytes were added after signing and are NOT covered by it (and are not a valid Veskar seal); "
           "the document may have been modified after it was signed"},
      {"valid version-1 seal tail appended", with_v1_tail(base.bytes), good},
      {"version-1 tail after other bytes", with_v1_tail(base.bytes + "% x\n"),
       testing::uncovered_error(static_cast<size_t>(n), static_cast<size_t>(n) + 4 + 212)},
      // The gap holds exactly the /Contents digits, or the whole string with
      // its "<" and ">" (the standard layout), and nothing else.
      {"gap takes in '<' and the byte before it", with_byte_range(base, {0, start - 2, after + 1, n - after - 1}),
       "error: /ByteRange gap has an odd byte length — not a well-formed /Contents hex-digit run"},
      {"gap takes in a byte either side of the string", with_byte_range(base, {0, start - 2, after + 2, n - after - 2}),
       "error: /ByteRange gap contains bytes that are not hex digits — the excluded region is not a bare /Contents "
       "value, which means content besides the signature itself is hidden from what was actually signed"},
      {"range starts at byte 5", with_byte_range(base, {5, start - 5, after, n - after}),
       "error: /ByteRange does not start at byte 0 — this signature does not cover the beginning of the document"},
      {"range beyond the file", with_byte_range(base, {0, start, after, n - after + 1}),
       "error: /ByteRange exceeds file length — the file is malformed or has been tampered with"},
      {"gap of odd length", with_byte_range(base, {0, start, after - 1, n - after + 1}),
       "error: /ByteRange gap has an odd byte length — not a well-formed /Contents hex-digit run"},
      {"gap narrower than /Contents", with_byte_range(base, {0, start + 2, after, n - after}),
       "error: /ByteRange gap's hex digits do not decode to the parsed /Contents value — the declared signed range "
       "does not correspond to the actual signature location"},
      {"second signature added by an update", second_sig, unverified_json(kSeveralSignatures)},
      {"first signature removed by a later update", first_removed, unverified_json(kSeveralSignatures)},
  };
}

TEST(PdfSignatureVerifier, ReportsOrRefusesEachFixture) {
  PdfPki& k = pdf_pki();
  const SignedPdf& p256 = fixtures().p256;
  // Shared by each row whose signature should pass in full without a timestamp, including the
  // version-1 tail, the standard layout and the token with a broken signature.
  const std::string good = full_json(true, "Alice Signer", false, false, {kRevocation, kSelfAsserted, kNoTimestamp});

  // Each pass appends one revision that rewrites object 41 and adds no signature, so the expected
  // answer comes from the number of revisions alone.
  std::string many_updates = p256.bytes;
  for (int i = 0; i < 33; ++i)
    many_updates = testing::append_update(many_updates, {{41, "<< /Update " + std::to_string(i) + " >>"}});

  std::vector<SignedCase> cases = covered_bytes_rows(p256, good);
  // A broken or outdated algorithm, a short key or an expired certificate lowers trust but leaves
  // the content checks true, because the mathematics still holds. Two signer infos inside one CMS
  // are refused before any identity is reported. The /Contents rows expect an error naming the
  // exact encoding fault, not a report.
  std::vector<SignedCase> more = {
      {"unsigned", unsigned_pdf(), kNoSignatureJson},
      {"P-256 with a verifying timestamp",
       signed_with(testing::with_timestamp(testing::openssl_cms_signer({k.signer(k.p256_cert, k.p256)}),
                                           k.signer(k.tsa_cert, k.p384))),
       R"({"found_signature":true,"signature_valid":true,"message_digest_valid":true,"content_verified":true,)"
       R"("signer_common_name":"Alice Signer","certificate_expired":false,"algorithm_weak":false,)"
       R"("has_timestamp":true,"trusted":true,"warnings":[")" +
           std::string(kRevocation) + R"(",")" + kSelfAsserted + "\"]}"},
      {"timestamp whose signature does not verify",
       signed_with(testing::with_timestamp(testing::openssl_cms_signer({k.signer(k.p256_cert, k.p256)}),
                                           k.signer(k.tsa_cert, k.p384), testing::TokenFlaw::BrokenSignature)),
       good},
      {"standard layout, untouched", fixtures().standard.bytes, good},
      {"more earlier revisions than are read", many_updates, unverified_json(kUnreadable)},
      {"two signer infos",
       signed_with(testing::openssl_cms_signer({k.signer(k.p256_cert, k.p256), k.signer(k.rsa2048_cert, k.rsa2048)})),
       unverified_json("this document has 2 signatures — multi-signer PDFs are not supported by this verifier and are "
                       "treated as unverified, to avoid guessing which signer's identity to report")},
      {"SHA-1 digest", signed_with(testing::openssl_cms_signer({k.signer(k.rsa2048_cert, k.rsa2048)}, "sha1")),
       full_json(true, "RSA Signer", false, true,
                 {kRevocation, weak_cms("Sha1", "RsaSha1"), kRsa2048Note, kSelfAsserted, kNoTimestamp})},
      {"MD5 digest", signed_with(testing::openssl_cms_signer({k.signer(k.rsa2048_cert, k.rsa2048)}, "md5")),
       full_json(true, "RSA Signer", false, true,
                 {kRevocation, weak_cms("1.2.840.113549.2.5", "1.2.840.113549.1.1.1"), kRsa2048Note, kSelfAsserted,
                  kNoTimestamp})},
      {"DSA key", signed_with(testing::openssl_cms_signer({k.signer(k.dsa_cert, k.dsa)})),
       full_json(true, "DSA Signer", false, true,
                 {kRevocation, weak_cms("Sha256", "2.16.840.1.101.3.4.3.2"), kUndeterminableIssuer, kUnknownKeyNote,
                  kSelfAsserted, kNoTimestamp})},
      {"RSA-1024 key", signed_with(testing::openssl_cms_signer({k.signer(k.rsa1024_cert, k.rsa1024)})),
       full_json(true, "Small RSA", false, true,
                 {kRevocation,
                  "RSA-1024 is below the 2048-bit floor (NIST SP 800-131A) — refusing to treat this signature as "
                  "trustworthy",
                  kSelfAsserted, kNoTimestamp})},
      {"expired certificate", signed_with(testing::openssl_cms_signer({k.signer(k.expired_cert, k.p256)})),
       full_json(true, "Old Signer", true, false,
                 {kRevocation, kSelfAsserted, "the signing certificate is expired or not yet valid as of now",
                  kNoTimestamp})},
      {"certificate without a common name",
       signed_with(testing::openssl_cms_signer({k.signer(k.nameless_cert, k.p256)})),
       full_json(true, nullptr, false, false, {kRevocation, kNoTimestamp})},
      {"P-384, SHA-256 digest, ecdsa-with-SHA384", signed_with(testing::evp_p384_form(k.signer(k.p384_cert, k.p384))),
       full_json(true, "P384 Signer", false, false, {kRevocation, kSelfAsserted, kNoTimestamp})},
      {"/Contents not DER", with_contents_hex("31020500"),
       "error: read CMS signature: pdf parse/edit failed: not a DER SEQUENCE (missing 0x30 tag)"},
      {"/Contents length past its end", with_contents_hex("3084ffffffff"),
       "error: read CMS signature: pdf parse/edit failed: DER length exceeds buffer"},
      {"/Contents indefinite value whose part runs past its end", with_contents_hex("30800484ffffffff"),
       "error: read CMS signature: pdf parse/edit failed: DER length exceeds buffer"},
      {"/Contents indefinite length on a primitive part", with_contents_hex("30800480"),
       "error: read CMS signature: pdf parse/edit failed: BER indefinite length on a primitive value"},
      {"/Contents indefinite values nested past any signature's depth", with_contents_hex([] {
         // Each "3080" opens a SEQUENCE of indefinite length, so forty of them make forty nested
         // values in 80 bytes. The zero digits that with_contents_hex puts behind them read as
         // end-of-contents marks, so the depth is what stops the reader, not a missing end.
         std::string hex;
         for (int i = 0; i < 40; ++i) hex += "3080";
         return hex;
       }()),
       "error: read CMS signature: pdf parse/edit failed: BER values nest too deeply"},
      {"not a PDF", "plain text", "error: parse PDF: couldn't parse input: no %PDF- header"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  // A failed EXPECT lets the loop go on, and the trace names the row, so one run shows each row
  // that differs.
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_command(c.pdf), c.expected);
  }
}

TEST(PdfSignatureVerifier, TamperedSignedBytesFailTheDigestNotTheCall) {
  SignedPdf copy = fixtures().p256;
  const size_t text = copy.bytes.find("(Signed text)");
  ASSERT_NE(text, std::string::npos);
  // Replaces one letter with another, so lengths and offsets hold and the digest is the first
  // thing that can notice.
  copy.bytes[text + 1] = 'X';
  auto report = verify_pdf_signature(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(copy.bytes.data()), copy.bytes.size()));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->found_signature);
  EXPECT_FALSE(report->message_digest_valid);
  // The CMS signature is made over the signed attributes, which carry the digest of the document.
  // Changing the page leaves those attributes intact, so the signature still verifies while the
  // digest no longer matches the bytes.
  EXPECT_TRUE(report->signature_valid);
  EXPECT_FALSE(report->content_verified);
  EXPECT_FALSE(report->trusted);
}

// openssl_verifies is "openssl cms -verify" judging |signed|'s CMS over its
// two signed ranges (certificate trust aside).
bool openssl_verifies(const SignedPdf& signed_pdf, const WorkDir& dir) {
  // Joins the bytes before and after the /Contents digits, which is the content the CMS was made
  // over when the range leaves out the digits alone. It does not read /ByteRange, so it suits
  // files from sign_pdf and not the standard layout.
  const std::string& b = signed_pdf.bytes;
  const size_t after = signed_pdf.contents_start + signed_pdf.contents_len;
  std::string content = b.substr(0, signed_pdf.contents_start) + b.substr(after);
  std::string cms;
  // Two hex digits make one byte, so "30" becomes 0x30. The condition i + 1 < after keeps the
  // second digit inside the string. Padding behind the CMS is decoded along with it.
  for (size_t i = signed_pdf.contents_start; i + 1 < after; i += 2)
    cms.push_back(static_cast<char>(std::stoi(b.substr(i, 2), nullptr, 16)));
  auto put = [&](const std::string& name, const std::string& data) {
    return write_new_private_file(dir.file(name),
                                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        .ok();
  };
  // A failed write also answers false, so a false result can mean that the tool was not run at
  // all.
  if (!put("content", content) || !put("cms.der", cms)) return false;
  // -binary stops openssl from rewriting line ends, which would change the digest. -content
  // supplies the detached data, and -noverify skips the certificate chain, which a self-signed
  // certificate could not satisfy.
  auto run = testing::run_tool({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir.file("cms.der"),
                                "-content", dir.file("content"), "-noverify", "-out", dir.file("verified")});
  return run.ok() && run->exit_code == 0;
}

// Signers that stream (NSS behind pdfsig, openssl -stream) write the CMS in
// BER with indefinite lengths: it verifies as its DER form does, every
// covered-bytes attack on it is refused as on DER, and a changed signed byte
// fails its digest. Each file's own signer's verifier agrees: pdfsig for
// pdfsig's file, openssl for openssl's (this pdfsig misreads the empty
// indefinite-length content info openssl streams as a digest mismatch).
TEST(PdfSignatureVerifier, BerSignaturesVerifyAsTheirDerFormDoes) {
  PdfPki& k = pdf_pki();
  const SignedPdf streamed =
      testing::sign_pdf(unsigned_pdf(), testing::openssl_cms_signer({k.signer(k.p256_cert, k.p256)}, "sha256", true));
  // Checks the premise of the test: were the signer to fall back to DER, the rows below would pass
  // and show nothing about indefinite lengths.
  ASSERT_EQ(streamed.bytes.substr(streamed.contents_start, 4), "3080") << "the CMS is not in BER";
  const std::string good = full_json(true, "Alice Signer", false, false, {kRevocation, kSelfAsserted, kNoTimestamp});
  for (const SignedCase& c : covered_bytes_rows(streamed, good)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_command(c.pdf), c.expected);
  }
  {
    auto dir = make_work_dir("veskar-sigtest-");
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(openssl_verifies(streamed, *dir));
  }

  const std::string by_pdfsig = testing::pdfsig_signed(unsigned_pdf(), k.signer(k.rsa2048_cert, k.rsa2048));
  ASSERT_FALSE(by_pdfsig.empty());
  ASSERT_NE(by_pdfsig.find("/Contents <3080"), std::string::npos) << "pdfsig wrote no BER CMS";
  // Takes its argument by value, so the original stays available for comparison. If the text is
  // missing it returns the file unchanged, and the ASSERT_EQ in the loop reports that.
  auto tampered = [](std::string pdf) {
    const size_t text = pdf.find("(Signed text)");
    if (text != std::string::npos) pdf[text + 1] = 'X';
    return pdf;
  };
  struct Signed {
    const char* name;
    std::string pdf;
    bool judged_by_pdfsig;
  } files[] = {{"openssl -stream", streamed.bytes, false}, {"pdfsig -add-signature", by_pdfsig, true}};
  for (const Signed& f : files) {
    SCOPED_TRACE(f.name);
    auto dir = make_work_dir("veskar-sigtest-");
    ASSERT_TRUE(dir.ok());
    // The unchanged pass proves that the file verifies at all; without it, the failure expected of
    // the changed one could have some other cause.
    for (const bool changed : {false, true}) {
      const std::string pdf = changed ? tampered(f.pdf) : f.pdf;
      ASSERT_EQ(changed, pdf != f.pdf) << "the signed text was not found";
      auto report =
          verify_pdf_signature(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
      ASSERT_TRUE(report.ok()) << report.error();
      EXPECT_EQ(report->content_verified, !changed);
      EXPECT_EQ(report->trusted, !changed);
      const std::string path = dir->file(changed ? "changed.pdf" : "signed.pdf");
      ASSERT_TRUE(write_new_private_file(
                      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()))
                      .ok());
      if (!f.judged_by_pdfsig) continue;
      auto run = testing::run_tool({"pdfsig", path});
      ASSERT_TRUE(run.ok()) << run.error();
      // Reads pdfsig's verdict from its text, and expects the sentence to be present for the
      // unchanged file and absent for the changed one.
      EXPECT_EQ(run->out.find("Signature is Valid.") != std::string::npos, !changed) << run->out << run->err;
    }
  }
}

// pdfsig hashes the signed attributes with the digest algorithm, so it
// cannot judge the P-384 form whose signature names SHA-384; the tool-made
// fixtures are its to judge.
TEST(PdfSignatureVerifier, PdfsigAgreesTheGoodFixturesAreValid) {
  PdfPki& k = pdf_pki();
  // The P-384 entry is signed with a SHA-384 digest, so digest and signature name the same hash
  // and pdfsig can follow it.
  const std::string good[] = {
      fixtures().p256.bytes,
      fixtures().standard.bytes,
      signed_with(testing::openssl_cms_signer({k.signer(k.rsa2048_cert, k.rsa2048)})),
      signed_with(testing::openssl_cms_signer({k.signer(k.p384_cert, k.p384)}, "sha384")),
  };
  for (const std::string& pdf : good) {
    auto dir = make_work_dir("veskar-sigtest-");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(
        write_new_private_file(dir->file("signed.pdf"),
                               std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()))
            .ok());
    auto run = testing::run_tool({"pdfsig", dir->file("signed.pdf")});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_NE(run->out.find("Signature is Valid."), std::string::npos) << run->out << run->err;
  }
}

TEST(PdfSignatureVerifier, QpdfMissingMakesASignedFileUnverified) {
  // The value is copied into a string because the pointer from getenv may stop being good once
  // setenv runs.
  const char* old = std::getenv("QPDF_BIN");
  const std::string saved = old != nullptr ? old : "";
  setenv("QPDF_BIN", "/nonexistent/qpdf", 1);
  const std::string signed_answer = run_command(fixtures().p256.bytes);
  const std::string unsigned_answer = run_command(unsigned_pdf());
  // A variable that was not set is removed again; leaving it as an empty string would be a
  // different state for later tests.
  if (old != nullptr)
    setenv("QPDF_BIN", saved.c_str(), 1);
  else
    unsetenv("QPDF_BIN");
  // Without qpdf the earlier revisions cannot be examined, so even the good fixture loses its
  // verdict. The unsigned file still gets the plain no-signature answer, not a warning.
  EXPECT_EQ(signed_answer, unverified_json(kUnreadable));
  EXPECT_EQ(unsigned_answer, kNoSignatureJson);
}

}  // namespace
}  // namespace veskar
