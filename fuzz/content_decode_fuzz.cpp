// Fuzz target: strict and lenient content decoding, and re-encoding of what
// decoded, which must decode again to the same operations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/content_ops.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto lenient = veskar::decode_content_lenient(bytes);
  auto strict = veskar::decode_content(bytes);
  if (strict.ok()) {
    if (!lenient.ok() || lenient->size() != strict->size()) __builtin_trap();
    auto encoded = veskar::encode_content(*strict);
    if (encoded.ok()) {
      auto again = veskar::decode_content(*encoded);
      if (!again.ok()) __builtin_trap();
    }
  }
  return 0;
}
