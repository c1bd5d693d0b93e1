// Embedded-report verification: a report is believed only through the seal
// of the file that carries it. Version-1 reports against seal bindings (a
// trusted key, one differing in case, legacy builds, an untrusted report with
// a source); version-2 reports on outputs sealed as deliveries are; the seal
// v2 sentences; and the own-evidence classes of real files.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "readback_fixtures.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/outputs/embedded_report.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mod.hpp"
#include "veskar/views/verify_views.hpp"

namespace veskar {
namespace {

using readback_testing::Built;
using readback_testing::SealedDelivery;

// These bytes are hashed into the reports built below as their input digest. Passing the same text
// as the source therefore gives a match, and passing any other text gives a mismatch.
constexpr std::string_view kEmbeddedSource = "the source document";
constexpr std::string_view kEmbeddedV1Key = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
constexpr std::string_view kEmbeddedV1Fingerprint = "4e:5d:70:0f:2c:5a:cc:2d:b0:62:6e:e3:87:55:1c:6e";

// The view points into the vector and owns nothing, so the vector must outlive it and must not be
// resized while the view is in use.
std::string_view embedded_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

AuditReport embedded_v1_report(std::string version, std::optional<std::string> key) {
  Provenance provenance;
  provenance.veskar_version = std::move(version);
  provenance.engine_version = "0.1.0";
  provenance.platform = "linux";
  provenance.decision_channel = "human-desktop";
  DocumentIdentity document{"contract.pdf", "contract-redacted.pdf", sha256_hex(kEmbeddedSource), std::string(64, 'b'),
                            "note"};
  // The two regions begin with 0 and 2 and both carry "PII". The tests expect a region count of 2,
  // a page count of 2 and a PII tally of 2, so the page count is not the highest number plus one,
  // which would be 3.
  AuditReport r = build_v1_report("2026-12-14T10:00:00Z", true, true, {"a warning the report makes"},
                                  {{0, {}, "t", "PII", {}}, {2, {}, "t", "PII", {}}}, provenance, document);
  // Without a key the report has no signature block at all, which differs from a block with an
  // empty key. The fingerprint is the same whatever key is passed, so the cases vary by the key
  // alone.
  if (key) r.signature = SignatureBlock{"ed25519", *key, std::string(kEmbeddedV1Fingerprint), "covers"};
  return r;
}

// Makes the binding by hand, so the version-1 cases can combine any key with a good or failed seal
// without sealing a PDF.
SealBinding embedded_v1_binding(std::string key, bool seal_ok = true) {
  return SealBinding{std::move(key), std::string(kEmbeddedV1Fingerprint), seal_ok};
}

TEST(EmbeddedReport, VersionOneIsTrustedOnlyThroughItsSeal) {
  const std::string key(kEmbeddedV1Key);
  // The key is lower-case hex with letters in it, so upper-casing gives a string that denotes the
  // same bytes but does not compare equal.
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string untrusted(kUntrustedSealLine), suppressed(kSuppressedComparisonLine), caution(kLegacyCautionLine),
      own = "a warning the report makes";

  // An empty binding stands for a file without a seal, and an empty source means no comparison was
  // asked for. An empty expected match means no answer was given, which is not the same as false.
  struct Case {
    const char* name;
    std::string version;
    std::optional<std::string> report_key;
    std::optional<SealBinding> binding;
    std::optional<std::string_view> source;
    bool trusted;
    bool legacy;
    std::vector<std::string> warnings;
    std::optional<bool> matches;
    bool reliance;
  };
  // Trust needs a seal that verifies and a recorded key equal to the seal's, letter case included.
  // A trusted report from before the gate version keeps its claims but gains a caution ahead of
  // its own warning. An untrusted one with a source also gets the line saying the comparison was
  // suppressed, even when the digest would match. A source that differs does not by itself set the
  // reliance notice.
  const Case cases[] = {
      {"trusted, source matches",
       "2.3.2",
       key,
       embedded_v1_binding(key),
       kEmbeddedSource,
       true,
       false,
       {own},
       true,
       false},
      {"trusted, another source",
       "2.3.2",
       key,
       embedded_v1_binding(key),
       "other bytes",
       true,
       false,
       {own},
       false,
       false},
      {"a key differing only in case",
       "2.3.2",
       key,
       embedded_v1_binding(upper),
       std::nullopt,
       false,
       false,
       {untrusted},
       std::nullopt,
       true},
      {"recorded by 2.3.1",
       "2.3.1",
       key,
       embedded_v1_binding(key),
       std::nullopt,
       true,
       true,
       {caution, own},
       std::nullopt,
       true},
      {"no version recorded",
       "",
       key,
       embedded_v1_binding(key),
       std::nullopt,
       true,
       true,
       {caution, own},
       std::nullopt,
       true},
      {"an unparseable version",
       "x",
       key,
       embedded_v1_binding(key),
       std::nullopt,
       true,
       true,
       {caution, own},
       std::nullopt,
       true},
      {"the gate version itself",
       "2.3.2-beta.2",
       key,
       embedded_v1_binding(key),
       std::nullopt,
       true,
       false,
       {own},
       std::nullopt,
       false},
      {"the pre-release before the gate",
       "2.3.2-beta.1",
       key,
       embedded_v1_binding(key),
       std::nullopt,
       true,
       true,
       {caution, own},
       std::nullopt,
       true},
      {"untrusted with a source whose digest matches",
       "2.3.2",
       key,
       embedded_v1_binding(upper),
       kEmbeddedSource,
       false,
       false,
       {untrusted, suppressed},
       std::nullopt,
       true},
      {"a seal that does not verify",
       "2.3.2",
       key,
       embedded_v1_binding(key, false),
       std::nullopt,
       false,
       false,
       {untrusted},
       std::nullopt,
       true},
      {"no seal",
       "2.3.2",
       key,
       std::nullopt,
       kEmbeddedSource,
       false,
       false,
       {untrusted, suppressed},
       std::nullopt,
       true},
      {"a report without a signature",
       "2.3.2",
       std::nullopt,
       embedded_v1_binding(key),
       std::nullopt,
       false,
       false,
       {untrusted},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditReport report = embedded_v1_report(c.version, c.report_key);
    // The PDF text can be a bare header because the seal's findings arrive through the binding
    // argument.
    auto verified = verify_embedded_report(write_audit_v1(report), "%PDF-1.7", c.source, c.binding);
    // Distrust is not an error: the call succeeds for every row, and the outcome is read from the
    // members.
    ASSERT_TRUE(verified.ok()) << verified.error();
    const AuditVerification& v = *verified;
    // Recorded facts are copied whether or not the seal holds.
    EXPECT_TRUE(v.found_report);
    EXPECT_TRUE(v.schema_supported);
    EXPECT_EQ(v.report_schema, "veskar.audit/v1");
    EXPECT_EQ(v.created_at, "2026-12-14T10:00:00Z");
    EXPECT_EQ(v.region_count, 2u);
    EXPECT_EQ(v.page_count, 2u);
    EXPECT_EQ(v.summary_by_reason, (std::map<std::string, uint64_t>{{"PII", 2}}));
    EXPECT_EQ(v.veskar_version, c.version);
    EXPECT_EQ(v.output_filename, "contract-redacted.pdf");
    EXPECT_EQ(v.input_sha256, sha256_hex(kEmbeddedSource));
    EXPECT_EQ(v.signature_public_key, c.report_key);
    EXPECT_FALSE(v.audit_v2_recognized);
    EXPECT_FALSE(v.audit_v2_view || v.audit_v2_overall || v.user_verdict || v.audit_v2_seal_valid);
    // The fingerprint is that of the seal, so it is reported even when the report is not trusted,
    // and it is absent when there is no binding.
    EXPECT_EQ(v.seal_fingerprint, c.binding ? std::optional<std::string>(kEmbeddedV1Fingerprint) : std::nullopt);
    // The verdict members carry the report's claims only when trusted.
    EXPECT_EQ(v.seal_valid, c.trusted);
    EXPECT_EQ(v.all_passed, c.trusted);
    EXPECT_EQ(v.metadata_scrubbed, c.trusted);
    EXPECT_EQ(v.decision_channel, c.trusted ? std::optional<std::string>("human-desktop") : std::nullopt);
    EXPECT_EQ(v.legacy_unbound_verdict, c.legacy);
    EXPECT_EQ(v.warnings, c.warnings);
    // The report's own warnings change place with trust. A trusted report has them in the main
    // list, and an untrusted one has them here, apart from what the verifier itself says.
    EXPECT_EQ(v.report_warnings, c.trusted ? std::vector<std::string>{} : std::vector<std::string>{own});
    EXPECT_EQ(v.input_matches_source, c.matches);
    // The notice appears for an untrusted report and also for a trusted one from before the gate,
    // so a verifying seal alone does not keep it away.
    EXPECT_EQ(v.reliance_not_safe, c.reliance ? std::optional<std::string>(kRelianceNotSafe) : std::nullopt);
  }
}

TEST(EmbeddedReport, SignPathGateOrdersVersions) {
  // The flag is true for versions before 2.3.2-beta.2 and for text that does not parse, including
  // the leading zero in 02.3.2. Numbers compare as numbers: beta.10 comes after beta.2, and 10.0.0
  // after 2.3.2, though text order would say otherwise. Build metadata does not make a version
  // earlier, and surrounding Unicode spaces are ignored.
  const std::pair<std::string_view, bool> cases[] = {
      {"2.3.1", true},
      {"", true},
      {"x", true},
      {" \t", true},
      {"2.3.2-beta.1", true},
      {"2.3.2-beta", true},
      {"2.3.2-alpha.9", true},
      {"02.3.2", true},
      {"2.3.2-beta.2", false},
      {"2.3.2", false},
      {"2.3.2-beta.10", false},
      {"2.4.0", false},
      {"2.3.2+build.1", false},
      {"\u00a02.3.2\u2003", false},
      {"10.0.0", false},
  };
  for (const auto& [version, before] : cases) EXPECT_EQ(sealed_before_sign_path_gate(version), before) << version;
}

TEST(EmbeddedReport, OnlyAParseFailureFailsTheVerification) {
  auto refused = verify_embedded_report(R"({"x":1})", "%PDF-1.7", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.ok());
  // The object is seven characters long, and the missing field is noticed at its closing brace,
  // hence column 7.
  EXPECT_EQ(refused.error(), "parse audit report envelope: missing field `schema` at line 1 column 7");

  // Another schema is recorded, not refused; none of its claims is read.
  auto other = verify_embedded_report(R"({"schema":"veskar.audit/v3","all_passed":true})", "%PDF-1.7", kEmbeddedSource,
                                      embedded_v1_binding(std::string(kEmbeddedV1Key)));
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_TRUE(other->found_report);
  EXPECT_EQ(other->report_schema, "veskar.audit/v3");
  // The JSON claims all_passed is true and a binding was supplied, yet the flags stay false,
  // because an unknown schema gives the claim no agreed meaning.
  EXPECT_FALSE(other->schema_supported || other->seal_valid || other->all_passed || other->audit_v2_recognized);
  EXPECT_EQ(other->warnings,
            std::vector<std::string>{"unsupported audit report schema veskar.audit/v3; no report claims were trusted"});
  // This tests that the optional is empty; one holding false would fail the check. A source was
  // passed in, but there is no trusted digest to compare it with.
  EXPECT_FALSE(other->input_matches_source);
  EXPECT_FALSE(other->seal_fingerprint);
  EXPECT_EQ(other->reliance_not_safe, std::string(kRelianceNotSafe));
}

// Deliveries sealed as staging seals them; the passed one records the digest
// of kEmbeddedSource as its input.
const SealedDelivery& embedded_delivery(Built verdict) {
  // The map keeps its elements in place as it grows, so references given out earlier stay valid
  // while other verdicts are added.
  static std::map<Built, SealedDelivery> made;
  auto it = made.find(verdict);
  if (it == made.end()) {
    report_testing::ReportArgs args = readback_testing::release_args(verdict);
    // Has to be set before sealing, since the seal binds the report that records it. It is set for
    // each verdict built here, which is why the version-2 test expects a source match even for the
    // unsafe and technical_fail deliveries.
    args.document.input_sha256 = sha256_hex(kEmbeddedSource);
    it = made.emplace(verdict, readback_testing::seal_delivery(args)).first;
  }
  return it->second;
}

std::optional<SealBinding> embedded_binding_of(const SealedDelivery& d) {
  // Reads the seal from the delivered PDF and ties it to the report text, so the version-2 cases
  // use a real seal where the version-1 cases use a hand-made binding.
  return seal_binding(detect_seal(d.pdf), seal_v2::as_bytes(d.report));
}

// A report claiming pass while its checks say unsafe, sealed all the same: the
// key gate holds, validation does not.
const SealedDelivery& embedded_false_claim() {
  static const SealedDelivery made = [] {
    Json tree = *parse_json(embedded_delivery(Built::Unsafe).report);
    // The claim is changed before the report is sealed. Changing it afterwards would break the
    // seal, and the test would then stop at the key gate without reaching validation of the
    // contents.
    tree["release_check"]["overall"] = "pass";
    return readback_testing::seal_report(report_testing::plain_pdf(), write_report_json(tree));
  }();
  return made;
}

TEST(EmbeddedReport, VersionTwoIsShownOnlyOnceValidated) {
  const std::string v2_line = unsupported_schema_line("veskar.audit/v2");
  const std::string fingerprint = seal_key_fingerprint(readback_testing::seal_keys());
  struct Case {
    Built built;
    Overall overall;
    CheckState state;
    bool blocking;
  };
  // A technical_fail report still verifies here and is shown as CannotVerify without blocking,
  // whereas verify_sealed_delivery refuses to publish the same verdict.
  for (const Case& c : std::vector<Case>{
           {Built::Pass, Overall::Pass, CheckState::SafeToSend, false},
           {Built::ReviewRequired, Overall::ReviewRequired, CheckState::NeedsReview, false},
           {Built::Unsafe, Overall::Unsafe, CheckState::NeedsReview, true},
           {Built::TechnicalFail, Overall::TechnicalFail, CheckState::CannotVerify, false},
       }) {
    SCOPED_TRACE(overall_display_name(c.overall));
    const SealedDelivery& d = embedded_delivery(c.built);
    auto v = verify_embedded_report(d.report, embedded_text(d.pdf), kEmbeddedSource, embedded_binding_of(d));
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_TRUE(v->found_report && v->audit_v2_recognized);
    EXPECT_EQ(v->report_schema, "veskar.audit/v2");
    // These members stay false even for a passing version-2 report. Its verdict is carried by the
    // audit_v2 members and user_verdict, so code that reads just the older members cannot take it
    // for a pass.
    EXPECT_FALSE(v->schema_supported || v->seal_valid || v->all_passed);
    EXPECT_EQ(v->warnings, std::vector<std::string>{v2_line});
    EXPECT_EQ(v->audit_v2_seal_valid, true);
    // The error is dereferenced for the message, which is evaluated only when the check fails, and
    // in that case the optional does hold a value.
    EXPECT_FALSE(v->audit_v2_validation_error) << *v->audit_v2_validation_error;
    EXPECT_EQ(v->audit_v2_overall, c.overall);
    EXPECT_EQ(v->user_verdict, c.state);
    EXPECT_EQ(v->blocking, c.blocking);
    EXPECT_EQ(v->input_matches_source, true);
    EXPECT_EQ(v->seal_fingerprint, fingerprint);
    ASSERT_TRUE(v->audit_v2_view && v->audit_v2_release_check);
    EXPECT_EQ(v->audit_v2_view->state, c.state);
    EXPECT_EQ(v->audit_v2_view->blocking, c.blocking);
    EXPECT_EQ(v->audit_v2_view->not_checked.back().text, kVerifyNote);
    EXPECT_EQ(v->audit_v2_release_check->overall, c.overall);
    // The notice is absent for SafeToSend alone. A report that validates but needs review still
    // carries it.
    EXPECT_EQ(v->reliance_not_safe,
              c.state == CheckState::SafeToSend ? std::nullopt : std::optional<std::string>(kRelianceNotSafe));
  }

  const SealedDelivery& passed = embedded_delivery(Built::Pass);
  const std::string_view pdf = embedded_text(passed.pdf);
  // Starts from the delivery's real binding and replaces nothing but the key, so the refusal is
  // down to the key comparison.
  SealBinding other_key = *embedded_binding_of(passed);
  other_key.key = std::string(96, 'e');
  const SealedDelivery& false_claim = embedded_false_claim();
  struct Refused {
    const char* name;
    std::string report;
    std::string_view pdf;
    std::optional<SealBinding> binding;
    // Whether the seal and key check passed, separately from whether the report was accepted. The
    // false claim is the row where the first holds and the second does not.
    bool key_gate;
    UnverifiableReason reason;
    std::string error;  // its start
  };
  for (const Refused& c : std::vector<Refused>{
           {"the key gate fails", passed.report, pdf, other_key, false, UnverifiableReason::invalid_seal,
            "audit v2 untrusted: the report's recorded key does not match the seal"},
           {"no seal", passed.report, pdf, std::nullopt, false, UnverifiableReason::invalid_seal,
            "audit v2 untrusted: the delivered file carries no seal"},
           {"only validation fails", false_claim.report, embedded_text(false_claim.pdf),
            embedded_binding_of(false_claim), true, UnverifiableReason::unverifiable_report, ""},
       }) {
    SCOPED_TRACE(c.name);
    auto v = verify_embedded_report(c.report, c.pdf, kEmbeddedSource, c.binding);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_TRUE(v->audit_v2_recognized);
    EXPECT_EQ(v->audit_v2_seal_valid, c.key_gate);
    ASSERT_TRUE(v->audit_v2_validation_error);
    // The expected text is a prefix, and for the validation row it is empty, which matches any
    // message. For that row the assertion above, that an error is present, does the work.
    EXPECT_TRUE(v->audit_v2_validation_error->starts_with(c.error)) << *v->audit_v2_validation_error;
    EXPECT_FALSE(v->audit_v2_overall);
    EXPECT_EQ(v->user_verdict, CheckState::CannotVerify);
    EXPECT_EQ(v->blocking, false);
    // The report records the digest of this very source, yet no match is given, because a refused
    // report's digest is not evidence of anything.
    EXPECT_FALSE(v->input_matches_source);
    EXPECT_FALSE(v->audit_v2_release_check);
    // The view must equal the one built from the PDF and the reason alone, so nothing from the
    // refused report can show up in it.
    EXPECT_EQ(v->audit_v2_view, unverifiable_report_view(c.pdf, c.reason));
    EXPECT_EQ(v->reliance_not_safe, std::string(kRelianceNotSafe));
  }
}

SealV2Outcome embedded_outcome(SealVerdict verdict) {
  SealV2Outcome o;
  o.verdict = verdict;
  o.legs = {{1, LegResult::valid}, {2, LegResult::valid}};
  o.key_fingerprint = "seal-fingerprint";
  o.key_id = std::string(96, 'c');
  // The binding is the lower-case hex SHA-384 of the report's bytes. An attachment holding "the
  // bound report" therefore matches, and one holding "another report" does not.
  o.report_binding = hex_lower(sha384(seal_v2::as_bytes("the bound report")));
  o.policy_epoch = 7;
  return o;
}

TEST(EmbeddedReport, SealV2StatusSentencesComeFirstInOrder) {
  AuditVerification base;
  base.warnings = {"an earlier warning"};
  const AttachmentRead bound = AttachmentBytes{"the bound report"};
  const AttachmentRead other = AttachmentBytes{"another report"};

  SealV2Outcome excluded = embedded_outcome(SealVerdict::valid);
  excluded.excludes_signature_value = true;
  AuditVerification v = apply_seal_v2_status(base, V2Seal{excluded}, bound);
  EXPECT_EQ(v.warnings, (std::vector<std::string>{"Seal (v2): the seal covers this document except its "
                                                  "digital-signature value — check the digital signature separately",
                                                  "an earlier warning"}));
  EXPECT_EQ(v.seal_version, "v2");
  EXPECT_EQ(v.seal_verdict, SealVerdict::valid);
  EXPECT_EQ(v.seal_legs, excluded.legs);
  EXPECT_EQ(v.policy_epoch, 7u);
  // The starting verification had no fingerprint, so the seal's is filled in. The broken case
  // below starts with one and must keep it.
  EXPECT_EQ(v.seal_fingerprint, "seal-fingerprint");
  EXPECT_FALSE(v.seal_era_label);

  SealV2Outcome broken = embedded_outcome(SealVerdict::invalid);
  broken.error = "the digest differs";
  // One of the two legs is now unchecked, which gives the count of 1 in the expected sentence.
  broken.legs[1].result = LegResult::not_checked;
  broken.notes = {"a note of detection"};
  AuditVerification kept = base;
  kept.seal_fingerprint = "the report's fingerprint";
  v = apply_seal_v2_status(kept, V2Seal{broken}, other);
  // The order is fixed: the verdict, then unchecked signatures, then detection notes, then the
  // report binding, and last the warnings that were there before.
  EXPECT_EQ(v.warnings, (std::vector<std::string>{
                            "Seal (v2) broken — this file was changed after sealing: the digest differs",
                            "Seal (v2): 1 signature(s) use an algorithm this version of Veskar cannot check; they "
                            "were not verified",
                            "a note of detection",
                            "Seal (v2): the embedded audit report is not the one this seal was made over — no report "
                            "claim is trusted",
                            "an earlier warning"}));
  EXPECT_EQ(v.seal_fingerprint, "the report's fingerprint");

  // Each verdict's sentence, and the report binding judged from how the
  // attachment read.
  SealV2Outcome no_binding = embedded_outcome(SealVerdict::policy_insufficient);
  // With no binding in the seal, an attached report cannot be tied to it and is called out. If no
  // report is attached either, there is nothing to say about one.
  no_binding.report_binding.reset();
  // This outcome and the next set no error text, so their sentences end in the fallback words
  // "unsupported" and "verification failed". The broken outcome above shows the error in that
  // place instead.
  SealV2Outcome unsupported = embedded_outcome(SealVerdict::unsupported);
  SealV2Outcome failed = embedded_outcome(SealVerdict::invalid);
  struct Case {
    const char* name;
    SealV2Outcome outcome;
    AttachmentRead report;
    std::vector<std::string> sentences;
  };
  // A bound report that is absent and one that was refused give the same sentence, since in
  // neither case are there bytes to compare with the binding.
  for (const Case& c : std::vector<Case>{
           {"valid, the bound report", embedded_outcome(SealVerdict::valid), bound, {}},
           {"no report binding, a report",
            no_binding,
            bound,
            {"Seal (v2): the signatures check out, but this seal does not meet the current requirement",
             "Seal (v2): the embedded audit report is not bound to this seal — no report claim is trusted"}},
           {"no report binding, no report",
            no_binding,
            AttachmentAbsent{},
            {"Seal (v2): the signatures check out, but this seal does not meet the current requirement"}},
           {"a bound report that is absent",
            unsupported,
            AttachmentAbsent{},
            {"Seal (v2) uses features this version of Veskar cannot check: unsupported",
             "Seal (v2): this seal names an audit report that cannot be read (missing or ambiguous) — no report "
             "claim is trusted"}},
           {"a bound report that is refused",
            failed,
            AttachmentRefused{"two of them"},
            {"Seal (v2) broken — this file was changed after sealing: verification failed",
             "Seal (v2): this seal names an audit report that cannot be read (missing or ambiguous) — no report "
             "claim is trusted"}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = c.sentences;
    expected.emplace_back("an earlier warning");
    EXPECT_EQ(apply_seal_v2_status(base, V2Seal{c.outcome}, c.report).warnings, expected);
  }

  // A version-1 seal is labelled and nothing else; no seal changes nothing.
  v = apply_seal_v2_status(base, V1Seal{}, bound);
  AuditVerification labelled = base;
  labelled.seal_era_label = "classical-era seal (v1)";
  // Comparing the whole structure proves that no other member moved, the warnings included.
  EXPECT_EQ(v, labelled);
  // The input here already carries the version-1 label and the result equals the unlabelled base,
  // so a file without a seal has an earlier label cleared.
  EXPECT_EQ(apply_seal_v2_status(labelled, NoSeal{}, bound), base);
}

TEST(EmbeddedReport, OwnEvidenceClasses) {
  const std::string& plain = report_testing::plain_pdf();
  const SealedDelivery& passed = embedded_delivery(Built::Pass);
  const SealedDelivery& unsafe = embedded_delivery(Built::Unsafe);

  // Attaches content under the seal's attachment name without sealing the file, which leaves a
  // seal attachment that nothing in the file backs.
  auto orphan = attach_to_pdf(plain, kSealAttachmentName, "application/octet-stream", "", "envelope");
  ASSERT_TRUE(orphan) << engine_error_text(orphan.error());
  auto rewritten = testing::qpdf_convert(testing::pdf_bytes(passed.pdf), {}, true);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  std::vector<uint8_t> changed_page = passed.pdf;
  // The search works because the page text is stored as plain bytes in this fixture. Replacing one
  // letter keeps every offset and length, so the PDF structure still holds and only the sealed
  // content differs.
  const size_t at = embedded_text(changed_page).find("Hello report");
  ASSERT_NE(at, std::string_view::npos);
  changed_page[at] = 'J';
  // Sealed with no report given, to separate the state of the seal from the presence of a report.
  auto seal_only = seal_pdf_v2(seal_v2::as_bytes(plain), readback_testing::seal_keys(), std::nullopt);
  ASSERT_TRUE(seal_only.ok());

  // A version-1 output: its report records the tail's key.
  const Ed25519SigningKey v1 = readback_testing::v1_key();
  // The report is attached first because the seal is computed over the finished bytes. The signing
  // key is the same each time and just the recorded key varies, so the second version-1 row fails
  // on the key comparison alone.
  const auto v1_output = [&](const std::string& recorded_key) {
    auto attached = attach_to_pdf(plain, kAuditAttachmentName, "application/json", "",
                                  write_audit_v1(embedded_v1_report("2.3.2", recorded_key)));
    // An EXPECT is used because the fatal ASSERT macros return without a value and cannot be used
    // in a lambda that returns one.
    EXPECT_TRUE(attached) << engine_error_text(attached.error());
    return append_v1_seal(seal_v2::as_bytes(attached->bytes), v1);
  };
  const std::string v1_key_hex = hex_lower(v1.public_key());

  struct Case {
    const char* name;
    std::vector<uint8_t> pdf;
    OwnEvidence evidence;
    bool verifies;
  };
  // The two answers are separate questions. An unsafe report in a whole file is intact evidence
  // that verifies, since the verdict itself is not damage. A seal without a report is intact, but
  // there is no report to verify. A report without a seal is broken, while a PDF with neither
  // counts as having no evidence.
  for (const Case& c : std::vector<Case>{
           {"nothing of its own", readback_testing::bytes_of(plain), OwnEvidence::none, false},
           {"a report without a seal", passed.unsealed, OwnEvidence::broken, false},
           {"an orphaned seal attachment", readback_testing::bytes_of(orphan->bytes), OwnEvidence::broken, false},
           {"a sealed output", passed.pdf, OwnEvidence::intact, true},
           {"a sealed output whose report says unsafe", unsafe.pdf, OwnEvidence::intact, true},
           {"the sealed output rewritten by qpdf", readback_testing::bytes_of(*rewritten), OwnEvidence::broken, false},
           {"the sealed output with one page byte changed", changed_page, OwnEvidence::broken, false},
           {"a report that validation refuses", embedded_false_claim().pdf, OwnEvidence::broken, false},
           {"a seal without a report", *seal_only, OwnEvidence::intact, false},
           {"a version-1 output", v1_output(v1_key_hex), OwnEvidence::intact, true},
           {"a version-1 output recording another key", v1_output(std::string(64, '0')), OwnEvidence::broken, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_own_evidence(c.pdf), c.evidence);
    EXPECT_EQ(embedded_report_verifies(detect_seal(c.pdf), c.pdf), c.verifies);
  }
}

}  // namespace
}  // namespace veskar
