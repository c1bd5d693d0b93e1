/*
 * Builds the sealed PDFs and check reports that the read-back tests start from. For a delivery,
 * release_args prepares the builder's arguments, seal_delivery builds the report and adds its
 * session record, and seal_report attaches the text to the PDF before sealing the result. Check
 * reports take a shorter path: check_report_json writes compact JSON, which is then sealed as a
 * sidecar or given a version-1 tail. The key a report declares has to be the key that seals it, so
 * both come from seal_keys or v1_key. Most failures are recorded with ADD_FAILURE and leave the
 * result empty or partly filled.
 */
#include "readback_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "veskar/base/digest.hpp"
#include "veskar/detect/profile.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/report/session_record.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/mint.hpp"

namespace veskar::readback_testing {

namespace {

// A constant seed instead of a random one, so each run starts from the same key material.
constexpr std::array<uint8_t, 32> kReadbackSeed = {0x52, 0x65, 0x61, 0x64, 0x42, 0x61, 0x63, 0x6b, 0x01, 0x02, 0x03,
                                                   0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
                                                   0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

}  // namespace

const SealKeys& seal_keys() {
  static const SealKeys keys = [] {
    auto derived = derive_seal_keys(kReadbackSeed);
    // The function returns a reference and has no way to report failure, and no fixture can be
    // sealed without keys, so the process stops here.
    if (!derived) std::abort();
    return std::move(derived).value();
  }();
  return keys;
}

// The seed bytes run from 0x70 to 0x8f (0x70 + 31), which keeps this key apart from the set
// derived from kReadbackSeed.
Ed25519SigningKey v1_key() {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0x70 + i);
  return Ed25519SigningKey::from_seed(seed);
}

// Starts from arguments that lead to a pass and then changes just the evidence that moves the
// verdict, so the variants differ from each other in as little as possible.
report_testing::ReportArgs release_args(Built verdict) {
  report_testing::ReportArgs a;
  a.regions(1);
  a.provenance.build_sha = std::string(kBuildSha);
  a.seal.public_key = seal_key_id_hex(seal_keys());
  a.seal.fingerprint = seal_key_fingerprint(seal_keys());
  a.profile = builtin_detection_profile();
  switch (verdict) {
    case Built::Pass:
      break;
    case Built::PassWithOperatorDecisions:
      // The same detector hit on page 0 as in the ReviewRequired case. What differs is the
      // decision below, which accepts the residual identifier on that page.
      a.evidence.detector_hit_pages = {0};
      a.decisions = {OperatorDecisionInput{.check_id = "veskar.check.detection-profile",
                                           .decided_at = "2026-12-14T10:00:00.000Z",
                                           .reason_code = "ACCEPTED_PUBLIC_ID",
                                           .accepted = {{"detector_residual_identifier", 0}},
                                           .note = std::nullopt,
                                           .actor = DecisionChannel::HumanDesktop}};
      break;
    case Built::ReviewRequired:
      a.evidence.detector_hit_pages = {0};
      break;
    case Built::Unsafe:
      a.evidence.region_failures[0] = "a glyph is still drawn inside the region";
      break;
    case Built::TechnicalFail:
      a.evidence.unverified_codespace = true;
      break;
  }
  return a;
}

SealedDelivery seal_delivery(const report_testing::ReportArgs& args, const SealKeys& keys) {
  SealedDelivery out;
  auto built = report_testing::build(args);
  if (!built.ok()) {
    ADD_FAILURE() << built.error();
    return out;
  }
  Json tree = std::move(built).value();
  constexpr std::string_view kAt = "2026-12-14T10:00:01.000Z";
  // The session record is computed from the tree before it has a session member, and only then put
  // into it. Swapping the two steps would change what the record is built from.
  auto session = build_session_record(tree, kAt, kAt, kAt);
  if (!session.ok()) {
    ADD_FAILURE() << session.error();
    return out;
  }
  tree["session"] = std::move(session).value();
  const std::string overall = tree["release_check"]["overall"].get<std::string>();
  for (size_t i = 0; i < kOverallNames.size(); ++i) {
    // The position of the name in kOverallNames is used as the enum value, so that table must keep
    // the order of Overall.
    if (kOverallNames[i] == overall) out.built = static_cast<Overall>(i);
  }
  // The assignment below replaces the whole of out, including the verdict just read, so it is
  // saved first and restored afterwards.
  const Overall overall_built = out.built;
  out = seal_report(args.pdf, write_report_json(tree), keys);
  out.built = overall_built;
  return out;
}

SealedDelivery seal_report(std::string_view pdf, std::string report, const SealKeys& keys) {
  SealedDelivery out;
  // The text is kept once, and both the attachment and the seal's binding read it from out.report,
  // so they cannot differ by a byte.
  out.report = std::move(report);
  auto attached = attach_to_pdf(pdf, "veskar-audit.json", "application/json",
                                "Veskar verifiable-redaction audit report", out.report);
  if (!attached) {
    ADD_FAILURE() << engine_error_text(attached.error());
    // An early return keeps what was reached: here the report alone, and after a failed sealing
    // the unsealed PDF as well.
    return out;
  }
  out.unsealed = bytes_of(attached->bytes);
  auto sealed = seal_pdf_v2(out.unsealed, keys, seal_v2::as_bytes(out.report));
  if (!sealed) {
    ADD_FAILURE() << mint_error_text(sealed.error());
    return out;
  }
  out.pdf = std::move(sealed).value();
  return out;
}

const std::string& checked_pdf() {
  static const std::string pdf = report_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Statement of account) Tj ET");
  return pdf;
}

