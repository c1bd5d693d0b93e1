// The operating system's random source, the one place every module draws
// unpredictable bytes from (seal keys, staging names, one-time ids).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "veskar/base/result.hpp"

namespace veskar {

// kMaxRandomRequest is the largest single request to the random source:
// getrandom never returns fewer bytes than asked for up to 256.
inline constexpr size_t kMaxRandomRequest = 256;

// os_random_bytes fills |out| from getrandom in requests of at most
// kMaxRandomRequest bytes, retrying interrupted requests. On failure it
// returns the system's description of the error.
Status os_random_bytes(std::span<uint8_t> out);

}  // namespace veskar
