// sign_pdf end to end: inputs, identities and keyrings to outcomes, each
// output judged by poppler's pdfsig, qpdf --check, pdfdetach -list, our
// signature verifier and seal detection. Outputs land in a private folder
// approved through the real approval state.
#include "veskar/sign/sign_pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "loopback_tsa.hpp"
#include "memory_keyring.hpp"
#include "readback_fixtures.hpp"
#include "run_tool.hpp"
#include "seal_v2/keystore_internal.hpp"
#include "signed_fixtures.hpp"
#include "test_pki.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/audit_v1.hpp"
#include "veskar/engine/attach.hpp"
#include "veskar/seal_v1.hpp"
#include "veskar/seal_v2/detect.hpp"
#include "veskar/seal_v2/mint.hpp"
#include "veskar/shell/approved_paths.hpp"
#include "veskar/sign/pdf_signature.hpp"

namespace veskar {
namespace {

using namespace std::chrono;
using testing::CertSpec;
using testing::KeyKind;
using testing::MemoryKeyring;

std::span<const uint8_t> pipeline_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text_of(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

std::string plain_pdf(bool with_page = true) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  if (with_page) {
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
        .stream(4, "", "BT /F1 12 Tf 72 720 Td (Signed text) Tj ET");
  } else {
    pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  }
  return pdf.xref_table().trailer().startxref().str();
}

SealKeys seal_keys(uint8_t fill) {
  std::array<uint8_t, 32> seed{};
  seed.fill(fill);
  return std::move(derive_seal_keys(seed).value());
}

struct Keys {
  SealKeys here = seal_keys(0x11);
  SealKeys there = seal_keys(0x22);
  std::string here_id = seal_key_id_hex(here);
  std::string there_id = seal_key_id_hex(there);
  testing::PkeyPtr p256 = testing::make_key(KeyKind::P256);
  testing::PkeyPtr rsa = testing::make_key(KeyKind::Rsa, 2048);
  testing::PkeyPtr p384 = testing::make_key(KeyKind::P384);
  testing::X509Ptr p256_cert = testing::make_self_signed(p256.get(), CertSpec{.common_name = "Alice Signer"});
  testing::X509Ptr rsa_cert = testing::make_self_signed(rsa.get(), CertSpec{.common_name = "RSA Signer"});
  testing::X509Ptr p384_cert = testing::make_self_signed(p384.get(), CertSpec{.common_name = "P384 Signer"});
  testing::X509Ptr expired_cert = testing::make_self_signed(
      p256.get(), CertSpec{.common_name = "Old Signer", .not_before_seconds = -60 * 86400, .not_after_seconds = -86400});
  std::array<uint8_t, 32> v1_seed = [] {
    std::array<uint8_t, 32> s{};
    s.fill(0x33);
    return s;
  }();
  Ed25519SigningKey v1 = Ed25519SigningKey::from_seed(v1_seed);
};

Keys& keys() {
  static Keys k;
  return k;
}

std::string report_json(const std::string& key) { return R"({"signature":{"public_key":")" + key + R"("}})"; }

// A delivery as staging seals it: a real release report declaring |key|'s
// id, embedded as "veskar-audit.json" and sealed with |key|.
readback_testing::SealedDelivery delivery_sealed_with(const SealKeys& key) {
  report_testing::ReportArgs args = readback_testing::release_args(readback_testing::Built::Pass);
  args.seal.public_key = seal_key_id_hex(key);
  args.seal.fingerprint = seal_key_fingerprint(key);
  return readback_testing::seal_delivery(args, key);
}

// A version-1 output: a version-1 report recording |key| as its signing key
// embedded in |pdf|, followed by |key|'s version-1 tail.
std::string v1_output(const std::string& pdf, const Ed25519SigningKey& key) {
  Provenance provenance;
  provenance.veskar_version = "2.3.2";
  provenance.engine_version = "0.1.0";
  provenance.platform = "linux";
  provenance.decision_channel = "human-desktop";
  DocumentIdentity document{"contract.pdf", "contract-redacted.pdf", std::string(64, 'a'), std::string(64, 'b'),
                            "note"};
  AuditReport report = build_v1_report("2026-12-14T10:00:00Z", true, true, {},
                                       {{0, {}, "t", "PII", {}}}, provenance, document);
  report.signature = SignatureBlock{"ed25519", hex_lower(key.public_key()), "", "covers"};
  const std::string attached =
      std::move(attach_to_pdf(pdf, "veskar-audit.json", "application/json", "", write_audit_v1(report)).value().bytes);
  return text_of(append_v1_seal(pipeline_bytes(attached), key));
}

// Inputs made once.
struct Inputs {
  std::string plain = plain_pdf();
  readback_testing::SealedDelivery own = delivery_sealed_with(keys().here);
  std::string own_report = own.report;
  std::string own_sealed = text_of(own.pdf);
  std::string other_sealed = text_of(delivery_sealed_with(keys().there).pdf);
  std::string v1_sealed = v1_output(plain, keys().v1);
  std::string broken = [this] {
    std::string b = own_sealed;
    b[b.find("(Hello report)") + 1] = 'J';
    return b;
  }();
  std::string encrypted =
      testing::qpdf_convert(testing::pdf_bytes(plain), {"--encrypt", "user", "owner", "256", "--"}).value();
  std::string signed_elsewhere =
      testing::sign_pdf(plain, testing::openssl_cms_signer({{keys().p256_cert.get(), keys().p256.get()}})).bytes;
  // A signature only an earlier revision still holds: the update turns the
  // signature dictionary into an empty one.
  std::string signed_earlier = [this] {
    testing::SignedPdf s = testing::sign_pdf(plain, testing::openssl_cms_signer({{keys().p256_cert.get(),
                                                                                  keys().p256.get()}}));
    return testing::append_update(s.bytes, {{s.object_number, "<< >>"}});
  }();
  std::string no_pages = plain_pdf(false);
};

Inputs& inputs() {
  static Inputs i;
  return i;
}

enum class Seeds { Here, Denied };

// Session: a private configuration folder, keyring and output folder.
struct Session {
  WorkDir dir = std::move(make_work_dir("veskar-signpdf-").value());
  MemoryKeyring keyring;
  ApprovedWritePaths write_paths;
  std::string out = dir.file("signed.pdf");
  Seeds seeds = Seeds::Here;
  std::optional<std::string> tsa_url;

