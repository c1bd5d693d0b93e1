// Big-endian reads of font program bytes. Callers check the bounds first
// (fits), so every read stays within the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veskar::font_bytes {

inline uint32_t u8(std::string_view d, size_t at) { return static_cast<uint8_t>(d[at]); }

inline uint32_t be16(std::string_view d, size_t at) { return (u8(d, at) << 8) | u8(d, at + 1); }

inline uint32_t be32(std::string_view d, size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }

// fits returns true when |count| bytes from |at| lie within |d|.
inline bool fits(std::string_view d, uint64_t at, uint64_t count) { return at <= d.size() && count <= d.size() - at; }

}  // namespace veskar::font_bytes
