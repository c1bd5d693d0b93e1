// Fuzz target: the CMS signature check of the PDF signature verifier, over a
// /Contents value from anyone and fixed signed bytes. A readable value gives
// a found signature with at least one warning; a signature is trusted only
// when its content verifies with a located, unexpired, policy-compliant
// certificate; a refusal says why.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "veskar/sign/pdf_signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::span<const uint8_t> contents(data, size);
  if (auto length = cms_value_length(contents); length.ok() && (*length < 2 || *length > size)) __builtin_trap();
  // The seeds sign these two pieces, so the fuzzer starts from signatures
  // that verify.
  static const std::vector<std::string_view> kPieces = {"%PDF-1.7 signed head <", "> signed tail\n"};
  auto report = check_cms_signature(contents, kPieces);
  if (!report.ok()) {
    if (report.error().empty()) __builtin_trap();
    return 0;
  }
  if (!report->found_signature || report->warnings.empty()) __builtin_trap();
  if (report->content_verified != (report->signature_valid && report->message_digest_valid)) __builtin_trap();
  if (report->trusted && (!report->content_verified || report->certificate_expired || report->algorithm_weak)) {
    __builtin_trap();
  }
  return 0;
}
