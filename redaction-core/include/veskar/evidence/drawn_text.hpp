// The renderer as the second judge of text a reader extracts: each page
// holding text the rules found visible is drawn by poppler (in the qpdf
// sandbox) as stored and again with every text-showing operation made
// invisible by our own rewriter. Text counts as seen only where, inside each
// glyph's box, the two drawings differ and the difference has the shape of
// writing: not nothing, not a solid block, not glyphs stacked on one
// another, and no glyph standing for more text than a ligature holds. Text
// the rules found hidden only because it is drawn as a clip (render mode 7)
// is drawn a third time with its clip emptied, and is seen where the paint
// the clip lets through draws writing. The rules stay first and give the
// reasons; the drawing can only take "visible" away from them, except for
// clips, which it decides.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/hidden_text.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// TextHiding: how the rewriter hides text. Invisible: every render mode
// becomes 3 (draw nothing), clip modes 7 (clip only), so paint a text clip
// lets through still draws. ClipEmptied: as Invisible, and every font size
// is made a thousand times smaller, so a text clip lets almost nothing
// through.
enum class TextHiding : uint8_t { Invisible, ClipEmptied };

// text_hidden_copy returns |pdf| with an update appended that replaces every
// content stream (page content, forms, patterns, appearances, Type 3 glyph
// procedures) holding text operations by its rewritten, uncompressed form.
// A stream that cannot be decoded or read as content stays as it is (its
// text then shows in both drawings, and proves nothing). Fails for an
// encrypted document and for one whose last cross-reference cannot be
// found.
Result<std::string> text_hidden_copy(std::string_view pdf, const Document& doc, TextHiding how, DecodeBudget& budget);

// Bounds of the drawing: the glyph box square to its baseline is drawn at
// least kDrawnGlyphPixels high where the resolution allows; the resolution
// lies between kDrawnMinDpi and kDrawnMaxDpi, and lower where a page would
// take more than kDrawnMaxPagePixels.
inline constexpr double kDrawnGlyphPixels = 16;
inline constexpr int kDrawnMinDpi = 50;
inline constexpr int kDrawnMaxDpi = 300;
inline constexpr uint64_t kDrawnMaxPagePixels = 12'000'000;

// A glyph draws when at least kDrawnInkShare of its box changes (and at
// least one pixel); a pixel changes when a channel moves kDrawnPixelStep of
// 255. It draws a solid block when the change covers kDrawnSolidShare of its
// box, or fills kDrawnBlockFill of its own bounds while those span at least
// kDrawnBlockEm of the em both ways. Glyphs of other text centred at one
// point, on lines overlapping by kDrawnStackShare, stand on one another. A
// glyph proves at most
// kMaxLigatureCharacters characters.
inline constexpr int kDrawnPixelStep = 40;
inline constexpr double kDrawnInkShare = 0.02;
inline constexpr double kDrawnSolidShare = 0.6;
inline constexpr double kDrawnBlockFill = 0.88;
inline constexpr double kDrawnBlockEm = 0.3;
inline constexpr double kDrawnStackShare = 0.5;
inline constexpr size_t kMaxLigatureCharacters = 4;

// judge_drawn_text draws the pages of |glyphs| (from the covered-text pass
// over the same |pdf|) under |renderer| and returns the runs it does not
// confirm, each with a kind of kDrawnNothing to kDrawnUnchecked, or, for a
// clip it does not find drawing writing, the kind the rules gave it. When a
// page cannot be drawn (no renderer, a refusal, a bound, the deadline) its
// text is kDrawnUnchecked. Runs are kept as the covered-text pass keeps
// them: two letters or digits at least.
std::vector<HiddenText> judge_drawn_text(std::string_view pdf, const Document& doc, std::span<const DrawnGlyph> glyphs,
                                         const QpdfConfig& renderer, DecodeBudget& budget);

// renderer_config returns the configuration the desktop draws pages with:
// poppler's programs from the system's folder (/usr/bin, else
// /usr/local/bin), sandboxed.
QpdfConfig renderer_config();

}  // namespace veskar
