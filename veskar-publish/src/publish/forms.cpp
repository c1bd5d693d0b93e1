/*
 * Supplies the post-check for each kind of output and leaves staging, placing and cleanup to
 * publish_checked. A check runs on the bytes read back while the file still has its staging name,
 * so a refusal leaves the destination as it was. The forms for reports and manifests compare bytes
 * first and then verify the seal, so a faulty copy is reported as such and not as a broken seal.
 */
#include "veskar/publish/forms.hpp"

#include <algorithm>

#include "veskar/batch_manifest/sealed_manifest.hpp"
#include "veskar/inspect/check_report.hpp"
#include "veskar/outputs/own_evidence.hpp"

namespace veskar::publish {

// The size test must come first: this std::equal takes no end for the second range and would run
// past it. With 5 bytes written and 6 read back, the sizes already refuse.
Status same_bytes(std::span<const uint8_t> read_back, std::span<const uint8_t> written, const char* sentence) {
  if (read_back.size() != written.size() || !std::equal(read_back.begin(), read_back.end(), written.begin()))
    return fail(sentence);
  return {};
}

namespace {

// The closure keeps a view of the written bytes, not a copy. That holds because publish_checked
// runs the check before it returns; do not store the closure beyond the caller's buffer.
PostCheck equal_to(std::span<const uint8_t> written, const char* sentence) {
  return [written, sentence](std::span<const uint8_t> read_back) { return same_bytes(read_back, written, sentence); };
}

}  // namespace

Status publish_bytes(const std::string& destination, std::span<const uint8_t> bytes, const FileOps& ops) {
  return publish_checked(destination, bytes, false, equal_to(bytes, kReadBackDiffers), ops);
}

Status publish_never_replace(const std::string& destination, std::span<const uint8_t> bytes, const FileOps& ops) {
  return publish_checked(destination, bytes, true, equal_to(bytes, kReadBackDiffers), ops);
}

Status publish_check_certificate(const std::string& destination, std::span<const uint8_t> bytes, const FileOps& ops) {
  return publish_checked(destination, bytes, false, equal_to(bytes, kCertificateReadBackDiffers), ops);
}

Status publish_sealed_check_report(const std::string& destination, std::span<const uint8_t> bytes,
                                   std::span<const uint8_t> checked_file, const FileOps& ops) {
  return publish_checked(
      destination, bytes, false,
      [bytes, checked_file](std::span<const uint8_t> read_back) -> Status {
        if (Status same = same_bytes(read_back, bytes, kReportReadBackDiffers); !same.ok()) return same;
        // What lands must prove itself to a reader holding the checked file, not
        // merely be the bytes that were sealed in memory.
        auto verified = verify_check_report(read_back, checked_file);
        // The reader's own sentence is passed on, so the user learns whether the seal failed or
        // the report describes another file.
        if (!verified.ok()) return fail(verified.take_error());
        return {};
      },
      ops);
}

Status publish_production_manifest(const std::string& destination, std::span<const uint8_t> bytes, const FileOps& ops) {
  return publish_checked(
      destination, bytes, false,
      [bytes](std::span<const uint8_t> read_back) -> Status {
        if (Status same = same_bytes(read_back, bytes, kManifestReadBackDiffers); !same.ok()) return same;
        // Only a record whose seal verifies and whose content is consistent may
        // stand as the folder's manifest.
        auto sealed = batch::read_sealed_manifest(read_back);
        if (!sealed) return fail(batch::manifest_seal_error_text(sealed.error()));
        return {};
      },
      ops);
}

namespace {

class SealOwnEvidenceChecks final : public OwnEvidenceChecks {
 public:
  // The namespace qualifier is needed: an unqualified call would find this member again and
  // recurse without end.
  bool carries_own_evidence(std::span<const uint8_t> pdf) const override { return veskar::carries_own_evidence(pdf); }
  Status check_written_copy(std::span<const uint8_t> read_back, std::span<const uint8_t> written) const override {
    return veskar::check_written_copy(read_back, written);
  }
};

}  // namespace

// The object has no state, so one static instance serves every caller and the returned reference
// stays valid.
const OwnEvidenceChecks& seal_own_evidence_checks() {
  static const SealOwnEvidenceChecks checks;
  return checks;
}

Status publish_plain_file(const std::string& destination, std::span<const uint8_t> bytes,
                          const OwnEvidenceChecks& checks, const FileOps& ops) {
  return publish_checked(
      destination, bytes, false,
      [&](std::span<const uint8_t> read_back) { return checks.check_written_copy(read_back, bytes); }, ops);
}

Status publish_certificate(const std::string& destination, std::span<const uint8_t> bytes,
                           const OwnEvidenceChecks& checks, const FileOps& ops) {
  return publish_checked(
      destination, bytes, false,
      [&](std::span<const uint8_t> read_back) -> Status {
        // A certificate states a verdict about another file; one that carries a
        // report or seal of its own would be taken for that file's evidence.
        if (checks.carries_own_evidence(read_back)) return fail(kCertificateCarriesEvidence);
        return checks.check_written_copy(read_back, bytes);
      },
      ops);
}

// One sentence covers all five conditions, so a caller cannot tell from it which fact was lacking.
// A view that exists but says it cannot verify is refused just like an absent one.
Status finished_output(const FinishedOutputFacts& facts) {
  if (!facts.report_verified || !facts.has_verdict || !facts.has_result_view || facts.result_view_cannot_verify ||
      !facts.has_session_record)
    return fail(kNotFinishedOutput);
  return {};
}

}  // namespace veskar::publish
