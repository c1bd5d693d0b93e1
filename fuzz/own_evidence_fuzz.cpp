// Fuzz target: how every plain write path and the Check classify a file's
// own evidence (the seal tail, the embedded report and the seal attachment),
// over arbitrary bytes. The answers must hold together: a file said to carry
// no evidence has none broken, and broken evidence is never passed on.
#include <cstddef>
#include <cstdint>
#include <span>

#include "veskar/outputs/embedded_report.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/seal/detect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::span<const uint8_t> pdf(data, size);
  const OwnEvidence kind = classify_own_evidence(pdf);
  const bool carries = carries_own_evidence(pdf);
  const bool broken = own_evidence_broken(pdf);
  if ((kind == OwnEvidence::none) != !carries) __builtin_trap();
  if ((kind == OwnEvidence::broken) != broken) __builtin_trap();
  const SealAttachmentCheck attachment = seal_attachment_intact(pdf);
  if (attachment.report_verifies && !carries) __builtin_trap();
  const DetectedSeal seal = detect_seal(pdf);
  if (embedded_report_verifies(seal, pdf) && !seal_is_valid(seal)) __builtin_trap();
  // keep_intact_evidence removes nothing: it hands the bytes on as they are
  // or refuses them.
  auto kept = keep_intact_evidence(pdf);
  if (kept.ok() == broken) __builtin_trap();
  if (kept.ok() && (kept->stripped || kept->bytes.size() != size)) __builtin_trap();
  if (!check_written_copy(pdf, pdf).ok() != broken) __builtin_trap();
  return 0;
}
