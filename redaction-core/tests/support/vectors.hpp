// Reading the shared crypto vector files (gzip-compressed JSON) as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"

namespace veskar::testing {

inline constexpr size_t kMaxVectorBytes = size_t{64} << 20;

// gunzip returns the decompressed bytes of the gzip data |gz| (one member,
// nothing after it). Failure: "gunzip: {zlib's reason}", "gunzip: output
// exceeds {max_bytes} bytes", "gunzip: data after the end of the gzip stream".
Result<std::string> gunzip(std::span<const uint8_t> gz, size_t max_bytes = kMaxVectorBytes);

// read_vectors returns the text of |relative| under the shared vectors folder,
// decompressed when it ends in ".gz". Failure: the read or gunzip sentence,
// prefixed with the file's path.
Result<std::string> read_vectors(std::string_view relative, size_t max_bytes = kMaxVectorBytes);

}  // namespace veskar::testing
