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
#include "seal/keystore_internal.hpp"
#include "signed_fixtures.hpp"
#include "test_pki.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/batch_manifest/manifest_commands.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/inspect/check_any.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/pdf/single_revision.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/seal/seal_v1.hpp"
#include "veskar/sign/pdf_signature.hpp"
#include "veskar/sign/signing_commands.hpp"

namespace veskar {
namespace {

using namespace std::chrono;
using testing::CertSpec;
using testing::KeyKind;
using testing::MemoryKeyring;

// Makes a view, not a copy: the string behind it must outlive each use of the span, so it must not
// be stored from a temporary.
std::span<const uint8_t> pipeline_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string text_of(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

// The version without a page has an empty page tree but is otherwise well formed, so the refusals
// it causes are about the missing page. The content is uncompressed, which lets a test find and
// alter "(Signed text)".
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

// The same fill byte gives the same keys each time. That is how the keys a Session hands out for
// 0x11 equal keys().here without being shared.
SealKeys seal_keys(uint8_t fill) {
  std::array<uint8_t, 32> seed{};
  seed.fill(fill);
  return std::move(derive_seal_keys(seed).value());
}

// here stands for the installation that signs and there for a different one. Declaration order
// matters: the identifiers read the seal keys above them, the certificates read the private keys,
// and v1 reads v1_seed.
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
  // Belongs to the same key as p256_cert, so a refusal can come from the dates alone.
  testing::X509Ptr expired_cert = testing::make_self_signed(
      p256.get(),
      CertSpec{.common_name = "Old Signer", .not_before_seconds = -60 * 86400, .not_after_seconds = -86400});
  // A seed of its own, used to seal version-1 inputs. A signed output must carry a different
  // version-1 key, which the outcomes test checks.
  std::array<uint8_t, 32> v1_seed = [] {
    std::array<uint8_t, 32> s{};
    s.fill(0x33);
    return s;
  }();
  Ed25519SigningKey v1 = Ed25519SigningKey::from_seed(v1_seed);
  testing::X509Ptr tsa_cert = testing::make_self_signed(
      p384.get(), CertSpec{.common_name = "Test TSA", .extended_key_usage = "critical,timeStamping", .serial = 11});
};

// Made on first use and kept for the whole program; Session's default arguments and the raw
// pointers passed to signers rely on it staying in place.
Keys& keys() {
  static Keys k;
  return k;
}

// The smallest report text that has the member the key comparison reads. The key goes in as it is,
// so a value with quotation marks would break the JSON.
std::string report_json(const std::string& key) { return R"({"signature":{"public_key":")" + key + R"("}})"; }

// A delivery as staging seals it: a real release report declaring |key|'s
// id, embedded as "veskar-audit.json" and sealed with |key|.
readback_testing::SealedDelivery delivery_sealed_with(const SealKeys& key) {
  // Both the identifier and the fingerprint are replaced before sealing, so the report names the
  // same key that seals the file. Leaving either at its default would make report and seal
  // disagree.
  report_testing::ReportArgs args = readback_testing::release_args(readback_testing::Built::Pass);
  args.seal.public_key = seal_key_id_hex(key);
  args.seal.fingerprint = seal_key_fingerprint(key);
  return readback_testing::seal_delivery(args, key);
}

// A version-1 output: a version-1 report recording |key| as its signing key
// embedded in |pdf|, followed by |key|'s version-1 tail.
std::string v1_output(const std::string& pdf, const Ed25519SigningKey& key) {
  // The values are fixed and stand for no real document; the two 64-character strings merely have
  // the length of a SHA-256 digest in hex. The signing key recorded further down is the one that
  // matters.
  Provenance provenance;
  provenance.veskar_version = "2.3.2";
  provenance.engine_version = "0.1.0";
  provenance.platform = "linux";
  provenance.decision_channel = "human-desktop";
  DocumentIdentity document{"contract.pdf", "contract-redacted.pdf", std::string(64, 'a'), std::string(64, 'b'),
                            "note"};
  AuditReport report =
      build_v1_report("2026-12-14T10:00:00Z", true, true, {}, {{0, {}, "t", "PII", {}}}, provenance, document);
  // The public key recorded here has to be the one that appends the tail below, and the signature
  // text itself stays empty.
  report.signature = SignatureBlock{"ed25519", hex_lower(key.public_key()), "", "covers"};
  // The report is embedded first and the tail added last. Embedding rewrites the file, so a tail
  // put on before it would no longer stand behind the bytes it was made for.
  const std::string attached =
      std::move(attach_to_pdf(pdf, "veskar-audit.json", "application/json", "", write_audit_v1(report)).value().bytes);
  return text_of(append_v1_seal(pipeline_bytes(attached), key));
}

// Inputs made once.
struct Inputs {
  // Each member may read those above it: own feeds own_report and own_sealed, own_sealed feeds
  // broken, and plain feeds the signed and encrypted variants. Reordering them would read strings
  // that are not yet built.
  std::string plain = plain_pdf();
  readback_testing::SealedDelivery own = delivery_sealed_with(keys().here);
  std::string own_report = own.report;
  std::string own_sealed = text_of(own.pdf);
  std::string other_sealed = text_of(delivery_sealed_with(keys().there).pdf);
  std::string v1_sealed = v1_output(plain, keys().v1);
  // Changes one letter after sealing, from "Hello" to "Jello". The length stays the same, so the
  // seal line still fits the file and only the sealed content disagrees.
  std::string broken = [this] {
    std::string b = own_sealed;
    b[b.find("(Hello report)") + 1] = 'J';
    return b;
  }();
  // qpdf takes the user password, the owner password and the key length in that order. A user
  // password that is not empty means the file cannot be opened without it.
  std::string encrypted =
      testing::qpdf_convert(testing::pdf_bytes(plain), {"--encrypt", "user", "owner", "256", "--"}).value();
  std::string signed_elsewhere =
      testing::sign_pdf(plain, testing::openssl_cms_signer({{keys().p256_cert.get(), keys().p256.get()}})).bytes;
  // A signature only an earlier revision still holds: the update turns the
  // signature dictionary into an empty one.
  std::string signed_earlier = [this] {
    // Takes sign_pdf's whole result rather than its bytes, because the update needs the object
    // number of the signature dictionary.
    testing::SignedPdf s =
        testing::sign_pdf(plain, testing::openssl_cms_signer({{keys().p256_cert.get(), keys().p256.get()}}));
    return testing::append_update(s.bytes, {{s.object_number, "<< >>"}});
  }();
  std::string no_pages = plain_pdf(false);
};

Inputs& inputs() {
  static Inputs i;
  return i;
}

// Selects how the seal key service answers in Session::sign: with the installation's keys, or with
// a keyring that refuses.
enum class Seeds { Here, Denied };

// Session: a private configuration folder, keyring and output folder.
struct Session {
  // dir comes first because out is built from it. Each Session has its own folder, keyring and
  // approvals, so one case cannot affect the next.
  WorkDir dir = std::move(make_work_dir("veskar-signpdf-").value());
  MemoryKeyring keyring;
  ApprovedWritePaths write_paths;
  std::string out = dir.file("signed.pdf");
  Seeds seeds = Seeds::Here;
  std::optional<std::string> tsa_url;

