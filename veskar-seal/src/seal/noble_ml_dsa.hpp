// The third ML-DSA-87 implementation: @noble/post-quantum, bundled at build
// time into one JavaScript source that is embedded here and run inside
// JavaScriptCore. Verification only.
#pragma once

#include <cstdint>
#include <span>

namespace veskar::noble_ml_dsa {

// verify runs ML-DSA.Verify with |context| in a fresh JavaScript context.
// Every failure (wrong lengths, a context longer than 255 bytes, a malformed
// signature, an exception or an engine failure) is false.
bool verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature, std::span<const uint8_t> message,
            std::span<const uint8_t> context);

}  // namespace veskar::noble_ml_dsa
