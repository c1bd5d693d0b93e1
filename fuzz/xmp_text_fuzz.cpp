// Fuzz target: the XMP text reader and the text-string readings over
// arbitrary bytes. Units must stay within the allowance and the bound, and
// every reading must come back as well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/detect/text_string.hpp"
#include "veskar/detect/xmp_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const uint64_t allowance = size / 2;
  if (auto units = veskar::read_xmp_text_units(bytes, allowance)) {
    uint64_t total = 0;
    for (const auto& u : units.value()) {
      if (!veskar::valid_utf8(u)) __builtin_trap();
      total += u.size();
    }
    if (total > allowance || units->size() > veskar::kMaxXmpTextUnits) __builtin_trap();
  }
  auto decoded = veskar::decode_text_bytes(bytes);
  if (!veskar::valid_utf8(decoded.text)) __builtin_trap();
  const std::string text = veskar::string_text(bytes);
  if (!veskar::valid_utf8(text)) __builtin_trap();
  if (!veskar::valid_utf8(veskar::normalise_for_matching(text))) __builtin_trap();
  (void)veskar::compact_alphanumeric(bytes);
  return 0;
}
