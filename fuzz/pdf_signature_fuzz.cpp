// Fuzz target: the whole verification of a signed PDF (signature discovery,
// the byte range, the CMS signature and its certificates, earlier
// revisions, qpdf's description beside our reader) over arbitrary bytes.
// Every file is answered with a report or a sentence; content verifies only
// where a signature was found, and no longer once a byte it covers changed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veskar/sign/pdf_signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto report = veskar::verify_pdf_signature(std::span<const uint8_t>(data, size));
  if (!report.ok()) {
    if (report.error().empty()) __builtin_trap();
    return 0;
  }
  if (report->trusted && !report->content_verified) __builtin_trap();
  if (!report->content_verified) return 0;
  if (!report->found_signature) __builtin_trap();
  // The signature covers the whole file from its first byte.
  std::vector<uint8_t> changed(data, data + size);
  changed[0] ^= 0x20;
  auto again = veskar::verify_pdf_signature(changed);
  if (again.ok() && again->content_verified) __builtin_trap();
  return 0;
}
