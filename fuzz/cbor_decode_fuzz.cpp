// Feeds arbitrary bytes to the seal's deterministic CBOR decoder. Whatever it
// accepts must re-encode to exactly the input: the subset has one encoding per
// value, and a decoded seal must re-encode to the very bytes that were signed.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "veskar/seal/cbor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  veskar::Result<veskar::CborValue> value = veskar::cbor_decode_one(input);
  if (!value.ok()) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  const std::vector<uint8_t> encoded = veskar::cbor_encode_to_vector(*value);
  if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
  return 0;
}
