// Written-output verification on outputs sealed the way deliveries are sealed:
// each refusal in step order with its sentence, the verdict flags of each
// verified report, the printed-verdict guard, and the conversions delivery
// staging turns its failures into refusals with.
#include "veskar/outputs/written_output.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "readback_fixtures.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar {
namespace {

using readback_testing::Built;
using readback_testing::bytes_of;
using readback_testing::SealedDelivery;
using readback_testing::text_of;
using K = WrittenOutputErrorKind;

// Makes one sealed delivery per verdict on first request and hands out the same one afterwards, so
// tests do not repeat the sealing. References stay valid when another verdict is added, because a
// std::map does not move its elements.
const SealedDelivery& written_delivery(Built verdict) {
  static std::map<Built, SealedDelivery> made;
  auto it = made.find(verdict);
  if (it == made.end()) {
    it = made.emplace(verdict, readback_testing::seal_delivery(readback_testing::release_args(verdict))).first;
  }
  return it->second;
}

// The id that a version-2 seal made with the fixture keys is expected to show. The version-1 test
// expects the signing key's public key in hex instead.
std::string our_key() { return seal_key_id_hex(readback_testing::seal_keys()); }

// A plain PDF sealed with no report to bind, made once. It serves both as a file that passes when
// only a key is expected and as one whose report is missing.
const std::vector<uint8_t>& sealed_without_report() {
  static const std::vector<uint8_t> made = [] {
    auto sealed = seal_pdf_v2(bytes_of(report_testing::plain_pdf()), readback_testing::seal_keys(), std::nullopt);
    // On failure the result is not dereferenced: the failure is recorded and the tests get an
    // empty file.
    if (!sealed.ok()) ADD_FAILURE() << mint_error_text(sealed.error());
    return sealed.ok() ? *sealed : std::vector<uint8_t>{};
  }();
  return made;
}

// report_named_twice: the unsealed delivery whose embedded-files tree names
// its report a second time.
std::vector<uint8_t> report_named_twice(const SealedDelivery& d) {
  // Starts from the unsealed bytes, since saving the document again would break a seal over them.
  auto doc = Document::load(text_of(d.unsealed));
  EXPECT_TRUE(doc.ok());
  auto catalog = doc->catalog();
  // The steps below rely on the layout the delivery has: /Names and /EmbeddedFiles are references,
  // and the tree's root holds its name array directly. Another layout would leave null pointers
  // here.
  const Object* names_ref = (*catalog)->get("Names");
  const Dictionary* names = doc->get_dict(*names_ref->as_reference()).value();
  const ObjectId leaf_id = *names->get("EmbeddedFiles")->as_reference();
  Dictionary leaf = *doc->get_dict(leaf_id).value();
  Array pairs = *leaf.get("Names")->as_array();
  // A name array alternates name and value, so copying the first two items turns [name, file] into
  // [name, file, name, file]. Both entries lead to the same file, and the reader still refuses to
  // choose.
  pairs.push_back(pairs[0]);
  pairs.push_back(pairs[1]);
  leaf.set("Names", Object(std::move(pairs)));
  // leaf is a copy, so the change reaches the document only when it is set under the same id.
  doc->set(leaf_id, Object(std::move(leaf)));
  return bytes_of(save_document(*doc).value());
}

// Works on its own copy, so shared deliveries stay as they were. Flipping the lowest bit changes
// the byte whatever its value and keeps the length; at must lie inside the file.
std::vector<uint8_t> with_byte_changed(std::vector<uint8_t> bytes, size_t at) {
  bytes[at] ^= 1;
  return bytes;
}

TEST(WrittenOutput, RefusalsComeInStepOrderWithTheirSentences) {
  const SealedDelivery& d = written_delivery(Built::Pass);
  const std::string report = d.report;
  // One bit in the middle is flipped, so the length still matches and only a comparison of content
  // can tell the reports apart.
  std::string report_off = report;
  report_off[report_off.size() / 2] ^= 1;
  // Nothing is sealed with this second key set. Its id is used as the expected key for a file
  // sealed under the fixture keys.
  auto other_keys = derive_seal_keys(std::array<uint8_t, 32>{7});
  ASSERT_TRUE(other_keys.ok());
  const std::vector<uint8_t> twice = report_named_twice(d);
  const AttachmentRead twice_read = read_attachment(text_of(twice), "veskar-audit.json");
  // The reason is taken from the reader itself, so the row below follows its wording. The assert
  // comes first because std::get throws if the read was not refused.
  ASSERT_TRUE(std::holds_alternative<AttachmentRefused>(twice_read));
  const std::string ambiguity = std::get<AttachmentRefused>(twice_read).reason;

  struct Row {
    const char* name;
    std::vector<uint8_t> read_back;
    std::vector<uint8_t> written;
    SealedOutputExpectation expect;
    std::optional<WrittenOutputError> refused;  // none: passes
    // Left empty for the row with two reports, whose sentence ends in a reason known only at run
    // time; the loop puts that one together.
    const char* sentence = "";
  };
  // An absent key means no seal is asked for, and an absent report means none is expected. That is
  // why the unsealed file with two reports is refused as ambiguous and not for a missing seal.
  const std::optional<std::string> none;
  // Some rows could fail at more than one step, and these fix the order. With no key expected, the
  // altered report gives ReportDiffers, although the exact report in the same file is refused as
  // unsealed; so the bytes are compared before the report is validated.
  const Row rows[] = {
      // Unsealed written bytes show that nothing of the seal is examined first.
      {"read back one byte short",
       std::vector<uint8_t>(d.unsealed.begin(), d.unsealed.end() - 1),
       d.unsealed,
       {our_key(), report},
       WrittenOutputError{K::ReadBackDiffers, ""},
       "the file read back from disk differs from the file written"},
      {"read back with one byte changed",
       with_byte_changed(d.unsealed, 100),
       d.unsealed,
       {our_key(), report},
       WrittenOutputError{K::ReadBackDiffers, ""},
       "the file read back from disk differs from the file written"},
      {"a key only, and a seal binding a report",
       d.pdf,
       d.pdf,
       {our_key(), none},
       WrittenOutputError{K::ReportInvalid, "the seal binds an audit report this delivery was not expected to carry"},
       "the audit report in the written file does not verify: the seal binds an audit report this delivery was "
       "not expected to carry"},
      {"a key only, and a seal binding no report",
       sealed_without_report(),
       sealed_without_report(),
       {our_key(), none},
       std::nullopt},
      {"no seal",
       d.unsealed,
       d.unsealed,
       {our_key(), report},
       WrittenOutputError{K::SealMissing, ""},
       "the tamper-evidence seal is missing from the written file"},
      {"a seal that does not verify",
       with_byte_changed(d.pdf, 200),
       with_byte_changed(d.pdf, 200),
       {our_key(), report},
       WrittenOutputError{K::SealInvalid, ""},
       "the tamper-evidence seal on the written file does not verify over the whole file"},
      {"sealed under another key set",
       d.pdf,
       d.pdf,
       {seal_key_id_hex(*other_keys), report},
       WrittenOutputError{K::KeyMismatch, ""},
       "the written file is sealed under a different key than the one used to seal it"},
      {"no report in the file",
       sealed_without_report(),
       sealed_without_report(),
       {none, report},
       WrittenOutputError{K::ReportMissing, ""},
       "the audit report is missing from the written file"},
      {"two reports", twice, twice, {none, report}, WrittenOutputError{K::ReportAmbiguous, ambiguity}, ""},
      {"a report one byte off",
       d.pdf,
       d.pdf,
       {none, report_off},
       WrittenOutputError{K::ReportDiffers, ""},
       "the audit report in the written file differs from the one that was embedded"},
      {"no key and a version-2 report",
       d.pdf,
       d.pdf,
       {none, report},
       WrittenOutputError{K::ReportInvalid, "a veskar.audit/v2 report must be sealed"},
       "the audit report in the written file does not verify: a veskar.audit/v2 report must be sealed"},
      {"the key and the report", d.pdf, d.pdf, {our_key(), report}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = verify_written_output(row.read_back, row.written, row.expect);
    // A passing row has neither an expected error nor an actual one, so it must leave the loop
    // before both are read below.
    if (!row.refused) {
      EXPECT_TRUE(checked.ok()) << written_output_error_text(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.ok());
    // Compares kind and detail together; the sentence is checked separately because it is derived
    // from both.
    EXPECT_EQ(checked.error(), *row.refused);
    const std::string sentence =
        *row.sentence != '\0' ? row.sentence : "the audit report in the written file is ambiguous: " + ambiguity;
    EXPECT_EQ(written_output_error_text(checked.error()), sentence);
  }
}

// Two outputs are made that differ in the key their report records. Both are sealed by the same
// signing key, so the outcome turns on whether the recorded key agrees with the seal.
TEST(WrittenOutput, AVersionOneReportIsBelievedOnlyUnderItsSealsKey) {
  const Ed25519SigningKey v1 = readback_testing::v1_key();
  const std::string v1_key_hex = hex_lower(v1.public_key());
  // A version-1 output: its report records |recorded_key|, its tail is signed by v1.
  const auto v1_output = [&](const std::string& recorded_key) {
    Provenance provenance;
    provenance.veskar_version = "2.3.2";
    provenance.engine_version = "0.1.0";
    DocumentIdentity document{"contract.pdf", "contract-redacted.pdf", std::string(64, 'a'), std::string(64, 'b'), ""};
    AuditReport r = build_v1_report("2026-12-14T10:00:00Z", true, true, {}, {}, provenance, document);
    r.signature = SignatureBlock{"ed25519", recorded_key, "", "covers"};
    std::string report = write_audit_v1(r);
    // The order matters: the report is written, then attached, then the seal is appended over the
    // result. Attaching after sealing would change the bytes the seal was made over.
    auto attached = attach_to_pdf(report_testing::plain_pdf(), kAuditAttachmentName, "application/json", "", report);
    EXPECT_TRUE(attached) << engine_error_text(attached.error());
    // The exact report text is returned with the file, because the expectation is compared with
    // the embedded report byte for byte.
    return std::make_pair(append_v1_seal(seal_v2::as_bytes(attached->bytes), v1), report);
  };

  const auto [trusted, trusted_report] = v1_output(v1_key_hex);
  auto checked = verify_written_output(trusted, trusted, {v1_key_hex, trusted_report});
  ASSERT_TRUE(checked.ok()) << written_output_error_text(checked.error());
  EXPECT_TRUE(checked->key_proved);
  EXPECT_TRUE(checked->report_proved);
  // A proved report does not imply report_v2: a version-1 report leaves it empty, so a caller has
  // to test it before use.
  EXPECT_FALSE(checked->report_v2.has_value());

  // The seal verifies, its key is the expected one and the embedded report is the expected text.
  // Only the recorded key, sixty-four zeros, disagrees, so the refusal can come from that check
  // alone.
  const auto [foreign, foreign_report] = v1_output(std::string(64, '0'));
  auto refused = verify_written_output(foreign, foreign, {v1_key_hex, foreign_report});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(written_output_error_text(refused.error()),
            "the audit report in the written file does not verify: the report's recorded key does not match the seal");
}

TEST(WrittenOutput, TheVerifiedVerdictSetsTheFlags) {
  struct Case {
    Built built;
    Overall overall;
    bool unsafe;
    bool review;
  };
  // The second flag covers both worse verdicts, so Unsafe sets the two flags while ReviewRequired
  // sets just one. A pass with operator decisions sets neither, like a plain pass.
  for (const Case& c : std::vector<Case>{
           {Built::Pass, Overall::Pass, false, false},
           {Built::PassWithOperatorDecisions, Overall::PassWithOperatorDecisions, false, false},
           {Built::ReviewRequired, Overall::ReviewRequired, false, true},
           {Built::Unsafe, Overall::Unsafe, true, true},
       }) {
    SCOPED_TRACE(static_cast<int>(c.built));
    const SealedDelivery& d = written_delivery(c.built);
    auto checked = verify_written_output(d.pdf, d.pdf, {our_key(), d.report});
    ASSERT_TRUE(checked.ok()) << written_output_error_text(checked.error());
    EXPECT_TRUE(checked->key_proved);
    EXPECT_TRUE(checked->report_proved);
    ASSERT_TRUE(checked->report_v2.has_value());
    EXPECT_EQ(checked->report_v2->overall, c.overall);
    EXPECT_EQ(checked->report_v2->unsafe, c.unsafe);
    EXPECT_EQ(checked->report_v2->review_required_or_unsafe, c.review);
    // The verdict is held twice, at the top and in the release check, and the two must agree.
    EXPECT_EQ(checked->report_v2->release_check.overall, c.overall);
    EXPECT_TRUE(checked->report_v2->release_check.session_record.has_value());
    // The digest is that of the sealed file as written, so the card names the very bytes that were
    // verified.
    EXPECT_EQ(checked->report_v2->view.sha256, checked->output_sha256);
  }
  // This verdict is kept out of the table because it yields no flags: seal, key and report are the
  // expected ones, and the output is refused all the same.
  const SealedDelivery& incomplete = written_delivery(Built::TechnicalFail);
  auto cannot = verify_written_output(incomplete.pdf, incomplete.pdf, {our_key(), incomplete.report});
  ASSERT_FALSE(cannot.ok());
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(cannot.error(), (WrittenOutputError{K::CannotVerify, ""}));
  EXPECT_EQ(written_output_error_text(cannot.error()),
            "the audit report in the written file records that Veskar could not complete every check (Cannot "
            "Verify)");
}

TEST(WrittenOutput, SuccessCarriesTheDigestAndWhatWasProved) {
  const SealedDelivery& d = written_delivery(Built::Pass);
  // Python's hashlib computes the expected digest, so the check does not lean on the code under
  // test. Its print adds a newline, which the comparison below adds to the other side.
  const std::string digest = testing::python_output(
      "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", text_of(d.pdf));
  struct Case {
    SealedOutputExpectation expect;
    bool key;
    bool report;
  };
  // With an empty expectation the call still succeeds, but only the equality of the two byte
  // strings stands behind it: both proved flags stay false and report_v2 is absent, even though
  // this file carries a sealed report.
  for (const Case& c : std::vector<Case>{{{our_key(), d.report}, true, true}, {{}, false, false}}) {
    auto checked = verify_written_output(d.pdf, d.pdf, c.expect);
    ASSERT_TRUE(checked.ok()) << written_output_error_text(checked.error());
    EXPECT_EQ(checked->output_sha256 + "\n", digest);
    EXPECT_EQ(checked->key_proved, c.key);
    EXPECT_EQ(checked->report_proved, c.report);
    EXPECT_EQ(checked->report_v2.has_value(), c.key && c.report);
  }
  // A seal can be proved by itself; the report flag stays false because no report was expected or
  // bound.
  auto key_only = verify_written_output(sealed_without_report(), sealed_without_report(), {our_key(), std::nullopt});
  ASSERT_TRUE(key_only.ok());
  EXPECT_TRUE(key_only->key_proved);
  EXPECT_FALSE(key_only->report_proved);
  EXPECT_FALSE(key_only->report_v2.has_value());
  // This kind is built by hand to check its sentence, as none of the calls in this test returns
  // it.
  EXPECT_EQ(written_output_error_text({K::NotFinished, ""}),
            "the written file does not carry a sealed audit report with its session record that verifies, so it is "
            "not a finished output");
}

TEST(WrittenOutput, OnlyTheVerifiedVerdictMayBePrinted) {
  using S = CheckState;
  struct Case {
    bool verified_blocking;
    S verified;
    bool printed_blocking;
    S printed;
    bool passes;
  };
  // State and blocking must both match. The first row differs in state alone, the next two in
  // blocking alone, once in each direction, so printing a stricter flag than the verified one is
  // refused too.
  for (const Case& c : std::vector<Case>{
           {false, S::NeedsReview, false, S::SafeToSend, false},
           {true, S::NeedsReview, false, S::NeedsReview, false},
           {false, S::CannotVerify, true, S::CannotVerify, false},
           {true, S::NeedsReview, true, S::NeedsReview, true},
           {false, S::SafeToSend, false, S::SafeToSend, true},
       }) {
    Status guarded = guard_printed_verdict(c.verified_blocking, c.verified, c.printed_blocking, c.printed);
    EXPECT_EQ(guarded.ok(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(guarded.error(), "refusing to issue: the result to print does not state the verified verdict");
    }
  }
}

// Each conversion keeps a success value as it is and turns a failure into an error that
// delivery_error_text can word. The tests check both sides of each.
TEST(WrittenOutput, StagingConversionsGiveTheRefusalSentences) {
  auto built = json_text_or_error(fail("key must be a string"));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(delivery_error_text(built.error()),
            "refusing to publish: the audit report could not be built (key must be a string) — nothing was written");
  EXPECT_EQ(json_text_or_error(std::string("{}")).value(), "{}");

  // This conversion puts "built overall: " before the cause, which tells it apart from a failure
  // to write the JSON, reported under the same opening words.
  auto overall = built_overall_or_error(fail("unknown overall"));
  ASSERT_FALSE(overall.ok());
  EXPECT_EQ(delivery_error_text(overall.error()),
            "refusing to publish: the audit report could not be built (built overall: unknown overall) — nothing was "
            "written");
  EXPECT_EQ(built_overall_or_error(Overall::Unsafe).value(), Overall::Unsafe);

  // The expected text calls engine_error_text for the inner part, so this pins the wrapping and
  // not the engine's own wording.
  auto embedded = engine_error_to_message(Result<int, EngineError>(fail(EngineError::pdf("no /Root in trailer"))));
  ASSERT_FALSE(embedded.ok());
  EXPECT_EQ(delivery_error_text(embedded.error()), "refusing to publish: the audit report could not be embedded (" +
                                                       engine_error_text(EngineError::pdf("no /Root in trailer")) +
                                                       ") — nothing was written");
  EXPECT_EQ(engine_error_to_message(Result<int, EngineError>(3)).value(), 3);

  // The page count is printed for a readable file only; the zeros given with the other two kinds
  // do not show.
  EXPECT_EQ(pdf_probe_text({PdfProbe::Kind::Encrypted, 0}), "Encrypted");
  EXPECT_EQ(pdf_probe_text({PdfProbe::Kind::Unreadable, 0}), "Unreadable");
  EXPECT_EQ(pdf_probe_text({PdfProbe::Kind::Readable, 3}), "Readable { page_count: 3 }");

  // Regions and reasons are paired by position and the shorter list sets the length: three regions
  // with two reasons give two entries, and t2 is dropped. The second entry joins t1's page 2 and
  // box 5, 6, 7, 8 with reason B; the region's own "ignored" text is not used as the reason.
  const std::vector<RegionRecord> regions = {{"t0", "ignored", std::nullopt, 0, 1, 2, 3, 4},
                                             {"t1", "ignored", std::nullopt, 2, 5, 6, 7, 8},
                                             {"t2", "ignored", std::nullopt, 3, 0, 0, 1, 1}};
  const std::vector<std::string> reasons = {"A", "B"};
  const std::vector<ReportEntryInput> entries = collect_report_entries(regions, reasons);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].timestamp, "t1");
  EXPECT_EQ(entries[1].reason_code, "B");
  EXPECT_EQ(entries[1].page, 2u);
  EXPECT_EQ(entries[1].x, 5);
  EXPECT_EQ(entries[1].height, 8);
  // With no reasons there is nothing to pair, so three regions give no entries.
  EXPECT_EQ(collect_report_entries(regions, {}).size(), 0u);
}

}  // namespace
}  // namespace veskar
