// The web interface's files, compiled into the executable Brotli-compressed
// and decompressed only when the window asks for one. Tables are generated at
// build time from a folder by app/tools/embed_assets.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veskar {

// AssetEntry: one file of a table. |path| is the URL path the page asks for
// (with its leading "/"); the stored bytes are blob[offset, offset + stored_size).
struct AssetEntry {
  std::string_view path;
  std::size_t offset;
  std::size_t stored_size;
  std::size_t decoded_size;
};

// AssetTable: a constant table of compressed files, entries sorted by path.
class AssetTable {
 public:
  constexpr AssetTable(const unsigned char* blob, std::span<const AssetEntry> entries)
      : blob_(blob), entries_(entries) {}

  // find returns the entry whose path equals |path| exactly (case and all),
  // or nullptr.
  const AssetEntry* find(std::string_view path) const;

  // stored returns the entry's bytes as compiled in (Brotli stream).
  std::span<const unsigned char> stored(const AssetEntry& entry) const {
    return {blob_ + entry.offset, entry.stored_size};
  }

  // read returns the decompressed bytes of the file at |path|, or nothing
  // when the table has no such path. A stored entry that does not decode to
  // its recorded size is a broken build and aborts the process.
  std::optional<std::string> read(std::string_view path) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  const unsigned char* blob_;
  std::span<const AssetEntry> entries_;
};

// content_type_for returns the media type the window is told for |path|, by
// its extension: ".wasm" must be application/wasm and ".mjs" JavaScript for
// WebAssembly streaming and module workers to start. Unknown extensions get
// "application/octet-stream"; ".gz" files are served as the gzip files they
// are, never with a content encoding.
std::string_view content_type_for(std::string_view path);

// embedded_web_assets returns the table of the interface the program ships
// (the built interface when there is one, else the placeholder page).
const AssetTable& embedded_web_assets();

}  // namespace veskar
