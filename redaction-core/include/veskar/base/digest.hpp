// SHA-256 and hexadecimal helpers shared by every subsystem.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veskar {

using Sha256 = std::array<uint8_t, 32>;

// sha256 returns the digest of |data|.
Sha256 sha256(std::span<const uint8_t> data);
Sha256 sha256(std::string_view data);

// sha256_hex returns the digest of |data| as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::span<const uint8_t> data);
std::string sha256_hex(std::string_view data);

// hex_lower returns |data| as lowercase hexadecimal.
std::string hex_lower(std::span<const uint8_t> data);

// secure_wipe overwrites |size| bytes at |p| with zeros in a way the compiler
// cannot elide.
void secure_wipe(void* p, size_t size);
inline void secure_wipe(std::string& s) { secure_wipe(s.data(), s.size()); }

}  // namespace veskar