  explicit Session(const testing::X509Ptr* cert = &keys().p256_cert, const testing::PkeyPtr* key = &keys().p256) {
    mkdir(dir.file("config").c_str(), 0700);
    std::ofstream(dir.file("config/" + std::string(kCertChainFile))) << testing::pem_certificate(cert->get());
    keyring.put("app.veskar.pades-signing-key", "default", testing::pem_private_key(key->get()));
    write_paths.files.with([&](PathSet& s) { s.insert(out); });
  }

  Result<SignOutcome> sign(const std::string& pdf) {
    SigningServices services;
    services.approve_output = [this](std::string_view path) -> Status {
      if (Status ok = approve_write(write_paths, path); !ok) return ok;
      return refuse_verified_output_overwrite(write_paths, path);
    };
    services.register_output = [this](std::string_view path) { register_verified_output(write_paths, path); };
    services.keys.config_dir = dir.file("config");
    services.keys.keyring = &keyring;
    services.seal_keys = [this]() -> Result<SealKeys, SealKeyError> {
      if (seeds == Seeds::Here) return seal_keys(0x11);
      // The real seal key store, on a keyring that denies the read.
      MemoryKeyring denying;
      denying.read_error = KeyringError{KeyringAnswer::Dismissed, "dismissed"};
      keystore_detail::SealKeyStore store;
      store.config_dir = dir.file("config");
      store.client = &denying;
      return keystore_detail::load_or_create_seal_key_with(store);
    };
    return sign_pdf({{pdf.begin(), pdf.end()}, out, tsa_url}, services);
  }

