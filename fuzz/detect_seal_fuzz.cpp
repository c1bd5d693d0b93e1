// Feeds arbitrary bytes to seal detection, the first thing every reader of a
// file's own evidence runs on untrusted input. Detection never fails: every
// file gets exactly one answer, and the answers must hold together.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "veskar/seal/detect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const veskar::DetectedSeal seal = veskar::detect_seal(input);
  const bool valid = veskar::seal_is_valid(seal);
  const auto binding = veskar::seal_binding(seal, std::nullopt);
  // Nothing is valid without a seal that can be bound, and a valid seal binds.
  if (valid && (!binding || !binding->seal_ok)) std::abort();
  if (const auto* unknown = std::get_if<veskar::UnrecognisedSeal>(&seal)) {
    if (unknown->version.empty() || unknown->version.size() > 16 || binding) std::abort();
  }
  if (std::holds_alternative<veskar::NoSeal>(seal) && binding) std::abort();
  return 0;
}
