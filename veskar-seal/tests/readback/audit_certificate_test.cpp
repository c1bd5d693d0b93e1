// The audit certificate of outputs sealed as deliveries are: the release
// layout states only the validated verdict, the legacy layout states NOT
// VERIFIED and merely quotes a report its seal does not hold, and both stay
// on their page however long the report's lines are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certificate_reading.hpp"
#include "readback_fixtures.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/certificate/certificate.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {
namespace {

using certificate_testing::drawn_lines;
using certificate_testing::DrawnLine;
using certificate_testing::texts_of;
using readback_testing::Built;

// Just the opening of the sentence, matched as a prefix, because the certificate wraps the rest
// onto further lines.
constexpr std::string_view kNotSafeStart = "Where the result above is not Safe to Send, this certificate attests";

// Compares whole lines, so "Verdict: VERIFIED" is not satisfied by "Verdict: VERIFIED (LEGACY SEAL
// - CAUTION)".
bool contains(const std::vector<std::string>& lines, std::string_view text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// rfind with position 0 can match at the start of the line only, which makes it a prefix test.
bool any_starts(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Builds the certificate, runs the page and margin checks that hold for any certificate, then
// returns the drawn strings in stream order, so the tests below only look at wording.
std::vector<std::string> issued(const std::vector<uint8_t>& pdf, std::string_view report) {
  auto cert = build_audit_certificate(pdf, report);
  EXPECT_TRUE(cert.ok()) << cert.error();
  if (!cert.ok()) return {};
  certificate_testing::expect_readable_page(*cert);
  certificate_testing::expect_words_within_margins(*cert);
  return texts_of(drawn_lines(*cert));
}

// If a certificate is issued after all, the empty string returned makes the caller's comparison
// fail too.
std::string refusal(const std::vector<uint8_t>& pdf, std::string_view report) {
  auto cert = build_audit_certificate(pdf, report);
  EXPECT_FALSE(cert.ok());
  return cert.ok() ? std::string() : cert.error();
}

TEST(AuditCertificate, ReleaseStatesTheValidatedVerdict) {
  struct Case {
    Built built;
    bool one_time;
    std::string result;
    bool not_safe;
  };
  // The third case differs from the first only in its one-time key, so the extra sentence it
  // expects can come from nothing else.
  for (const Case& c : {Case{Built::Pass, false, "Result: Safe to Send", false},
                        Case{Built::Unsafe, false, "Result: Needs Review - problems found", true},
                        Case{Built::Pass, true, "Result: Safe to Send", false}}) {
    SCOPED_TRACE(c.result + (c.one_time ? " one-time" : ""));
    report_testing::ReportArgs args = readback_testing::release_args(c.built);
    // Has to be set before seal_delivery, which produces the PDF and the report from these
    // arguments.
    args.seal.one_time_key = c.one_time;
    const readback_testing::SealedDelivery d = readback_testing::seal_delivery(args);
    const std::vector<std::string> lines = issued(d.pdf, d.report);
    EXPECT_EQ(lines.front(), "Veskar Release Check Certificate");
    EXPECT_TRUE(contains(lines, "Report: veskar.audit/v2"));
    EXPECT_TRUE(contains(lines, c.result));
    EXPECT_TRUE(contains(lines, "Seal: seal v2 - hybrid ML-DSA-87 + ECDSA P-384 signatures"));
    EXPECT_TRUE(contains(lines, "Regions: 1 across 1 page(s)"));
    EXPECT_TRUE(contains(lines, seal_key_fingerprint(readback_testing::seal_keys())));
    // The digest covers the sealed file as delivered, not the input from before sealing.
    EXPECT_TRUE(contains(lines, sha256_hex(d.pdf)));
    // Comparing with the flag checks both ways: the sentence is present for a result that is not
    // safe and absent for one that is.
    EXPECT_EQ(any_starts(lines, kNotSafeStart), c.not_safe);
    EXPECT_EQ(contains(lines, "Sealed with a one-time key: its fingerprint identifies no other file."), c.one_time);
    EXPECT_TRUE(any_starts(lines, "Produced by Veskar 0.9.0. Generated locally"));
  }
}

TEST(AuditCertificate, ReleaseRefusals) {
  const readback_testing::SealedDelivery d =
      readback_testing::seal_delivery(readback_testing::release_args(Built::Pass));
  // The same report on the file before it was sealed cannot validate.
  EXPECT_EQ(refusal(d.unsealed, d.report),
            "the audit report in this PDF could not be verified; certificate not generated");
  // A report edited after sealing no longer validates either.
  std::string edited = d.report;
  // 17 is the length of the text being replaced, so only the digit changes and the JSON stays well
  // formed. If the text were not found, replace would throw instead of leaving the report
  // unedited.
  edited.replace(edited.find("\"region_count\": 1"), 17, "\"region_count\": 7");
  EXPECT_EQ(refusal(d.pdf, edited), "the audit report in this PDF could not be verified; certificate not generated");
  std::string v3 = d.report;
  // This edit breaks the seal as well, yet the refusal names the schema: an unsupported schema is
  // reported ahead of a failed verification.
  v3.replace(v3.find("veskar.audit/v2"), 15, "veskar.audit/v3");
  EXPECT_EQ(refusal(d.pdf, v3), "unsupported audit report schema \"veskar.audit/v3\"; certificate not generated");
  // The schema value here is a"b; the message escapes the quote again, so the name stays one
  // quoted string.
  EXPECT_EQ(refusal(d.pdf, "{\"schema\": \"a\\\"b\"}"),
            "unsupported audit report schema \"a\\\"b\"; certificate not generated");
  // Only the prefix is fixed; the rest is the parser's own text.
  EXPECT_EQ(refusal(d.pdf, "not json").rfind("parse audit report envelope: ", 0), 0u);
}

// A legacy output: a version-1 report embedded in a one-page PDF, sealed
// with a version-1 tail (or not at all).
struct Legacy {
  std::string report;
  std::vector<uint8_t> pdf;
};

// The version argument becomes the first provenance field, the one value that differs between the
// old and the current build below. The signature block names the same key that legacy_output seals
// with.
AuditReport legacy_report(std::string_view version) {
  const Ed25519SigningKey key = readback_testing::v1_key();
  AuditReport r;
  r.schema = "veskar.audit/v1";
  r.created_at = "2025-03-01T09:00:00Z";
  r.all_passed = true;
  r.metadata_scrubbed = true;
  r.provenance = {std::string(version), "0.4.2", std::nullopt, "linux-x86_64", std::nullopt, "human-desktop"};
  r.document = {"O'Brien (draft).pdf", "out.pdf", std::string(64, 'c'), std::string(64, 'd'), ""};
  r.region_count = 2;
  r.page_count = 1;
  r.summary_by_reason = {{"PII", 2}};
  r.warnings = {"Report warning one"};
  r.signature =
      SignatureBlock{"Ed25519", hex_lower(key.public_key()), ed25519_key_fingerprint(key.public_key()), "report"};
  return r;
}

// The order matters: the report is written, then attached, and the seal is appended last so that
// it covers the attachment. The returned report is the exact text that was embedded. If attaching
// fails, the PDF stays empty.
Legacy legacy_output(const AuditReport& r, bool sealed) {
  Legacy out{write_audit_v1(r), {}};
  auto attached = attach_to_pdf(report_testing::plain_pdf(), "veskar-audit.json", "application/json",
                                "Veskar verifiable-redaction audit report", out.report);
  EXPECT_TRUE(attached.ok());
  if (!attached.ok()) return out;
  out.pdf = readback_testing::bytes_of(attached->bytes);
  if (sealed) out.pdf = append_v1_seal(out.pdf, readback_testing::v1_key());
  return out;
}

TEST(AuditCertificate, LegacyWithoutASealIsNotVerified) {
  const Legacy l = legacy_output(legacy_report("2.3.1"), false);
  const std::vector<std::string> lines = issued(l.pdf, l.report);
  EXPECT_EQ(lines.front(), "Veskar Redaction Audit Certificate");
  EXPECT_TRUE(contains(lines, "Verdict: NOT VERIFIED"));
  EXPECT_TRUE(contains(lines, "Tamper-evidence seal: INVALID / unsigned - do not rely on this document"));
  // The report itself says that metadata was scrubbed; with no seal to back it, the certificate
  // does not repeat the claim.
  EXPECT_TRUE(contains(lines, "Metadata: unknown (seal invalid - see above)"));
  // The prefix is case-sensitive and bound to the line's start, so the "Tamper-evidence seal:"
  // line does not count.
  EXPECT_FALSE(any_starts(lines, "Seal: "));
  EXPECT_FALSE(any_starts(lines, "CAUTION"));
  EXPECT_FALSE(contains(lines, "Warnings"));
  const auto quoted = std::find(lines.begin(), lines.end(), "Quoted from the unverified report");
  const auto warning = std::find(lines.begin(), lines.end(), "  \"Report warning one\"");
  ASSERT_NE(quoted, lines.end());
  // The end iterator would also compare greater than the heading, so the next check is needed to
  // show that the warning was found at all.
  EXPECT_GT(warning, quoted);
  EXPECT_NE(warning, lines.end());
  EXPECT_TRUE(any_starts(lines, kNotSafeStart));
  EXPECT_TRUE(contains(lines, "Source: O'Brien (draft).pdf"));
}

TEST(AuditCertificate, LegacyVerifiedFromAnOldBuildCarriesTheCaution) {
  const Legacy l = legacy_output(legacy_report("2.3.1"), true);
  const std::vector<std::string> lines = issued(l.pdf, l.report);
  EXPECT_TRUE(contains(lines, "Verdict: VERIFIED (LEGACY SEAL - CAUTION)"));
  EXPECT_TRUE(contains(lines, "Seal: classical-era seal (v1)"));
  // The caution wraps over three drawn lines. The first is checked at its start and its last 17
  // characters, the next two in full.
  const auto caution = std::find_if(lines.begin(), lines.end(), [](const std::string& s) {
    return s.rfind("CAUTION: sealed by a build predating the ", 0) == 0;
  });
  ASSERT_NE(caution, lines.end());
  EXPECT_EQ(caution->substr(caution->size() - 17), " sign-path gate -");
  EXPECT_EQ(*(caution + 1), "a valid seal here proves integrity since sealing, not that the verdict");
  EXPECT_EQ(*(caution + 2), "describes this content.");
  EXPECT_TRUE(contains(
      lines, "Tamper-evidence seal: valid - document unchanged since sealing (integrity, not proof of origin)"));
  EXPECT_TRUE(contains(lines, "Metadata: scrubbed"));
  EXPECT_TRUE(contains(lines, "Decided by: Human (interactive desktop review)"));
  // With a valid seal the warning is a plain list item; in the unsealed case above it stands in
  // quotes under the heading for unverified text.
  EXPECT_TRUE(contains(lines, "  - Report warning one"));
  EXPECT_FALSE(contains(lines, "Quoted from the unverified report"));
  // A legacy verdict with a caution is not Safe to Send, even though its seal is valid.
  EXPECT_TRUE(any_starts(lines, kNotSafeStart));
  EXPECT_TRUE(contains(lines, "  PII: 2"));

  // A current build's verified report is plainly VERIFIED, without the
  // caution and without the not-Safe-to-Send sentence.
  const Legacy current = legacy_output(legacy_report("2.4.0"), true);
  // Same report, key and sealing; only the version changes from 2.3.1 to 2.4.0, so the caution
  // depends on the version alone.
  const std::vector<std::string> plain = issued(current.pdf, current.report);
  EXPECT_TRUE(contains(plain, "Verdict: VERIFIED"));
  EXPECT_FALSE(any_starts(plain, "CAUTION"));
  EXPECT_FALSE(any_starts(plain, kNotSafeStart));
}

TEST(AuditCertificate, LegacyLinesStayOnThePage) {
  AuditReport r = legacy_report("2.4.0");
  r.summary_by_reason.clear();
  // Counting from 100 keeps all thirty names the same length.
  for (int i = 0; i < 30; ++i) r.summary_by_reason["REASON_" + std::to_string(100 + i)] = 1;
  r.warnings.clear();
  // Each warning is a single word of 299 or 300 characters, so breaking at spaces cannot make it
  // fit.
  for (int i = 0; i < 30; ++i) r.warnings.push_back(std::to_string(i) + std::string(298, 'W'));
  // Feeds the footer, which must be cut to one line and not wrapped.
  r.provenance.engine_version = std::string(300, 'e');
  const Legacy l = legacy_output(r, false);
  auto cert = build_audit_certificate(l.pdf, l.report);
  ASSERT_TRUE(cert.ok()) << cert.error();
  certificate_testing::expect_readable_page(*cert);
  certificate_testing::expect_words_within_margins(*cert);
  const std::vector<DrawnLine> lines = drawn_lines(*cert);
  ASSERT_GE(lines.size(), 3u);
  // The bound i + 2 leaves out the last two lines, the overflow note and the footer, which sit
  // below the body's limit of 108 on purpose.
  for (size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_GE(lines[i].y, 108.0f) << lines[i].text;
  const DrawnLine& overflow = lines[lines.size() - 2];
  EXPECT_EQ(overflow.text, "More lines than fit here: the sealed report lists them all.");
  EXPECT_EQ(overflow.y, 104.0f);
  EXPECT_EQ(lines.back().y, 72.0f);
  // The footer keeps its start and loses its end: 300 letters cannot fit, so it finishes with
  // "...".
  EXPECT_EQ(lines.back().text.rfind("Produced by Veskar 2.4.0 | engine eee", 0), 0u);
  EXPECT_EQ(lines.back().text.substr(lines.back().text.size() - 3), "...");
}

}  // namespace
}  // namespace veskar