  // Stores the identity in the two places the signer reads, the certificate chain in the
  // configuration folder and the private key in the keyring. The caller must pass a matching pair.
  // The pointers default to the P-256 identity.
  explicit Session(const testing::X509Ptr* cert = &keys().p256_cert, const testing::PkeyPtr* key = &keys().p256) {
    mkdir(dir.file("config").c_str(), 0700);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any signing reads it.
    std::ofstream(dir.file("config/" + std::string(kCertChainFile))) << testing::pem_certificate(cert->get());
    keyring.put("app.veskar.pades-signing-key", "default", testing::pem_private_key(key->get()));
    // Approves the path that out holds at this moment. A test that assigns a new value to out
    // afterwards gets a path nobody approved.
    write_paths.files.with([&](PathSet& s) { s.insert(out); });
  }

  // Wires the real approval, registration and key code to this session's state. The callbacks
  // capture this, so they must not be kept beyond the session.
  Result<SignOutcome> sign(const std::string& pdf) {
    SigningServices services;
    // Two questions in order: was the path chosen at all, and does it hold a verified output that
    // must not be overwritten without a new choice. The first refusal is the one returned.
    services.approve_output = [this](std::string_view path) -> Status {
      if (Status ok = approve_write(write_paths, path); !ok) return ok;
      return refuse_verified_output_overwrite(write_paths, path);
    };
    // After this the path counts as a verified output, and the second check in approve_output
    // refuses it until it is chosen again.
    services.register_output = [this](std::string_view path) { register_verified_output(write_paths, path); };
    services.keys.config_dir = dir.file("config");
    services.keys.keyring = &keyring;
    services.seal_keys = [this]() -> Result<SealKeys, SealKeyError> {
      if (seeds == Seeds::Here) return seal_keys(0x11);
      // The real seal key store, on a keyring that denies the read.
      MemoryKeyring denying;
      // Set before the store is asked, so the refusal passes through the real key store code and
      // the test sees the message a user would. The keyring is local to the callback and outlives
      // the load, which ends with the return.
      denying.read_error = KeyringError{KeyringAnswer::Dismissed, "dismissed"};
      keystore_detail::SealKeyStore store;
      store.config_dir = dir.file("config");
      store.client = &denying;
      return keystore_detail::load_or_create_seal_key_with(store);
    };
    return sign_pdf({{pdf.begin(), pdf.end()}, out, tsa_url}, services);
  }

