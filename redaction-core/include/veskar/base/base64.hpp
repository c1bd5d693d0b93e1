// Base64 with the standard alphabet of RFC 4648 and canonical padding: the
// one codec for bytes that travel inside JSON files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

// base64_encode returns |data| in the standard alphabet, padded with "=".
std::string base64_encode(std::span<const uint8_t> data);

// base64_decode returns the bytes |text| encodes, or one of the sentences
// "Invalid symbol B, offset N." (a byte outside the alphabet, or a "=" where
// no padding may stand; B in decimal), "Invalid input length: N" (a final
// group of one symbol), "Invalid last symbol B, offset N." (a last symbol
// carrying bits the bytes do not have) or "Invalid padding" (padding missing
// or not canonical). Whitespace is never skipped; empty text is no bytes.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace veskar
