// Fuzz target: base64 decoding of arbitrary text; what decodes must encode
// back to the same text (the padding is canonical).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = veskar::base64_decode(text);
  if (bytes.ok() && veskar::base64_encode(*bytes) != text) __builtin_trap();
  return 0;
}