  // Tests for existence alone, so a partly written or empty file counts as written too.
  bool written() const { return access(out.c_str(), F_OK) == 0; }
  // Gives an empty string when the file is missing, as reading from a stream that failed to open
  // ends at once.
  std::string output() const {
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// Verdict: what the independent tools and our verifiers say of a file.
struct Verdict {
  // The flags start as failures, so a tool that cannot be run makes a positive expectation fail
  // instead of letting it pass. The seal text can also be "v1 invalid".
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
  // Starts as the whole file, so output from pdfsig that cannot be read shows up as a large tail
  // and not as full coverage, which would be 0.
  v.unsigned_tail = bytes.size();
  if (pdfsig.ok()) {
    // Takes the last number of the ranges line. From "Signed Ranges: [0 - 100], [200 - 300]" the
    // last " - " stands before 300, the text up to the bracket is "300", and a file of 512 bytes
    // has a tail of 212. Each search hands npos on when the one before it found nothing, so no
    // position is computed from a failed search.
    const size_t ranges = pdfsig->out.find("Signed Ranges: ");
    const size_t end = ranges == std::string::npos ? ranges : pdfsig->out.find("]\n", ranges);
    const size_t dash = end == std::string::npos ? end : pdfsig->out.rfind(" - ", end);
    if (dash != std::string::npos)
      v.unsigned_tail = bytes.size() - std::stoul(pdfsig->out.substr(dash + 3, end - dash - 3));
  }
  auto check = testing::qpdf_check(testing::pdf_file(path));
  v.qpdf_clean = check.ok() && check->clean();
  auto report = verify_pdf_signature(pipeline_bytes(bytes));
  // If the verifier returns an error, the report keeps its default state and the error text is
  // dropped; a test that needs the sentence asks the verifier itself.
  if (report.ok()) v.report = *report;
  // A seal that is present but does not hold gets its own word, so a case can tell a broken seal
  // from a missing one.
  const DetectedSeal seal = detect_seal(pipeline_bytes(bytes));
  if (std::holds_alternative<NoSeal>(seal))
    v.seal = "none";
  else if (const auto* s1 = std::get_if<V1Seal>(&seal))
    v.seal = s1->check && s1->check->valid ? "v1" : "v1 invalid";
  else if (std::holds_alternative<V2Seal>(seal))
    v.seal = seal_is_valid(seal) ? "v2" : "v2 invalid";
  else
    v.seal = "other";
  auto detach = testing::run_tool({"pdfdetach", "-list", path});
  if (detach.ok()) v.attachments = detach->out;
  return v;
}

// Asks whether the signature fits the bytes and leaves out trusted, which also weighs the
// certificate's dates and algorithms.
bool verified(const SignatureReport& r) {
  return r.found_signature && r.signature_valid && r.message_digest_valid && r.content_verified;
}

TEST(SignPdf, OutcomesByInput) {
  Inputs& in = inputs();
  Keys& k = keys();
  // report is set only where the earlier report survives and the new seal must bind it. A case
  // with seal "v2" and no report also requires that veskar-audit.json is absent.
  struct Case {
    const char* name;
    const std::string* pdf;
    Seeds seeds;
    std::vector<std::string> warnings;
    std::string seal;
    std::vector<std::string> attached;  // names pdfdetach lists
    std::optional<std::string> report;  // the report the new seal binds
  };
  // Built with the same function that words the refusal for the user, so the test follows its
  // wording and fixes the prefix and the two sentences passed in.
  const std::string denied_warning = "tamper-evidence seal not applied: " +
                                     keyring_denial_message("Veskar could not read its seal key",
                                                            "This document was sealed with a one-time key instead.");
  // Four paths show here. A plain file or the installation's own valid evidence gets a new
  // version-2 seal. A foreign seal is left in place and no new one is added. A version-1 report
  // leads to a version-1 tail behind the signature. When the seal key is denied, the document is
  // signed without a seal and the outcome says so.
  const Case cases[] = {
      {"plain PDF", &in.plain, Seeds::Here, {}, "v2", {"veskar-seal.env"}, std::nullopt},
      {"own sealed output",
       &in.own_sealed,
       Seeds::Here,
       {},
       "v2",
       {"veskar-audit.json", "veskar-seal.env"},
       in.own_report},
      // The earlier seal stays in the file, no longer valid; the warning says so.
      {"another install's seal",
       &in.other_sealed,
       Seeds::Here,
       {kDifferentKeyWarning},
       "v2 invalid",
       {"veskar-audit.json", "veskar-seal.env"},
       std::nullopt},
      {"report under a version-1 seal", &in.v1_sealed, Seeds::Here, {}, "v1", {"veskar-audit.json"}, std::nullopt},
      {"seed access denied", &in.plain, Seeds::Denied, {denied_warning}, "none", {}, std::nullopt},
      // Evidence that no longer holds goes before signing, and the user is told.
      {"broken evidence", &in.broken, Seeds::Here, {kEvidenceRemovedWarning}, "v2", {"veskar-seal.env"}, std::nullopt},
  };
  // A fresh Session for each case, since the output path is closed to further writes once a signed
  // file has been registered there.
  for (const Case& c : cases) {
    Session s;
    s.seeds = c.seeds;
    auto outcome = s.sign(*c.pdf);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->warnings, c.warnings) << c.name;
    // Compares the dumped text, so the order of the members is part of what is checked. warnings
    // is an empty array, not a missing member, when there is nothing to say.
    EXPECT_EQ(sign_outcome_json(*outcome).dump(), OrderedJson({{"output_path", s.out},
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
    // Catches any attachment with the product's prefix, so neither an envelope nor a report may be
    // left in a file that should have no seal.
    if (c.attached.empty()) {
      EXPECT_EQ(v.attachments.find("veskar-"), std::string::npos) << c.name;
    }
    // For the broken evidence this shows that the old report was taken out. Otherwise a new valid
    // seal would stand beside a report that no longer holds.
    if (c.seal == "v2" && !c.report) {
      EXPECT_EQ(v.attachments.find("veskar-audit.json"), std::string::npos) << c.name;
    }
    const std::string out = s.output();
    if (c.seal == "v2") {
      // The signature covers the tail: its range reaches the end of the file.
      const auto seal = detect_seal(pipeline_bytes(out));
      // Passes the original report text where one must survive, so the binding is checked against
      // those exact bytes and not just against some report being present.
      const auto binding = seal_binding(seal, c.report ? std::optional(pipeline_bytes(*c.report)) : std::nullopt);
      ASSERT_TRUE(binding.has_value()) << c.name;
      EXPECT_TRUE(binding->seal_ok) << c.name;
      EXPECT_EQ(binding->key, k.here_id) << c.name;
      // The signed output's own evidence proves it: a later plain save keeps it.
      EXPECT_EQ(classify_own_evidence(pipeline_bytes(out)), OwnEvidence::intact) << c.name;
      // Together with the next check this shows a complete seal line at the end: it starts on a
      // line of its own and the file stops with its newline.
      EXPECT_EQ(out.substr(out.size() - 1), "\n");
      EXPECT_NE(out.rfind("\n%%VESKAR-SEAL v2 "), std::string::npos);
    }
    if (c.seal == "v1") {
      const auto check = check_v1_seal(pipeline_bytes(out));
      // Asserted before the pointer-like access below, which would be undefined if no version-1
      // seal had been found.
      ASSERT_TRUE(check.has_value());
      // The install's version-1 key, not the one that sealed the input.
      EXPECT_NE(check->public_key, hex_lower(k.v1.public_key())) << c.name;
    }
    // A registered verified output: writing there again needs a new choice.
    EXPECT_FALSE(refuse_verified_output_overwrite(s.write_paths, s.out).ok()) << c.name;
  }
}

// One row for each key type, with the timestamp asked for in the P-256 row only, so a stamp that
// turned up in the others would be noticed.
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
    // Without a URL the request carries no time-stamp service, and both the outcome and the
    // verifier must then report no timestamp.
    if (c.stamped) s.tsa_url = tsa.url();
    auto outcome = s.sign(inputs().plain);
    ASSERT_TRUE(outcome.ok()) << c.algorithm << ": " << outcome.error();
    EXPECT_EQ(key_algorithm_name(outcome->key_algorithm), c.algorithm);
    EXPECT_EQ(outcome->timestamped, c.stamped);
    const Verdict v = judge(s.out);
    EXPECT_TRUE(v.pdfsig_valid) << c.algorithm;
    // A version-2 seal is put in before signing, so the signature covers it and nothing follows
    // the ranges, whatever the key type and with a timestamp as well.
    EXPECT_EQ(v.unsigned_tail, 0u) << c.algorithm;
    EXPECT_TRUE(verified(v.report)) << c.algorithm;
    // The outcome's own claim was checked above; here the verifier has to find the token in the
    // file as well.
    EXPECT_EQ(v.report.has_timestamp, c.stamped) << c.algorithm;
    EXPECT_EQ(v.seal, "v2") << c.algorithm;
  }
}

TEST(SignPdf, RefusalsWriteNothing) {
  Inputs& in = inputs();
  Session first;
  auto signed_once = first.sign(in.plain);
  ASSERT_TRUE(signed_once.ok()) << signed_once.error();
  // Copied into a string, so the cases below do not depend on the first session's file.
  const std::string signed_by_us = first.output();
  struct Case {
    const char* name;
    const std::string* pdf;
    std::string expected;
    Seeds seeds = Seeds::Here;
  };
  // The missing page is met at different steps. With seal keys available, sealing needs a page
  // first and its error wraps the message. With the keys denied, sealing is skipped, and placing
  // the signature is the first step that fails. The signed file with denied keys shows that an
  // earlier signature is refused whatever the seal does.
  const std::string no_page = "page 0 out of range";
  const Case cases[] = {
      {"signed by this pipeline", &signed_by_us, kAlreadySignedSentence},
      {"signed elsewhere", &in.signed_elsewhere, kAlreadySignedSentence},
      {"signed elsewhere, sealing refused", &in.signed_elsewhere, kAlreadySignedSentence, Seeds::Denied},
      {"signed only in an earlier revision", &in.signed_earlier, kAlreadySignedSentence},
      {"password-protected", &in.encrypted, kEncryptedInputSentence},
      {"no pages, sealing", &in.no_pages,
       "seal the signed document: Embed(\"pdf parse/edit failed: " + no_page + "\")"},
      {"no pages, no seal", &in.no_pages, "embed signature placeholder: pdf parse/edit failed: " + no_page,
       Seeds::Denied},
  };
  for (const Case& c : cases) {
    Session s;
    s.seeds = c.seeds;
    auto outcome = s.sign(*c.pdf);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error(), c.expected) << c.name;
    // A refusal must leave no file behind, as a user could take a leftover for the signed
    // document.
    EXPECT_FALSE(s.written()) << c.name;
  }
}

TEST(SignPdf, RefusalsBeforeTheDocument) {
  {
    Session s;
    // The constructor approved the earlier value of out, so this new name was never chosen and the
    // write has to be refused.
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
    // The window moves with the time of the run, so its text is taken from the certificate instead
    // of being written out here.
    const auto validity = certificate_validity(keys().expired_cert.get());
    const std::string prefix = "the signing certificate's validity window (" + utc_time_text(validity->not_before) +
                               " to " + utc_time_text(validity->not_after) + ") does not include the signing time (";
    // Position 0 makes rfind a test for a prefix. The signing time that follows cannot be
    // predicted, so the rest of the sentence is checked by a separate search.
    EXPECT_EQ(outcome.error().rfind(prefix, 0), 0u) << outcome.error();
    EXPECT_NE(outcome.error().find(" UTC) \u2014 re-import a current certificate"), std::string::npos);
    EXPECT_FALSE(s.written());
  }
  {
    Session s;
    // A scheme other than the web's is refused by name, with no attempt to reach the host.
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
  // Replaces one letter in place, so the ranges still fit and the signature is still found; only
  // the digest can give the change away.
  out[out.find("(Signed text)") + 1] = 'X';
  const std::string tampered = s.dir.file("tampered.pdf");
  // Saved under a second name, so the signed original stays as it was. The temporary stream closes
  // the file before judge opens it.
  std::ofstream(tampered, std::ios::binary) << out;
  const Verdict v = judge(tampered);
  EXPECT_FALSE(v.pdfsig_valid);
  EXPECT_TRUE(v.report.found_signature);
  EXPECT_FALSE(v.report.message_digest_valid);
  EXPECT_FALSE(v.report.content_verified);
}

// ---- Every verdict is about all of a file's bytes --------------------------------

// Entry: the program's entry point a row asks.
enum class Entry { Proof, Check, Seal, Verify, Sign, FolderRun };

// Time, build and key are fixed, so a verdict depends on the document alone. The key is separate
// from the seal and signing keys above.
CheckContext check_context() {
  std::array<uint8_t, 32> seed{};
  seed.fill(0x44);
  return CheckContext{.veskar_version = "5.0.1",
                      .checked_at = "2026-12-15T06:00:00Z",
                      .file_name = std::string("input.pdf"),
                      .check_key = Ed25519SigningKey::from_seed(seed),
                      .build_sha = std::string(40, '0')};
}

// answer_of asks |entry| about |pdf| and writes its verdict in a few words
// (a refusal or an error with its sentence); |tsa_url| is the time-stamp
// service a signing row names.
std::string answer_of(Entry entry, const std::string& pdf, const std::optional<std::string>& tsa_url) {
  // Each branch reduces a different result type to text, so one table can put the same file to
  // several entry points. There is no default branch, which lets the compiler point out an Entry
  // value that is added and not handled.
  switch (entry) {
    case Entry::Proof: {
      auto proof = prove_single_revision(pdf);
      return proof.ok() ? "single revision" : proof.error().message;
    }
    case Entry::Check: {
      auto out = recheck_pdf(pipeline_bytes(pdf), check_context());
      if (!out.ok()) return "error: " + out.error();
      // All states other than SafeToSend become one answer; a row here cannot tell them apart.
      return out->state == CheckState::SafeToSend ? "Safe to Send" : "not Safe to Send";
    }
    case Entry::Seal: {
      const DetectedSeal seal = detect_seal(pipeline_bytes(pdf));
      if (const auto* v2 = std::get_if<V2Seal>(&seal)) {
        // The reason is added to an invalid seal, so a row also fixes why it was refused. A
        // missing reason leaves the text after the colon empty.
        return seal_is_valid(seal) ? "v2 valid" : "v2 invalid: " + v2->outcome.error.value_or("");
      }
      if (const auto* v1 = std::get_if<V1Seal>(&seal)) return v1->check && v1->check->valid ? "v1 valid" : "v1 invalid";
      return std::holds_alternative<NoSeal>(seal) ? "no seal" : "unrecognised seal";
    }
    case Entry::Verify: {
      auto answer = verify_signature(VerifySignatureArgs{std::vector<uint8_t>(pdf.begin(), pdf.end())});
      if (!answer.ok()) return "error: " + answer.error();
      std::string out = answer->at("trusted").get<bool>() ? "trusted" : "not trusted";
      if (answer->at("has_timestamp").get<bool>()) out += ", timestamped";
      // Picks out the three warnings that the covered-bytes rows are about. The standing notes,
      // such as the one on revocation, would otherwise have to be repeated in every row.
      for (const auto& w : answer->at("warnings")) {
        const std::string text = w.get<std::string>();
        if (text == kOtherImprintSentence || text == kUnreadableSentence || text == kSeveralSignaturesSentence) {
          out += "; " + text;
        }
      }
      return out;
    }
    case Entry::Sign: {
      Session session;
      session.tsa_url = tsa_url;
      auto outcome = session.sign(pdf);
      if (outcome.ok()) return outcome->timestamped ? "signed, timestamped" : "signed";
      // A refusal that still left a file gets a different opening, so a row expecting "refused: "
      // also checks that nothing was written.
      return (session.written() ? "written, yet refused: " : "refused: ") + outcome.error();
    }
    case Entry::FolderRun: {
      // Runs the batch check's jobs on the calling thread, so the answer is complete when the call
      // returns.
      batch::CallerThreadJobs jobs;
      return batch::output_attachments_clean(jobs, batch::envelope_proof, pipeline_bytes(pdf)) ? "clean" : "not clean";
    }
  }
  return {};
}

// Files the table is asked about, made once.
struct CoveredFiles {
  // A page drawing |text| in Helvetica, as object 11.
  static std::string page_pdf(const std::string& text) {
    // The text goes between the parentheses of a PDF string as it is, so it must not contain
    // unbalanced parentheses or backslashes. Fixing the content at object 11 lets an update redraw
    // the page by replacing that one object.
    testing::FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
        .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
        .object(10,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                "/Contents 11 0 R >>")
        .stream(11, "", "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET");
    return pdf.xref_table().trailer().startxref().str();
  }
  // Draws with the same operators as page_pdf, so a replaced page looks like one made that way.
  // /Length must equal the stream's size: 31 bytes of operators plus the text, so "Quarterly
  // statement of account" with 30 characters gives 61.
  static std::string content_object(const std::string& text) {
    const std::string data = "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  }
  // |signed_pdf|'s version-1 tail made to end in a carriage return, then an
  // update written with carriage returns only: by line feeds, all of it sits
  // on the tail's own line.
  static std::string tail_then_update(std::string tailed) {
    // Overwrites the last byte instead of adding one, so the length stays the same until the
    // update is appended. The input must already carry a tail.
    tailed.back() = '\r';
    return testing::append_update(tailed, {{41, "<< /Type /Annot /Subtype /Text /Contents (added later) >>"}}, "\r");
  }
  static std::string v1_tailed(const std::string& pdf) {
    return text_of(append_v1_seal(pipeline_bytes(pdf), keys().v1));
  }

  static constexpr const char* kSealLine = "%%VESKAR-SEAL v2 1234 16384\n";
  // The counterpart to hidden_update: its visible text is the same but it has one revision, so a
  // differing verdict comes from the hidden content and not from the text.
  std::string clean_page = page_pdf("Quarterly statement of account");
  // The account number, a seal line that looks like the end of the file, and
  // an update that draws the page without it.
  std::string hidden_update = testing::append_update(page_pdf("Account 4417 1234 5678 9113") + kSealLine,
                                                     {{11, content_object("Quarterly statement of account")}});
  // The update comes after the seal line. The sealed bytes themselves are unchanged, so this asks
  // whether a seal is accepted when it no longer ends the file.
  std::string sealed_then_update = testing::append_update(inputs().own_sealed, {{900, "<< /Added true >>"}});
  // Signing an input with a version-1 report gives an output with a version-1 tail, which the tail
  // rows need. EXPECT is used because the ASSERT macros return without a value and cannot stand in
  // a lambda that returns a string.
  std::string own_signed = [] {
    Session s;
    auto outcome = s.sign(inputs().v1_sealed);
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return s.output();
  }();
  // Inserted before the final byte, so the token lands on the tail's own line. It adds 2 bytes,
  // turning the 212-byte tail into 214.
  std::string own_signed_extra_token = std::string(own_signed).insert(own_signed.size() - 1, " x");
  // Must stay above standard_gap_byte_more, which copies it while the members are being
  // initialised.
  testing::SignedPdf standard =
      testing::sign_standard_layout(testing::openssl_cms_signer({{keys().p256_cert.get(), keys().p256.get()}}));
  std::string standard_gap_byte_more = [this] {
    testing::SignedPdf copy = standard;
    // open is the position of '<' and close is one past '>', so the standard gap runs from open to
    // close. Ending the first range at open - 1 leaves one further byte unsigned and makes the gap
    // contents_len + 3 long, an odd number.
    const int64_t open = static_cast<int64_t>(copy.contents_start) - 1;
    const int64_t close = static_cast<int64_t>(copy.contents_start + copy.contents_len) + 1;
    const int64_t range[4] = {0, open - 1, close, static_cast<int64_t>(copy.bytes.size()) - close};
    testing::set_byte_range(copy, range);
    return copy.bytes;
  }();
  std::string other_imprint =
      testing::sign_standard_layout(
          testing::with_timestamp(testing::openssl_cms_signer({{keys().p256_cert.get(), keys().p256.get()}}),
                                  {keys().tsa_cert.get(), keys().p384.get()}, testing::TokenFlaw::OtherImprint))
          .bytes;
  // A signature whose object the reader cannot load: its header is spoilt.
  std::string unreadable_signature = [] {
    testing::SignedPdf s =
        testing::sign_pdf(inputs().plain, testing::openssl_cms_signer({{keys().p256_cert.get(), keys().p256.get()}}));
    // Turns "N 0 obj" into "N 0 obk" without changing the length, so all offsets still point to
    // the right places and this one object cannot be parsed.
    const std::string header = std::to_string(s.object_number) + " 0 obj";
    s.bytes.replace(s.bytes.find(header) + header.size() - 1, 1, "k");
    return s.bytes;
  }();
  // A signature added after more revisions than are read, and taken out by
  // the next update.
  std::string signed_past_the_bound = [] {
    // The 34 filler updates rewrite one object and carry no signature. The signature then lives in
    // a single revision and the last update empties it, so the newest state of the file shows
    // none. Signing must be refused because not all revisions were read.
    std::string pdf = inputs().plain;
    for (int i = 0; i < 34; ++i) pdf = testing::append_update(pdf, {{41, "<< /Update " + std::to_string(i) + " >>"}});
    pdf = testing::append_update(pdf, {{42, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <3000> >>"}});
    return testing::append_update(pdf, {{42, "<< >>"}});
  }();
};

TEST(CoveredBytes, NoVerdictPassesBytesNobodySignedOrChecked) {
  Inputs& in = inputs();
  const CoveredFiles f;
  testing::TsaChain chain = testing::make_tsa_chain();
  testing::LoopbackTsa tsa(chain);
  // Applies to each answer of this local service, but only the row that passes its URL makes a
  // request.
  tsa.answer(testing::TsaAnswer{.body = testing::TsaAnswer::Body::AlteredImprint});
  // Takes off the 212-byte version-1 tail, which leaves the point where the signature's ranges
  // end. The expected errors name this length as the covered part.
  const size_t own_covered = f.own_signed.size() - 212;
  const std::string prior = "trailer carries /Prev \u2014 a prior incremental revision survived";
  // The rows hold pointers to the files, so the strings they name must live until the loop is
  // done. The same name may appear several times, once for each entry point that is asked.
  struct Row {
    const char* name;
    const std::string* pdf;
    Entry entry;
    std::string expected;
    std::optional<std::string> tsa_url = std::nullopt;
  };
  const std::string own_tail_update = CoveredFiles::tail_then_update(f.own_signed);
  const std::string standard_tail_update = CoveredFiles::tail_then_update(CoveredFiles::v1_tailed(f.standard.bytes));
  // The expected numbers follow from the files: with the extra token, own_covered bytes of
  // own_covered + 214 are covered. Where a tail is spoilt, the verifier gives the uncovered-bytes
  // error and seal detection calls the seal invalid, so neither accepts what the other refuses.
  // Good files stand among the refused ones to show that the checks do not simply refuse
  // everything.
  const Row rows[] = {
      // A seal line that is not the file's own last line hides nothing.
      {"seal line between two revisions", &f.hidden_update, Entry::Proof, prior},
      {"seal line between two revisions", &f.hidden_update, Entry::Check, "not Safe to Send"},
      {"the same page in one revision", &f.clean_page, Entry::Check, "Safe to Send"},
      {"own sealed output", &in.own_sealed, Entry::Proof, "single revision"},
      {"own sealed output", &in.own_sealed, Entry::Seal, "v2 valid"},
      {"own sealed output", &in.own_sealed, Entry::FolderRun, "clean"},
      {"own sealed output, then an update", &f.sealed_then_update, Entry::Proof, prior},
      {"own sealed output, then an update", &f.sealed_then_update, Entry::Seal,
       "v2 invalid: content follows the seal tail \u2014 the seal does not end the file"},
      {"own sealed output, then an update", &f.sealed_then_update, Entry::FolderRun, "not clean"},
      {"own output changed since it was sealed", &in.broken, Entry::FolderRun, "not clean"},
      // After a signature's ranges, only a version-1 tail exactly as written.
      {"own signed and sealed output", &f.own_signed, Entry::Verify, "trusted"},
      {"own signed and sealed output", &f.own_signed, Entry::Seal, "v1 valid"},
      {"own signed output, tail then CR and an update", &own_tail_update, Entry::Verify,
       testing::uncovered_error(own_covered, own_tail_update.size())},
      {"own signed output, tail then CR and an update", &own_tail_update, Entry::Seal, "v1 invalid"},
      {"own signed output, tail with one more token", &f.own_signed_extra_token, Entry::Verify,
       testing::uncovered_error(own_covered, own_covered + 214)},
      {"own signed output, tail with one more token", &f.own_signed_extra_token, Entry::Seal, "v1 invalid"},
      {"independent signer, tail then CR and an update", &standard_tail_update, Entry::Verify,
       testing::uncovered_error(f.standard.bytes.size(), standard_tail_update.size())},
      // The standard layout leaves out the whole /Contents string, no more.
      {"independent signer, standard layout", &f.standard.bytes, Entry::Verify, "trusted"},
      {"independent signer, gap with one byte more", &f.standard_gap_byte_more, Entry::Verify,
       "error: /ByteRange gap has an odd byte length \u2014 not a well-formed /Contents hex-digit run"},
      // A time-stamp token counts for the signature value it stamps only.
      {"time-stamp token for another imprint", &f.other_imprint, Entry::Verify,
       std::string("trusted; ") + kOtherImprintSentence},
      {"time-stamp authority stamping another imprint", &in.plain, Entry::Sign,
       "refused: PAdES timestamp: the time-stamp authority's token does not stamp this signature's value (its "
       "message imprint is not the SHA-256 of the signature) \u2014 check the timestamp URL and network connection",
       tsa.url()},
      // A signature the reader cannot see is still not signed over.
      {"signature in an object that cannot be read", &f.unreadable_signature, Entry::Sign,
       std::string("refused: ") + kUnreadableInputSentence},
      {"signature past the revisions that are read", &f.signed_past_the_bound, Entry::Sign,
       std::string("refused: ") + kUnreadableInputSentence},
      {"plain document", &in.plain, Entry::Sign, "signed"},
  };
  // EXPECT and the trace together let the whole table run and name each row that fails.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer_of(row.entry, *row.pdf, row.tsa_url), row.expected);
  }
  // poppler's pdfsig judges the independent signer's file as we do.
  auto dir = make_work_dir("veskar-covered-");
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(write_new_private_file(dir->file("standard.pdf"), pipeline_bytes(f.standard.bytes)).ok());
  auto pdfsig = testing::run_tool({"pdfsig", dir->file("standard.pdf")});
  ASSERT_TRUE(pdfsig.ok()) << pdfsig.error();
  EXPECT_NE(pdfsig->out.find("Signature is Valid."), std::string::npos) << pdfsig->out;
  // pdfsig prints this when the gap holds the whole /Contents string with its brackets, which is
  // why it is asked of the standard layout and not of this pipeline's own output.
  EXPECT_NE(pdfsig->out.find("Total document signed"), std::string::npos) << pdfsig->out;
}

TEST(SignPdf, ReportKeyMatches) {
  // The identifier is a run of one letter, so id + "a" has it as a prefix. That row shows that the
  // whole value is compared.
  const std::string id(96, 'a');
  struct Case {
    std::optional<std::string> report;
    bool matches;
  };
  // No report at all counts as a match, since nothing contradicts the key. A report that exists
  // has to name the key as a string, exactly once, in well-formed JSON; a number, a repeated
  // member or trailing text gives false and not an error.
  const Case cases[] = {{std::nullopt, true},
                        {report_json(id), true},
                        {report_json(id + "a"), false},
                        {R"({"signature":{"public_key":5}})", false},
                        // A key named twice, or bytes after the report, refuse it.
                        {R"({"signature":{"public_key":")" + id + R"(","public_key":"b"}})", false},
                        {R"({"signature":{"public_key":")" + id + R"("}} x)", false},
                        {"not json", false}};
  for (const Case& c : cases) {
    // The span borrows the text held by the case, which lives through the call. The message prints
    // the report itself, because these cases have no names.
    EXPECT_EQ(report_key_matches(c.report ? std::optional(pipeline_bytes(*c.report)) : std::nullopt, id), c.matches)
        << c.report.value_or("none");
  }
}

}  // namespace
}  // namespace veskar