const std::string& other_pdf() {
  static const std::string pdf = report_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Another statement) Tj ET");
  return pdf;
}

std::string check_report_json(const std::string& pdf, const std::string& public_key, const std::string& fingerprint,
                              bool version2) {
  report_testing::ReportArgs a;
  a.presented();
  a.pdf = pdf;
  a.created_at = "2026-12-15T03:00:00.000Z";
  a.document.source_filename = "statement.pdf";
  a.document.output_filename = "statement.pdf";
  a.document.input_sha256 = sha256_hex(pdf);
  // A check inspects the file as it was given, so the inspected content has the same hash as the
  // input.
  a.document.inspected_content_sha256 = a.document.input_sha256;
  a.provenance.veskar_version = "0.9.0";
  a.provenance.engine_version = "0.1.0";
  a.provenance.qpdf_version = std::nullopt;
  a.provenance.platform = std::string(kReportPlatform);
  a.provenance.build_sha = std::string(kBuildSha);
  a.seal.public_key = public_key;
  a.seal.fingerprint = fingerprint;
  a.seal.version2 = version2;
  auto built = report_testing::build(a);
  if (!built.ok()) {
    ADD_FAILURE() << built.error();
    return {};
  }
  return write_report_json_compact(*built);
}

const std::vector<uint8_t>& sealed_check_report() {
  static const std::vector<uint8_t> sealed = [] {
    const std::string json =
        check_report_json(checked_pdf(), seal_key_id_hex(seal_keys()), seal_key_fingerprint(seal_keys()));
    // Runs once. If sealing fails, the empty vector is what later callers get too, while the
    // failure is recorded only in the test that called first.
    auto out = seal_json_sidecar(seal_keys(), seal_v2::as_bytes(json), seal_v2::kSubjectCheckReport);
    if (!out.ok()) {
      ADD_FAILURE() << out.error();
      return std::vector<uint8_t>{};
    }
    return std::move(out).value();
  }();
  return sealed;
}

std::vector<uint8_t> v1_check_report() {
  const Ed25519SigningKey key = v1_key();
  // A version-1 report declares the raw public key in hex, not a key id, and the final false marks
  // it as such.
  const std::string json =
      check_report_json(checked_pdf(), hex_lower(key.public_key()), ed25519_key_fingerprint(key.public_key()), false);
  return append_v1_seal(seal_v2::as_bytes(json), key);
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace veskar::readback_testing
