// Fuzz target: CMap and ToUnicode streams. Every table must stay within its
// stated bound, every text it maps to must be valid UTF-8, and every range it
// reads must have the shape its readers promise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/base/utf8.hpp"
#include "veskar/font/cmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)cmap_malformed(bytes);
  const CMapTokens tokens = tokenize_cmap(bytes);
  const ToUnicodeMap text = read_tounicode(tokens.tokens);
  if (text.size() > kMaxToUnicodeEntries) __builtin_trap();
  for (const auto& [code, utf8] : text) {
    if (!valid_utf8(utf8)) __builtin_trap();
  }
  (void)tounicode_has_sections(tokens.tokens);
  const auto ranges = read_codespace(tokens.tokens);
  if (ranges.size() > kMaxCodespaceRanges) __builtin_trap();
  for (const CodespaceRange& range : ranges) {
    if (range.low.size() != range.high.size() || range.low.empty() || range.low.size() > 4) __builtin_trap();
  }
  const CidMappings cids = read_cid_mappings(tokens.tokens, UseCMapRule::None);
  for (const auto* entries : {&cids.cid_entries, &cids.notdef_entries}) {
    if (entries->size() > kMaxCidEntries) __builtin_trap();
    for (const CidEntry& entry : *entries) {
      if (entry.length < 1 || entry.length > 4 || entry.first > entry.last) __builtin_trap();
    }
  }
  if (!valid_utf8(utf16_text(utf16be_units(bytes)))) __builtin_trap();
  return 0;
}
