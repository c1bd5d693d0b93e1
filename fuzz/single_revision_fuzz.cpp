// Fuzz target: the single-revision proof. A proof may only succeed for bytes
// that start with "%PDF-" and hold a startxref frame; whatever the verdict,
// the reason of a failure is a sentence.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/single_revision.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto proof = veskar::prove_single_revision(bytes);
  if (proof.ok()) {
    if (bytes.substr(0, 5) != "%PDF-" || bytes.find("startxref") == std::string_view::npos) __builtin_trap();
  } else if (proof.error().message.empty()) {
    __builtin_trap();
  }
  return 0;
}
