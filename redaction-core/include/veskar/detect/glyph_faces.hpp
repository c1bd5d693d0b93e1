// The distinct glyphs a document's visible text draws: each font and code
// once, with the text the file claims for it, so that what each glyph draws
// can be read back once per document, however many pages show it. A glyph
// a viewer picks by its standard name from a font of the system (a font the
// file does not hold) draws that name's letter, which the name check
// already proves; every other glyph draws what the file says it draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"

namespace veskar {

// GlyphFace: one distinct glyph: its font (never null, with a source), the
// code's bytes and the text the file claims for it (UTF-8, not empty).
struct GlyphFace {
  std::shared_ptr<const FontInfo> font;
  std::string code;
  std::string text;
};

// kNoGlyphFace: a glyph with nothing to read back: its font is a system
// font picked by name, the stand-in for a missing font, or it claims no
// text.
inline constexpr uint32_t kNoGlyphFace = UINT32_MAX;

// kMaxGlyphFaces: the distinct glyphs one document's faces hold, and the
// font records they are kept by; a glyph past them is given
// kGlyphFacesFull, and what it draws is not proven.
inline constexpr size_t kMaxGlyphFaces = 65'536;
inline constexpr uint32_t kGlyphFacesFull = UINT32_MAX - 1;

// GlyphFaces: the faces of one document, filled glyph by glyph.
class GlyphFaces {
 public:
  // face_of returns the index of |glyph|'s face, shown in |font|, adding it
  // when new; kNoGlyphFace or kGlyphFacesFull as above. A glyph of a system
  // font picked by its standard name has nothing to read back when its
  // text is that name's letters (case and compatibility forms aside).
  uint32_t face_of(const std::shared_ptr<const FontInfo>& font, const PlacedGlyph& glyph);

  const std::vector<GlyphFace>& faces() const { return faces_; }
  std::vector<GlyphFace> take() { return std::move(faces_); }

 private:
  // By record, each held so that its address is not taken by another.
  struct FontCodes {
    std::shared_ptr<const FontInfo> font;
    std::unordered_map<std::string, uint32_t> codes;
  };
  std::unordered_map<const FontInfo*, FontCodes> index_;
  std::vector<GlyphFace> faces_;
};

}  // namespace veskar