  bool written() const { return access(out.c_str(), F_OK) == 0; }
  std::string output() const {
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// Verdict: what the independent tools and our verifiers say of a file.
struct Verdict {
  bool pdfsig_valid = false;
  size_t unsigned_tail = 0;  // bytes after the signed ranges
  bool qpdf_clean = false;
  SignatureReport report;
  std::string seal;  // "none", "v1", "v2", "v2 invalid", "other"
  std::string attachments;
};

Verdict judge(const std::string& path) {
  Verdict v;
  auto pdfsig = testing::run_tool({"pdfsig", path});
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // pdfsig's own "Total document signed" wants the brackets of /Contents
  // outside the ranges; this layout signs them and leaves out only the
  // digits, so where the ranges end is read from its "Signed Ranges" line.
  v.pdfsig_valid = pdfsig.ok() && pdfsig->out.find("Signature is Valid.") != std::string::npos;
  v.unsigned_tail = bytes.size();
  if (pdfsig.ok()) {
    const size_t ranges = pdfsig->out.find("Signed Ranges: ");
    const size_t end = ranges == std::string::npos ? ranges : pdfsig->out.find("]\n", ranges);
    const size_t dash = end == std::string::npos ? end : pdfsig->out.rfind(" - ", end);
    if (dash != std::string::npos) v.unsigned_tail = bytes.size() - std::stoul(pdfsig->out.substr(dash + 3, end - dash - 3));
  }
  auto check = testing::qpdf_check(testing::pdf_file(path));
  v.qpdf_clean = check.ok() && check->clean();
  auto report = verify_pdf_signature(pipeline_bytes(bytes));
  if (report.ok()) v.report = *report;
  const DetectedSeal seal = detect_seal(pipeline_bytes(bytes));
  if (std::holds_alternative<NoSeal>(seal)) v.seal = "none";
  else if (const auto* s1 = std::get_if<V1Seal>(&seal)) v.seal = s1->check && s1->check->valid ? "v1" : "v1 invalid";
  else if (std::holds_alternative<V2Seal>(seal)) v.seal = seal_is_valid(seal) ? "v2" : "v2 invalid";
  else v.seal = "other";
  auto detach = testing::run_tool({"pdfdetach", "-list", path});
  if (detach.ok()) v.attachments = detach->out;
  return v;
}

bool verified(const SignatureReport& r) {
  return r.found_signature && r.signature_valid && r.message_digest_valid && r.content_verified;
}

TEST(SignPdf, OutcomesByInput) {
  Inputs& in = inputs();
  Keys& k = keys();
  struct Case {
    const char* name;
    const std::string* pdf;
    Seeds seeds;
    std::vector<std::string> warnings;
    std::string seal;
    std::vector<std::string> attached;  // names pdfdetach lists
    std::optional<std::string> report;  // the report the new seal binds
  };
  const std::string denied_warning =
      "tamper-evidence seal not applied: " +
      keyring_denial_message("Veskar could not read its seal key", "This document was sealed with a one-time key instead.");
  const Case cases[] = {
      {"plain PDF", &in.plain, Seeds::Here, {}, "v2", {"veskar-seal.env"}, std::nullopt},
      {"own sealed output", &in.own_sealed, Seeds::Here, {}, "v2", {"veskar-audit.json", "veskar-seal.env"},
       in.own_report},
      // The earlier seal stays in the file, no longer valid; the warning says so.
      {"another install's seal", &in.other_sealed, Seeds::Here, {kDifferentKeyWarning}, "v2 invalid",
       {"veskar-audit.json", "veskar-seal.env"}, std::nullopt},
      {"report under a version-1 seal", &in.v1_sealed, Seeds::Here, {}, "v1", {"veskar-audit.json"}, std::nullopt},
      {"seed access denied", &in.plain, Seeds::Denied, {denied_warning}, "none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Session s;
    s.seeds = c.seeds;
    auto outcome = s.sign(*c.pdf);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->warnings, c.warnings) << c.name;
    EXPECT_EQ(sign_outcome_json(*outcome).dump(),
              OrderedJson({{"output_path", s.out},
                           {"signer_common_name", "Alice Signer"},
                           {"key_algorithm", "Ecdsa(Secp256r1)"},
                           {"timestamped", false},
                           {"warnings", c.warnings}})
                  .dump())
        << c.name;
    const Verdict v = judge(s.out);
    EXPECT_TRUE(v.pdfsig_valid) << c.name;
    // Only a version-1 tail (212 bytes) may follow the signed ranges.
    EXPECT_EQ(v.unsigned_tail, c.seal == "v1" ? 212u : 0u) << c.name;
    EXPECT_TRUE(v.qpdf_clean) << c.name;
    EXPECT_TRUE(verified(v.report)) << c.name;
    EXPECT_EQ(v.seal, c.seal) << c.name;
    for (const std::string& name : c.attached) EXPECT_NE(v.attachments.find(name), std::string::npos) << c.name;
    if (c.attached.empty()) {
      EXPECT_EQ(v.attachments.find("veskar-"), std::string::npos) << c.name;
    }
    const std::string out = s.output();
    if (c.seal == "v2") {
      // The signature covers the tail: its range reaches the end of the file.
      const auto seal = detect_seal(pipeline_bytes(out));
      const auto binding = seal_binding(seal, c.report ? std::optional(pipeline_bytes(*c.report)) : std::nullopt);
      ASSERT_TRUE(binding.has_value()) << c.name;
      EXPECT_TRUE(binding->seal_ok) << c.name;
      EXPECT_EQ(binding->key, k.here_id) << c.name;
      EXPECT_EQ(out.substr(out.size() - 1), "\n");
      EXPECT_NE(out.rfind("\n%%VESKAR-SEAL v2 "), std::string::npos);
    }
    if (c.seal == "v1") {
      const auto check = check_v1_seal(pipeline_bytes(out));
      ASSERT_TRUE(check.has_value());
      // The install's version-1 key, not the one that sealed the input.
      EXPECT_NE(check->public_key, hex_lower(k.v1.public_key())) << c.name;
    }
    // A registered verified output: writing there again needs a new choice.
    EXPECT_FALSE(refuse_verified_output_overwrite(s.write_paths, s.out).ok()) << c.name;
  }
}

TEST(SignPdf, KeyAlgorithmsAndTimestamp) {
  Keys& k = keys();
  testing::TsaChain chain = testing::make_tsa_chain();
  testing::LoopbackTsa tsa(chain);
  struct Case {
    const testing::X509Ptr* cert;
    const testing::PkeyPtr* key;
    const char* algorithm;
    bool stamped;
  };
  const Case cases[] = {{&k.rsa_cert, &k.rsa, "Rsa", false},
                        {&k.p384_cert, &k.p384, "Ecdsa(Secp384r1)", false},
                        {&k.p256_cert, &k.p256, "Ecdsa(Secp256r1)", true}};
  for (const Case& c : cases) {
    Session s(c.cert, c.key);
    if (c.stamped) s.tsa_url = tsa.url();
    auto outcome = s.sign(inputs().plain);
    ASSERT_TRUE(outcome.ok()) << c.algorithm << ": " << outcome.error();
    EXPECT_EQ(key_algorithm_name(outcome->key_algorithm), c.algorithm);
    EXPECT_EQ(outcome->timestamped, c.stamped);
    const Verdict v = judge(s.out);
    EXPECT_TRUE(v.pdfsig_valid) << c.algorithm;
    EXPECT_EQ(v.unsigned_tail, 0u) << c.algorithm;
    EXPECT_TRUE(verified(v.report)) << c.algorithm;
    EXPECT_EQ(v.report.has_timestamp, c.stamped) << c.algorithm;
    EXPECT_EQ(v.seal, "v2") << c.algorithm;
  }
}

TEST(SignPdf, RefusalsWriteNothing) {
  Inputs& in = inputs();
  Session first;
  auto signed_once = first.sign(in.plain);
  ASSERT_TRUE(signed_once.ok()) << signed_once.error();
  const std::string signed_by_us = first.output();
  struct Case {
    const char* name;
    const std::string* pdf;
    std::string expected;
    Seeds seeds = Seeds::Here;
  };
  const std::string no_page = "page 0 out of range";
  const Case cases[] = {
      {"signed by this pipeline", &signed_by_us, kAlreadySignedSentence},
      {"signed elsewhere", &in.signed_elsewhere, kAlreadySignedSentence},
      {"signed elsewhere, sealing refused", &in.signed_elsewhere, kAlreadySignedSentence, Seeds::Denied},
      {"signed only in an earlier revision", &in.signed_earlier, kAlreadySignedSentence},
      {"password-protected", &in.encrypted, kEncryptedInputSentence},
      {"broken evidence", &in.broken, kBrokenEvidenceRefusal},
      {"no pages, sealing", &in.no_pages, "seal the signed document: Embed(\"pdf parse/edit failed: " + no_page + "\")"},
      {"no pages, no seal", &in.no_pages, "embed signature placeholder: pdf parse/edit failed: " + no_page,
       Seeds::Denied},
  };
  for (const Case& c : cases) {
    Session s;
    s.seeds = c.seeds;
    auto outcome = s.sign(*c.pdf);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error(), c.expected) << c.name;
    EXPECT_FALSE(s.written()) << c.name;
  }
}

TEST(SignPdf, RefusalsBeforeTheDocument) {
  {
    Session s;
    s.out = s.dir.file("not-chosen.pdf");
    auto outcome = s.sign(inputs().plain);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "write refused: this path was not approved via an OS save dialog in this session");
    EXPECT_FALSE(s.written());
  }
  {
    Session s(&keys().expired_cert, &keys().p256);
    auto outcome = s.sign(inputs().plain);
    ASSERT_FALSE(outcome.ok());
    const auto validity = certificate_validity(keys().expired_cert.get());
    const std::string prefix = "the signing certificate's validity window (" + utc_time_text(validity->not_before) +
                               " to " + utc_time_text(validity->not_after) + ") does not include the signing time (";
    EXPECT_EQ(outcome.error().rfind(prefix, 0), 0u) << outcome.error();
    EXPECT_NE(outcome.error().find(" UTC) \u2014 re-import a current certificate"), std::string::npos);
    EXPECT_FALSE(s.written());
  }
  {
    Session s;
    s.tsa_url = "ftp://tsa.example/";
    auto outcome = s.sign(inputs().plain);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "TSA URL must use HTTPS, got scheme 'ftp'");
  }
}

// A byte changed inside the signed ranges breaks the signature for pdfsig
// and for our verifier alike.
TEST(SignPdf, ATamperedByteFailsEveryJudge) {
  Session s;
  ASSERT_TRUE(s.sign(inputs().plain).ok());
  std::string out = s.output();
  out[out.find("(Signed text)") + 1] = 'X';
  const std::string tampered = s.dir.file("tampered.pdf");
  std::ofstream(tampered, std::ios::binary) << out;
  const Verdict v = judge(tampered);
  EXPECT_FALSE(v.pdfsig_valid);
  EXPECT_TRUE(v.report.found_signature);
  EXPECT_FALSE(v.report.message_digest_valid);
  EXPECT_FALSE(v.report.content_verified);
}

TEST(SignPdf, ReportKeyMatches) {
  const std::string id(96, 'a');
  struct Case {
    std::optional<std::string> report;
    bool matches;
  };
  const Case cases[] = {{std::nullopt, true},
                        {report_json(id), true},
                        {report_json(id + "a"), false},
                        {R"({"signature":{"public_key":5}})", false},
                        {"not json", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(report_key_matches(c.report ? std::optional(pipeline_bytes(*c.report)) : std::nullopt, id), c.matches)
        << c.report.value_or("none");
  }
}

}  // namespace
}  // namespace veskar
