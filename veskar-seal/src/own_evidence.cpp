/*
 * Refuses PDFs whose own seal or named attachments are present while the seal fails validation.
 * Every entry point rests on evidence_present and the result of detect_seal, and nothing is kept
 * between calls.
 */
#include "veskar/own_evidence.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "veskar/engine/attach.hpp"
#include "veskar/seal_v2/constants.hpp"
#include "veskar/seal_v2/detect.hpp"

namespace veskar {
namespace {

std::string_view own_evidence_text(std::span<const uint8_t> pdf) {
  return {reinterpret_cast<const char*>(pdf.data()), pdf.size()};
}

bool evidence_present(std::span<const uint8_t> pdf, const DetectedSeal& seal) {
  const std::string_view text = own_evidence_text(pdf);
  // An attachment name alone counts as evidence, so a file with no detectable seal is still held
  // to the seal test.
  return !std::holds_alternative<NoSeal>(seal) || has_attachment(text, seal_v2::kReportAttachmentName) ||
         has_attachment(text, seal_v2::kSealAttachmentName);
}

}  // namespace

bool carries_own_evidence(std::span<const uint8_t> pdf) { return evidence_present(pdf, detect_seal(pdf)); }

bool own_evidence_broken(std::span<const uint8_t> pdf) {
  const DetectedSeal seal = detect_seal(pdf);
  return evidence_present(pdf, seal) && !seal_is_valid(seal);
}

Result<EvidenceOutcome> keep_intact_evidence(std::span<const uint8_t> pdf) {
  if (own_evidence_broken(pdf)) return fail(kBrokenEvidenceRefusal);
  return EvidenceOutcome{{pdf.begin(), pdf.end()}, false};
}

Status check_written_copy(std::span<const uint8_t> read_back, std::span<const uint8_t> written) {
  // Once the bytes are known to be equal, testing one of the two buffers covers both.
  if (!std::ranges::equal(read_back, written)) return fail(kWrittenCopyDiffers);
  if (own_evidence_broken(written)) return fail(kBrokenEvidenceRefusal);
  return {};
}

}  // namespace veskar
