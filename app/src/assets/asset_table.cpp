/*
 * Serves the files compiled into the executable, which are stored Brotli-compressed in a table
 * sorted by path. A lookup finds the entry, and read decompresses it into a new string on each
 * call; content_type_for picks the media type from the file name alone.
 */
#include "veskar/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace veskar {

// The binary search needs entries_ sorted by path in string_view order; otherwise a path that is
// present could be missed. lower_bound may stop at a later path, hence the equality test.
const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  std::string decoded(entry->decoded_size, '\0');
  // Brotli takes the buffer's capacity through this variable and returns the decoded length in it,
  // so a short result is noticed too.
  std::size_t written = decoded.size();
  auto in = stored(*entry);
  BrotliDecoderResult r =
      BrotliDecoderDecompress(in.size(), in.data(), &written, reinterpret_cast<uint8_t*>(decoded.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || written != entry->decoded_size) {
    // The table is made by our own build from files it read in full; a
    // stream that does not decode means the executable itself is damaged.
    std::fprintf(stderr, "veskar: the compiled-in asset %.*s does not decode\n", static_cast<int>(path.size()),
                 path.data());
    std::abort();
  }
  return decoded;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".wasm", "application/wasm"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".gz", "application/gzip"},
      {".txt", "text/plain"},
  }};
  // Directories are cut off first, so the dot in "v1.2/readme" is not taken for an extension.
  // Matching is case-sensitive.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace veskar
