// Published glyph-name and metrics tables of simple fonts (generated into
// tables.cpp by scripts/gen/font_tables.py). Code-to-name tables hold 256
// entries; an empty name means the code has no glyph name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace veskar::font_tables {

struct GlyphUnicode {
  std::string_view name;
  char32_t value;
};

// GlyphMetric: advance width and the left and right edges of the glyph's
// bounding box, in thousandths of an em.
struct GlyphMetric {
  std::string_view name;
  uint16_t width;
  int16_t left;
  int16_t right;
};

extern const std::array<std::string_view, 256> kStandardEncoding;
extern const std::array<std::string_view, 256> kWinAnsiEncoding;
extern const std::array<std::string_view, 256> kMacRomanEncoding;
extern const std::array<std::string_view, 256> kSymbolBuiltin;
extern const std::array<std::string_view, 256> kZapfDingbatsBuiltin;

// Sorted by name in byte order, for binary search.
extern const std::array<GlyphUnicode, 227> kLatinCharacterSet;
extern const std::array<GlyphUnicode, 189> kSymbolGlyphs;

// The Macintosh standard glyph order of TrueType post tables.
extern const std::array<std::string_view, 258> kMacGlyphOrder;

// Per standard font index (0-13), sorted by glyph name in byte order.
extern const std::array<std::span<const GlyphMetric>, 14> kCore14Metrics;

}  // namespace veskar::font_tables
